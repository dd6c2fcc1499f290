#include "support/urlpattern_regexp.h"

#include <gtest/gtest.h>

#include <ostream>

#include "urlpattern_property_table.h"

namespace halverd::support::urlpattern {
namespace {

struct Outcome {
  bool matched = false;
  std::vector<std::optional<std::string>> groups;  // by ECMAScript group number, from 1
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << (o.matched ? "match" : "no match");
  for (const auto& g : o.groups) out << " " << (g ? "\"" + *g + "\"" : "undefined");
  return out;
}

// The ECMAScript pattern, anchored at both ends, translated and run the way URLPattern runs
// it: with the callout, by the JIT and again by the interpreter, which must agree.
std::optional<Outcome> run(std::string_view ecmascript, std::string_view subject,
                           bool ignore_case = false) {
  auto translated = translate_ecmascript_regexp("^(?:" + std::string(ecmascript) + ")$",
                                                ignore_case ? IgnoreCase::Yes : IgnoreCase::No);
  if (!translated) return std::nullopt;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(translated->pattern.data()), translated->pattern.size(),
      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | (ignore_case ? PCRE2_CASELESS : 0),
      &error, &offset, nullptr);
  EXPECT_NE(code, nullptr) << translated->pattern;
  if (code == nullptr) return std::nullopt;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_callout(context, ecmascript_callout, nullptr);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  std::vector<Outcome> outcomes;
  for (const std::uint32_t mode : {0u, static_cast<std::uint32_t>(PCRE2_NO_JIT)}) {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               0, mode, data, context);
    Outcome outcome;
    outcome.matched = rc > 0;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    for (std::size_t i = 1; outcome.matched && i < translated->group_numbers.size(); ++i) {
      const int n = translated->group_numbers[i];
      if (n < 0 || n >= rc || ovector[2 * n] == PCRE2_UNSET) {
        outcome.groups.emplace_back(std::nullopt);
      } else {
        outcome.groups.emplace_back(
            std::string(subject.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n])));
      }
    }
    outcomes.push_back(std::move(outcome));
  }
  pcre2_match_data_free(data);
  pcre2_match_context_free(context);
  pcre2_code_free(code);
  EXPECT_EQ(outcomes[0], outcomes[1]) << "JIT and interpreter differ on " << ecmascript;
  return outcomes[0];
}

