/*
 * Builds script text for pages, turning bytes into an array literal and long JSON into a
 * JSON.parse call.
 */
#include "bridge/js.h"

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
