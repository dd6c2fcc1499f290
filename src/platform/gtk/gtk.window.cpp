#include "platform/gtk/gtk.window.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>

#include "platform/gtk/compat.h"
#include "platform/gtk/gtk.display.h"
#include "platform/gtk/gtk.image.h"
#include "platform/gtk/gtk.menu.h"
#include "platform/gtk/gtk.monitor.h"
#include "platform/gtk/gtk.theme.h"
#include "platform/gtk/wkg.webview.h"

namespace halverd::platform::gtk {

namespace {

bool is_reload_key(const GdkEventKey& event) {
  return matches(KeyBinding{GDK_KEY_F5}, event) ||
         matches(KeyBinding{GDK_KEY_r, GDK_CONTROL_MASK}, event);
}

int round_px(double value) {
  return int(std::lround(std::clamp(value, -1e9, 1e9)));
}

// The whole window, menu bar included, stays within the largest side a window may have.
constexpr int kMaxExtent = int(kMaxWindowExtent);
int extent_px(double value) {
  return std::clamp(round_px(value), 1, kMaxExtent);
}

// A new window's icon waits here until the main loop is idle. Handing a large icon to the window
// system (a property of one long per pixel, built when the window is realised) takes tens of
// milliseconds, and the first window's page should not wait for it.
constexpr char kPendingIcon[] = "halverd-pending-icon";

// The icon in the sizes the window system gets. GDK drops, without a word, any icon that would
// take _NET_WM_ICON past 262144 longs, which a 512 x 512 icon does by itself; taskbars then show
// a generic icon. A larger icon is therefore given as its scaled copies, 256 pixels and smaller.
void set_window_icon(GtkWindow* window, GdkPixbuf* icon) {
  constexpr int kLargest = 256;
  const int width = gdk_pixbuf_get_width(icon);
  const int height = gdk_pixbuf_get_height(icon);
  if (std::max(width, height) <= kLargest) {
    gtk_window_set_icon(window, icon);
    return;
  }
  GList* list = nullptr;
  for (int size : {kLargest, 128, 64, 48, 32, 16}) {
    const int scaled_width = std::max(1, width * size / std::max(width, height));
    const int scaled_height = std::max(1, height * size / std::max(width, height));
    if (GdkPixbuf* scaled =
            gdk_pixbuf_scale_simple(icon, scaled_width, scaled_height, GDK_INTERP_BILINEAR)) {
      list = g_list_append(list, scaled);
    }
  }
  gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

void set_icon_when_idle(GtkWindow* window, GObjectPtr<GdkPixbuf> icon) {
  g_object_set_data_full(G_OBJECT(window), kPendingIcon, icon.release(), g_object_unref);
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* window = GTK_WINDOW(data);
        // Absent when the window was given another icon since, or was destroyed.
        if (auto* icon =
                static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(window), kPendingIcon))) {
          set_window_icon(window, icon);
          g_object_set_data(G_OBJECT(window), kPendingIcon, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(std::shared_ptr<Core> core, const WindowAttributes& a)
    : Window(core->next_window_id++, honoured(a)), core_(std::move(core)) {
  window_ = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* w = window_.get();
  accelerators_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(w, accelerators_.get());

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  content_ = gtk_overlay_new();
  gtk_box_pack_end(GTK_BOX(box_), content_, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w), box_);
  gtk_widget_show(box_);
  gtk_widget_show(content_);
  set_menu(core_->application_menu);

  gtk_window_set_title(w, a.title.c_str());
  requested_size_ = {double(round_px(a.inner_size.width)), double(round_px(a.inner_size.height))};
  gtk_window_set_default_size(w, round_px(requested_size_.width),
                              round_px(requested_size_.height) + chrome_height());
  apply_size_hints();
  gtk_window_set_resizable(w, a.resizable);
  if (!a.resizable) {
    gtk_widget_set_size_request(content_, round_px(requested_size_.width),
                                round_px(requested_size_.height));
  }
  gtk_window_set_deletable(w, a.closable);
  gtk_window_set_decorated(w, a.decorations);
  gtk_window_set_accept_focus(w, a.focusable);
  gtk_window_set_focus_on_map(w, a.focus && a.focusable);
  gtk_window_set_keep_above(w, a.always_on_top);
  gtk_window_set_keep_below(w, a.always_on_bottom);
  if (a.visible_on_all_workspaces) gtk_window_stick(w);
  apply_taskbar_hint();
  if (a.window_classname) compat::set_window_class(w, a.window_classname->c_str());
  if (a.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(w), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(w), TRUE);
    }
  }
  if (auto icon = pixbuf_of(a.icon)) set_icon_when_idle(w, std::move(icon));
  if (a.parent) {
    if (const auto* windows = core_->windows.borrow()) {
      if (auto found = windows->find(*a.parent); found != windows->end()) {
        gtk_window_set_transient_for(w, found->second->native());
      }
    }
  }
  if (a.theme) set_forced_theme(*core_, a.theme);
  if (a.position) {
    gtk_window_move(w, round_px(a.position->x), round_px(a.position->y));
  } else if (a.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
  if (a.maximized) gtk_window_maximize(w);
  if (a.fullscreen) {
    gtk_window_fullscreen(w);
    fullscreen_ = true;
  }

  g_signal_connect(w, "delete-event", G_CALLBACK(&on_delete), this);
  g_signal_connect(w, "destroy", G_CALLBACK(&on_destroy), this);
  g_signal_connect(w, "configure-event", G_CALLBACK(&on_configure), this);
  g_signal_connect(w, "window-state-event", G_CALLBACK(&on_state), this);
  g_signal_connect(w, "key-press-event", G_CALLBACK(&on_key_press), this);
  g_signal_connect(w, "notify::is-active", G_CALLBACK(&on_active), this);
  g_signal_connect(w, "notify::scale-factor", G_CALLBACK(&on_scale), this);
  g_signal_connect(w, "realize", G_CALLBACK(&on_realize), this);
  g_signal_connect(content_, "size-allocate", G_CALLBACK(&on_content_allocate), this);
  GtkSettings* settings = gtk_settings_get_default();
  last_theme_ = effective_theme();
  theme_name_ = SignalConnection(
      settings, g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&on_theme), this));
  prefer_dark_ = SignalConnection(
      settings, g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                 G_CALLBACK(&on_theme), this));
  last_scale_ = gtk_widget_get_scale_factor(GTK_WIDGET(w));

  core_->windows.insert(id(), this);
  if (a.visible) {
    gtk_widget_show(GTK_WIDGET(w));
    if (a.focus && a.focusable) gtk_window_present(w);
  }
}

