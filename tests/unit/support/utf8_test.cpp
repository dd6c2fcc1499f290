/*
 * Checks UTF-8 validation, lossy repair and conversion to and from code points. A table of byte
 * strings with their repaired forms drives the first two together, and a separate test covers the
 * conversions.
 */
#include "support/utf8.h"

#include <gtest/gtest.h>

namespace halverd::support {
namespace {

struct Utf8Case {
  std::string bytes;
  std::string lossy;
};

class Utf8Lossy : public ::testing::TestWithParam<Utf8Case> {};

// One U+FFFD per maximal subpart of an ill-formed sequence, as the WHATWG decoder counts them.
TEST_P(Utf8Lossy, ReplacesLikeTheWhatwgDecoder) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  // Valid input is exactly the input that repair leaves unchanged. This holds for a literal U+FFFD
  // too, which is well-formed.
  EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy);
  EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
}

const std::string kFffd = "\xEF\xBF\xBD";

// F0 90 80 is a proper start of a four-byte sequence, so it gives one replacement. A0 may not
// follow ED, so ED A0 80 gives three.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Lossy,
    ::testing::Values(
        Utf8Case{"plain ascii", "plain ascii"},
        Utf8Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Utf8Case{"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        Utf8Case{std::string("a\0b", 3), std::string("a\0b", 3)}, Utf8Case{"\xC3\x28", kFffd + "("},
        Utf8Case{"\xE2\x82", kFffd}, Utf8Case{"\xF0\x90\x80z", kFffd + "z"},
        Utf8Case{"\xED\xA0\x80", kFffd + kFffd + kFffd}, Utf8Case{"\xC0\x80", kFffd + kFffd},
        Utf8Case{"\xE0\x80\xAF", kFffd + kFffd + kFffd},
        Utf8Case{"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        Utf8Case{"\xFF\xFE", kFffd + kFffd}, Utf8Case{"\x80\xBF", kFffd + kFffd}));

TEST(Utf8, CodePointsRoundTrip) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // One character of each encoded length, from one byte to four.
  const std::u32string code_points = utf8_to_code_points(text);
  EXPECT_EQ(code_points, (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(code_points_to_utf8(code_points), text);
  // Values that are not scalar values come out as U+FFFD.
  EXPECT_EQ(code_points_to_utf8(std::u32string{0xD800, 0x110000}), kFffd + kFffd);
}

}  // namespace
}  // namespace halverd::support
