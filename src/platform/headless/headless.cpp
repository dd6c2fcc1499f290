/*
 * Implements the toolkit, its windows and its webviews purely in memory. run() takes tasks from
 * one queue on the calling thread, and post() and exit() feed or stop it from any thread under
 * mutex_. Windows change their own fields and report through raise(), which queues the event, so
 * the handler sees it in a later turn; webviews call the callbacks in their attributes directly.
 * The caller owns windows and webviews, while the toolkit keeps plain pointers by id that their
 * destructors remove, so the toolkit must outlive them both.
 */
#include "platform/headless/headless.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace halverd::platform::headless {
namespace {

// In logical units: it is added to the height before scaling, so it takes up 56 physical pixels at
// scale 2.
constexpr double kTitleBarHeight = 28;

// Negative lengths become 0 first, since the result is unsigned. Halves round away from zero: 33
// at scale 1.5 is 49.5 and gives 50.
std::uint32_t to_physical(double logical, double scale) {
  return static_cast<std::uint32_t>(std::lround(std::max(0.0, logical) * scale));
}

}  // namespace

// ---------------------------------------------------------------- window

HeadlessWindow::HeadlessWindow(HeadlessToolkit& toolkit, WindowId id,
                               const WindowAttributes& attributes)
    : Window(id, attributes), toolkit_(toolkit), attributes_(attributes) {
  // Set before the position, because centered() needs the size to work out the outer frame.
  size_ = clamped(attributes.inner_size);
  fullscreen_ = attributes.fullscreen;
  maximized_ = attributes.maximized;
  // A window created hidden does not start focused, even when focus was asked for.
  focused_ = attributes.focus && attributes.visible;
  visible_ = attributes.visible;
  // The window has no place yet, so the requested logical position is scaled by the primary
  // monitor: {100, 50} at scale 2 becomes {200, 100}. An explicit position wins over centering.
  const Monitor monitor = toolkit_.primary_monitor().value_or(Monitor{});
  const double scale = monitor.scale_factor;
  if (attributes.position) {
    position_ = {static_cast<std::int32_t>(std::lround(attributes.position->x * scale)),
                 static_cast<std::int32_t>(std::lround(attributes.position->y * scale))};
  } else if (attributes.center) {
    position_ = centered();
  }
}

// Centers the outer frame in the work area, not the full monitor. An 800x600 window with a title
// bar is 800x628 at scale 1; in a 1920x1048 area starting at {0, 32} it lands at x = 1120 / 2 =
// 560 and y = 32 + 420 / 2 = 242. The sizes are made signed before subtracting, so a window larger
// than the area gets a negative offset instead of a wrapped one.
PhysicalPosition HeadlessWindow::centered() const {
  const Monitor monitor =
      current_monitor_impl().value_or(toolkit_.primary_monitor().value_or(Monitor{}));
  const auto outer = outer_size_impl();
  const auto& area = monitor.work_area;
  return {
      area.position.x +
          (static_cast<std::int32_t>(area.size.width) - static_cast<std::int32_t>(outer.width)) / 2,
      area.position.y +
          (static_cast<std::int32_t>(area.size.height) - static_cast<std::int32_t>(outer.height)) /
              2};
}

// Drops the toolkit's plain pointer, so a later lookup by id gives null and not a dangling window.
HeadlessWindow::~HeadlessWindow() {
  toolkit_.forget(id());
}

// The maximum is applied last and wins a conflict: with a minimum width of 500 and a maximum of
// 300, the width is 300.
LogicalSize HeadlessWindow::clamped(LogicalSize size) const {
  if (const auto& min = state().min_inner_size) {
    size.width = std::max(size.width, min->width);
    size.height = std::max(size.height, min->height);
  }
  if (const auto& max = state().max_inner_size) {
    size.width = std::min(size.width, max->width);
    size.height = std::min(size.height, max->height);
  }
  return size;
}

// A window placed outside all monitors takes the scale of a default Monitor.
double HeadlessWindow::scale_factor_impl() const {
  return current_monitor_impl().value_or(Monitor{}).scale_factor;
}

