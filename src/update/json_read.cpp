/*
 * Builds the wording for JSON type errors: describe names the value found and invalid_type sets it
 * beside what was expected.
 */
#include "update/json_read.h"

#include <fmt/format.h>

namespace halverd::update::json_read {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // The parser stores 3 as unsigned and -3 as signed, so both cases print "integer".
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      // dump() adds the quotes and escapes control characters, so a line break in the text shows
      // as \n.
      return fmt::format("string {}", value.dump());
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

}  // namespace halverd::update::json_read
