#pragma once

// Writes bytes as C++ string-literal pieces, which compilers take in far faster than a list of
// integers. Every byte is a "\xHH" escape, so no escape can swallow the character after it; the
// array the literal initialises is one byte longer than the data (the literal's terminator).

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>

namespace halverd::tools {

inline void write_byte_literal(std::ostream& out, std::span<const std::uint8_t> bytes,
                               std::size_t bytes_per_line = 32) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (bytes.empty()) {
    out << "    \"\"\n";
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); i += bytes_per_line) {
    out << "    \"";
    for (std::size_t j = i; j < bytes.size() && j < i + bytes_per_line; ++j) {
      out << "\\x" << kHex[bytes[j] >> 4] << kHex[bytes[j] & 0xf];
    }
    out << "\"\n";
  }
}

}  // namespace halverd::tools
