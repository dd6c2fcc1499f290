#pragma once

// Pieces of the scripts the bridge evaluates in pages.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halverd::bridge {

// JSON text above this size that is an object or an array reaches the page through JSON.parse,
// which engines parse faster than an object literal of the same size.
inline constexpr std::size_t kJsonParseThreshold = 10240;
// Engines cap string length near 2^30; a literal that reaches this many bytes is not built.
inline constexpr std::size_t kMaxStringLiteral = (std::size_t{1} << 30) - 2;

// "[1,2,3]"
std::string bytes_to_json_array(std::span<const std::uint8_t> bytes);

// An expression whose value is an ArrayBuffer of the bytes, written in base64 (a third more
// than the bytes, where a number array takes up to four times as much) and decoded by atob.
std::string bytes_to_array_buffer(std::span<const std::uint8_t> bytes);

// The expression that gives the page the value of `json_text`: the text itself, or
// JSON.parse('<text with \ and ' escaped>') for a long object or array whose literal stays below
// `max_literal` bytes.
std::string json_value_expression(std::string json_text,
                                  std::size_t max_literal = kMaxStringLiteral);

}  // namespace halverd::bridge
