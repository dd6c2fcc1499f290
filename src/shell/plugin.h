#pragma once

// A plugin: the one shape every service of the shell takes. Plugins live in the application's
// registry in registration order, which orders their initialisation, their event hooks and
// their page scripts.

#include <string>
#include <string_view>

#include "shell/run_event.h"
#include "support/json.h"
#include "support/result.h"

namespace halverd::support {
class Url;
}
namespace halverd::bridge {
// One page call; defined by the bridge, which is the only caller of on_command.
class Invoke;
}  // namespace halverd::bridge

namespace halverd::shell {

class App;
class Webview;

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;

  // Runs once, at the plugin's first initialisation, with its member of the configuration's
  // plugin section (null when it has none). An error stops start-up.
  virtual Result<void> initialize(App& app, const Json& config) {
    (void)app, (void)config;
    return {};
  }

  // Every run event, after the shell's own handling, in registry order. Main thread.
  virtual void on_event(App& app, const RunEvent& event) { (void)app, (void)event; }

  // Asked before a webview navigates, in any of its frames; false refuses. Main thread.
  virtual bool on_navigation(const Webview& webview, const support::Url& url,
                             platform::NavigationCause cause) {
    (void)webview, (void)url, (void)cause;
    return true;
  }

  // A page load of the webview started or finished. Main thread.
  virtual void on_page_load(const Webview& webview, platform::PageLoad state,
                            const std::string& url) {
    (void)webview, (void)state, (void)url;
  }

  // The webview was closed on its own (its window goes on); it is out of the registry already.
  // Main thread.
  virtual void on_webview_closed(const Webview& webview) { (void)webview; }

  // Script injected into every page with the bridge scripts; empty for none.
  virtual std::string page_script() const { return {}; }

  // Handles a page call addressed to this plugin; false when it has no such command. Called on
  // the main thread; the plugin answers through the invoke's resolver, now or from a task.
  virtual bool on_command(bridge::Invoke& invoke) {
    (void)invoke;
    return false;
  }
};

}  // namespace halverd::shell
