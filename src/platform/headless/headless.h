#pragma once

// An in-memory toolkit: windows with sizes and state, webviews that record the scripts evaluated
// in them and let a test deliver page calls, menus kept as data. Deterministic: events are
// queued and handled by the loop in order, on the thread that runs it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/toolkit.h"

namespace halverd::platform::headless {

class HeadlessToolkit;

// A window is its size, place and state; everything else it holds is the base's state().
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessToolkit& toolkit, WindowId id, const WindowAttributes& attributes);
  ~HeadlessWindow() override;

  // ---- test controls
  // What the window was made with, after the toolkit's cuts.
  const WindowAttributes& attributes() const { return attributes_; }

 protected:
  double scale_factor_impl() const override;
  Result<PhysicalPosition> inner_position_impl() const override;
  Result<PhysicalPosition> outer_position_impl() const override { return position_; }
  PhysicalSize inner_size_impl() const override;
  PhysicalSize outer_size_impl() const override;
  bool is_fullscreen_impl() const override { return fullscreen_; }
  Result<bool> is_minimized_impl() const override { return minimized_; }
  bool is_maximized_impl() const override { return maximized_; }
  bool is_focused_impl() const override { return focused_; }
  bool is_visible_impl() const override { return visible_; }
  Theme theme_impl() const override;
  std::optional<Monitor> current_monitor_impl() const override;

  Result<void> start_dragging_impl() override { return {}; }
  Result<void> set_maximized_impl(bool maximized) override;
  Result<void> set_minimized_impl(bool minimized) override;
  Result<void> set_fullscreen_impl(bool fullscreen) override;
  Result<void> set_focus_impl() override;
  Result<void> present_impl(std::string_view startup_id) override;
  Result<void> set_visible_impl(bool visible) override;
  Result<void> set_inner_size_impl(LogicalSize size) override;
  Result<void> set_min_inner_size_impl(std::optional<LogicalSize> size) override;
  Result<void> set_max_inner_size_impl(std::optional<LogicalSize> size) override;
  Result<void> set_outer_position_impl(PhysicalPosition position) override;
  Result<void> set_theme_impl(std::optional<Theme> theme) override;
  void request_close_impl() override;
  void destroy_impl() override;
  Result<void> center_impl() override;
  Result<void> set_cursor_position_impl(PhysicalPosition position) override;
  Result<void> start_resize_dragging_impl(ResizeDirection) override { return {}; }

 private:
  // The size kept within the minimum and maximum sizes.
  LogicalSize clamped(LogicalSize size) const;
  PhysicalPosition centered() const;

  HeadlessToolkit& toolkit_;
  WindowAttributes attributes_;
  LogicalSize size_;
  PhysicalPosition position_;
  bool fullscreen_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool focused_ = false;
  bool visible_ = true;
};

class HeadlessWebview final : public Webview {
 public:
  HeadlessWebview(HeadlessToolkit& toolkit, WebviewId id, HeadlessWindow& window,
                  WebviewAttributes attributes);
  ~HeadlessWebview() override;

  // ---- test controls (main thread unless noted)
  const WebviewAttributes& attributes() const { return attributes_; }
  // Any thread: the scripts evaluated so far, in order.
  std::vector<std::string> evaluated_scripts() const;
  // Any thread: how many scripts have been evaluated.
  std::size_t evaluated_count() const;
  // Any thread: waits until `count` scripts have been evaluated; false on time-out.
  bool wait_for_scripts(std::size_t count, int timeout_ms = 5000) const;
  // What a page does; none of it reaches a webview that is gone (false).
  // A frame posting a string with window.ipc.postMessage: the top frame unless another frame's
  // URL is given; its document's origin is the URL's unless another one is given.
  void post_message(std::string body, std::optional<std::string> frame_url = std::nullopt,
                    std::optional<std::string> frame_origin = std::nullopt,
                    std::optional<std::vector<std::uint8_t>> payload_bytes = std::nullopt);
  // The top frame calling through the webview's calling function (on_call); the answer arrives
  // through `done` (possibly on another thread). False when the webview takes no calls.
  bool page_call(std::string text, std::vector<std::uint8_t> payload, bool payload_is_bytes,
                 std::function<void(CallAnswer)> done,
                 std::optional<std::string> frame_origin = std::nullopt);
  // A request on one of the registered custom schemes; the answer arrives through `done`
  // (possibly on another thread), and `unanswered` runs if the handler lets it go without one.
  bool scheme_request(std::string_view scheme, SchemeRequest request,
                      std::function<void(SchemeResponse)> done,
                      std::function<void()> unanswered = {});
  // A navigation the page asks for: the navigation check, then the page-load notices.
  bool navigate(std::string url, NavigationCause cause = NavigationCause::Script);
  double zoom() const { return zoom_; }
  bool visible() const { return visible_; }
  int browsing_data_cleared() const { return cleared_; }

  // Toolkit side: the webview's window was destroyed, and the webview with it.
  void window_destroyed(const HeadlessWindow& window);

 protected:
  double scale_factor_impl() const override { return window_->scale_factor(); }
  void evaluate_script_impl(std::string_view script) override;
  std::string url_impl() const override { return url_; }
  Result<void> load_url_impl(std::string_view url) override;
  Result<void> reload_impl() override;
  PhysicalPosition position_impl() const override { return position_.value_or(PhysicalPosition{}); }
  PhysicalSize size_impl() const override;
  Result<void> print_impl() override { return {}; }
  Result<void> set_zoom_impl(double factor) override;
  Result<void> focus_impl() override { return {}; }
  Result<void> set_visible_impl(bool visible) override;
  Result<void> set_position_impl(PhysicalPosition position) override;
  Result<void> set_size_impl(PhysicalSize size) override;
  Result<void> set_auto_resize_impl(bool auto_resize) override;
  Result<void> set_background_color_impl(std::optional<Rgba> color) override;
  Result<void> clear_browsing_data_impl() override;
  Result<void> reparent_impl(Window& window) override;

