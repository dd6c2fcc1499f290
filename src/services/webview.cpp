#include "services/webview.h"

#include <cmath>
#include <utility>

#include "bridge/answer.h"
#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "bridge/scripts.h"
#include "services/native_commands.h"
#include "services/window.h"
#include "shell/app.h"
#include "shell/window.h"
#include "shell/window_settings_reader.h"
#include "support/json_convert.h"

namespace halverd::services {

namespace {

namespace json = support::json;
using bridge::Arg;
using platform::Webview;
using OnWebview = NativeCommands<WebviewTarget>;
using LiveWebview = Live<WebviewTarget>;

// The scale factor of the window a webview is in; 1 when it has none any more.
double scale_of(const shell::Webview& webview) {
  // The record can outlive its window, and the window its native part, so both are tested. With
  // 1.0 a logical size is used as if it were physical.
  auto window = webview.window();
  return window && window->native() ? window->native()->scale_factor() : 1.0;
}

// isfinite is needed beside the comparison: NaN <= 0 is false, so NaN would otherwise pass. 0.5 is
// accepted, 0 and -1 are rejected with the value in the error.
Result<double> zoom_from_json(const Json& value) {
  auto factor = json::convert<double>(value);
  if (!factor) return factor;
  if (!std::isfinite(*factor) || *factor <= 0) {
    return json::invalid_value(value, "a zoom factor above zero");
  }
  return factor;
}

Json all_webviews(shell::App& app) {
  Json out = Json::array();
  for (const auto& webview : app.webviews()) {
    if (!webview->native()) continue;
    out.push_back(Json{{"window_label", webview->window_label()}, {"label", webview->label()}});
  }
  return out;
}

void reparent(const bridge::Call& c, const std::optional<std::string>& label,
              const std::string& target) {
  auto webview = WebviewTarget::select(c.invoke, label);
  if (!webview) return c.invoke.reject(webview.error());
  shell::App& app = c.invoke.app();
  auto window = app.window(target);
  if (!window) return c.invoke.reject(Json("window not found"));
  bridge::answer_on_main(app, c.invoke.resolver(), [&app, webview = std::move(*webview), window] {
    return app.reparent_webview(webview, window);
  });
}

// A further webview in an existing window ("windowLabel"; absent: the caller's), from a
// configuration whose x, y, width and height place it.
void create_webview(const bridge::Call& c, const std::optional<std::string>& window_label,
                    shell::WindowSettings settings) {
  auto window = WindowTarget::select(c.invoke, window_label);
  if (!window) return c.invoke.reject(window.error());
  shell::App& app = c.invoke.app();
  bridge::answer_on_main(
      app, c.invoke.resolver(),
      [&app, window = std::move(*window), settings = std::move(settings)]() -> Result<void> {
        auto created = app.create_webview(window, settings);
        if (!created) return Unexpected{std::move(created).error()};
        return {};
      });
}

const Arg<std::string> kTargetWindow{"value"};
const Arg<std::optional<std::string>> kHostWindow{"windowLabel"};
const Arg<shell::WindowSettings> kWebviewOptions{"options", &shell::read_window_settings};

constexpr bridge::Command<bridge::Call> kWebviewCommands[] = {
    {"get_all_webviews", &bridge::on_main<&all_webviews>},
    {"webview_position", OnWebview::query([](Webview& w) { return to_json(w.position()); })},
    {"webview_size", OnWebview::query([](Webview& w) { return to_json(w.size()); })},
    {"print", OnWebview::action([](Webview& w) { return w.print(); })},
    {"webview_close", OnWebview::labelled([](const LiveWebview& on) -> Result<void> {
       on.app.close_webview(on.record);
       return {};
     })},
    {"webview_hide", OnWebview::action([](Webview& w) { return w.set_visible(false); })},
    {"webview_show", OnWebview::action([](Webview& w) { return w.set_visible(true); })},
    {"set_webview_focus", OnWebview::action([](Webview& w) { return w.focus(); })},
    {"clear_all_browsing_data",
     OnWebview::action([](Webview& w) { return w.clear_browsing_data(); })},
    {"set_webview_size",
     OnWebview::valued<SizeArg, &size_from_json>([](const LiveWebview& on, const SizeArg& size) {
       return on.native.set_size(size.physical(scale_of(*on.record)));
     })},
    {"set_webview_position", OnWebview::valued<PositionArg, &position_from_json>(
                                 [](const LiveWebview& on, const PositionArg& position) {
                                   return on.native.set_position(
                                       position.physical(scale_of(*on.record)));
                                 })},
    {"set_webview_zoom", OnWebview::setter<double, &zoom_from_json>(
                             [](Webview& w, double factor) { return w.set_zoom(factor); })},
    {"set_webview_auto_resize",
     OnWebview::setter<bool>([](Webview& w, bool on) { return w.set_auto_resize(on); })},
    {"set_webview_background_color",
     OnWebview::setter<std::optional<platform::Rgba>, &shell::color_from_json>(
         [](Webview& w, std::optional<platform::Rgba> color) {
           return w.set_background_color(color);
         })},
    {"reparent", &bridge::with_args<&reparent, kLabel, kTargetWindow>},
    {"create_webview", &bridge::with_args<&create_webview, kHostWindow, kWebviewOptions>},
    {"create_webview_window", &create_webview_window},
};
static_assert(bridge::names_are_unique(kWebviewCommands));

}  // namespace

std::string WebviewPlugin::page_script() const {
  return bridge::scripts::webview_plugin_script();
}

bool WebviewPlugin::on_command(bridge::Invoke& invoke) {
  return bridge::serve_command(kWebviewCommands, invoke);
}

}  // namespace halverd::services