GtkWindowImpl::~GtkWindowImpl() {
  theme_name_.disconnect();
  prefer_dark_.disconnect();
  for (WkgWebview* webview : webviews_) webview->detach();
  webviews_.clear();
  if (alive()) {
    // Dropped without destroy(): the native window goes quietly.
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    g_signal_handlers_disconnect_by_data(content_, this);
    core_->windows.erase(id());
    mark_destroyed();
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }
}

// Events -----------------------------------------------------------------------------------------

void GtkWindowImpl::emit(decltype(WindowEvent::kind) kind) {
  core_->emit(WindowEvent{id(), std::move(kind)});
}

// Returning TRUE stops GTK's default answer to a close request, which is to destroy the window.
gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // Never closed here: the layers above decide and call destroy().
  static_cast<GtkWindowImpl*>(self)->emit(WindowEvent::CloseRequested{});
  return TRUE;
}

void GtkWindowImpl::on_destroy(GtkWidget* widget, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  if (!window->alive()) return;
  window->mark_destroyed();
  g_object_set_data(G_OBJECT(widget), kPendingIcon, nullptr);
  window->theme_name_.disconnect();
  window->prefer_dark_.disconnect();
  window->core_->windows.erase(window->id());
  window->emit(WindowEvent::Destroyed{});
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  // Under Wayland no window hears where it is, so none hears that it moved.
  const auto position = window->inner_position();
  if (!position) return FALSE;
  if (!window->has_last_position_ || *position != window->last_position_) {
    window->has_last_position_ = true;
    window->last_position_ = *position;
    window->emit(WindowEvent::Moved{*position});
  }
  return FALSE;
}

