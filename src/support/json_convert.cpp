/*
 * Words the parts of a conversion error that vary: the phrase for the value found and the list of
 * names that would have been accepted. Neither function fails itself; the second wraps its text as
 * the error to return.
 */
#include "support/json_convert.h"

namespace halverd::support::json {

std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      // dump() adds the double quotes and escapes inner ones, so a"b is shown as "a\"b".
      return fmt::format("string {}", value.dump());
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

Unexpected<Error> unknown_variant(std::string_view variant,
                                  std::initializer_list<std::string_view> expected) {
  std::string list;
  if (expected.size() == 0) {
    list = "no variants";
  } else {
    // One name gives "expected `a`", two give "expected one of `a`, `b`", and an empty list gives
    // "expected no variants".
    list = expected.size() == 1 ? "" : "one of ";
    bool first = true;
    for (auto name : expected) {
      if (!first) list += ", ";
      first = false;
      list += fmt::format("`{}`", name);
    }
  }
  return fail(fmt::format("unknown variant `{}`, expected {}", variant, list));
}

}  // namespace halverd::support::json
