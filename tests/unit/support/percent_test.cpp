/*
 * Checks percent decoding, encoding with the various character sets, encoding by way of a legacy
 * character set, and form data in both directions. The encoding tests pass one shared input
 * through each set, so the expected strings differ just where the sets do.
 */
#include "support/percent.h"

#include <gtest/gtest.h>

namespace halverd::support {
namespace {

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  // %41 and %62 become A and b; "%zz" and the cut-off "%4%" are not full escapes and stay as
  // written.
  EXPECT_EQ(percent_decode("%41%62%zz%4%"), "Ab%zz%4%");
  EXPECT_EQ(percent_decode("%e9%C3%A9+"), "\xE9\xC3\xA9+");
  EXPECT_EQ(percent_decode("plugin%3Awindow%7Cstart_dragging"), "plugin:window|start_dragging");
  // Built by length, since a plain "\0" literal would compare as an empty string.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(PercentEncode, EachSetEncodesItsOwnCharacters) {
  const std::string input = "a b\"#<>?`{}/:;=@[\\]|$%&+,!'()~\x7F\xC3\xA9";
  EXPECT_EQ(percent_encode(input, kC0ControlPercentEncodeSet),
            "a b\"#<>?`{}/:;=@[\\]|$%&+,!'()~%7F%C3%A9");
  // The fragment set encodes the backtick but keeps #; the query set below does the opposite.
  EXPECT_EQ(percent_encode(input, kFragmentPercentEncodeSet),
            "a%20b%22#%3C%3E?%60{}/:;=@[\\]|$%&+,!'()~%7F%C3%A9");
  EXPECT_EQ(percent_encode(input, kQueryPercentEncodeSet),
            "a%20b%22%23%3C%3E?`{}/:;=@[\\]|$%&+,!'()~%7F%C3%A9");
  EXPECT_EQ(percent_encode(input, kSpecialQueryPercentEncodeSet),
            "a%20b%22%23%3C%3E?`{}/:;=@[\\]|$%&+,!%27()~%7F%C3%A9");
  EXPECT_EQ(percent_encode(input, kPathPercentEncodeSet),
            "a%20b%22%23%3C%3E%3F%60%7B%7D/:;=@[\\]|$%&+,!'()~%7F%C3%A9");
  EXPECT_EQ(percent_encode(input, kUserinfoPercentEncodeSet),
            "a%20b%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C$%&+,!'()~%7F%C3%A9");
  EXPECT_EQ(
      percent_encode(input, kComponentPercentEncodeSet),
      "a%20b%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C!'()~%7F%C3%A9");
  // The one call here that turns a blank into +; a literal + becomes %2B, so the two stay apart.
  EXPECT_EQ(percent_encode(input, kApplicationXWwwFormUrlencodedPercentEncodeSet, SpaceAsPlus::Yes),
            "a+b%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C%21%27%28%29%7E%"
            "7F%C3%A9");
}

TEST(PercentEncode, SetsCanBeExtended) {
  // A version for a URL: controls, non-ASCII and "+" encoded, everything else kept.
  const PercentEncodeSet set = kC0ControlPercentEncodeSet.with("+");
  EXPECT_EQ(percent_encode("0.1.1+7\n", set), "0.1.1%2B7%0A");
}

TEST(PercentEncodeAfterEncoding, UnencodableCodePointsBecomeReferences) {
  EXPECT_EQ(percent_encode_after_encoding("utf-8", "\xE2\x80\xA0", kQueryPercentEncodeSet),
            "%E2%80%A0");
  // The dagger is byte 86 in windows-1252. The snowman, U+2603, has no byte there and becomes
  // "&#9731;", whose &, # and ; are escaped although the query set itself keeps & and ;.
  EXPECT_EQ(percent_encode_after_encoding("windows-1252", "\xE2\x80\xA0 \xE2\x98\x83",
                                          kQueryPercentEncodeSet, SpaceAsPlus::Yes),
            "%86+%26%239731%3B");
  EXPECT_EQ(percent_encode_after_encoding("no-such-label", "x", kQueryPercentEncodeSet),
            std::nullopt);
}

TEST(FormUrlencoded, ParsesAndSerialises) {
  using Tuples = std::vector<std::pair<std::string, std::string>>;
  // Empty pieces between & are skipped, a piece splits at its first =, so "c+d=%41=" gives "A=",
  // and the invalid byte FF becomes U+FFFD.
  EXPECT_EQ(
      form_urlencoded_parse("a=b&&c+d=%41=&e&=f&%FF=%C3%A9"),
      (Tuples{{"a", "b"}, {"c d", "A="}, {"e", ""}, {"", "f"}, {"\xEF\xBF\xBD", "\xC3\xA9"}}));
  EXPECT_EQ(form_urlencoded_serialize(Tuples{{"a b", "c&d=\xC3\xA9"}, {"*-._", "~"}}),
            "a+b=c%26d%3D%C3%A9&*-._=%7E");
  EXPECT_EQ(form_urlencoded_parse(""), Tuples{});
}

}  // namespace
}  // namespace halverd::support
