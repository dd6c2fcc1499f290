#include "support/utf8.h"

#include <cstdint>
#include <cstring>

namespace halverd::support {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The UTF-8 decoder of the WHATWG Encoding Standard, one code point per call. Returns the code
// point (U+FFFD for an error) and advances pos past the bytes it consumed; a byte that breaks a
// sequence is not consumed, so it starts the next one.
char32_t decode_one(std::string_view bytes, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = byte(pos++);
  // 1.-3. Lead byte: how many continuation bytes follow and their allowed range.
  if (first < 0x80) return first;
  int needed = 0;
  char32_t code_point = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    needed = 1;
    code_point = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    if (first == 0xE0) lower = 0xA0;
    if (first == 0xED) upper = 0x9F;
    needed = 2;
    code_point = first & 0xF;
  } else if (first >= 0xF0 && first <= 0xF4) {
    if (first == 0xF0) lower = 0x90;
    if (first == 0xF4) upper = 0x8F;
    needed = 3;
    code_point = first & 0x7;
  } else {
    return kReplacement;
  }
  // 4.-7. Continuation bytes; an out-of-range byte ends the sequence with an error and is
  // processed again as the start of the next one.
  for (int seen = 0; seen < needed; ++seen) {
    if (pos >= bytes.size()) return kReplacement;
    const unsigned char next = byte(pos);
    if (next < lower || next > upper) return kReplacement;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (next & 0x3F);
    ++pos;
  }
  return code_point;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  // ASCII eight bytes at a time first; most input is ASCII throughout.
  while (pos + 8 <= bytes.size()) {
    std::uint64_t block;
    std::memcpy(&block, bytes.data() + pos, 8);
    if ((block & 0x8080808080808080ull) != 0) break;
    pos += 8;
  }
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = decode_one(bytes, pos);
    // A genuine U+FFFD is three bytes long (EF BF BD); an error consumed fewer or none after the
    // lead byte.
    if (cp == kReplacement && !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      return false;
    }
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy runs of ASCII directly; they are the common case.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      out += bytes[pos++];
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = decode_one(bytes, pos);
    if (cp == kReplacement) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::u32string utf8_to_code_points(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) out += decode_one(bytes, pos);
  return out;
}

std::string code_points_to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

}  // namespace halverd::support