std::optional<bool> full_match(std::string_view ecmascript, std::string_view subject) {
  const auto outcome = run(ecmascript, subject);
  if (!outcome) return std::nullopt;
  return outcome->matched;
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
  const auto translated = translate_ecmascript_regexp(GetParam(), IgnoreCase::No);
  ASSERT_FALSE(translated.ok()) << GetParam();
  EXPECT_TRUE(translated.error().message.starts_with("invalid regular expression: "))
      << translated.error().message;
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

// Each row: pattern, subject, ignoreCase, and ECMAScript's answer ("v" flag), taken from an
// ECMAScript engine unless marked otherwise.
struct GroupCase {
  const char* pattern;
  const char* subject;
  bool ignore_case;
  Outcome expected;
};

std::ostream& operator<<(std::ostream& out, const GroupCase& c) {
  return out << c.pattern << " on \"" << c.subject << "\"" << (c.ignore_case ? " (i)" : "");
}

class EcmascriptAnswer : public ::testing::TestWithParam<GroupCase> {};

TEST_P(EcmascriptAnswer, MatchesAndGroupsAsEcmascript) {
  const GroupCase& c = GetParam();
  const auto outcome = run(c.pattern, c.subject, c.ignore_case);
  ASSERT_TRUE(outcome.has_value()) << "not translated";
  EXPECT_EQ(*outcome, c.expected);
}

using G = std::vector<std::optional<std::string>>;
const Outcome kNoMatch{false, {}};
Outcome match(G groups = {}) {
  return {true, std::move(groups)};
}

// Lookbehinds of any length, matched backwards.
INSTANTIATE_TEST_SUITE_P(
    VariableLengthLookbehind, EcmascriptAnswer,
    ::testing::Values(GroupCase{"(.*(?<=a+)b)", "aab", false, match({"aab"})},
                      GroupCase{"(.*(?<=a+)b)", "cb", false, kNoMatch},
                      GroupCase{".*(?<=ab|c*d)(x)", "ccdx", false, match({"x"})},
                      GroupCase{".*(?<=ab|c*d)(x)", "abx", false, match({"x"})},
                      GroupCase{".*(?<=ab|c*d)(x)", "bx", false, kNoMatch},
                      GroupCase{".*(?<!a+b)(c)", "aabc", false, kNoMatch},
                      GroupCase{".*(?<!a+b)(c)", "xbc", false, match({"c"})},
                      GroupCase{".*(?<=(?<!x)a{2,})(b)", "yaab", false, match({"b"})},
                      GroupCase{".*(?<=(?<!x)a{2,})(b)", "xaab", false, kNoMatch},
                      GroupCase{".*(?<=(?<!x)a{2,})(b)", "xaaab", false, match({"b"})},
                      GroupCase{".*(?<=a(?=b).)(c)", "abc", false, match({"c"})},
                      GroupCase{".*(?<=a(?=b).)(c)", "aac", false, kNoMatch},
                      GroupCase{".*(?<=^a{1,3})(b)", "aaaab", false, kNoMatch},
                      GroupCase{".*(?<=^a{1,3})(b)", "aab", false, match({"b"})},
                      GroupCase{".*(?<=[\\q{xy|z}]+)(b)", "xyzb", false, match({"b"})},
                      GroupCase{".*(?<=[\\q{xy|z}]+)(b)", "yb", false, kNoMatch},
                      GroupCase{"(.*)(?<=\\b\\w+)", "ab c", false, match({"ab c"})},
                      // By hand: the modifier's case setting holds inside the lookbehind.
                      GroupCase{".*(?<=(?i:A)+)(b)", "aAb", false, match({"b"})}));

// Property classes under ignoreCase compare simple case foldings, as everything else does.
INSTANTIATE_TEST_SUITE_P(
    PropertyClassesIgnoringCase, EcmascriptAnswer,
    ::testing::Values(
        GroupCase{"(\\p{Ll})", "S", true, match({"S"})},
        GroupCase{"(\\p{Lu})", "\xC5\xBF", true, match({"\xC5\xBF"})},  // U+017F
        GroupCase{"\\p{Ll}", "\xE2\x84\xAA", true, match()},            // U+212A
        GroupCase{"\\P{Ll}", "A", true, kNoMatch}, GroupCase{"\\P{Ll}", "1", true, match()},
        GroupCase{"\\P{Lu}", "a", true, kNoMatch}, GroupCase{"[^\\p{Ll}]", "S", true, kNoMatch},
        GroupCase{"[\\p{Ll}--[a-z]]", "A", true, kNoMatch},
        GroupCase{"[\\p{Ll}--[a-z]]", "\xC3\x89", true, match()},  // U+00C9
        GroupCase{"[\\p{Lu}&&\\p{Script=Greek}]", "\xCF\x83", true, match()},
        GroupCase{"\\p{Lowercase}", "A", true, match()}, GroupCase{"\\p{Ll}", "S", false, kNoMatch},
        // By hand: a modifier switches the widening on and off.
        GroupCase{"(?i:\\p{Lu})", "a", false, match()},
        GroupCase{"(?-i:\\p{Lu})", "a", true, kNoMatch}));

// Back-references to groups that are unset: not reached, not yet closed, or cleared.
INSTANTIATE_TEST_SUITE_P(
    UnsetBackReferences, EcmascriptAnswer,
    ::testing::Values(GroupCase{"((?:(?<n>b))?\\k<n>{2})", "", false, match({"", std::nullopt})},
                      GroupCase{"(?:(b))?\\1{2}(c)", "c", false, match({std::nullopt, "c"})},
                      GroupCase{"\\1(a)", "a", false, match({"a"})},
                      GroupCase{"(a\\1)", "a", false, match({"a"})},
                      GroupCase{"(?:\\1(a))+", "aa", false, match({"a"})},
                      GroupCase{"(?:(a)\\1)*?b\\1", "aab", false, kNoMatch},
                      GroupCase{"(?<n>a)\\k<n>{2}", "aaa", false, match({"a"})}));

// A repeated group's captures are cleared at each iteration. Where ECMAScript leaves such a
// group undefined the translation holds the empty string, which a back-reference reads the
// same way (marked "cleared").
INSTANTIATE_TEST_SUITE_P(
    CapturesClearedEachIteration, EcmascriptAnswer,
    ::testing::Values(
        GroupCase{"((?:(?<n>a)|b)+\\k<n>)", "ab", false, match({"ab", ""})},  // cleared
        GroupCase{"((?:(?<n>a)|b)+\\k<n>)", "aba", false, kNoMatch},
        GroupCase{"(?:(a)|b)*\\1(c)", "abc", false, match({"", "c"})},  // cleared
        GroupCase{"(?:(a)|b)*\\1(c)", "abac", false, kNoMatch},
        GroupCase{"(?:(?:(a)|(b))c)+\\1\\2", "acbcb", false, match({"", "b"})},  // cleared
        GroupCase{"(?:(?:(a)|(b))c)+\\1\\2", "acbcab", false, kNoMatch},
        GroupCase{"(?:(a)?b)+\\1", "abb", false, match({""})},  // cleared
        GroupCase{"(?:(a)?b)+\\1", "abba", false, kNoMatch}));

// An iteration past the minimum may not match the empty string.
INSTANTIATE_TEST_SUITE_P(
    EmptyIterationsEndTheLoop, EcmascriptAnswer,
    ::testing::Values(GroupCase{"((?<n>a*)+\\k<n>)", "a", false, kNoMatch},
                      GroupCase{"(?:(a*))*\\1", "aa", false, match({"a"})},
                      GroupCase{"(?:(a*))*\\1", "a", false, kNoMatch},
                      GroupCase{"(a*)?", "", false, match({std::nullopt})},
                      GroupCase{"(a*)*(b)", "b", false, match({std::nullopt, "b"})},
                      GroupCase{"(a|)+", "", false, match({""})},
                      GroupCase{"(a|)+", "aa", false, match({"a"})},
                      GroupCase{"(?:(a*)b?)+\\1", "abab", false, match({""})},
                      GroupCase{"(?:(a*)b?)+\\1", "aba", false, match({"a"})},
                      // Empty iterations within the minimum go on to longer ones.
                      GroupCase{"(?:|a)+(a*)", "aa", false, match({""})},
                      GroupCase{R"((?:a??){2,3}(a*))", "aa", false, match({"a"})}));

// Long classes (a property widened for ignoreCase, a set built from ICU, the strings of a
// property) are written once however often a group repeats them.
INSTANTIATE_TEST_SUITE_P(
    LongClassesRepeated, EcmascriptAnswer,
    ::testing::Values(
        GroupCase{"((?:\\p{Lu}){16})", "ABCDEFGHIJKLMNOP", true, match({"ABCDEFGHIJKLMNOP"})},
        GroupCase{"((?:\\p{Lu}){16})", "abcdefghijklmnop", true, match({"abcdefghijklmnop"})},
        GroupCase{"((?:\\p{Lu}){16})", "ABCDEFGHIJKLMNO1", true, kNoMatch},
        GroupCase{"((?:\\p{Lu}|\\p{Ll}|\\p{Lt}){40})", "abcdefghijABCDEFGHIJabcdefghijABCDEFGHIJ",
                  true, match({"abcdefghijABCDEFGHIJabcdefghijABCDEFGHIJ"})},
        GroupCase{"((?:\\p{CWKCF}){16})", "AAAAAAAAAAAAAAAA", false, match({"AAAAAAAAAAAAAAAA"})},
        GroupCase{
            "((?:\\p{RGI_Emoji}){4})",
            "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
            "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
            true,
            match({"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                   "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F"
                   "\x8F\xBD"})}));

// Properties PCRE2 lacks, built from ICU, under ignoreCase too.
INSTANTIATE_TEST_SUITE_P(
    PropertiesFromIcu, EcmascriptAnswer,
    ::testing::Values(GroupCase{"\\p{CWKCF}", "A", false, match()},
                      GroupCase{"\\p{CWKCF}", "a", false, kNoMatch},
                      GroupCase{"\\p{CWKCF}", "a", true, match()},
                      GroupCase{"\\P{CWKCF}", "1", true, match()},
                      GroupCase{"\\p{Script=Kawi}", "\xF0\x91\xBC\x84", false, match()},  // U+11F04
                      GroupCase{"\\p{scx=Nag_Mundari}", "\xF0\x9E\x93\x90", true, match()},
                      GroupCase{"\\p{Assigned}", "\xCD\xB8", false, kNoMatch}));  // U+0378

// The strings of a class, longest first, then a single code point, then the empty string.
INSTANTIATE_TEST_SUITE_P(
    ClassStrings, EcmascriptAnswer,
    ::testing::Values(
        GroupCase{"([\\q{|a}])(a*)", "aa", false, match({"a", "a"})},
        GroupCase{"(\\p{RGI_Emoji})+",
                  "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                  "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
                  false, match({"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"})},
        GroupCase{"[\\p{RGI_Emoji}--\\q{\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7}]",
                  "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", false, kNoMatch},
        GroupCase{"(\\p{Emoji_Keycap_Sequence})", "#\xEF\xB8\x8F\xE2\x83\xA3", false,
                  match({"#\xEF\xB8\x8F\xE2\x83\xA3"})},
        GroupCase{".*(?<=\\p{RGI_Emoji_Flag_Sequence})(x)", "a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7x",
                  false, match({"x"})},
        GroupCase{".*(?<=\\p{RGI_Emoji_Flag_Sequence})(x)", "\xF0\x9F\x87\xABx", false, kNoMatch},
        GroupCase{".*(?<=[\\q{ab|abc|b}]c)(x)", "ABCCx", true, match({"x"})},
        GroupCase{".*(?<=[\\q{ab|abc|b}]c)(x)", "acx", true, kNoMatch}));

// What cannot take part in a match is not refused: a part under {0}, an alternative that can
// never match. Its groups stay unset.
INSTANTIATE_TEST_SUITE_P(
    NeverTakesPart, EcmascriptAnswer,
    ::testing::Values(GroupCase{"(?:(?<=(a)\\1)b){0}(c)", "c", false, match({std::nullopt, "c"})},
                      GroupCase{"(?:(a*){2,3}){0}c", "c", false, match({std::nullopt})},
                      GroupCase{"[](a*){2}c|d", "d", false, match({std::nullopt})},
                      GroupCase{"(?:a{70000}){0}b", "b", false, match()},
                      GroupCase{"(?:.*(?<=(?:a|)+x)b){0}", "", false, match()},
                      GroupCase{"(x)(?:(a)){0}\\2", "x", false, match({"x", std::nullopt})},
                      GroupCase{"(?:(?<!\\k<n>(?<n>a))b)?[]c|(d)", "d", false,
                                match({std::nullopt, "d"})}));

// What PCRE2 cannot match exactly is refused, not matched differently.
class NotSupported : public ::testing::TestWithParam<const char*> {};

TEST_P(NotSupported, IsAPatternError) {
  const auto translated = translate_ecmascript_regexp(GetParam(), IgnoreCase::No);
  ASSERT_FALSE(translated.ok()) << GetParam();
  EXPECT_TRUE(translated.error().message.starts_with("regular expression not supported: "))
      << translated.error().message;
}

INSTANTIATE_TEST_SUITE_P(Table, NotSupported,
                         ::testing::Values(".*(?<=(a)\\1)b", ".*(?<=\\k<n>(?<n>a))b", "(?<=(a))\\1",
                                           ".*(?<=(?:a|)+x)b", "(a*){2,3}", "(a*?)+", "(|a)+",
                                           "a{70000}", "(?:(a*){2,3})?c"));

TEST(EcmascriptRegexp, GroupsInsideALookbehindHoldNoValue) {
  const auto translated = translate_ecmascript_regexp("(a)(?<=(b)c)(d)", IgnoreCase::No);
  ASSERT_TRUE(translated.ok());
  EXPECT_EQ(translated->group_numbers, (std::vector<int>{-1, 1, -1, 2}));
}

// Every name ECMAScript's \p{..} takes, with a code point it matches and one it does not, and
// the names it refuses (urlpattern_property_table.js writes the table from node's RegExp).
TEST(EcmascriptRegexp, PropertyNamesAreEcmascripts) {
  for (const PropertyRow& row : kPropertyRows) {
    const std::string escape = std::string("\\p{") + row.body + "}";
    SCOPED_TRACE(escape);
    const auto translated = translate_ecmascript_regexp(escape, IgnoreCase::No);
    if (row.expect == PropertyExpect::Invalid) {
      EXPECT_FALSE(translated.ok());
      if (!translated.ok()) {
        EXPECT_TRUE(translated.error().message.starts_with("invalid regular expression: "))
            << translated.error().message;
      }
      continue;
    }
    // A script newer than this system's Unicode data is refused as such, or, once the data has
    // it, matches as ECMAScript does.
    if (row.expect == PropertyExpect::NewerThanData && !translated.ok()) {
      EXPECT_TRUE(translated.error().message.starts_with("regular expression not supported: "))
          << translated.error().message;
      continue;
    }
    if (!translated.ok()) {
      ADD_FAILURE() << translated.error().message;
      continue;
    }
    if (row.inside != nullptr) {
      EXPECT_EQ(full_match(escape, row.inside), true);
      EXPECT_EQ(run(escape, row.inside, true).value_or(kNoMatch).matched, true) << "ignoring case";
      if (row.expect != PropertyExpect::StringsMatch) {
        EXPECT_EQ(full_match(std::string("\\P{") + row.body + "}", row.inside), false);
      }
    }
    if (row.outside != nullptr) {
      EXPECT_EQ(full_match(escape, row.outside), false);
    }
  }
}

struct ErrorCase {
  const char* pattern;
  const char* message;
};

class PropertyErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PropertyErrors, SayWhatIsWrong) {
  const auto translated = translate_ecmascript_regexp(GetParam().pattern, IgnoreCase::No);
  ASSERT_FALSE(translated.ok());
  EXPECT_EQ(translated.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PropertyErrors,
    ::testing::Values(
        ErrorCase{"\\p{Latin}",
                  "invalid regular expression: unknown property \\p{Latin}: a script is written "
                  "Script=Latin or Script_Extensions=Latin"},
        ErrorCase{"\\p{lu}",
                  "invalid regular expression: unknown property \\p{lu}; names are "
                  "case-sensitive: did you mean Lu?"},
        ErrorCase{"\\p{Script=latin}",
                  "invalid regular expression: unknown value of Script in \\p{Script=latin}; "
                  "values are case-sensitive: did you mean Latin?"},
        ErrorCase{"\\p{Xan}", "invalid regular expression: unknown property \\p{Xan}"},
        ErrorCase{"\\p{Alphabetic=Y}",
                  "invalid regular expression: unknown property \\p{Alphabetic=Y}: only "
                  "General_Category, Script and Script_Extensions take a value"},
        ErrorCase{"\\P{RGI_Emoji}",
                  "invalid regular expression: \\P{RGI_Emoji} negates a property of strings"},
        ErrorCase{"[^\\p{RGI_Emoji}]",
                  "invalid regular expression: negated character class may contain strings"},
        ErrorCase{"\\p{L", "invalid regular expression: invalid property name"},
        ErrorCase{"\\p{gc = L}", "invalid regular expression: invalid property name"}));

}  // namespace
}  // namespace halverd::support::urlpattern