PhysicalSize HeadlessWindow::inner_size_impl() const {
  const double scale = scale_factor_impl();
  return {to_physical(size_.width, scale), to_physical(size_.height, scale)};
}

// The title bar counts only when the window is decorated and the style is not Overlay. An inner
// height of 600 at scale 2 is 1200 physical, and the outer height is (600 + 28) * 2 = 1256.
PhysicalSize HeadlessWindow::outer_size_impl() const {
  const double scale = scale_factor_impl();
  const bool title_bar = state().decorations && state().title_bar_style != TitleBarStyle::Overlay;
  const double extra = title_bar ? kTitleBarHeight : 0;
  return {to_physical(size_.width, scale), to_physical(size_.height + extra, scale)};
}

// The frame has no side or bottom borders, so x is shared and y moves down by the whole height
// difference, 56 in the case of 1256 against 1200.
Result<PhysicalPosition> HeadlessWindow::inner_position_impl() const {
  const auto outer = outer_size_impl();
  const auto inner = inner_size_impl();
  return PhysicalPosition{position_.x,
                          position_.y + static_cast<std::int32_t>(outer.height - inner.height)};
}

// The top left corner alone decides the monitor, so moving a window can change its scale and with
// it its physical sizes.
std::optional<Monitor> HeadlessWindow::current_monitor_impl() const {
  return toolkit_.monitor_from_point(
      {static_cast<double>(position_.x), static_cast<double>(position_.y)});
}

// The window's own theme comes first, then the application's, then Light.
Theme HeadlessWindow::theme_impl() const {
  return state().theme.value_or(toolkit_.application_theme().value_or(Theme::Light));
}

// Only the flag changes; size_ stays as it is, and Resized carries the size derived from it.
Result<void> HeadlessWindow::set_maximized_impl(bool maximized) {
  maximized_ = maximized;
  toolkit_.raise(WindowEvent{id(), WindowEvent::Resized{inner_size_impl()}});
  return {};
}

Result<void> HeadlessWindow::set_minimized_impl(bool minimized) {
  minimized_ = minimized;
  return {};
}

Result<void> HeadlessWindow::set_fullscreen_impl(bool fullscreen) {
  fullscreen_ = fullscreen;
  return {};
}

Result<void> HeadlessWindow::set_focus_impl() {
  // Focusing a window that already has the focus raises nothing, so repeated calls do not repeat
  // the event.
  if (!focused_) toolkit_.raise(WindowEvent{id(), WindowEvent::Focused{true}});
  focused_ = true;
  return {};
}

Result<void> HeadlessWindow::present_impl(std::string_view) {
  visible_ = true;
  minimized_ = false;
  return set_focus_impl();
}

Result<void> HeadlessWindow::set_visible_impl(bool visible) {
  visible_ = visible;
  return {};
}

// The event reports the size after the limits and in physical pixels, which may differ from what
// was asked for.
Result<void> HeadlessWindow::set_inner_size_impl(LogicalSize size) {
  size_ = clamped(size);
  toolkit_.raise(WindowEvent{id(), WindowEvent::Resized{inner_size_impl()}});
  return {};
}

// The argument is unused: clamped() reads the limits from state(), so the new one must already be
// stored there when this runs. The same holds for the maximum below.
Result<void> HeadlessWindow::set_min_inner_size_impl(std::optional<LogicalSize>) {
  size_ = clamped(size_);
  return {};
}

Result<void> HeadlessWindow::set_max_inner_size_impl(std::optional<LogicalSize>) {
  size_ = clamped(size_);
  return {};
}

Result<void> HeadlessWindow::set_outer_position_impl(PhysicalPosition position) {
  position_ = position;
  toolkit_.raise(WindowEvent{id(), WindowEvent::Moved{position}});
  return {};
}

// theme_impl() reads state() too, so the event carries the theme in effect, which is the
// application's or Light when the window has none of its own.
Result<void> HeadlessWindow::set_theme_impl(std::optional<Theme>) {
  toolkit_.raise(WindowEvent{id(), WindowEvent::ThemeChanged{theme_impl()}});
  return {};
}