// The content's allocation is watched, not the window's, so that Resized carries the page area
// without the menu bar. GTK can allocate the same size again, and those repeats are dropped.
void GtkWindowImpl::on_content_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  const PhysicalSize size = window->inner_size();
  if (size == window->last_size_) return;
  window->last_size_ = size;
  window->emit(WindowEvent::Resized{size});
}

gboolean GtkWindowImpl::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  window->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  window->minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) window->show_menu_bar();
  return FALSE;
}

// GTK's own order runs the menus' accelerators before the focused widget sees a key, so the
// page would never get Ctrl+C, Ctrl+Z or Ctrl+F. Here the page goes first: the webview takes the
// key to the web process and, when the page and WebKit's editing commands leave it unhandled,
// WebKit sends it through again; that second pass reaches the accelerators. Close Window and Quit
// stay ahead of the page, so a page cannot keep the window open.
gboolean GtkWindowImpl::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  GtkWindow* w = GTK_WINDOW(widget);
  for (const KeyBinding& reserved : window->reserved_keys_) {
    if (matches(reserved, *event) && gtk_window_activate_key(w, event)) return TRUE;
  }
  if (gtk_window_propagate_key_event(w, event)) return TRUE;
  if (gtk_window_activate_key(w, event)) return TRUE;
  // F5 and Ctrl+R reload as in a browser, the engine's error page after a failed load included:
  // the shell never loads again by itself, so this is the user's way back.
  if (is_reload_key(*event)) {
    if (WkgWebview* webview = window->focused_webview()) (void)webview->reload();
    return TRUE;
  }
  // The window's own key bindings, as its default handler would; that handler must not run after
  // this one, or the webview would get the key a second time.
  gtk_bindings_activate_event(G_OBJECT(widget), event);
  return TRUE;
}

void GtkWindowImpl::on_active(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  window->emit(WindowEvent::Focused{window->is_focused()});
}

// The event carries the size as well, because the physical size changes with the scale while the
// logical size stays: 800 logical pixels are 800 physical ones at scale 1 and 1600 at scale 2.
void GtkWindowImpl::on_scale(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  const int scale = window->scale();
  if (scale == window->last_scale_) return;
  window->last_scale_ = scale;
  window->emit(WindowEvent::ScaleFactorChanged{double(scale), window->inner_size()});
}

void GtkWindowImpl::on_theme(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkWindowImpl*>(self);
  const Theme theme = effective_theme();
  if (theme == window->last_theme_) return;
  window->last_theme_ = theme;
  window->emit(WindowEvent::ThemeChanged{theme});
}

// The GdkWindow exists from here on, so the button settings chosen earlier can now be applied.
void GtkWindowImpl::on_realize(GtkWidget*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->apply_functions();
}

// Layout -----------------------------------------------------------------------------------------

int GtkWindowImpl::chrome_height() const {
  // A missing or hidden menu bar takes no room. Otherwise the natural height counts, which is what
  // the box gives the bar when there is enough space.
  if (!menu_bar_ || !gtk_widget_get_visible(menu_bar_)) return 0;
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(menu_bar_, &minimum, &natural);
  return natural;
}

void GtkWindowImpl::apply_size_hints() {
  GdkGeometry geometry{};
  int mask = 0;
  const int chrome = chrome_height();
  if (const auto& min = state().min_inner_size) {
    geometry.min_width = std::clamp(round_px(min->width), 0, kMaxExtent);
    geometry.min_height = std::clamp(round_px(min->height + chrome), 0, kMaxExtent);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (const auto& max = state().max_inner_size) {
    geometry.max_width = extent_px(max->width);
    geometry.max_height = extent_px(max->height + chrome);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_.get(), nullptr, &geometry, GdkWindowHints(mask));
}

void GtkWindowImpl::apply_functions() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!gdk) return;
  // With GDK_FUNC_ALL set, the other bits name what is taken away.
  int removed = 0;
  if (!state().maximizable) removed |= GDK_FUNC_MAXIMIZE;
  if (!state().minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (!state().closable) removed |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, GdkWMFunction(removed ? (GDK_FUNC_ALL | removed) : GDK_FUNC_ALL));
}

int GtkWindowImpl::scale() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
}

GtkContainer* GtkWindowImpl::webview_host() const {
  return GTK_CONTAINER(content_);
}

