/*
 * Answers the application-wide commands of the app plugin. on_command() passes the call to
 * serve_command() together with the command table and a function that builds an AppCall for the
 * handlers. Plain facts are answered at once by small lambdas, while the theme, dock and data
 * store commands go through bridge::on_main, their arguments described by the Arg constants and,
 * where needed, read by the two JSON functions.
 */
#include "services/app.h"

#include <fmt/format.h>

#include <functional>

#include "bridge/answer.h"
#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "services/image.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/window.h"
#include "support/json_convert.h"

namespace halverd::services {

// The match is exact and case-sensitive: "Dark" is refused with an error built from the accepted
// names.
Result<platform::Theme> theme_from_json(const Json& value) {
  auto name = support::json::convert<std::string>(value);
  if (!name) return Unexpected{std::move(name).error()};
  if (*name == "light") return platform::Theme::Light;
  if (*name == "dark") return platform::Theme::Dark;
  return support::json::unknown_variant(*name, {"light", "dark"});
}

Result<platform::DataStoreId> data_store_id_from_json(const Json& value) {
  constexpr std::string_view kExpected = "an array of length 16";
  if (!value.is_array()) return support::json::invalid_type(value, kExpected);
  platform::DataStoreId id{};
  // Checked before the loop, so each index below exists and the whole id gets filled. An array of
  // 15 elements fails with "invalid length 15, expected an array of length 16".
  if (value.size() != id.size()) {
    return fail(fmt::format("invalid length {}, expected {}", value.size(), kExpected));
  }
  for (std::size_t i = 0; i < id.size(); ++i) {
    auto byte = support::json::convert<std::uint8_t>(value[i]);
    // The first element that does not convert ends the call with its own error, and the partly
    // filled id is discarded.
    if (!byte) return Unexpected{std::move(byte).error()};
    id[i] = *byte;
  }
  return id;
}

namespace {

// What the app plugin's handlers share.
struct AppCall {
  // The members are references, so an AppCall must not outlive the call or the plugin whose
  // bundle_type_ it refers to.
  bridge::Invoke& invoke;
  shell::App& app;
  const std::string& bundle_type;
};

using bridge::Arg;
const Arg<std::optional<platform::Theme>> kTheme{"theme", &theme_from_json};
const Arg<bool> kDockVisible{"visible"};
const Arg<platform::DataStoreId> kDataStore{"uuid", &data_store_id_from_json};

void default_window_icon(const AppCall& c, const std::shared_ptr<shell::Webview>& webview) {
  const auto& icon = c.app.context().default_window_icon;
  // Having no icon is a normal answer, null, not an error.
  if (!icon) return c.invoke.resolve(nullptr);
  // The resource gets an Image of its own, separate from the one in the application's context. It
  // is registered with the calling webview's resources, and what add() returns is the answer.
  auto copy = std::make_shared<const platform::Image>(*icon);
  c.invoke.resolve(webview->resources().add(std::make_shared<ImageResource>(copy)));
}

Result<void> set_app_theme(shell::App& app, std::optional<platform::Theme> theme) {
  return app.toolkit().set_application_theme(theme);
}
Result<void> set_dock_visibility(shell::App& app, bool visible) {
  return app.toolkit().set_dock_visibility(visible);
}
Result<std::vector<platform::DataStoreId>> data_store_identifiers(shell::App& app) {
  return app.toolkit().data_store_identifiers();
}
Result<void> remove_data_store(shell::App& app, const platform::DataStoreId& id) {
  return app.toolkit().remove_data_store(id);
}

// The strings are the names callers send, so renaming one breaks its callers. app_show and
// app_hide pass the toolkit's result to respond(), so a failure there can reach the caller.
constexpr bridge::Command<AppCall> kAppCommands[] = {
    {"name", [](const AppCall& c) { c.invoke.resolve(c.app.package().name); }},
    {"version", [](const AppCall& c) { c.invoke.resolve(c.app.package().version.to_string()); }},
    {"identifier", [](const AppCall& c) { c.invoke.resolve(c.app.config().identifier); }},
    {"cairn_version", [](const AppCall& c) { c.invoke.resolve(shell::kFrameworkVersion); }},
    {"bundle_type", [](const AppCall& c) { c.invoke.resolve(c.bundle_type); }},
    {"supports_multiple_windows", [](const AppCall& c) { c.invoke.resolve(true); }},
    {"default_window_icon", &bridge::with_args<&default_window_icon, bridge::kCallerWebview>},
    {"app_show",
     [](const AppCall& c) { c.invoke.resolver().respond(c.app.toolkit().show_application()); }},
    {"app_hide",
     [](const AppCall& c) { c.invoke.resolver().respond(c.app.toolkit().hide_application()); }},
    {"set_app_theme", &bridge::on_main<&set_app_theme, kTheme>},
    {"set_dock_visibility", &bridge::on_main<&set_dock_visibility, kDockVisible>},
    {"fetch_data_store_identifiers", &bridge::on_main<&data_store_identifiers>},
    {"remove_data_store", &bridge::on_main<&remove_data_store, kDataStore>},
};
// A name entered twice stops the build instead of leaving two handlers for one command.
static_assert(bridge::names_are_unique(kAppCommands));

}  // namespace

bool AppPlugin::on_command(bridge::Invoke& invoke) {
  return bridge::serve_command(kAppCommands, invoke, [this](bridge::Invoke& i) {
    return AppCall{i, i.app(), bundle_type_};
  });
}

}  // namespace halverd::services