// Nothing is destroyed here; the handler receives the request and the window lives on until it is
// told to go.
void HeadlessWindow::request_close_impl() {
  toolkit_.raise(WindowEvent{id(), WindowEvent::CloseRequested{}});
}

// As a native window takes its webviews with it.
void HeadlessWindow::destroy_impl() {
  // The window and its webviews are marked before Destroyed is queued, so the handler finds them
  // already gone. The loop offers the window to every webview, and those hosted elsewhere ignore
  // it. The entry in windows_ is left for the destructor.
  mark_destroyed();
  visible_ = false;
  for (auto& [webview_id, webview] : toolkit_.webviews_) webview->window_destroyed(*this);
  toolkit_.raise(WindowEvent{id(), WindowEvent::Destroyed{}});
}

Result<void> HeadlessWindow::center_impl() {
  return set_outer_position_impl(centered());
}

// The position is relative to the content area. With an undecorated window at {100, 100}, {10, 10}
// puts the cursor at {110, 110}; a title bar at scale 1 makes that {110, 138}.
Result<void> HeadlessWindow::set_cursor_position_impl(PhysicalPosition position) {
  const PhysicalPosition inner = *inner_position_impl();
  toolkit_.set_cursor({double(inner.x) + position.x, double(inner.y) + position.y});
  return {};
}

// ---------------------------------------------------------------- webview

HeadlessWebview::HeadlessWebview(HeadlessToolkit& toolkit, WebviewId id, HeadlessWindow& window,
                                 WebviewAttributes attributes)
    : Webview(id), toolkit_(toolkit), window_(&window), attributes_(std::move(attributes)) {}

HeadlessWebview::~HeadlessWebview() {
  toolkit_.forget_webview(id());
}

void HeadlessWebview::window_destroyed(const HeadlessWindow& window) {
  // Compares with the current host, so a webview moved by reparent_impl() survives the end of its
  // former window.
  if (window_ == &window) mark_destroyed();
}

void HeadlessWebview::evaluate_script_impl(std::string_view script) {
  std::lock_guard lock(scripts_mutex_);
  // Counted even when the text is not kept, so wait_for_scripts() works with keep_scripts off.
  ++evaluated_;
  if (toolkit_.options_.keep_scripts) scripts_.emplace_back(script);
  scripts_changed_.notify_all();
}

std::vector<std::string> HeadlessWebview::evaluated_scripts() const {
  std::lock_guard lock(scripts_mutex_);
  return scripts_;
}

std::size_t HeadlessWebview::evaluated_count() const {
  std::lock_guard lock(scripts_mutex_);
  return evaluated_;
}

// The count is a total since creation, not since this call: if it is already reached, the wait
// returns true at once. The condition also guards against spurious wake-ups.
bool HeadlessWebview::wait_for_scripts(std::size_t count, int timeout_ms) const {
  std::unique_lock lock(scripts_mutex_);
  return scripts_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                   [&] { return evaluated_ >= count; });
}

// The outcome of navigate() is not passed on: when on_navigation refuses, url_ stays as it was and
// this still returns success.
Result<void> HeadlessWebview::load_url_impl(std::string_view url) {
  navigate(std::string(url));
  return {};
}

Result<void> HeadlessWebview::reload_impl() {
  navigate(url_);
  return {};
}

Result<void> HeadlessWebview::set_zoom_impl(double factor) {
  zoom_ = factor;
  return {};
}

// A size of its own counts only while auto resize is off; otherwise the webview fills the window's
// content area.
PhysicalSize HeadlessWebview::size_impl() const {
  if (size_ && !auto_resize_) return *size_;
  return window_->inner_size();
}

Result<void> HeadlessWebview::set_visible_impl(bool visible) {
  visible_ = visible;
  return {};
}

Result<void> HeadlessWebview::set_position_impl(PhysicalPosition position) {
  position_ = position;
  // Without a size of its own the webview was following the window. Its present size is fixed
  // first, so that placing it does not leave it without one.
  if (!size_) size_ = window_->inner_size();
  auto_resize_ = false;
  return {};
}

