// halverd-window-e2e: the loopback application with every command of the plugins "window" and
// "webview" granted to the dashboard's window "main", the ones its policy withholds included, so
// that e2e tests can watch the setters change the X window; a plugin "window-e2e" with a trivial
// command (the floor the window commands are measured against) whose page script hands the page
// the drag-region script as built for macOS, to run in a frame of its own. Test-only: no
// production executable links this file.

#include <memory>
#include <sstream>
#include <string>

#include "bridge/access.h"
#include "bridge/bridge.h"
#include "bridge/invoke.h"
#include "bridge/scripts.h"
#include "lib/run.h"
#include "shell/app.h"
#include "shell/deployment.h"

namespace halverd::e2e {
namespace {

class WindowE2e final : public shell::Plugin {
 public:
  std::string_view name() const override { return "window-e2e"; }

  Result<void> initialize(shell::App& app, const Json&) override {
    // Every command of the two plugins, as their permission files list them.
    const std::pair<const char*, const char*> commands[] = {
        {"window",
         "get_all_windows scale_factor inner_position outer_position inner_size outer_size "
         "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable "
         "is_maximizable is_minimizable is_closable is_visible is_enabled is_always_on_top title "
         "theme current_monitor primary_monitor available_monitors monitor_from_point "
         "cursor_position activity_name scene_identifier start_dragging internal_toggle_maximize "
         "set_focus center maximize unmaximize toggle_maximize minimize unminimize show hide close "
         "destroy set_resizable set_maximizable set_minimizable set_closable set_decorations "
         "set_shadow set_always_on_top set_always_on_bottom set_content_protected set_fullscreen "
         "set_simple_fullscreen set_focusable set_skip_taskbar set_cursor_grab set_cursor_visible "
         "set_ignore_cursor_events set_visible_on_all_workspaces set_enabled set_title set_size "
         "set_min_size set_max_size set_size_constraints set_position set_cursor_position "
         "set_theme set_background_color set_cursor_icon start_resize_dragging "
         "request_user_attention set_progress_bar set_badge_count set_badge_label "
         "set_title_bar_style set_effects set_icon create "},
        {"webview",
         "get_all_webviews webview_position webview_size internal_toggle_devtools print "
         "webview_close webview_hide webview_show set_webview_focus clear_all_browsing_data "
         "set_webview_size set_webview_position set_webview_zoom set_webview_auto_resize "
         "set_webview_background_color reparent create_webview create_webview_window "},
    };
    auto grants = std::make_shared<bridge::GrantList>();
    const bridge::GrantList::Entry grant{
        .windows = {"main"},
        .local = true,
        .remote_origins = {std::string(shell::deployment().dashboard_origin)}};
    for (const auto& [plugin, names] : commands) {
      std::istringstream words(names);
      for (std::string command; words >> command;) {
        grants->allow(std::string("plugin:") + plugin + "|" + command, grant);
      }
    }
    grants->allow("plugin:window-e2e|noop", grant);
    if (!bridge::set_access_check(app, grants)) return fail("the application has no page bridge");
    return {};
  }

  std::string page_script() const override {
    return "window.__DRAG_REGION_MACOS__ = " +
           Json(bridge::scripts::window_plugin_script("macos")).dump() + ";";
  }

  bool on_command(bridge::Invoke& invoke) override {
    if (invoke.command() != "noop") return false;
    invoke.resolve(nullptr);
    return true;
  }
};

}  // namespace
}  // namespace halverd::e2e

int main() {
  using namespace halverd;
  lib::run_with(lib::RunOptions{
      .make_toolkit = &lib::make_toolkit,
      .customize =
          [](shell::Builder& builder) { builder.plugin(std::make_unique<e2e::WindowE2e>()); },
  });
}
