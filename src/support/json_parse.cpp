#include "support/json_parse.h"

#include <fmt/format.h>

#include <algorithm>

namespace halverd::support::json {

// Written by hand: the library's own depth hooks (a parse callback or a SAX handler) run per
// value and cost more than this scan, which only has to agree with the parser on where strings
// begin and end. Text the scan miscounts is not JSON and fails to parse anyway.
std::size_t nesting_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > max_depth) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<Json> parse_bounded(std::string_view text, std::size_t max_depth) {
  if (nesting_depth(text, max_depth) > max_depth) {
    return fail(fmt::format("the JSON text is nested more than {} levels deep", max_depth));
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace halverd::support::json