Result<void> HeadlessWebview::set_size_impl(PhysicalSize size) {
  size_ = size;
  auto_resize_ = false;
  return {};
}

// Turning auto resize on keeps size_ but ignores it. A webview set to 400x300 follows the window
// while it is on and is 400x300 again once it is off; one never sized keeps the window's size at
// that moment.
Result<void> HeadlessWebview::set_auto_resize_impl(bool auto_resize) {
  if (!auto_resize && !size_) size_ = window_->inner_size();
  auto_resize_ = auto_resize;
  return {};
}

Result<void> HeadlessWebview::set_background_color_impl(std::optional<Rgba> color) {
  attributes_.background_color = color;
  return {};
}

Result<void> HeadlessWebview::clear_browsing_data_impl() {
  ++cleared_;
  return {};
}

Result<void> HeadlessWebview::reparent_impl(Window& window) {
  // Looked up by id to get the headless type; an id no longer in windows_ fails and leaves the
  // current host in place.
  auto* target = toolkit_.window(window.id());
  if (!target) return fail(std::string(kWindowDestroyed));
  window_ = target;
  return {};
}

void HeadlessWebview::post_message(std::string body, std::optional<std::string> frame_url,
                                   std::optional<std::string> frame_origin,
                                   std::optional<std::vector<std::uint8_t>> payload_bytes) {
  if (!alive() || !attributes_.on_message) return;
  PostedMessage posted{.body = std::move(body), .frame_url = std::move(frame_url).value_or(url_)};
  posted.payload_bytes = std::move(payload_bytes);
  // Worked out after frame_url is settled, so a frame given only by its URL gets that URL's origin
  // and not the top page's.
  posted.frame_origin = std::move(frame_origin).value_or(document_origin(posted.frame_url));
  attributes_.on_message(std::move(posted));
}

bool HeadlessWebview::page_call(std::string text, std::vector<std::uint8_t> payload,
                                bool payload_is_bytes, std::function<void(CallAnswer)> done,
                                std::optional<std::string> frame_origin) {
  if (!attributes_.on_call) return false;
  PageCall call{.text = std::move(text),
                .payload = std::move(payload),
                .payload_is_bytes = payload_is_bytes,
                .frame_url = url_};
  call.frame_origin = std::move(frame_origin).value_or(document_origin(call.frame_url));
  // The handler may keep the responder and answer later, so true means only that the call was
  // handed over.
  attributes_.on_call(std::move(call), CallResponder(std::move(done)));
  return true;
}

// The first handler whose name matches exactly takes the request, and the search ends there
// because the request and both callbacks have been moved away. On false neither callback has been
// handed on.
bool HeadlessWebview::scheme_request(std::string_view scheme, SchemeRequest request,
                                     std::function<void(SchemeResponse)> done,
                                     std::function<void()> unanswered) {
  if (!alive()) return false;
  for (auto& [name, handler] : attributes_.schemes) {
    if (name == scheme) {
      handler(std::move(request), SchemeResponder(std::move(done), std::move(unanswered)));
      return true;
    }
  }
  return false;
}

bool HeadlessWebview::navigate(std::string url, NavigationCause cause) {
  if (!alive()) return false;
  // A refusal comes before url_ is touched, so the old page stays current and no load notices
  // follow.
  if (attributes_.on_navigation && !attributes_.on_navigation(url, cause)) return false;
  // Set ahead of the notices, so a callback that asks for the URL already sees the new page. All
  // three notices run before navigate() returns.
  url_ = std::move(url);
  if (!attributes_.on_page_load) return true;
  for (PageLoad state : {PageLoad::Started, PageLoad::Committed, PageLoad::Finished}) {
    attributes_.on_page_load(state, url_);
  }
  return true;
}

// ---------------------------------------------------------------- toolkit

HeadlessToolkit::HeadlessToolkit(HeadlessOptions options) : options_(std::move(options)) {}

HeadlessToolkit::~HeadlessToolkit() = default;

