/*
 * Checks wildcard patterns from parsing to matching. One table pairs patterns with texts that must
 * or must not match as a whole, and a second lists patterns that parsing refuses along with the
 * exact error text.
 */
#include "support/wildcard.h"

#include <gtest/gtest.h>

namespace halverd::support {
namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class WildcardMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WildcardMatch, WholeTextAgainstPattern) {
  const MatchCase& c = GetParam();
  // Parsing must succeed in every row here; refused patterns belong to the second table.
  auto pattern = Wildcard::parse(c.pattern);
  ASSERT_TRUE(pattern) << pattern.error().message;
  EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardMatch,
    ::testing::Values(
        // A plain label matches only itself, case included.
        MatchCase{"main", "main", true}, MatchCase{"main", "Main", false},
        MatchCase{"main", "main2", false}, MatchCase{"main", "mai", false},
        MatchCase{"main", "", false}, MatchCase{"", "", true},
        // "*": any run, the empty one included, anywhere; "/" and ":" are ordinary characters.
        MatchCase{"*", "", true}, MatchCase{"*", "any/label:at_all", true},
        MatchCase{"main-*", "main-", true}, MatchCase{"main-*", "main-2", true},
        MatchCase{"main-*", "main", false}, MatchCase{"*-panel", "left-panel", true},
        MatchCase{"a*b*c", "abc", true}, MatchCase{"a*b*c", "axxbyybzc", true},
        MatchCase{"a*b*c", "axxbyy", false}, MatchCase{"a**b", "ab", true},
        MatchCase{"*a", "bbbbba", true}, MatchCase{"*a", "bbbbab", false},
        // "?": exactly one character, a multibyte one counting as one.
        MatchCase{"w?", "w1", true}, MatchCase{"w?", "w", false}, MatchCase{"w?", "w12", false},
        MatchCase{"w?", "w\xC3\xA9", true}, MatchCase{"?", "\xF0\x9F\x98\x80", true},
        // Classes, ranges, the complement, and the members that would otherwise be syntax.
        MatchCase{"w[123]", "w2", true}, MatchCase{"w[123]", "w4", false},
        MatchCase{"w[a-c]", "wb", true}, MatchCase{"w[a-c]", "wd", false},
        MatchCase{"w[!a-c]", "wd", true}, MatchCase{"w[!a-c]", "wa", false},
        MatchCase{"w[!a-c]", "w", false}, MatchCase{"[]]", "]", true}, MatchCase{"[!]]", "a", true},
        MatchCase{"[!]]", "]", false}, MatchCase{"[a-]", "-", true}, MatchCase{"[-a]", "-", true},
        MatchCase{"[*]", "*", true}, MatchCase{"[*]", "x", false}, MatchCase{"[?]", "?", true},
        MatchCase{"[[]", "[", true}, MatchCase{"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
        MatchCase{"\\*", "\\abc", true}, MatchCase{"\\*", "abc", false},
        // Text that is not UTF-8 still has a length: each stray byte is one character.
        MatchCase{"a?c", "a\377c", true}, MatchCase{"a??c", "a\303c", false}));

TEST(Wildcard, RefusesPatternsThatDoNotParse) {
  struct Bad {
    const char* pattern;
    const char* message;
  };
  // "[]" counts as unclosed because its "]" is taken as a member. In the last row the message
  // shows the stray byte as U+FFFD, so the error text is itself valid UTF-8.
  for (const Bad& bad : {
           Bad{"w[12", "wildcard pattern `w[12` has a `[` without its closing `]`"},
           Bad{"[]", "wildcard pattern `[]` has a `[` without its closing `]`"},
           Bad{"[!", "wildcard pattern `[!` has a `[` without its closing `]`"},
           Bad{"[z-a]", "wildcard pattern `[z-a]` has the range `z-a` out of order"},
           Bad{"a\xC3", "wildcard pattern `a\xEF\xBF\xBD` is not valid UTF-8"},
       }) {
    auto parsed = Wildcard::parse(bad.pattern);
    ASSERT_FALSE(parsed) << bad.pattern;
    // The whole message is compared, so a change of wording has to be made here too.
    EXPECT_EQ(parsed.error().message, bad.message);
  }
}

}  // namespace
}  // namespace halverd::support
