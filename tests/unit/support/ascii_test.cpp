#include "support/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace halverd::support::ascii {
namespace {

// Beyond ASCII nothing is a letter, a digit or a hex digit, and case mapping leaves it alone,
// whatever its low byte would read as: U+0130 ends in "0", U+0141 in "A", U+0166 in "f", and the
// bytes of UTF-8 sequences are negative chars.
TEST(Ascii, NothingBeyondAsciiIsTakenForIt) {
  for (const char32_t c : {U'\u0130', U'\u0141', U'\u0166', U'\uFF10', U'\u0661', U'\U0001F600',
                           char32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_alphanumeric(c) || is_hex_digit(c) || is_whitespace(c));
    EXPECT_EQ(hex_value(c), -1);
    EXPECT_EQ(to_lower(c), c);
    EXPECT_EQ(to_upper(c), c);
  }
  const std::string utf8 = "\xC4\xB0\xC5\x81\xC5\xA6\xEF\xBC\x90";  // U+0130 U+0141 U+0166 U+FF10
  for (const char c : utf8) {
    EXPECT_FALSE(is_alphanumeric(c) || is_hex_digit(c) || is_whitespace(c));
    EXPECT_EQ(hex_value(c), -1);
  }
  EXPECT_EQ(to_lower(utf8), utf8);
  EXPECT_EQ(to_upper(utf8), utf8);
}

TEST(Ascii, AsciiItselfIsClassedAndMappedTheSameForBytesAndCodePoints) {
  EXPECT_EQ(to_lower(U'Q'), U'q');
  EXPECT_EQ(to_upper('q'), 'Q');
  EXPECT_EQ(hex_value(U'F'), 15);
  EXPECT_EQ(hex_value('7'), 7);
  EXPECT_TRUE(is_alpha(U'z') && is_digit(U'0') && is_whitespace(U'\f'));
  EXPECT_EQ(to_lower("Content-TYPE: é"), "content-type: é");
}

}  // namespace
}  // namespace halverd::support::ascii
