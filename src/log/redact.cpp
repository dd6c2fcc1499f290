#include "log/redact.h"

#include "support/ascii.h"

namespace halverd::log {
namespace {

bool is_scheme_char(char c) {
  return support::ascii::is_alphanumeric(c) || c == '+' || c == '-' || c == '.';
}

}  // namespace

// By hand on the text rather than through the URL parser: the record keeps what was written (a
// malformed proxy address stays recognisable), and the parts to remove are found the way the
// WHATWG URL parser finds them, "\" counting as "/" as it does for http and the like.
std::string redacted_url(std::string_view url) {
  // The query and the fragment.
  std::string_view text = url.substr(0, url.find_first_of("?#"));
  // The user info: what stands before the last "@" of the authority, which follows the scheme's
  // ":" and the slashes after it and ends at the next slash.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string(text);
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return std::string(text);
  }
  const std::size_t start = text.find_first_not_of("/\\", colon + 1);
  if (start == std::string_view::npos || start == colon + 1) return std::string(text);
  const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
  const std::size_t at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start));
  out += text.substr(start + at + 1);
  return out;
}

}  // namespace halverd::log
