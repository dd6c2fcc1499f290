#include "support/urlpattern_regexp.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

namespace halverd::support::urlpattern {
namespace {

// Whether the ECMAScript pattern, translated and compiled, matches all of subject.
std::optional<bool> full_match(std::string_view ecmascript, std::string_view subject,
                               bool ignore_case = false) {
  auto translated = translate_ecmascript_regexp("^(?:" + std::string(ecmascript) + ")$");
  if (!translated) return std::nullopt;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(translated->data()), translated->size(),
      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | (ignore_case ? PCRE2_CASELESS : 0),
      &error, &offset, nullptr);
  EXPECT_NE(code, nullptr) << *translated;
  if (code == nullptr) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             0, data, nullptr);
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return rc > 0;
}

struct MatchCase {
  const char* pattern;
  const char* subject;
  bool matches;
};

class EcmascriptMeaning : public ::testing::TestWithParam<MatchCase> {};

TEST_P(EcmascriptMeaning, MatchesAsEcmascriptWould) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(full_match(c.pattern, c.subject), c.matches) << c.pattern << " on " << c.subject;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EcmascriptMeaning,
    ::testing::Values(
        // "." is one code point but no line terminator; "\d", "\w" and "\b" are ASCII.
        MatchCase{"a.c",
                  "a\xC3\xA9"
                  "c",
                  true},
        MatchCase{"a..c",
                  "a\xC3\xA9"
                  "c",
                  false},
        MatchCase{"a.c", "abc", true}, MatchCase{"a.c", "a\nc", false},
        MatchCase{"a.c",
                  "a\xE2\x80\xA8"
                  "c",
                  false},
        MatchCase{"a.c",
                  "a\x0B"
                  "c",
                  true},
        MatchCase{"\\d+", "123", true}, MatchCase{"\\d", "\xD9\xA3", false},
        MatchCase{"\\w+", "a_1", true}, MatchCase{"\\w", "\xC3\xA9", false},
        MatchCase{"\\W", "\xC3\xA9", true}, MatchCase{"\\s", "\xE3\x80\x80", true},
        MatchCase{"\\S", "x", true}, MatchCase{"a\\b.", "a\xC3\xA9", true},
        MatchCase{"a\\B.", "ab", true},
        // "v" class set operations and string disjunctions.
        MatchCase{"[[a-z]--[aeiou]]", "b", true}, MatchCase{"[[a-z]--[aeiou]]", "a", false},
        MatchCase{"[\\d&&[0-4]]", "3", true}, MatchCase{"[\\d&&[0-4]]", "7", false},
        MatchCase{"[\\q{abc|d}x]", "abc", true}, MatchCase{"[\\q{abc|d}x]", "x", true},
        MatchCase{"[^\\d]", "a", true}, MatchCase{"[^\\d]", "5", false},
        MatchCase{"[^]", "\xF0\x9F\x98\x80", true}, MatchCase{"[]", "", false},
        MatchCase{"\\p{L}+", "\xC3\xA9t\xC3\xA9", true}, MatchCase{"\\P{L}", "1", true},
        MatchCase{"\\p{Script=Greek}", "\xCE\xB1", true},
        // Escapes, modifiers, quantifiers and references.
        MatchCase{"\\u{1F600}", "\xF0\x9F\x98\x80", true},
        MatchCase{"\\uD83D\\uDE00", "\xF0\x9F\x98\x80", true}, MatchCase{"\\x41\\cJ", "A\n", true},
        MatchCase{"(?i:a)b", "Ab", true}, MatchCase{"(?i:a)b", "AB", false},
        MatchCase{"(?s:.)", "\n", true}, MatchCase{"a{2,3}", "aaa", true},
        MatchCase{"a{2,3}", "aaaa", false}, MatchCase{"(?<x>a)\\k<x>", "aa", true},
        MatchCase{"(a)\\1", "aa", true}, MatchCase{"(?:a|(b))\\1c", "ac", true},
        MatchCase{"x(?=y)y", "xy", true}, MatchCase{"(?<!a)b", "b", true}));

class EcmascriptSyntaxErrors : public ::testing::TestWithParam<const char*> {};

TEST_P(EcmascriptSyntaxErrors, AreRejected) {
  EXPECT_FALSE(translate_ecmascript_regexp(GetParam()).ok()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, EcmascriptSyntaxErrors,
                         ::testing::Values("\\m", "\\-", "a{", "a{2", "}", "]", "*a", "a**", "(?R)",
                                           "\\H", "(?=a)*", "x{3,2}", "[a-]", "[(]", "[a&&&b]",
                                           "[a--]", "[a-z&&b]", "[^\\q{ab}]", "(?<a>x)(?<a>y)",
                                           "\\1", "\\k<nope>(?<x>a)", "(?i-i:a)", "(?-:a)", "(",
                                           "a)", "[", "\\", "\\c1", "\\x4", "\\u{110000}", "\\01",
                                           "\\p{L"));

TEST(EcmascriptRegexp, CountsCapturingGroups) {
  EXPECT_EQ(count_capturing_groups("a(b)(?:c)(?<n>d)(?=e)[(]\\("), 2);
}

}  // namespace
}  // namespace halverd::support::urlpattern
