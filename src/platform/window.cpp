/*
 * Puts a window's public calls in front of the backend's virtual ones. Queries and commands test
 * alive_ and then hand over to the matching *_impl, while flags such as is_resizable() are
 * answered from state_ without asking the backend. Settings go through change(), which stores the
 * value, shows it and takes it back on failure. Once the backend has called mark_destroyed(),
 * queries give fixed values, changes return an error, and request_close() and destroy() do
 * nothing.
 */
#include "platform/window.h"

#include <algorithm>
#include <utility>

namespace halverd::platform {

namespace {

Unexpected<Error> window_destroyed() {
  return fail(std::string(kWindowDestroyed));
}

// NaN, which no comparison lets through, becomes the lower bound.
double cut(double value, double lowest) {
  // The negated >= matters: NaN < lowest is false too, so a plain less-than test would pass NaN on
  // to std::min, which would return it. With lowest 1, both 0.5 and NaN give 1, 640 stays 640 and
  // 9000 gives 8192.
  if (!(value >= lowest)) return lowest;
  return std::min(value, kMaxWindowExtent);
}

}  // namespace

// Copies only the attributes that have a field in WindowState; inner_size, position, fullscreen,
// visible and the like are not kept here. Fields without an attribute, such as enabled or
// cursor_visible, keep their WindowState defaults. No *_impl is called, because a virtual call
// from a base constructor cannot reach the backend's override.
Window::Window(WindowId id, const WindowAttributes& a) : id_(id) {
  state_.title = a.title;
  state_.resizable = a.resizable;
  state_.maximizable = a.maximizable;
  state_.minimizable = a.minimizable;
  state_.closable = a.closable;
  state_.decorations = a.decorations;
  state_.focusable = a.focusable;
  state_.always_on_top = a.always_on_top;
  state_.always_on_bottom = a.always_on_bottom;
  state_.visible_on_all_workspaces = a.visible_on_all_workspaces;
  state_.skip_taskbar = a.skip_taskbar;
  state_.shadow = a.shadow;
  state_.content_protected = a.content_protected;
  state_.min_inner_size = a.min_inner_size;
  state_.max_inner_size = a.max_inner_size;
  state_.theme = a.theme;
  state_.title_bar_style = a.title_bar_style;
  state_.background_color = a.background_color;
  // Shares the image with the attributes instead of copying its pixels; the pointee is const, so
  // neither holder can alter it through this pointer.
  state_.icon = a.icon;
}

// The sides are cut independently, so the proportions can change: 10000 x 500 becomes 8192 x 500.
LogicalSize Window::cut_size(LogicalSize size) {
  return {cut(size.width, 1), cut(size.height, 1)};
}

// The lower bound is 0 here, so a minimum of zero survives where cut_size() would raise it to 1;
// -5 x 9000 becomes 0 x 8192.
LogicalSize Window::cut_min_size(LogicalSize size) {
  return {cut(size.width, 0), cut(size.height, 0)};
}

// T is deduced from both the member pointer and the value, so the two must agree exactly. Shown is
// separate because a backend call may take the setting in another form: the title is kept as
// std::string but shown as std::string_view.
template <class T, class Shown>
Result<void> Window::change(T WindowState::*setting, T value, Result<void> (Window::*show)(Shown)) {
  if (!alive_) return window_destroyed();
  // Stored before the backend is called, so an *_impl that reads state() sees the new value. There
  // is no test for equality: setting the same value again still reaches the backend.
  T before = std::exchange(state_.*setting, std::move(value));
  // Passes the kept value, since the parameter has been moved from. A call through a pointer to a
  // virtual member still dispatches to the backend's override.
  auto applied = (this->*show)(state_.*setting);
  // If changing the title from "A" to "B" fails, state_.title is "A" again and the caller gets the
  // backend's error.
  if (!applied) state_.*setting = std::move(before);
  return applied;
}

// ---- queries

double Window::scale_factor() const {
  // With 1.0, logical and physical sizes coincide, so a conversion made after the window is gone
  // does not divide by zero.
  return alive_ ? scale_factor_impl() : 1.0;
}
Result<PhysicalPosition> Window::inner_position() const {
  // This is a success, not an error, so a caller that must tell a dead window from a real position
  // has to check alive().
  if (!alive_) return PhysicalPosition{};
  return inner_position_impl();
}
Result<PhysicalPosition> Window::outer_position() const {
  if (!alive_) return PhysicalPosition{};
  return outer_position_impl();
}
PhysicalSize Window::inner_size() const {
  return alive_ ? inner_size_impl() : PhysicalSize{};
}
PhysicalSize Window::outer_size() const {
  return alive_ ? outer_size_impl() : PhysicalSize{};
}
bool Window::is_fullscreen() const {
  return alive_ && is_fullscreen_impl();
}
Result<bool> Window::is_minimized() const {
  if (!alive_) return false;
  return is_minimized_impl();
}
bool Window::is_maximized() const {
  return alive_ && is_maximized_impl();
}
bool Window::is_focused() const {
  return alive_ && is_focused_impl();
}
bool Window::is_visible() const {
  return alive_ && is_visible_impl();
}
bool Window::is_decorated() const {
  // Read from the kept setting, so it reports what was last accepted even where the backend's call
  // is the default that shows nothing.
  return alive_ && state_.decorations;
}
bool Window::is_resizable() const {
  return alive_ && state_.resizable;
}
bool Window::is_maximizable() const {
  return alive_ && state_.maximizable;
}
bool Window::is_minimizable() const {
  return alive_ && state_.minimizable;
}
bool Window::is_closable() const {
  return alive_ && state_.closable;
}
bool Window::is_enabled() const {
  return alive_ && state_.enabled;
}
bool Window::is_always_on_top() const {
  return alive_ && state_.always_on_top;
}
std::string Window::title() const {
  return alive_ ? state_.title : std::string();
}
Theme Window::theme() const {
  // Asks the backend instead of reading state_.theme, which may be nullopt and so name no actual
  // theme.
  return alive_ ? theme_impl() : Theme::Light;
}
std::optional<Monitor> Window::current_monitor() const {
  return alive_ ? current_monitor_impl() : std::nullopt;
}

// ---- what only the platform can do

Result<void> Window::start_dragging() {
  if (!alive_) return window_destroyed();
  return start_dragging_impl();
}

// Not a kept setting: nothing is written to state_, so a failure has nothing to restore, and
// is_maximized() asks the backend afresh.
Result<void> Window::set_maximized(bool maximized) {
  if (!alive_) return window_destroyed();
  return set_maximized_impl(maximized);
}

Result<void> Window::set_minimized(bool minimized) {
  if (!alive_) return window_destroyed();
  return set_minimized_impl(minimized);
}

Result<void> Window::set_fullscreen(bool fullscreen) {
  if (!alive_) return window_destroyed();
  return set_fullscreen_impl(fullscreen);
}

Result<void> Window::set_focus() {
  if (!alive_) return window_destroyed();
  return set_focus_impl();
}

Result<void> Window::present(std::string_view startup_id) {
  if (!alive_) return window_destroyed();
  return present_impl(startup_id);
}

Result<void> Window::set_visible(bool visible) {
  if (!alive_) return window_destroyed();
  return set_visible_impl(visible);
}

Result<void> Window::set_inner_size(LogicalSize size) {
  if (!alive_) return window_destroyed();
  // Only the fixed bounds apply at this point; the kept minimum and maximum are not consulted. A
  // request for 0 x 20000 reaches the backend as 1 x 8192.
  return set_inner_size_impl(cut_size(size));
}

Result<void> Window::set_outer_position(PhysicalPosition position) {
  if (!alive_) return window_destroyed();
  return set_outer_position_impl(position);
}

void Window::request_close() {
  if (alive_) request_close_impl();
}

// alive_ is not cleared here; that is left to mark_destroyed(), after which further calls do
// nothing.
void Window::destroy() {
  if (alive_) destroy_impl();
}

Result<void> Window::center() {
  if (!alive_) return window_destroyed();
  return center_impl();
}

Result<void> Window::set_cursor_position(PhysicalPosition position) {
  if (!alive_) return window_destroyed();
  return set_cursor_position_impl(position);
}

Result<void> Window::start_resize_dragging(ResizeDirection direction) {
  if (!alive_) return window_destroyed();
  return start_resize_dragging_impl(direction);
}

// ---- settings

Result<void> Window::set_title(std::string_view title) {
  // Makes an owned string, because the view may refer to text that ends with the call while the
  // title stays in state_.
  return change(&WindowState::title, std::string(title), &Window::set_title_impl);
}

Result<void> Window::set_resizable(bool on) {
  return change(&WindowState::resizable, on, &Window::set_resizable_impl);
}

Result<void> Window::set_min_inner_size(std::optional<LogicalSize> size) {
  // nullopt skips the cut and is stored and shown as it is, so it replaces an earlier limit.
  if (size) size = cut_min_size(*size);
  return change(&WindowState::min_inner_size, size, &Window::set_min_inner_size_impl);
}

Result<void> Window::set_max_inner_size(std::optional<LogicalSize> size) {
  if (size) size = cut_size(*size);
  return change(&WindowState::max_inner_size, size, &Window::set_max_inner_size_impl);
}

Result<void> Window::set_theme(std::optional<Theme> theme) {
  return change(&WindowState::theme, theme, &Window::set_theme_impl);
}

Result<void> Window::set_maximizable(bool on) {
  return change(&WindowState::maximizable, on, &Window::set_maximizable_impl);
}

Result<void> Window::set_minimizable(bool on) {
  return change(&WindowState::minimizable, on, &Window::set_minimizable_impl);
}

Result<void> Window::set_closable(bool on) {
  return change(&WindowState::closable, on, &Window::set_closable_impl);
}

Result<void> Window::set_decorations(bool on) {
  return change(&WindowState::decorations, on, &Window::set_decorations_impl);
}

Result<void> Window::set_shadow(bool on) {
  return change(&WindowState::shadow, on, &Window::set_shadow_impl);
}

Result<void> Window::set_always_on_top(bool on) {
  return change(&WindowState::always_on_top, on, &Window::set_always_on_top_impl);
}

// Kept apart from always_on_top: setting one leaves the other's kept value unchanged.
Result<void> Window::set_always_on_bottom(bool on) {
  return change(&WindowState::always_on_bottom, on, &Window::set_always_on_bottom_impl);
}

Result<void> Window::set_content_protected(bool on) {
  return change(&WindowState::content_protected, on, &Window::set_content_protected_impl);
}

Result<void> Window::set_simple_fullscreen(bool on) {
  // Where the default *_impl is used, this ends in set_fullscreen_impl(), and a failure there
  // restores the kept simple_fullscreen.
  return change(&WindowState::simple_fullscreen, on, &Window::set_simple_fullscreen_impl);
}

Result<void> Window::set_focusable(bool on) {
  return change(&WindowState::focusable, on, &Window::set_focusable_impl);
}

Result<void> Window::set_skip_taskbar(bool on) {
  return change(&WindowState::skip_taskbar, on, &Window::set_skip_taskbar_impl);
}

Result<void> Window::set_cursor_grab(bool on) {
  return change(&WindowState::cursor_grab, on, &Window::set_cursor_grab_impl);
}

Result<void> Window::set_cursor_visible(bool on) {
  return change(&WindowState::cursor_visible, on, &Window::set_cursor_visible_impl);
}

Result<void> Window::set_ignore_cursor_events(bool on) {
  return change(&WindowState::ignore_cursor_events, on, &Window::set_ignore_cursor_events_impl);
}

Result<void> Window::set_visible_on_all_workspaces(bool on) {
  return change(&WindowState::visible_on_all_workspaces, on,
                &Window::set_visible_on_all_workspaces_impl);
}

Result<void> Window::set_enabled(bool on) {
  return change(&WindowState::enabled, on, &Window::set_enabled_impl);
}

Result<void> Window::set_background_color(std::optional<Rgba> color) {
  return change(&WindowState::background_color, color, &Window::set_background_color_impl);
}

Result<void> Window::set_cursor_icon(const CursorIcon& icon) {
  // change() takes its value by copy, so passing state().cursor_icon itself works: the copy exists
  // before the field is replaced.
  return change(&WindowState::cursor_icon, icon, &Window::set_cursor_icon_impl);
}

Result<void> Window::request_user_attention(std::optional<UserAttention> attention) {
  return change(&WindowState::user_attention, attention, &Window::request_user_attention_impl);
}

Result<void> Window::set_progress_bar(const ProgressBar& progress) {
  // Replaces the whole struct without merging: a call giving only progress 50 leaves status empty
  // in state(), whatever it was before.
  return change(&WindowState::progress, progress, &Window::set_progress_bar_impl);
}

Result<void> Window::set_badge_count(std::optional<std::int64_t> count) {
  // Count and label are separate fields, so setting either does not clear the other.
  return change(&WindowState::badge_count, count, &Window::set_badge_count_impl);
}

Result<void> Window::set_badge_label(std::optional<std::string> label) {
  return change(&WindowState::badge_label, std::move(label), &Window::set_badge_label_impl);
}

Result<void> Window::set_title_bar_style(TitleBarStyle style) {
  return change(&WindowState::title_bar_style, style, &Window::set_title_bar_style_impl);
}

Result<void> Window::set_effects(std::optional<WindowEffects> effects) {
  return change(&WindowState::effects, std::move(effects), &Window::set_effects_impl);
}

Result<void> Window::set_icon(std::shared_ptr<const Image> icon) {
  // The previous image stays referenced until the backend call returns, so it can be put back on
  // failure; after success that reference is dropped.
  return change(&WindowState::icon, std::move(icon), &Window::set_icon_impl);
}

}  // namespace halverd::platform