void GtkWindowImpl::add_webview(WkgWebview* webview) {
  webviews_.push_back(webview);
}

void GtkWindowImpl::apply_taskbar_hint() {
  const bool skip = state().skip_taskbar || !core_->dock_visible;
  gtk_window_set_skip_taskbar_hint(window_.get(), skip);
  gtk_window_set_skip_pager_hint(window_.get(), skip);
}

void GtkWindowImpl::remove_webview(WkgWebview* webview) {
  std::erase(webviews_, webview);
}

WkgWebview* GtkWindowImpl::find_webview(WebviewId id) const {
  auto found = std::ranges::find_if(webviews_, [&](WkgWebview* w) { return w->id() == id; });
  return found == webviews_.end() ? nullptr : *found;
}

// Falls back to the first webview when none has the focus, so null means that the window has no
// webviews.
WkgWebview* GtkWindowImpl::focused_webview() const {
  for (WkgWebview* webview : webviews_) {
    if (webview->alive() && gtk_widget_has_focus(GTK_WIDGET(webview->native()))) return webview;
  }
  return webviews_.empty() ? nullptr : webviews_.front();
}

void GtkWindowImpl::set_menu(const std::vector<MenuEntry>& submenus) {
  if (!alive()) return;
  if (menu_bar_) {
    gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
    // Accelerators belong to the items just destroyed; start a fresh group.
    gtk_window_remove_accel_group(window_.get(), accelerators_.get());
    accelerators_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    gtk_window_add_accel_group(window_.get(), accelerators_.get());
    reserved_keys_.clear();
  }
  if (!submenus.empty()) {
    // Menu items act on the window whose menu bar they are in.
    menu_bar_ = build_menu_bar(submenus, accelerators_.get(), window_menu_actions(core_, id()));
    reserved_keys_ = reserved_key_bindings(submenus);
    // GTK takes the accelerators of a hidden menu bar's items as unavailable; in full screen
    // they stay the window's.
    g_signal_connect(menu_bar_, "can-activate-accel",
                     G_CALLBACK(+[](GtkWidget* bar, guint, gpointer) -> gboolean {
                       return gtk_widget_is_sensitive(bar) &&
                              gtk_widget_is_drawable(gtk_widget_get_toplevel(bar));
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box_), menu_bar_, 0);
  }
  show_menu_bar();
}

// In full screen the page has the whole screen; the menus' keys still work.
void GtkWindowImpl::show_menu_bar() {
  if (menu_bar_) gtk_widget_set_visible(menu_bar_, !fullscreen_);
  apply_size_hints();
}

// No value means going back to the application's menu. An empty list is different: it counts as
// the window's own menu and shows no bar.
void GtkWindowImpl::set_own_menu(std::optional<std::vector<MenuEntry>> submenus) {
  own_menu_ = submenus.has_value();
  set_menu(submenus ? *submenus : core_->application_menu);
}

void GtkWindowImpl::note_button(const GdkEventButton* event) {
  if (event->type == GDK_BUTTON_PRESS) {
    press_ = Press{event->button, event->x_root, event->y_root, event->time,
                   GObjectPtr<GdkDevice>::retain(
                       gdk_event_get_device(reinterpret_cast<const GdkEvent*>(event)))};
  } else if (event->type == GDK_BUTTON_RELEASE && press_ && press_->button == event->button) {
    press_.reset();
  }
}

// GTK translates whole pixels only, so the fraction is cut off first and added back after. With x
// at 10.75, a widget 30 pixels right of the content's edge and scale 2, wx is 40 and the result is
// (40 + 0.75) * 2 = 81.5. If the widgets cannot be related, the coordinates are used untranslated.
PhysicalPoint GtkWindowImpl::to_physical(GtkWidget* from, double x, double y) const {
  int wx = 0, wy = 0;
  if (!gtk_widget_translate_coordinates(from, content_, int(x), int(y), &wx, &wy)) {
    wx = int(x);
    wy = int(y);
  }
  const int s = scale();
  return {(wx + (x - int(x))) * s, (wy + (y - int(y))) * s};
}

GdkPoint GtkWindowImpl::content_origin() const {
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(content_, GTK_WIDGET(window_.get()), 0, 0, &x, &y)) {
    GtkAllocation content{};
    gtk_widget_get_allocation(content_, &content);
    x = std::max(content.x, 0);
    y = std::max(content.y, 0);
  }
  return {x, y};
}

