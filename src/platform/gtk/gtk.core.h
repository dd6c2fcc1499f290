#pragma once

// State shared by the toolkit, its windows and its webviews. Windows and webviews are owned by
// the layers above and may outlive the toolkit object, so they hold this by shared pointer.

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/main_thread.h"
#include "platform/gtk/wkg.context.h"
#include "platform/gtk/wkg.tls.h"
#include "platform/toolkit.h"

namespace halverd::platform::gtk {

class GtkWindowImpl;

// The live native windows by id. Looked up from engine callbacks that only know an id; marked
// borrowed while it changes, so such a callback arriving in the middle sees it as unavailable.
class WindowTable {
 public:
  void insert(WindowId id, GtkWindowImpl* window);
  void erase(WindowId id);
  // Null when the table is borrowed for a change.
  const std::map<WindowId, GtkWindowImpl*>* borrow() const {
    return changing_ ? nullptr : &windows_;
  }

 private:
  std::map<WindowId, GtkWindowImpl*> windows_;
  bool changing_ = false;
};

struct Core {
  explicit Core(const ToolkitOptions& options);

  // Hands an event to the loop's handler. Events raised while the handler (or any other call
  // into the layers above) is running wait until it returns, so the handler is never re-entered.
  void emit(LoopEvent event);
  // Runs code of the layers above; events it raises are delivered once it returns.
  void enter(const std::function<void()>& code);

  // Ends the event loop; run() returns the code.
  void quit(int code);

  std::shared_ptr<MainThread> main;
  std::function<void(LoopEvent&)> handler;
  std::deque<LoopEvent> pending;
  bool dispatching = false;
  GMainLoop* loop = nullptr;
  guint ready_source = 0;
  bool running = false;
  bool ended = false;
  bool quit_requested = false;
  int exit_code = 0;

  WindowTable windows;
  std::vector<MenuEntry> application_menu;
  ExtraTrust trust;
  // Certificates verified against the extra authority and allowed, with the host of each.
  std::vector<std::pair<std::string, GObjectPtr<GTlsCertificate>>> allowed_certificates;
  WebContexts contexts;
  bool web_automation = false;
  bool end_on_termination_signals = false;
  std::uint64_t max_request_body_bytes = 0;  // 0: none
  // The termination-signal watches while the loop runs.
  std::vector<guint> signal_sources;
  // Application-wide: taskbar entries shown (set_dock_visibility), and the theme name as it was
  // before set_application_theme forced a theme.
  bool dock_visible = true;
  std::optional<std::string> system_theme_name;
  // GTK's own dark preference at start, the desktop's colour scheme when it states one, whether
  // the application or a window forced a theme, and the watch on the desktop's settings
  // (gtk.theme.h).
  bool configured_prefer_dark = false;
  std::optional<bool> desktop_prefers_dark;
  bool theme_forced = false;
  std::shared_ptr<void> desktop_settings;
  // Windows iconified by hide_application, brought back by show_application.
  std::vector<WindowId> hidden_windows;
  WindowId next_window_id = 1;
  WebviewId next_webview_id = 1;
};

}  // namespace halverd::platform::gtk
