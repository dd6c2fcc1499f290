#pragma once

// A toolkit window as the layers above see it. The rules every backend shares live here once:
//  - a window that is gone answers every query with an empty value and refuses every change
//    with kWindowDestroyed;
//  - sizes are cut to what a window may be (kMaxWindowExtent);
//  - every setting is kept, shown or not (state()): where a platform has no equivalent, the
//    call succeeds and the value is only kept (see the Linux differences of the architecture
//    document).
// Each backend derives from Window and fills in the protected *_impl calls, which run only on a
// live window, with arguments already cut, and after the new setting is in state(). A failed
// *_impl leaves state() as it was.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "support/result.h"

namespace halverd::platform {

using WindowId = std::uint64_t;

struct Image {
  std::vector<std::uint8_t> rgba;  // four bytes per pixel, row by row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

struct WindowAttributes {
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<LogicalPosition> traffic_light_position;
  std::optional<Rgba> background_color;
  std::optional<std::string> window_classname;
  std::optional<std::string> tabbing_identifier;
  std::shared_ptr<const Image> icon;
  std::optional<WindowId> parent;
};

// The largest side of a window, in logical pixels. A window is painted into a buffer of its
// size, and 8192 a side keeps that at 256 MiB; X11 sizes are 16-bit besides, and GDK takes a
// size the server refuses as fatal. Sizes a page asks for are cut to 1 ..= this.
inline constexpr double kMaxWindowExtent = 8192;

// The text of an operation on a window whose native window is gone.
inline constexpr std::string_view kWindowDestroyed = "the window has been destroyed";

// A cursor by its CSS name ("default", "pointer", "text", "ew-resize", ...).
using CursorIcon = std::string;

// The edge or corner a resize drag moves.
enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

enum class UserAttention { Critical, Informational };

struct ProgressBar {
  enum class Status { None, Normal, Indeterminate, Paused, Error };
  std::optional<Status> status;
  std::optional<std::uint64_t> progress;  // percent
  bool operator==(const ProgressBar&) const = default;
};

struct WindowEffects {
  std::vector<std::string> effects;  // "sidebar", "hudWindow", ...
  std::optional<std::string> state;  // "followsWindowActiveState", "active", "inactive"
  std::optional<double> radius;
  std::optional<Rgba> color;
  bool operator==(const WindowEffects&) const = default;
};

// The settings of a window: what it was made with, and what was set since.
struct WindowState {
  std::string title;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool focusable = true;
  bool enabled = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool content_protected = false;
  bool simple_fullscreen = false;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<Theme> theme;  // asked of this window; nullopt follows the application's
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<Rgba> background_color;
  std::shared_ptr<const Image> icon;
  bool cursor_grab = false;
  bool cursor_visible = true;
  bool ignore_cursor_events = false;
  CursorIcon cursor_icon = "default";
  std::optional<UserAttention> user_attention;
  ProgressBar progress;
  std::optional<std::int64_t> badge_count;
  std::optional<std::string> badge_label;
  std::optional<WindowEffects> effects;
};

class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowId id() const { return id_; }
  // False once the native window is gone, whether destroy() or the system ended it.
  bool alive() const { return alive_; }
  const WindowState& state() const { return state_; }

  double scale_factor() const;
  // Desktop coordinates; an error where the window system keeps them from its clients.
  Result<PhysicalPosition> inner_position() const;
  Result<PhysicalPosition> outer_position() const;
  PhysicalSize inner_size() const;
  PhysicalSize outer_size() const;
  bool is_fullscreen() const;
  // An error where the window system does not tell (Wayland).
  Result<bool> is_minimized() const;
  bool is_maximized() const;
  bool is_focused() const;
  bool is_decorated() const;
  bool is_resizable() const;
  bool is_maximizable() const;
  bool is_minimizable() const;
  bool is_closable() const;
  bool is_visible() const;
  bool is_enabled() const;
  bool is_always_on_top() const;
  std::string title() const;
  Theme theme() const;
  std::optional<Monitor> current_monitor() const;

