#include "platform/toolkit.h"

#include <algorithm>
#include <mutex>

namespace halverd::platform {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}
}  // namespace

std::optional<std::string_view> SchemeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

struct SchemeResponder::Slot {
  std::mutex mutex;
  Deliver deliver;
};

SchemeResponder::SchemeResponder(Deliver deliver) : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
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
