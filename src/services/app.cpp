/*
 * Answers the page's "app" commands by comparing the command name against a fixed chain and
 * replying through the invoke. Plain facts are resolved on the spot, while theme, dock and data
 * store work goes to answer_on_main together with the resolver, so the reply comes from what the
 * callable returns. The two JSON decoders are handed to take_args as function pointers and run
 * while arguments are read. A false return means the name is unknown here; a failed take_args
 * still returns true, because the name was recognised.
 */
#include "services/app.h"

#include <fmt/format.h>

#include <functional>

#include "bridge/answer.h"
#include "bridge/invoke.h"
#include "services/image.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/window.h"
#include "support/json_convert.h"

namespace halverd::services {

// The match is exact and case-sensitive, so "Dark" fails as an unknown variant; a value that is no
// string fails earlier with the conversion's own error.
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
  // Checked before any element is read, so value[i] stays in range below. An array of 15 fails
  // with "invalid length 15, expected an array of length 16".
  if (value.size() != id.size()) {
    return fail(fmt::format("invalid length {}, expected {}", value.size(), kExpected));
  }
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The first element that does not convert ends the decode, and the partly filled id is
    // discarded.
    auto byte = support::json::convert<std::uint8_t>(value[i]);
    if (!byte) return Unexpected{std::move(byte).error()};
    id[i] = *byte;
  }
  return id;
}

bool AppPlugin::on_command(bridge::Invoke& invoke) {
  using bridge::Arg;
  shell::App& app = invoke.app();
  const std::string& command = invoke.command();
  if (command == "name") {
    invoke.resolve(app.package().name);
  } else if (command == "version") {
    invoke.resolve(app.package().version.to_string());
  } else if (command == "identifier") {
    invoke.resolve(app.config().identifier);
  } else if (command == "cairn_version") {
    invoke.resolve(shell::kFrameworkVersion);
  } else if (command == "bundle_type") {
    invoke.resolve(bundle_type_);
  } else if (command == "supports_multiple_windows") {
    invoke.resolve(true);
  } else if (command == "default_window_icon") {
    auto args = invoke.take_args(bridge::CallerWebview{});
    if (!args) return true;
    const auto& icon = app.context().default_window_icon;
    // An application without an icon answers null, not an error.
    if (!icon) {
      invoke.resolve(nullptr);
      return true;
    }
    // The resource gets its own copy of the pixels, and each call adds another entry to the
    // caller's table.
    auto copy = std::make_shared<const platform::Image>(*icon);
    invoke.resolve(std::get<0>(*args)->resources().add(std::make_shared<ImageResource>(copy)));
  } else if (command == "app_show") {
    invoke.resolver().respond(app.toolkit().show_application());
  } else if (command == "app_hide") {
    invoke.resolver().respond(app.toolkit().hide_application());
  } else if (command == "set_app_theme") {
    auto args = invoke.take_args(Arg<std::optional<platform::Theme>>{"theme", &theme_from_json});
    if (!args) return true;
    // The theme is captured by value because args ends with this function; app is captured by
    // reference and must outlive the callable.
    bridge::answer_on_main(app, invoke.resolver(), [&app, theme = std::get<0>(*args)] {
      return app.toolkit().set_application_theme(theme);
    });
  } else if (command == "set_dock_visibility") {
    auto args = invoke.take_args(Arg<bool>{"visible"});
    if (!args) return true;
    bridge::answer_on_main(app, invoke.resolver(), [&app, visible = std::get<0>(*args)] {
      return app.toolkit().set_dock_visibility(visible);
    });
  } else if (command == "fetch_data_store_identifiers") {
    bridge::answer_on_main(app, invoke.resolver(),
                           [&app] { return app.toolkit().data_store_identifiers(); });
  } else if (command == "remove_data_store") {
    auto args = invoke.take_args(Arg<platform::DataStoreId>{"uuid", &data_store_id_from_json});
    if (!args) return true;
    bridge::answer_on_main(app, invoke.resolver(), [&app, id = std::get<0>(*args)] {
      return app.toolkit().remove_data_store(id);
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace halverd::services
