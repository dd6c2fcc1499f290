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

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessToolkit& toolkit, WindowId id, const WindowAttributes& attributes);
  ~HeadlessWindow() override;

  WindowId id() const override { return id_; }
  double scale_factor() const override;
  PhysicalPosition inner_position() const override;
  PhysicalPosition outer_position() const override { return position_; }
  PhysicalSize inner_size() const override;
  PhysicalSize outer_size() const override;
  bool is_fullscreen() const override { return fullscreen_; }
  bool is_minimized() const override { return minimized_; }
  bool is_maximized() const override { return maximized_; }
  bool is_focused() const override { return focused_; }
  bool is_decorated() const override { return attributes_.decorations; }
  bool is_resizable() const override { return attributes_.resizable; }
  bool is_maximizable() const override { return attributes_.maximizable; }
  bool is_minimizable() const override { return attributes_.minimizable; }
  bool is_closable() const override { return attributes_.closable; }
  bool is_visible() const override { return visible_; }
  bool is_enabled() const override { return service_.enabled; }
  bool is_always_on_top() const override { return attributes_.always_on_top; }
  std::string title() const override { return attributes_.title; }
  Theme theme() const override;
  std::optional<Monitor> current_monitor() const override;

  Result<void> start_dragging() override;
  Result<void> set_maximized(bool maximized) override;
  Result<void> set_minimized(bool minimized) override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_focus() override;
  Result<void> present(std::string_view startup_id) override;
  Result<void> set_visible(bool visible) override;
  Result<void> set_title(std::string_view title) override;
  Result<void> set_resizable(bool resizable) override;
  Result<void> set_inner_size(LogicalSize size) override;
  Result<void> set_min_inner_size(std::optional<LogicalSize> size) override;
  Result<void> set_max_inner_size(std::optional<LogicalSize> size) override;
  Result<void> set_outer_position(PhysicalPosition position) override;
  Result<void> set_theme(std::optional<Theme> theme) override;
  void request_close() override;
  void destroy() override;

  // ---- window services
  Result<void> center() override;
  Result<void> set_maximizable(bool maximizable) override;
  Result<void> set_minimizable(bool minimizable) override;
  Result<void> set_closable(bool closable) override;
  Result<void> set_decorations(bool decorations) override;
  Result<void> set_shadow(bool shadow) override;
  Result<void> set_always_on_top(bool always_on_top) override;
  Result<void> set_always_on_bottom(bool always_on_bottom) override;
  Result<void> set_content_protected(bool content_protected) override;
  Result<void> set_simple_fullscreen(bool fullscreen) override;
  Result<void> set_focusable(bool focusable) override;
  Result<void> set_skip_taskbar(bool skip) override;
  Result<void> set_cursor_grab(bool grab) override;
  Result<void> set_cursor_visible(bool visible) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<void> set_visible_on_all_workspaces(bool visible) override;
  Result<void> set_enabled(bool enabled) override;
  Result<void> set_background_color(std::optional<Rgba> color) override;
  Result<void> set_cursor_icon(const CursorIcon& icon) override;
  Result<void> set_cursor_position(PhysicalPosition position) override;
  Result<void> start_resize_dragging(ResizeDirection direction) override;
  Result<void> request_user_attention(std::optional<UserAttention> attention) override;
  Result<void> set_progress_bar(const ProgressBar& progress) override;
  Result<void> set_badge_count(std::optional<std::int64_t> count) override;
  Result<void> set_badge_label(std::optional<std::string> label) override;
  Result<void> set_title_bar_style(TitleBarStyle style) override;
  Result<void> set_effects(std::optional<WindowEffects> effects) override;
  Result<void> set_icon(std::shared_ptr<const Image> icon) override;

  // What the window services set that the attributes do not hold.
  struct ServiceState {
    bool enabled = true;
    bool simple_fullscreen = false;
    bool cursor_grab = false;
    bool cursor_visible = true;
    bool ignore_cursor_events = false;
    CursorIcon cursor_icon = "default";
    std::optional<ResizeDirection> resize_drag;
    std::optional<UserAttention> user_attention;
    ProgressBar progress;
    std::optional<std::int64_t> badge_count;
    std::optional<std::string> badge_label;
    std::optional<WindowEffects> effects;
  };
  const ServiceState& service_state() const { return service_; }

  const WindowAttributes& attributes() const { return attributes_; }
  int drag_count() const { return drags_; }
  bool destroyed() const { return destroyed_; }

 private:
  LogicalSize clamped(LogicalSize size) const;
  PhysicalPosition centered() const;

  HeadlessToolkit& toolkit_;
  WindowId id_;
  WindowAttributes attributes_;
  LogicalSize size_;
  PhysicalPosition position_;
  bool fullscreen_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool focused_ = false;
  bool visible_ = true;
  bool destroyed_ = false;
  int drags_ = 0;
  ServiceState service_;
};

class HeadlessWebview final : public Webview {
 public:
  HeadlessWebview(HeadlessToolkit& toolkit, WebviewId id, HeadlessWindow& window,
                  WebviewAttributes attributes);
  ~HeadlessWebview() override;

  WebviewId id() const override { return id_; }
  void evaluate_script(std::string_view script) override;
  std::string url() const override;
  Result<void> load_url(std::string_view url) override;
  Result<void> reload() override;
  PhysicalPosition position() const override { return position_.value_or(PhysicalPosition{}); }
  PhysicalSize size() const override;
  Result<void> print() override { return {}; }
  Result<void> set_zoom(double factor) override;
  Result<void> focus() override { return {}; }

  // ---- webview services
  Result<void> set_visible(bool visible) override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<void> set_auto_resize(bool auto_resize) override;
  Result<void> set_background_color(std::optional<Rgba> color) override;
  Result<void> clear_browsing_data() override;
  Result<void> reparent(Window& window) override;

  // ---- test controls (main thread unless noted)
  const WebviewAttributes& attributes() const { return attributes_; }
  // Any thread: the scripts evaluated so far, in order.
  std::vector<std::string> evaluated_scripts() const;
  // Any thread: how many scripts have been evaluated.
  std::size_t evaluated_count() const;
  // Any thread: waits until `count` scripts have been evaluated; false on time-out.
  bool wait_for_scripts(std::size_t count, int timeout_ms = 5000) const;
  // A frame posting a string with window.ipc.postMessage: the top frame unless another frame's
  // URL is given; its document's origin is the URL's unless another one is given.
  void post_message(std::string body, std::optional<std::string> frame_url = std::nullopt,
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
  bool auto_resize() const { return auto_resize_; }
  std::optional<Rgba> background_color() const { return attributes_.background_color; }
  int browsing_data_cleared() const { return cleared_; }
  WindowId window_id() const { return window_->id(); }

 private:
  HeadlessToolkit& toolkit_;
  WebviewId id_;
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

  Result<std::unique_ptr<Window>> create_window(const WindowAttributes& attributes) override;
  Result<std::unique_ptr<Webview>> create_webview(Window& window,
                                                  WebviewAttributes attributes) override;
  Result<void> set_application_menu(const std::vector<MenuEntry>& submenus) override;
  Result<void> set_window_menu(Window& window,
                               std::optional<std::vector<MenuEntry>> submenus) override;
  Result<void> popup_menu(Window& window, const std::vector<MenuEntry>& items,
                          std::optional<PhysicalPosition> at) override;
  std::vector<Monitor> available_monitors() const override { return options_.monitors; }
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> monitor_from_point(PhysicalPoint point) const override;
  PhysicalPoint cursor_position() const override { return options_.cursor; }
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
