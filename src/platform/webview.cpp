#include "platform/webview.h"

#include <algorithm>
#include <mutex>

#include "support/ascii.h"
#include "support/url.h"

namespace halverd::platform {

std::string document_origin(std::string_view url) {
  auto parsed = support::Url::parse(url);
  if (!parsed) return "null";
  std::string origin = parsed->origin();
  if (origin != "null" || parsed->is_special() || parsed->scheme() == "blob" ||
      !parsed->has_host() || parsed->host().empty()) {
    return origin;
  }
  // A scheme the application registers, such as the app scheme: the engine gives its documents
  // the tuple of scheme, host and port, where the URL standard has none.
  origin = std::string(parsed->scheme()) + "://" + std::string(parsed->host());
  if (parsed->port()) origin += ':' + std::to_string(*parsed->port());
  return origin;
}

std::string data_store_name(const DataStoreId& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0xf];
  }
  return out;
}

std::optional<DataStoreId> data_store_from_name(std::string_view name) {
  if (name.size() != 36) return std::nullopt;
  DataStoreId id{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (name[at++] != '-') return std::nullopt;
    }
    int byte = 0;
    for (int half = 0; half < 2; ++half) {
      const char c = name[at++];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit < 0) return std::nullopt;
      byte = byte * 16 + digit;
    }
    id[i] = static_cast<std::uint8_t>(byte);
  }
  return id;
}

std::optional<std::string_view> SchemeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (support::ascii::equals_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

const std::uint8_t* ResponseBody::data() const {
  return std::visit(
      [](const auto& bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); },
      storage_);
}

std::size_t ResponseBody::size() const {
  return std::visit([](const auto& bytes) { return bytes.size(); }, storage_);
}

struct SchemeResponder::Slot {
  std::mutex mutex;
  Deliver deliver;
  std::function<void()> unanswered;

  ~Slot() {
    if (deliver && unanswered) unanswered();
  }
};

SchemeResponder::SchemeResponder(Deliver deliver, std::function<void()> unanswered)
    : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
  slot_->unanswered = std::move(unanswered);
}

void SchemeResponder::respond(SchemeResponse response) const {
  Deliver deliver;
  {
    std::lock_guard lock(slot_->mutex);
    deliver = std::exchange(slot_->deliver, nullptr);
  }
  if (deliver) deliver(std::move(response));
}

struct CallResponder::Slot {
  std::mutex mutex;
  Deliver deliver;
};

CallResponder::CallResponder(Deliver deliver) : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
}

void CallResponder::respond(CallAnswer answer) const {
  Deliver deliver;
  {
    std::lock_guard lock(slot_->mutex);
    deliver = std::exchange(slot_->deliver, nullptr);
  }
  if (deliver) deliver(std::move(answer));
}

namespace {

Unexpected<Error> webview_destroyed() {
  return fail(std::string(kWebviewDestroyed));
}

}  // namespace

void Webview::evaluate_script(std::string_view script) {
  if (alive_) evaluate_script_impl(script);
}

std::string Webview::url() const {
  return alive_ ? url_impl() : std::string();
}

Result<void> Webview::load_url(std::string_view url) {
  if (!alive_) return webview_destroyed();
  return load_url_impl(url);
}

Result<void> Webview::reload() {
  if (!alive_) return webview_destroyed();
  return reload_impl();
}

PhysicalPosition Webview::position() const {
  return alive_ ? position_impl() : PhysicalPosition{};
}

PhysicalSize Webview::size() const {
  return alive_ ? size_impl() : PhysicalSize{};
}

Result<void> Webview::print() {
  if (!alive_) return webview_destroyed();
  return print_impl();
}

Result<void> Webview::set_zoom(double factor) {
  if (!alive_) return webview_destroyed();
  if (!(factor > 0)) return fail("zoom factor must be positive");
  return set_zoom_impl(factor);
}

Result<void> Webview::focus() {
  if (!alive_) return webview_destroyed();
  return focus_impl();
}

Result<void> Webview::set_visible(bool visible) {
  if (!alive_) return webview_destroyed();
  return set_visible_impl(visible);
}

// A webview lies inside a window of at most kMaxWindowExtent logical pixels a side.
Result<void> Webview::set_position(PhysicalPosition position) {
  if (!alive_) return webview_destroyed();
  const double highest = kMaxWindowExtent * std::max(1.0, scale_factor_impl());
  auto cut = [highest](std::int32_t px) {
    return std::int32_t(std::clamp(double(px), 0.0, highest));
  };
  return set_position_impl({cut(position.x), cut(position.y)});
}

Result<void> Webview::set_size(PhysicalSize size) {
  if (!alive_) return webview_destroyed();
  const double scale = std::max(1.0, scale_factor_impl());
  auto cut = [scale](std::uint32_t px) {
    return std::uint32_t(std::clamp(double(px), scale, kMaxWindowExtent * scale));
  };
  return set_size_impl({cut(size.width), cut(size.height)});
}

Result<void> Webview::set_auto_resize(bool auto_resize) {
  if (!alive_) return webview_destroyed();
  return set_auto_resize_impl(auto_resize);
}

Result<void> Webview::set_background_color(std::optional<Rgba> color) {
  if (!alive_) return webview_destroyed();
  return set_background_color_impl(color);
}

Result<void> Webview::clear_browsing_data() {
  if (!alive_) return webview_destroyed();
  return clear_browsing_data_impl();
}

Result<void> Webview::reparent(Window& window) {
  if (!alive_) return webview_destroyed();
  if (!window.alive()) return fail(std::string(kWindowDestroyed));
  return reparent_impl(window);
}

}  // namespace halverd::platform