GdkRectangle GtkWindowImpl::drawn_geometry() const {
  GtkWidget* widget = GTK_WIDGET(window_.get());
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkRectangle whole{0, 0, gdk ? gdk_window_get_width(gdk) : 0,
                     gdk ? gdk_window_get_height(gdk) : 0};
  // GTK lays its title bar and the window's child out inside the shadow, so together they are
  // what the window shows (and what it tells a Wayland compositor is the window).
  struct Union {
    GdkRectangle area{};
    bool any = false;
  } drawn;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        if (!gtk_widget_get_visible(child) || GTK_IS_POPOVER(child)) return;
        auto* into = static_cast<Union*>(data);
        GtkAllocation box{};
        gtk_widget_get_allocation(child, &box);
        if (box.width <= 1 && box.height <= 1) return;  // not laid out yet
        if (into->any) {
          gdk_rectangle_union(&into->area, &box, &into->area);
        } else {
          into->area = box;
          into->any = true;
        }
      },
      &drawn);
  if (!drawn.any) return whole;
  GdkRectangle inside{};
  if (!gdk_rectangle_intersect(&drawn.area, &whole, &inside)) return whole;
  return inside;
}

// Queries ----------------------------------------------------------------------------------------

double GtkWindowImpl::scale_factor_impl() const {
  return double(scale());
}

Result<PhysicalPosition> GtkWindowImpl::inner_position_impl() const {
  if (on_wayland()) return fail(std::string(kWaylandNoPosition));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  const int s = scale();
  const GdkPoint content = content_origin();
  // The X server's own pixels: GDK's logical origin is them divided and cut.
  if (const auto origin = x11_origin(gdk)) {
    return PhysicalPosition{origin->x + content.x * s, origin->y + content.y * s};
  }
  int x = 0, y = 0;
  if (gdk) gdk_window_get_origin(gdk, &x, &y);
  return PhysicalPosition{(x + content.x) * s, (y + content.y) * s};
}

Result<PhysicalPosition> GtkWindowImpl::outer_position_impl() const {
  if (on_wayland()) return fail(std::string(kWaylandNoPosition));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  const int s = scale();
  if (const auto origin = x11_origin(gdk)) {
    const FrameExtents frame = x11_frame_extents(gdk);
    const GdkRectangle drawn = drawn_geometry();
    return PhysicalPosition{origin->x - frame.left + drawn.x * s,
                            origin->y - frame.top + drawn.y * s};
  }
  int x = 0, y = 0;
  gtk_window_get_position(window_.get(), &x, &y);
  return PhysicalPosition{x * s, y * s};
}

PhysicalSize GtkWindowImpl::inner_size_impl() const {
  const int s = scale();
  if (gtk_widget_get_realized(content_)) {
    return {std::uint32_t(gtk_widget_get_allocated_width(content_) * s),
            std::uint32_t(gtk_widget_get_allocated_height(content_) * s)};
  }
  return {std::uint32_t(round_px(requested_size_.width) * s),
          std::uint32_t(round_px(requested_size_.height) * s)};
}

PhysicalSize GtkWindowImpl::outer_size_impl() const {
  const int s = scale();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!gdk) {
    const PhysicalSize inner = inner_size_impl();
    return {inner.width, inner.height + std::uint32_t(chrome_height() * s)};
  }
  // What the window shows, and the window manager's frame around it where there is one (X11;
  // a Wayland window draws its own title bar, which is part of what it shows).
  const GdkRectangle drawn = drawn_geometry();
  const FrameExtents frame = x11_frame_extents(gdk);
  return {std::uint32_t(drawn.width * s + frame.left + frame.right),
          std::uint32_t(drawn.height * s + frame.top + frame.bottom)};
}

Result<bool> GtkWindowImpl::is_minimized_impl() const {
  if (on_wayland()) return fail(std::string(kWaylandNoMinimizedState));
  return minimized_;
}

