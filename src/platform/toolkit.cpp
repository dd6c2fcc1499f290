#include "platform/toolkit.h"

#include <algorithm>
#include <mutex>

#include "support/url.h"

namespace halverd::platform {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}
}  // namespace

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
    if (iequals(key, name)) return std::string_view(value);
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

}  // namespace halverd::platform