// Runs once per toolkit, since neither ended_ nor the exit code is ever cleared. Ready reaches the
// handler directly, ahead of tasks posted before the loop started.
int HeadlessToolkit::run(std::function<void(LoopEvent&)> handler) {
  {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    running_ = true;
  }
  LoopEvent ready = Ready{};
  handler_(ready);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !tasks_.empty() || exit_code_.has_value(); });
      // An exit is looked at before the queue, so tasks still waiting are dropped and not run.
      if (exit_code_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run with the lock released, because a task may itself call post(), raise() or exit(), which
    // take the same mutex.
    task();
  }
  // Leftover tasks are swapped out under the lock but destroyed after it is released: destroying
  // what they captured may call post(), which would otherwise lock mutex_ twice. By then ended_ is
  // set, so such a post is refused.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    running_ = false;
    dropped.swap(tasks_);
  }
  dropped.clear();
  return *exit_code_;
}

// Tasks posted before run() wait in the queue. False means the task will not run. Only refusals
// made while refusing_ is set are counted, not those due to the loop's end alone.
bool HeadlessToolkit::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (refusing_) ++refused_;
    if (ended_ || refusing_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void HeadlessToolkit::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins: exit(3) followed by exit(0) makes run() return 3.
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_one();
}

void HeadlessToolkit::refuse_posts(bool refuse) {
  std::lock_guard lock(mutex_);
  refusing_ = refuse;
}

std::size_t HeadlessToolkit::refused_posts() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

// The event travels inside the task, which is mutable because the handler takes it by non-const
// reference. Once the loop has ended the post is refused and the event is dropped.
void HeadlessToolkit::raise(LoopEvent event) {
  post([this, event = std::move(event)]() mutable {
    if (handler_) handler_(event);
  });
}

Result<std::unique_ptr<Window>> HeadlessToolkit::create_window_impl(
    const WindowAttributes& attributes) {
  const WindowId id = next_window_++;
  auto window = std::make_unique<HeadlessWindow>(*this, id, attributes);
  // The map only observes; the caller owns the window, and its destructor takes this entry out.
  windows_[id] = window.get();
  return std::unique_ptr<Window>(std::move(window));
}

Result<std::unique_ptr<Webview>> HeadlessToolkit::create_webview_impl(
    Window& window, WebviewAttributes attributes) {
  auto* host = windows_.count(window.id()) ? windows_.at(window.id()) : nullptr;
  if (!host) return fail("the window does not belong to this toolkit");
  const WebviewId id = next_webview_++;
  // Copied, and the data store noted, before attributes is moved into the webview below.
  const std::string first_url = attributes.url;
  if (attributes.data_store_identifier) data_stores_.insert(*attributes.data_store_identifier);
  auto created = std::make_unique<HeadlessWebview>(*this, id, *host, std::move(attributes));
  webviews_[id] = created.get();
  // Like an engine, the first page loads in a later turn of the loop.
  post([this, id, first_url] {
    // Found again by id because the webview may be destroyed before this task runs; a captured
    // pointer would then dangle.
    if (auto* w = webview(id)) w->navigate(first_url);
  });
  return std::unique_ptr<Webview>(std::move(created));
}

Result<void> HeadlessToolkit::set_application_menu(const std::vector<MenuEntry>& submenus) {
  menu_ = submenus;
  return {};
}

Result<void> HeadlessToolkit::set_window_menu_impl(Window& window,
                                                   std::optional<std::vector<MenuEntry>> submenus) {
  if (!windows_.contains(window.id())) return fail("window not found");
  // No value removes the window's own menu, so menu_of() falls back to the application's. An empty
  // list is kept as a menu of its own with nothing in it.
  if (submenus) {
    window_menus_[window.id()] = std::move(*submenus);
  } else {
    window_menus_.erase(window.id());
  }
  return {};
}

// The reference points into the toolkit's own storage, so do not keep it across a menu change or
// the end of the window.
const std::vector<MenuEntry>& HeadlessToolkit::menu_of(WindowId window) const {
  auto found = window_menus_.find(window);
  return found == window_menus_.end() ? menu_ : found->second;
}

