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

  // Shows the cursor the window services asked for over the window and its webviews.
  void apply_cursor();

  // Toolkit side.
  GtkWindow* native() const { return window_.get(); }
  // What GDK last heard of the window's state (under Wayland: only what the shell asked).
  bool iconified() const { return minimized_; }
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
  // The content area's top-left corner in the window's own surface, in GDK's logical pixels.
  GdkPoint content_origin() const;
  void emit(decltype(WindowEvent::kind) kind);

 protected:
  double scale_factor_impl() const override;
  Result<PhysicalPosition> inner_position_impl() const override;
  Result<PhysicalPosition> outer_position_impl() const override;
  PhysicalSize inner_size_impl() const override;
  PhysicalSize outer_size_impl() const override;
  bool is_fullscreen_impl() const override { return fullscreen_; }
  Result<bool> is_minimized_impl() const override;
  bool is_maximized_impl() const override;
  bool is_focused_impl() const override;
  bool is_visible_impl() const override;
  Theme theme_impl() const override;
  std::optional<Monitor> current_monitor_impl() const override;

  Result<void> start_dragging_impl() override;
  Result<void> set_maximized_impl(bool maximized) override;
  Result<void> set_minimized_impl(bool minimized) override;
  Result<void> set_fullscreen_impl(bool fullscreen) override;
  Result<void> set_focus_impl() override;
  Result<void> present_impl(std::string_view startup_id) override;
  Result<void> set_visible_impl(bool visible) override;
  Result<void> set_title_impl(std::string_view title) override;
  Result<void> set_resizable_impl(bool resizable) override;
  Result<void> set_inner_size_impl(LogicalSize size) override;
  Result<void> set_min_inner_size_impl(std::optional<LogicalSize> size) override;
  Result<void> set_max_inner_size_impl(std::optional<LogicalSize> size) override;
  Result<void> set_outer_position_impl(PhysicalPosition position) override;
  Result<void> set_theme_impl(std::optional<Theme> theme) override;
  void request_close_impl() override;
  void destroy_impl() override;

  // Window services (gtk.window.cpp, its own section). What X11 cannot show is kept only.
  Result<void> center_impl() override;
  Result<void> set_maximizable_impl(bool maximizable) override;
  Result<void> set_minimizable_impl(bool minimizable) override;
  Result<void> set_closable_impl(bool closable) override;
  Result<void> set_decorations_impl(bool decorations) override;
  Result<void> set_always_on_top_impl(bool always_on_top) override;
  Result<void> set_always_on_bottom_impl(bool always_on_bottom) override;
  Result<void> set_focusable_impl(bool focusable) override;
  Result<void> set_skip_taskbar_impl(bool skip) override;
  Result<void> set_cursor_grab_impl(bool grab) override;
  Result<void> set_cursor_visible_impl(bool visible) override;
  Result<void> set_ignore_cursor_events_impl(bool ignore) override;
  Result<void> set_visible_on_all_workspaces_impl(bool visible) override;
  Result<void> set_enabled_impl(bool enabled) override;
  Result<void> set_background_color_impl(std::optional<Rgba> color) override;
  Result<void> set_cursor_icon_impl(const CursorIcon& icon) override;
  Result<void> set_cursor_position_impl(PhysicalPosition position) override;
  Result<void> start_resize_dragging_impl(ResizeDirection direction) override;
  Result<void> request_user_attention_impl(std::optional<UserAttention> attention) override;
  Result<void> set_icon_impl(const std::shared_ptr<const Image>& icon) override;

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
  // The part of the window's surface that is the window (GTK's title bar where it draws one,
  // the menu bar and the content), without the shadow GTK draws around it, in logical pixels.
  GdkRectangle drawn_geometry() const;
  void show_menu_bar();
  void apply_size_hints();
  void apply_functions();
  int scale() const;

  std::shared_ptr<Core> core_;
  GObjectPtr<GtkWindow> window_;
  GtkWidget* box_ = nullptr;       // owned by the window
  GtkWidget* menu_bar_ = nullptr;  // owned by the box
  GtkWidget* content_ = nullptr;   // GtkOverlay, owned by the box
  GObjectPtr<GtkAccelGroup> accelerators_;
  std::vector<KeyBinding> reserved_keys_;  // of the menu bar's Close Window and Quit items
  std::vector<WkgWebview*> webviews_;
  SignalConnection theme_name_, prefer_dark_;

  bool own_menu_ = false;
  bool fullscreen_ = false;
  bool minimized_ = false;
  bool cursor_grabbed_ = false;
  GObjectPtr<GtkCssProvider> background_;
  LogicalSize requested_size_;
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  bool has_last_position_ = false;
  Theme last_theme_ = Theme::Light;
  int last_scale_ = 1;

  // The press a drag starts from: under Wayland the compositor takes only a drag from the
  // seat of the press in progress.
  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
    GObjectPtr<GdkDevice> device;
  };
  std::optional<Press> press_;
};

}  // namespace halverd::platform::gtk
