#include "services/native_commands.h"

#include "shell/app.h"
#include "shell/window_settings_reader.h"

namespace halverd::services {

Result<std::shared_ptr<shell::Window>> WindowTarget::select(
    const bridge::Invoke& invoke, const std::optional<std::string>& label) {
  if (!label || label->empty()) return invoke.window();
  auto window = invoke.app().window(*label);
  if (!window) return fail("window not found");
  return window;
}

Result<std::shared_ptr<shell::Webview>> WebviewTarget::select(
    const bridge::Invoke& invoke, const std::optional<std::string>& label) {
  if (!label || label->empty()) return invoke.webview();
  auto webview = invoke.app().webview(*label);
  if (!webview) return fail("webview not found");
  return webview;
}

namespace {

const bridge::Arg<shell::WindowSettings> kWindowOptions{"options", &shell::read_window_settings};

Result<void> create_from_settings(shell::App& app, const shell::WindowSettings& settings) {
  auto created = app.create_webview_window(settings);
  if (!created) return Unexpected{std::move(created).error()};
  return {};
}

}  // namespace

void create_webview_window(const bridge::Call& c) {
  bridge::on_main<&create_from_settings, kWindowOptions>(c);
}

}  // namespace halverd::services