  Result<void> start_dragging();
  Result<void> set_maximized(bool maximized);
  Result<void> set_minimized(bool minimized);
  Result<void> set_fullscreen(bool fullscreen);
  Result<void> set_focus();
  // Shows, restores and raises the window and gives it the focus, as when the user launches the
  // application again; `startup_id` is that launch's startup-notification id (empty for none),
  // which lets the window manager tell the request from focus stealing and ends the launch's
  // busy cursor.
  Result<void> present(std::string_view startup_id);
  Result<void> set_visible(bool visible);
  Result<void> set_title(std::string_view title);
  Result<void> set_resizable(bool resizable);
  Result<void> set_inner_size(LogicalSize size);
  Result<void> set_min_inner_size(std::optional<LogicalSize> size);
  Result<void> set_max_inner_size(std::optional<LogicalSize> size);
  Result<void> set_outer_position(PhysicalPosition position);
  Result<void> set_theme(std::optional<Theme> theme);
  // As if the user asked to close: raises WindowEvent::CloseRequested; nothing closes by itself.
  void request_close();
  // Destroys the window and its webviews; WindowEvent::Destroyed follows.
  void destroy();

  // ---- window services
  // Centres the window on the work area of its monitor.
  Result<void> center();
  Result<void> set_maximizable(bool maximizable);
  Result<void> set_minimizable(bool minimizable);
  Result<void> set_closable(bool closable);
  Result<void> set_decorations(bool decorations);
  Result<void> set_shadow(bool shadow);
  Result<void> set_always_on_top(bool always_on_top);
  Result<void> set_always_on_bottom(bool always_on_bottom);
  Result<void> set_content_protected(bool content_protected);
  // Full screen without an animation or a space of its own.
  Result<void> set_simple_fullscreen(bool fullscreen);
  Result<void> set_focusable(bool focusable);
  Result<void> set_skip_taskbar(bool skip);
  // Keeps the pointer's events for this window while on.
  Result<void> set_cursor_grab(bool grab);
  Result<void> set_cursor_visible(bool visible);
  // On: pointer events pass through the window to what is below it.
  Result<void> set_ignore_cursor_events(bool ignore);
  Result<void> set_visible_on_all_workspaces(bool visible);
  // Off: the window takes no input.
  Result<void> set_enabled(bool enabled);
  Result<void> set_background_color(std::optional<Rgba> color);
  Result<void> set_cursor_icon(const CursorIcon& icon);
  // Relative to the top-left corner of the content area.
  Result<void> set_cursor_position(PhysicalPosition position);
  // Like start_dragging, a resize by the given edge driven by the press in progress.
  Result<void> start_resize_dragging(ResizeDirection direction);
  // nullopt stops asking.
  Result<void> request_user_attention(std::optional<UserAttention> attention);
  Result<void> set_progress_bar(const ProgressBar& progress);
  Result<void> set_badge_count(std::optional<std::int64_t> count);
  Result<void> set_badge_label(std::optional<std::string> label);
  Result<void> set_title_bar_style(TitleBarStyle style);
  Result<void> set_effects(std::optional<WindowEffects> effects);
  Result<void> set_icon(std::shared_ptr<const Image> icon);

  // The size a page may ask for: each side cut to 1 ..= kMaxWindowExtent (a minimum size to
  // 0 ..= kMaxWindowExtent).
  static LogicalSize cut_size(LogicalSize size);
  static LogicalSize cut_min_size(LogicalSize size);

 protected:
  Window(WindowId id, const WindowAttributes& attributes);
  // The backend's native window is gone: from now on nothing reaches the *_impl calls.
  void mark_destroyed() { alive_ = false; }

  // What the platform knows best; asked only while the window lives.
  virtual double scale_factor_impl() const = 0;
  virtual Result<PhysicalPosition> inner_position_impl() const = 0;
  virtual Result<PhysicalPosition> outer_position_impl() const = 0;
  virtual PhysicalSize inner_size_impl() const = 0;
  virtual PhysicalSize outer_size_impl() const = 0;
  virtual bool is_fullscreen_impl() const = 0;
  virtual Result<bool> is_minimized_impl() const = 0;
  virtual bool is_maximized_impl() const = 0;
  virtual bool is_focused_impl() const = 0;
  virtual bool is_visible_impl() const = 0;
  virtual Theme theme_impl() const = 0;
  virtual std::optional<Monitor> current_monitor_impl() const = 0;