 private:
  HeadlessToolkit& toolkit_;
  HeadlessWindow* window_;
  WebviewAttributes attributes_;
  std::string url_;
  double zoom_ = 1.0;
  bool visible_ = true;
  bool auto_resize_ = true;
  std::optional<PhysicalPosition> position_;
  std::optional<PhysicalSize> size_;
  int cleared_ = 0;
  mutable std::mutex scripts_mutex_;
  mutable std::condition_variable scripts_changed_;
  std::vector<std::string> scripts_;
  std::size_t evaluated_ = 0;
};

struct HeadlessOptions {
  std::vector<Monitor> monitors = {Monitor{
      .name = "Headless-1",
      .size = {1920, 1080},
      .position = {0, 0},
      .work_area = {{0, 32}, {1920, 1048}},
      .scale_factor = 1.0,
  }};
  PhysicalPoint cursor{100, 100};
  // Whether webviews keep the text of every evaluated script; without, they only count them
  // (for benchmarks that evaluate millions).
  bool keep_scripts = true;
};

class HeadlessToolkit final : public Toolkit {
 public:
  explicit HeadlessToolkit(HeadlessOptions options = {});
  ~HeadlessToolkit() override;

  int run(std::function<void(LoopEvent&)> handler) override;
  bool post(std::function<void()> task) override;
  void exit(int code) override;

  Result<void> set_application_menu(const std::vector<MenuEntry>& submenus) override;
  std::vector<Monitor> available_monitors() const override { return options_.monitors; }
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> monitor_from_point(PhysicalPoint point) const override;
  Result<PhysicalPoint> cursor_position() const override { return options_.cursor; }
  void set_cursor(PhysicalPoint cursor) { options_.cursor = cursor; }

  Result<void> hide_application() override;
  Result<void> show_application() override;
  Result<void> set_application_theme(std::optional<Theme> theme) override;
  Result<void> set_dock_visibility(bool visible) override;
  Result<std::vector<DataStoreId>> data_store_identifiers() override;
  Result<void> remove_data_store(const DataStoreId& id) override;

  // ---- test controls
  std::optional<Theme> application_theme() const { return application_theme_; }
  bool dock_visible() const { return dock_visible_; }
  // A store left by an earlier run; webviews created with an identifier add theirs.
  void add_data_store(const DataStoreId& id) { data_stores_.insert(id); }
  // Queues an event for the loop (any thread).
  void raise(LoopEvent event);
  // Any thread: while refused, post() fails as it does once the loop has ended; counts the
  // refusals.
  void refuse_posts(bool refuse);
  std::size_t refused_posts() const;
  // Main thread: the live windows and webviews by id (null once destroyed).
  HeadlessWindow* window(WindowId id) const;
  HeadlessWebview* webview(WebviewId id) const;
  HeadlessWebview* webview_by_url_prefix(std::string_view prefix) const;
  const std::vector<MenuEntry>& application_menu() const { return menu_; }
  // The menu bar a window shows: its own, else the application's.
  const std::vector<MenuEntry>& menu_of(WindowId window) const;
  bool has_own_menu(WindowId window) const { return window_menus_.contains(window); }
  struct Popup {
    WindowId window = 0;
    std::vector<MenuEntry> items;
    std::optional<PhysicalPosition> at;
  };
  // The context menus shown so far, in order.
  const std::vector<Popup>& popups() const { return popups_; }
  // Activates a menu item as a user would: a predefined Quit ends the loop, CloseWindow asks
  // the focused window to close, an ordinary item raises MenuActivated.
  void activate_menu_item(const MenuEntry& item);
  // Main thread.
  void forget(WindowId id);
  void forget_webview(WebviewId id);

 protected:
  Result<std::unique_ptr<Window>> create_window_impl(const WindowAttributes& attributes) override;
  Result<std::unique_ptr<Webview>> create_webview_impl(Window& window,
                                                       WebviewAttributes attributes) override;
  Result<void> set_window_menu_impl(Window& window,
                                    std::optional<std::vector<MenuEntry>> submenus) override;
  Result<void> popup_menu_impl(Window& window, const std::vector<MenuEntry>& items,
                               std::optional<PhysicalPosition> at) override;

 private:
  friend class HeadlessWindow;
  friend class HeadlessWebview;

  HeadlessOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
  bool ended_ = false;
  bool refusing_ = false;
  std::size_t refused_ = 0;
  std::optional<int> exit_code_;
  std::function<void(LoopEvent&)> handler_;
  WindowId next_window_ = 1;
  WebviewId next_webview_ = 1;
  std::map<WindowId, HeadlessWindow*> windows_;
  std::map<WebviewId, HeadlessWebview*> webviews_;
  std::vector<MenuEntry> menu_;
  std::map<WindowId, std::vector<MenuEntry>> window_menus_;
  std::vector<Popup> popups_;
  std::optional<Theme> application_theme_;
  bool dock_visible_ = true;
  std::vector<WindowId> hidden_;  // minimised by hide_application
  std::set<DataStoreId> data_stores_;
};

}  // namespace halverd::platform::headless