Result<void> HeadlessToolkit::popup_menu_impl(Window& window, const std::vector<MenuEntry>& items,
                                              std::optional<PhysicalPosition> at) {
  if (!windows_.contains(window.id())) return fail("window not found");
  popups_.push_back(Popup{window.id(), items, at});
  return {};
}

std::optional<Monitor> HeadlessToolkit::primary_monitor() const {
  if (options_.monitors.empty()) return std::nullopt;
  return options_.monitors.front();
}

// Tests the full bounds, not the work area, and the first monitor in the list wins where two
// overlap.
std::optional<Monitor> HeadlessToolkit::monitor_from_point(PhysicalPoint point) const {
  for (const auto& monitor : options_.monitors) {
    if (PhysicalRect{monitor.position, monitor.size}.contains(point)) return monitor;
  }
  return std::nullopt;
}

HeadlessWindow* HeadlessToolkit::window(WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

HeadlessWebview* HeadlessToolkit::webview(WebviewId id) const {
  auto it = webviews_.find(id);
  return it == webviews_.end() ? nullptr : it->second;
}

// The creation URL is tried as well, so a webview can be found before its first load has run.
// Among several matches the lowest id is returned.
HeadlessWebview* HeadlessToolkit::webview_by_url_prefix(std::string_view prefix) const {
  for (auto& [id, webview] : webviews_)
    if (webview->url().starts_with(prefix) || webview->attributes().url.starts_with(prefix))
      return webview;
  return nullptr;
}

Result<void> HeadlessToolkit::hide_application() {
  for (auto& [id, window] : windows_) {
    // Windows already minimised or invisible are left out, so show_application() restores only
    // what this call changed, and hiding twice records no window twice.
    if (*window->is_minimized() || !window->is_visible()) continue;
    (void)window->set_minimized(true);
    hidden_.push_back(id);
  }
  return {};
}

Result<void> HeadlessToolkit::show_application() {
  // The list is emptied as it is taken, so a second call restores nothing; ids of windows
  // destroyed in the meantime are passed over.
  for (WindowId id : std::exchange(hidden_, {})) {
    if (auto* w = window(id)) (void)w->set_minimized(false);
  }
  return {};
}

Result<void> HeadlessToolkit::set_application_theme(std::optional<Theme> theme) {
  application_theme_ = theme;
  return {};
}

Result<void> HeadlessToolkit::set_dock_visibility(bool visible) {
  dock_visible_ = visible;
  return {};
}

// Comes from a set, so the identifiers are sorted and free of duplicates, however many webviews
// share a store.
Result<std::vector<DataStoreId>> HeadlessToolkit::data_store_identifiers() {
  return std::vector<DataStoreId>(data_stores_.begin(), data_stores_.end());
}

Result<void> HeadlessToolkit::remove_data_store(const DataStoreId& id) {
  for (const auto& [wid, webview] : webviews_) {
    // A webview without an identifier never equals id, so it does not block the removal. Removing
    // an unknown id succeeds and changes nothing.
    if (webview->attributes().data_store_identifier == id) {
      return fail("the data store " + data_store_name(id) + " is in use by a webview");
    }
  }
  data_stores_.erase(id);
  return {};
}

// The window's own menu goes with it. Ids only count upwards, so a later window does not take over
// an old one's entries.
void HeadlessToolkit::forget(WindowId id) {
  windows_.erase(id);
  window_menus_.erase(id);
}
void HeadlessToolkit::forget_webview(WebviewId id) {
  webviews_.erase(id);
}

void HeadlessToolkit::activate_menu_item(const MenuEntry& item) {
  if (item.kind == MenuEntry::Kind::Predefined) {
    switch (item.predefined) {
      case PredefinedItem::Quit:
        exit(0);
        return;
      case PredefinedItem::CloseWindow:
        for (auto& [id, window] : windows_) {
          // The focused window with the lowest id gets the request, and nothing happens when none
          // is focused.
          if (window->is_focused()) {
            window->request_close();
            return;
          }
        }
        return;
      default:
        return;
    }
  }
  // Reached only by items that are not predefined; the event is queued, so the handler runs in a
  // later turn of the loop.
  raise(MenuActivated{item.id, item.handle});
}

}  // namespace halverd::platform::headless