  // What only the platform can do.
  virtual Result<void> start_dragging_impl() = 0;
  virtual Result<void> set_maximized_impl(bool maximized) = 0;
  virtual Result<void> set_minimized_impl(bool minimized) = 0;
  virtual Result<void> set_fullscreen_impl(bool fullscreen) = 0;
  virtual Result<void> set_focus_impl() = 0;
  virtual Result<void> present_impl(std::string_view startup_id) = 0;
  virtual Result<void> set_visible_impl(bool visible) = 0;
  virtual Result<void> set_inner_size_impl(LogicalSize size) = 0;
  virtual Result<void> set_outer_position_impl(PhysicalPosition position) = 0;
  virtual void request_close_impl() = 0;
  virtual void destroy_impl() = 0;
  virtual Result<void> center_impl() = 0;
  virtual Result<void> set_cursor_position_impl(PhysicalPosition position) = 0;
  virtual Result<void> start_resize_dragging_impl(ResizeDirection direction) = 0;

  // Settings, already in state(). A backend overrides those it shows; the others are kept only.
  virtual Result<void> set_title_impl(std::string_view) { return {}; }
  virtual Result<void> set_resizable_impl(bool) { return {}; }
  virtual Result<void> set_min_inner_size_impl(std::optional<LogicalSize>) { return {}; }
  virtual Result<void> set_max_inner_size_impl(std::optional<LogicalSize>) { return {}; }
  virtual Result<void> set_theme_impl(std::optional<Theme>) { return {}; }
  virtual Result<void> set_maximizable_impl(bool) { return {}; }
  virtual Result<void> set_minimizable_impl(bool) { return {}; }
  virtual Result<void> set_closable_impl(bool) { return {}; }
  virtual Result<void> set_decorations_impl(bool) { return {}; }
  virtual Result<void> set_shadow_impl(bool) { return {}; }
  virtual Result<void> set_always_on_top_impl(bool) { return {}; }
  virtual Result<void> set_always_on_bottom_impl(bool) { return {}; }
  virtual Result<void> set_content_protected_impl(bool) { return {}; }
  // Where a platform has no lighter kind: its ordinary full screen.
  virtual Result<void> set_simple_fullscreen_impl(bool fullscreen) {
    return set_fullscreen_impl(fullscreen);
  }
  virtual Result<void> set_focusable_impl(bool) { return {}; }
  virtual Result<void> set_skip_taskbar_impl(bool) { return {}; }
  virtual Result<void> set_cursor_grab_impl(bool) { return {}; }
  virtual Result<void> set_cursor_visible_impl(bool) { return {}; }
  virtual Result<void> set_ignore_cursor_events_impl(bool) { return {}; }
  virtual Result<void> set_visible_on_all_workspaces_impl(bool) { return {}; }
  virtual Result<void> set_enabled_impl(bool) { return {}; }
  virtual Result<void> set_background_color_impl(std::optional<Rgba>) { return {}; }
  virtual Result<void> set_cursor_icon_impl(const CursorIcon&) { return {}; }
  virtual Result<void> request_user_attention_impl(std::optional<UserAttention>) { return {}; }
  virtual Result<void> set_progress_bar_impl(const ProgressBar&) { return {}; }
  virtual Result<void> set_badge_count_impl(std::optional<std::int64_t>) { return {}; }
  virtual Result<void> set_badge_label_impl(const std::optional<std::string>&) { return {}; }
  virtual Result<void> set_title_bar_style_impl(TitleBarStyle) { return {}; }
  virtual Result<void> set_effects_impl(const std::optional<WindowEffects>&) { return {}; }
  virtual Result<void> set_icon_impl(const std::shared_ptr<const Image>&) { return {}; }

 private:
  // Keeps `value` as the setting, then has the backend show the kept value; puts the old one
  // back if that fails.
  template <class T, class Shown>
  Result<void> change(T WindowState::*setting, T value, Result<void> (Window::*show)(Shown));

  WindowId id_;
  bool alive_ = true;
  WindowState state_;
};

}  // namespace halverd::platform