bool GtkWindowImpl::is_maximized_impl() const {
  return gtk_window_is_maximized(window_.get());
}
bool GtkWindowImpl::is_focused_impl() const {
  return gtk_window_is_active(window_.get());
}
bool GtkWindowImpl::is_visible_impl() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}
Theme GtkWindowImpl::theme_impl() const {
  return effective_theme();
}

std::optional<Monitor> GtkWindowImpl::current_monitor_impl() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                            : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return describe_monitor(monitor);
}

// Operations -------------------------------------------------------------------------------------

Result<void> GtkWindowImpl::start_dragging_impl() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!press_ || !gdk) return fail("no mouse button is pressed on the window");
  // The press's own device: GDK asks a Wayland compositor for the move with that seat and the
  // serial of its latest press.
  if (press_->device) {
    gdk_window_begin_move_drag_for_device(gdk, press_->device.get(), int(press_->button),
                                          int(press_->x_root), int(press_->y_root), press_->time);
  } else {
    gtk_window_begin_move_drag(window_.get(), int(press_->button), int(press_->x_root),
                               int(press_->y_root), press_->time);
  }
  press_.reset();
  return {};
}

Result<void> GtkWindowImpl::set_maximized_impl(bool maximized) {
  if (maximized) {
    gtk_window_maximize(window_.get());
  } else {
    gtk_window_unmaximize(window_.get());
  }
  return {};
}

Result<void> GtkWindowImpl::set_minimized_impl(bool minimized) {
  if (minimized) {
    gtk_window_iconify(window_.get());
    // Wayland sends no word of it: the window is minimised as far as the shell can know.
    if (on_wayland()) minimized_ = true;
  } else if (on_wayland()) {
    return fail(std::string(kWaylandNoRestore));
  } else {
    gtk_window_deiconify(window_.get());
  }
  return {};
}

Result<void> GtkWindowImpl::set_fullscreen_impl(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(window_.get());
  } else {
    gtk_window_unfullscreen(window_.get());
  }
  fullscreen_ = fullscreen;
  return {};
}

Result<void> GtkWindowImpl::set_focus_impl() {
  gtk_window_present(window_.get());
  return {};
}

Result<void> GtkWindowImpl::present_impl(std::string_view startup_id) {
  // With the launch's id GTK presents the window with the launch's time stamp and completes its
  // startup notification.
  if (!startup_id.empty())
    gtk_window_set_startup_id(window_.get(), std::string(startup_id).c_str());
  gtk_window_present(window_.get());
  return {};
}

Result<void> GtkWindowImpl::set_visible_impl(bool visible) {
  if (visible) {
    gtk_widget_show(GTK_WIDGET(window_.get()));
  } else {
    gtk_widget_hide(GTK_WIDGET(window_.get()));
    // Off the screen now, even when no event loop runs to send the request (as at exit).
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_.get())));
  }
  return {};
}

Result<void> GtkWindowImpl::set_title_impl(std::string_view title) {
  gtk_window_set_title(window_.get(), std::string(title).c_str());
  return {};
}

Result<void> GtkWindowImpl::set_resizable_impl(bool resizable) {
  gtk_window_set_resizable(window_.get(), resizable);
  return {};
}

Result<void> GtkWindowImpl::set_inner_size_impl(LogicalSize size) {
  size = {double(round_px(size.width)), double(round_px(size.height))};
  requested_size_ = size;
  if (!gtk_window_get_resizable(window_.get())) {
    gtk_widget_set_size_request(content_, round_px(size.width), round_px(size.height));
  }
  gtk_window_resize(window_.get(), round_px(size.width), round_px(size.height) + chrome_height());
  return {};
}

Result<void> GtkWindowImpl::set_min_inner_size_impl(std::optional<LogicalSize>) {
  apply_size_hints();
  return {};
}

Result<void> GtkWindowImpl::set_max_inner_size_impl(std::optional<LogicalSize>) {
  apply_size_hints();
  return {};
}

Result<void> GtkWindowImpl::set_outer_position_impl(PhysicalPosition position) {
  if (on_wayland()) return fail(std::string(kWaylandNoPlacing));
  const double s = scale();
  gtk_window_move(window_.get(), round_px(position.x / s), round_px(position.y / s));
  return {};
}

