#pragma once

// Event names: Unicode letters and digits and the characters "-", "/", ":" and "_"; the empty
// name is valid. A name that passed the check can be written between single quotes into a page
// script as it is.

#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace halverd::bridge {

bool is_valid_event_name(std::string_view name);

class EventName {
 public:
  // A name from native code; fails with "only alphanumeric, '-', '/', ':', '_' permitted for
  // event names: {}".
  static Result<EventName> parse(std::string_view name);
  // A name a page sent as the command argument `event`; fails with the text pages see.
  static Result<EventName> from_page(const Json& value);

  const std::string& str() const { return value_; }
  auto operator<=>(const EventName&) const = default;

 private:
  explicit EventName(std::string value) : value_(std::move(value)) {}
  std::string value_;
};

}  // namespace halverd::bridge
