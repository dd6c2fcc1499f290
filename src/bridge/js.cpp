#include "bridge/js.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>

namespace halverd::bridge {

std::string bytes_to_json_array(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Upper bound: three digits and a comma per byte, plus brackets.
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    auto end = std::to_chars(digits, digits + sizeof digits, bytes[i]).ptr;
    out.append(digits, end);
  }
  out.push_back(']');
  return out;
}

std::string bytes_to_array_buffer(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kHead =
      "(function (s) { const a = new Uint8Array(s.length); "
      "for (let i = 0; i < s.length; i++) a[i] = s.charCodeAt(i); return a.buffer })(atob('";
  static constexpr std::string_view kTail = "'))";
  const std::size_t encoded =
      sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);  // with a NUL
  std::string out;
  out.resize(kHead.size() + encoded + kTail.size());
  std::copy(kHead.begin(), kHead.end(), out.begin());
  sodium_bin2base64(out.data() + kHead.size(), encoded, bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(kHead.size() + encoded - 1);
  out += kTail;
  return out;
}

std::string json_value_expression(std::string json_text, std::size_t max_literal) {
  if (json_text.size() <= kJsonParseThreshold) return json_text;
  if (!json_text.starts_with('{') && !json_text.starts_with('[')) return json_text;

  std::size_t escapes = 0;
  // Only these two characters need escaping in a single-quoted literal; JSON text has no raw line
  // breaks inside strings.
  for (char c : json_text) escapes += (c == '\\' || c == '\'');
  const std::size_t literal = json_text.size() + escapes + 2;  // with its quotes
  if (literal >= max_literal) return json_text;

  std::string out;
  // Twelve covers "JSON.parse(" and ")"; the quotes are already counted.
  out.reserve(literal + 12);
  out += "JSON.parse('";
  for (char c : json_text) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out += "')";
  return out;
}

}  // namespace halverd::bridge