Result<void> GtkWindowImpl::set_theme_impl(std::optional<Theme> theme) {
  // GTK 3 has one preference for the whole application, not one per window.
  set_forced_theme(*core_, theme);
  return {};
}

void GtkWindowImpl::request_close_impl() {
  emit(WindowEvent::CloseRequested{});
}

void GtkWindowImpl::destroy_impl() {
  gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

}  // namespace halverd::platform::gtk

// Window services ---------------------------------------------------------------------------------
// What a page's window commands change after creation. Where X11 has no equivalent the base only
// keeps the value (window.h); docs/architecture.md lists those.

namespace halverd::platform::gtk {

namespace {

GdkWindowEdge edge_of(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::East:
      return GDK_WINDOW_EDGE_EAST;
    case ResizeDirection::North:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeDirection::NorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeDirection::NorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeDirection::South:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeDirection::SouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeDirection::SouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeDirection::West:
      return GDK_WINDOW_EDGE_WEST;
  }
  // Reached only for a value outside the enumerators, for example one cast from a number.
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

}  // namespace

Result<void> GtkWindowImpl::center_impl() {
  if (on_wayland()) return fail(std::string(kWaylandNoPlacing));
  GtkWindow* w = window_.get();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (!gdk) {
    // Not on screen yet: the window manager centres it when it maps.
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    return {};
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) return fail("the window is on no monitor");
  GdkRectangle area{}, frame{};
  gdk_monitor_get_workarea(monitor, &area);
  gdk_window_get_frame_extents(gdk, &frame);
  // gtk_window_move places the frame's top-left corner.
  gtk_window_move(w, area.x + (area.width - frame.width) / 2,
                  area.y + (area.height - frame.height) / 2);
  return {};
}

Result<void> GtkWindowImpl::set_maximizable_impl(bool) {
  apply_functions();
  return {};
}

Result<void> GtkWindowImpl::set_minimizable_impl(bool) {
  apply_functions();
  return {};
}

Result<void> GtkWindowImpl::set_closable_impl(bool closable) {
  gtk_window_set_deletable(window_.get(), closable);
  apply_functions();
  return {};
}

Result<void> GtkWindowImpl::set_decorations_impl(bool decorations) {
  gtk_window_set_decorated(window_.get(), decorations);
  return {};
}

Result<void> GtkWindowImpl::set_always_on_top_impl(bool always_on_top) {
  if (on_wayland()) {
    if (always_on_top) return fail(std::string(kWaylandNoStacking));
    return {};
  }
  gtk_window_set_keep_above(window_.get(), always_on_top);
  return {};
}

Result<void> GtkWindowImpl::set_always_on_bottom_impl(bool always_on_bottom) {
  if (on_wayland()) {
    if (always_on_bottom) return fail(std::string(kWaylandNoStacking));
    return {};
  }
  gtk_window_set_keep_below(window_.get(), always_on_bottom);
  return {};
}

Result<void> GtkWindowImpl::set_focusable_impl(bool focusable) {
  gtk_window_set_accept_focus(window_.get(), focusable);
  return {};
}

Result<void> GtkWindowImpl::set_skip_taskbar_impl(bool) {
  apply_taskbar_hint();
  return {};
}

Result<void> GtkWindowImpl::set_cursor_grab_impl(bool grab) {
  // GDK's seat grab under Wayland keeps the pointer's events within this client only.
  if (on_wayland() && grab) return fail(std::string(kWaylandNoPointerGrab));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_.get())));
  if (!grab) {
    if (cursor_grabbed_ && seat) gdk_seat_ungrab(seat);
    cursor_grabbed_ = false;
    return {};
  }
  if (!gdk || !seat) return fail("the window is not on screen");
  const GdkGrabStatus status = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE,
                                             nullptr, nullptr, nullptr, nullptr);
  if (status != GDK_GRAB_SUCCESS) return fail("the pointer could not be grabbed");
  cursor_grabbed_ = true;
  return {};
}

