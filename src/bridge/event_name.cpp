/*
 * Checks event names one code point at a time and wraps accepted text in a type whose constructor
 * is private, so code that receives one needs no second check. Native and page input share the
 * same test and differ in their error texts.
 */
#include "bridge/event_name.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "support/json_convert.h"
#include "support/utf8.h"

namespace halverd::bridge {
namespace {

// Letters are the Unicode Alphabetic property and digits every number category (Nd, Nl, No):
// the usual Unicode meaning of alphanumeric.
bool is_alphanumeric(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  // The ICU macro below indexes with 32 bits, so a name too long for that is refused rather than
  // partly checked.
  if (static_cast<std::size_t>(length) != name.size()) return false;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Moves the index past the whole sequence, which is why the loop has no increment, and yields
    // a negative value for malformed bytes.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;  // not UTF-8
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!is_alphanumeric(c)) return false;
  }
  return true;
}

Result<EventName> EventName::parse(std::string_view name) {
  if (!is_valid_event_name(name)) {
    return fail(fmt::format("only alphanumeric, '-', '/', ':', '_' permitted for event names: {}",
                            support::utf8_lossy(name)));
  }
  return EventName(std::string(name));
}

Result<EventName> EventName::from_page(const Json& value) {
  auto text = support::json::convert<std::string>(value);
  if (!text) return Unexpected{std::move(text).error()};
  if (!is_valid_event_name(*text)) {
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return EventName(std::move(*text));
}

}  // namespace halverd::bridge
