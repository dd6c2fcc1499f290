#include "support/semver.h"

#include <gtest/gtest.h>

namespace halverd::support {
namespace {

Version v(std::string_view text) {
  auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed ? *parsed : Version{};
}

TEST(SemverParse, AcceptsCompleteVersionsAndRendersThemBack) {
  for (std::string_view text :
       {"0.0.0", "0.1.1", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
        "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
  const Version parsed = v("1.2.3-rc.1+build.7");
  EXPECT_EQ(parsed.major(), 1u);
  EXPECT_EQ(parsed.minor(), 2u);
  EXPECT_EQ(parsed.patch(), 3u);
  EXPECT_EQ(parsed.pre_release(), "rc.1");
  EXPECT_EQ(parsed.build(), "build.7");
}

TEST(SemverParse, RejectsIncompleteOrMalformedText) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"0.2", "unexpected end of input after minor version number"},
      {"1", "unexpected end of input after major version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3-a$", "unexpected character '$' after pre-release identifier"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3+b+c", "unexpected character '+' after build metadata"},
      {"1.2.3-\xC3\xA9", "unexpected character byte 0xC3 while parsing pre-release identifier"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
  };
  for (const auto& c : cases) {
    auto parsed = Version::parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().message, c.message) << c.text;
  }
}

TEST(SemverOrder, PrecedenceAndBuildTieBreak) {
  // Each row: a, b, precedence(a, b), compare(a, b) with the build-metadata tie-break.
  using O = std::strong_ordering;
  struct Case {
    std::string_view a, b;
    O precedence, full;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", O::equal, O::equal},
      {"1.0.0", "2.0.0", O::less, O::less},
      {"2.0.0", "2.1.0", O::less, O::less},
      {"2.1.0", "2.1.1", O::less, O::less},
      {"1.10.0", "1.9.0", O::greater, O::greater},
      // Section 11.4 of the standard, in order.
      {"1.0.0-alpha", "1.0.0-alpha.1", O::less, O::less},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", O::less, O::less},
      {"1.0.0-alpha.beta", "1.0.0-beta", O::less, O::less},
      {"1.0.0-beta", "1.0.0-beta.2", O::less, O::less},
      {"1.0.0-beta.2", "1.0.0-beta.11", O::less, O::less},
      {"1.0.0-beta.11", "1.0.0-rc.1", O::less, O::less},
      {"1.0.0-rc.1", "1.0.0", O::less, O::less},
      {"1.0.0-beta.1", "1.0.0", O::less, O::less},
      {"1.0.0-Z", "1.0.0-a", O::less, O::less},  // ASCII order
      // Build metadata: ignored by precedence, the final tie-break otherwise.
      {"1.0.0", "1.0.0+1", O::equal, O::less},
      {"1.0.0+1", "1.0.0+2", O::equal, O::less},
      {"1.0.0+2", "1.0.0+10", O::equal, O::less},
      {"1.0.0+01", "1.0.0+1", O::equal, O::equal},  // leading zeros ignored
      {"1.0.0+9", "1.0.0+a", O::equal, O::less},    // numeric below non-numeric
      {"1.0.0+b", "1.0.0+a", O::equal, O::greater},
      {"1.0.0+a", "1.0.0+a.1", O::equal, O::less},  // a prefix ranks lower
      {"1.0.0+exp.sha", "1.0.0+exp.sha", O::equal, O::equal},
      {"1.0.0-rc.1+9", "1.0.0+1", O::less, O::less},  // pre-release decides before build
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", O::less, O::less},
  };
  for (const auto& c : cases) {
    const Version a = v(c.a), b = v(c.b);
    EXPECT_EQ(compare_precedence(a, b), c.precedence) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_precedence(b, a), 0 <=> c.precedence) << c.b << " vs " << c.a;
    EXPECT_EQ(compare(a, b), c.full) << c.a << " vs " << c.b;
    EXPECT_EQ(compare(b, a), 0 <=> c.full) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace halverd::support