void GtkWindowImpl::apply_cursor() {
  if (!alive()) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  const char* name = state().cursor_visible ? state().cursor_icon.c_str() : "none";
  auto cursor = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(display, name));
  // A theme without this cursor: the default one.
  if (!cursor) cursor = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(display, "default"));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()))) {
    gdk_window_set_cursor(gdk, cursor.get());
  }
  for (WkgWebview* webview : webviews_) {
    if (!webview->alive()) continue;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(webview->native()))) {
      gdk_window_set_cursor(gdk, cursor.get());
    }
  }
}

Result<void> GtkWindowImpl::set_cursor_visible_impl(bool) {
  apply_cursor();
  return {};
}

Result<void> GtkWindowImpl::set_cursor_icon_impl(const CursorIcon&) {
  apply_cursor();
  return {};
}

Result<void> GtkWindowImpl::set_ignore_cursor_events_impl(bool ignore) {
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window_.get()), empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window_.get()), nullptr);
  }
  return {};
}

Result<void> GtkWindowImpl::set_visible_on_all_workspaces_impl(bool visible) {
  if (on_wayland()) {
    if (visible) return fail(std::string(kWaylandNoWorkspaces));
    return {};
  }
  if (visible) {
    gtk_window_stick(window_.get());
  } else {
    gtk_window_unstick(window_.get());
  }
  return {};
}

Result<void> GtkWindowImpl::set_enabled_impl(bool enabled) {
  gtk_widget_set_sensitive(GTK_WIDGET(window_.get()), enabled);
  return {};
}

Result<void> GtkWindowImpl::set_background_color_impl(std::optional<Rgba> color) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_.get()));
  if (background_) {
    gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(background_.get()));
    background_.reset();
  }
  if (color) {
    background_ = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    const std::string css = "window { background-color: rgba(" + std::to_string(color->red) + "," +
                            std::to_string(color->green) + "," + std::to_string(color->blue) + "," +
                            std::to_string(color->alpha / 255.0) + "); }";
    gtk_css_provider_load_from_data(background_.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(background_.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The webviews paint over the window: they take the same colour, white when none is set.
  for (WkgWebview* webview : webviews_) {
    (void)webview->set_background_color(color.value_or(Rgba{255, 255, 255, 255}));
  }
  return {};
}

Result<void> GtkWindowImpl::set_cursor_position_impl(PhysicalPosition position) {
  if (on_wayland()) return fail(std::string(kWaylandNoPointerWarp));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("there is no pointer");
  const auto inner = inner_position_impl();
  if (!inner) return fail(inner.error().message);
  const double s = scale();
  gdk_device_warp(pointer, gtk_widget_get_screen(GTK_WIDGET(window_.get())),
                  round_px((inner->x + position.x) / s), round_px((inner->y + position.y) / s));
  return {};
}

Result<void> GtkWindowImpl::start_resize_dragging_impl(ResizeDirection direction) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (!press_ || !gdk) return fail("no mouse button is pressed on the window");
  if (press_->device) {
    gdk_window_begin_resize_drag_for_device(gdk, edge_of(direction), press_->device.get(),
                                            int(press_->button), int(press_->x_root),
                                            int(press_->y_root), press_->time);
  } else {
    gtk_window_begin_resize_drag(window_.get(), edge_of(direction), int(press_->button),
                                 int(press_->x_root), int(press_->y_root), press_->time);
  }
  press_.reset();
  return {};
}

// The urgency hint is what X11 window managers and taskbars show as a request for attention;
// they draw no difference between critical and informational.
Result<void> GtkWindowImpl::request_user_attention_impl(std::optional<UserAttention> attention) {
  gtk_window_set_urgency_hint(window_.get(), attention.has_value());
  return {};
}

Result<void> GtkWindowImpl::set_icon_impl(const std::shared_ptr<const Image>& icon) {
  if (!icon) {
    g_object_set_data(G_OBJECT(window_.get()), kPendingIcon, nullptr);
    gtk_window_set_icon(window_.get(), nullptr);
    return {};
  }
  auto pixbuf = pixbuf_of(icon);
  if (!pixbuf) {
    return fail("the icon's pixels do not match its size, or it is over 32768 pixels a side");
  }
  g_object_set_data(G_OBJECT(window_.get()), kPendingIcon, nullptr);  // this one is newer
  set_window_icon(window_.get(), pixbuf.get());
  return {};
}

}  // namespace halverd::platform::gtk
