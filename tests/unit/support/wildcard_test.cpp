#include "support/wildcard.h"

#include <gtest/gtest.h>

namespace halverd::support {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool matches;
};

class WildcardMatch : public ::testing::TestWithParam<Case> {};

TEST_P(WildcardMatch, WholeTextAgainstPattern) {
  const Case& c = GetParam();
  auto pattern = Wildcard::parse(c.pattern);
  ASSERT_TRUE(pattern) << pattern.error().message;
  EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardMatch,
    ::testing::Values(
        // A plain label matches only itself, case included.
        Case{"main", "main", true}, Case{"main", "Main", false}, Case{"main", "main2", false},
        Case{"main", "mai", false}, Case{"main", "", false}, Case{"", "", true},
        // "*": any run, the empty one included, anywhere; "/" and ":" are ordinary characters.
        Case{"*", "", true}, Case{"*", "any/label:at_all", true}, Case{"main-*", "main-", true},
        Case{"main-*", "main-2", true}, Case{"main-*", "main", false},
        Case{"*-panel", "left-panel", true}, Case{"a*b*c", "abc", true},
        Case{"a*b*c", "axxbyybzc", true}, Case{"a*b*c", "axxbyy", false}, Case{"a**b", "ab", true},
        Case{"*a", "bbbbba", true}, Case{"*a", "bbbbab", false},
        // "?": exactly one character, a multibyte one counting as one.
        Case{"w?", "w1", true}, Case{"w?", "w", false}, Case{"w?", "w12", false},
        Case{"w?", "w\xC3\xA9", true}, Case{"?", "\xF0\x9F\x98\x80", true},
        // Classes, ranges, the complement, and the members that would otherwise be syntax.
        Case{"w[123]", "w2", true}, Case{"w[123]", "w4", false}, Case{"w[a-c]", "wb", true},
        Case{"w[a-c]", "wd", false}, Case{"w[!a-c]", "wd", true}, Case{"w[!a-c]", "wa", false},
        Case{"w[!a-c]", "w", false}, Case{"[]]", "]", true}, Case{"[!]]", "a", true},
        Case{"[!]]", "]", false}, Case{"[a-]", "-", true}, Case{"[-a]", "-", true},
        Case{"[*]", "*", true}, Case{"[*]", "x", false}, Case{"[?]", "?", true},
        Case{"[[]", "[", true}, Case{"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
        Case{"\\*", "\\abc", true}, Case{"\\*", "abc", false},
        // Text that is not UTF-8 still has a length: each stray byte is one character.
        Case{"a?c", "a\377c", true}, Case{"a??c", "a\303c", false}));

TEST(Wildcard, RefusesPatternsThatDoNotParse) {
  struct Bad {
    const char* pattern;
    const char* message;
  };
  for (const Bad& bad : {
           Bad{"w[12", "wildcard pattern `w[12` has a `[` without its closing `]`"},
           Bad{"[]", "wildcard pattern `[]` has a `[` without its closing `]`"},
           Bad{"[!", "wildcard pattern `[!` has a `[` without its closing `]`"},
           Bad{"[z-a]", "wildcard pattern `[z-a]` has the range `z-a` out of order"},
           Bad{"a\xC3", "wildcard pattern `a\xEF\xBF\xBD` is not valid UTF-8"},
       }) {
    auto parsed = Wildcard::parse(bad.pattern);
    ASSERT_FALSE(parsed) << bad.pattern;
    EXPECT_EQ(parsed.error().message, bad.message);
  }
}

}  // namespace
}  // namespace halverd::support
