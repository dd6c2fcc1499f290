#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk.core.h"
#include "platform/gtk/gtk.menu.h"
#include "platform/toolkit.h"

namespace halverd::platform::gtk {

class WkgWebview;

// A GtkWindow holding the application menu bar above its webviews. Sizes and positions called
// inner are those of the area below the menu bar, where the webviews are.
class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(std::shared_ptr<Core> core, const WindowAttributes& attributes);
  ~GtkWindowImpl() override;

  WindowId id() const override { return id_; }
  double scale_factor() const override;
  PhysicalPosition inner_position() const override;
  PhysicalPosition outer_position() const override;
  PhysicalSize inner_size() const override;
  PhysicalSize outer_size() const override;
  bool is_fullscreen() const override { return alive() && fullscreen_; }
  bool is_minimized() const override { return alive() && minimized_; }
  bool is_maximized() const override;
  bool is_focused() const override;
  bool is_decorated() const override;
  bool is_resizable() const override;
  bool is_maximizable() const override { return maximizable_; }
  bool is_minimizable() const override { return minimizable_; }
  bool is_closable() const override;
  bool is_visible() const override;
  bool is_enabled() const override;
  bool is_always_on_top() const override { return always_on_top_; }
  std::string title() const override;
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

  // Window services (gtk.window.cpp, its own section).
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
  // Shows the cursor the window services asked for over the window and its webviews.
  void apply_cursor();

  // Toolkit side.
  bool alive() const { return !destroyed_; }
  GtkWindow* native() const { return window_.get(); }
  GtkContainer* webview_host() const;
  void add_webview(WkgWebview* webview);
  void remove_webview(WkgWebview* webview);
  WkgWebview* find_webview(WebviewId id) const;
  const std::vector<WkgWebview*>& webviews() const { return webviews_; }
  // Skips the taskbar when the window asked to or the application's entries are hidden.
  void apply_taskbar_hint();
  // The webview that has the keyboard focus, else the first one.
  WkgWebview* focused_webview() const;
  void set_menu(const std::vector<MenuEntry>& submenus);
  // A menu bar of this window's own (set_window_menu), or the application's again.
  void set_own_menu(std::optional<std::vector<MenuEntry>> submenus);
  bool has_own_menu() const { return own_menu_; }
  // A button press or release on this window's content; start_dragging needs the press.
  void note_button(const GdkEventButton* event);
  // Converts a point of a webview into physical window coordinates.
  PhysicalPoint to_physical(GtkWidget* from, double x, double y) const;
  void emit(decltype(WindowEvent::kind) kind);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_content_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_theme(GObject*, GParamSpec*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);

  int chrome_height() const;
  void show_menu_bar();
  void apply_size_hints();
  void apply_functions();
  int scale() const;

  std::shared_ptr<Core> core_;
  WindowId id_;
  GObjectPtr<GtkWindow> window_;
  GtkWidget* box_ = nullptr;        // owned by the window
  GtkWidget* menu_bar_ = nullptr;   // owned by the box
  GtkWidget* content_ = nullptr;    // GtkOverlay, owned by the box
  GObjectPtr<GtkAccelGroup> accelerators_;
  std::vector<KeyBinding> reserved_keys_;  // of the menu bar's Close Window and Quit items
  std::vector<WkgWebview*> webviews_;
  SignalConnection theme_name_, prefer_dark_;

  bool own_menu_ = false;
  bool destroyed_ = false;
  bool fullscreen_ = false;
  bool minimized_ = false;
  bool maximizable_ = true;
  bool minimizable_ = true;
  bool always_on_top_ = false;
  bool skip_taskbar_ = false;
  LogicalSize requested_size_;
  std::optional<LogicalSize> min_size_;
  std::optional<LogicalSize> max_size_;
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  bool has_last_position_ = false;
  Theme last_theme_ = Theme::Light;
  int last_scale_ = 1;

  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> press_;

  // Window services: what they set, and what Linux only records.
  struct Services {
    bool cursor_visible = true;
    CursorIcon cursor_icon = "default";
    bool cursor_grabbed = false;
    GObjectPtr<GtkCssProvider> background;
    // Kept without a native effect (no equivalent under X11).
    bool shadow = true;
    bool content_protected = false;
    ProgressBar progress;
    std::optional<std::int64_t> badge_count;
    std::optional<std::string> badge_label;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    std::optional<WindowEffects> effects;
  };
  Services services_;
};

}  // namespace halverd::platform::gtk
