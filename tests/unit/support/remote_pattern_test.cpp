#include "support/remote_pattern.h"

#include <gtest/gtest.h>

namespace halverd::support {
namespace {

struct Case {
  const char* pattern;
  const char* url;
  bool matches;
};

class RemotePatternMatch : public ::testing::TestWithParam<Case> {};

TEST_P(RemotePatternMatch, TestsTheWholeUrl) {
  const Case& c = GetParam();
  auto pattern = compile_remote_pattern(c.pattern);
  ASSERT_TRUE(pattern) << pattern.error().message;
  auto url = Url::parse(c.url);
  ASSERT_TRUE(url) << c.url;
  EXPECT_EQ(pattern->test(*url), c.matches) << c.pattern << " vs " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemotePatternMatch,
    ::testing::Values(
        // A bare origin is widened to every path, query and fragment, like its "/*" twin.
        Case{"https://app.halverd.io", "https://app.halverd.io", true},
        Case{"https://app.halverd.io", "https://app.halverd.io/x/y", true},
        Case{"https://app.halverd.io", "https://app.halverd.io/x?y#z", true},
        Case{"https://app.halverd.io/", "https://app.halverd.io/x?y#z", true},
        Case{"https://app.halverd.io/*", "https://app.halverd.io/x?y#z", true},
        // Scheme, host and port stay exact.
        Case{"https://app.halverd.io", "http://app.halverd.io/", false},
        Case{"https://app.halverd.io", "https://evil.halverd.io/", false},
        Case{"https://app.halverd.io", "https://app.halverd.io:8443/", false},
        Case{"https://halverd.io/*", "https://app.halverd.io/", false},
        Case{"https://127.0.0.1:47443/*", "https://127.0.0.1:47443/a", true},
        Case{"https://127.0.0.1:47443/*", "https://127.0.0.1/a", false},
        // A path that is not "/" is kept, and matched case-sensitively; search and hash are
        // still widened when the pattern leaves them out.
        Case{"https://a.example/docs", "https://a.example/docs?q=1#top", true},
        Case{"https://a.example/docs", "https://a.example/docs/x", false},
        Case{"https://a.example/docs", "https://a.example/Docs", false},
        // A search or hash the pattern does give is kept as written.
        // (After "*" a "?" would be a modifier; after a plain character it starts the search.)
        Case{"https://a.example/p?x=1", "https://a.example/p?x=1#h", true},
        Case{"https://a.example/p?x=1", "https://a.example/p?x=2", false},
        Case{"https://a.example/*#top", "https://a.example/p#top", true},
        Case{"https://a.example/*#top", "https://a.example/p#end", false}));

TEST(RemotePattern, WidensOnlyWhatIsAbsentEmptyOrSlash) {
  auto init = remote_pattern_init("https://a.example/?#");
  ASSERT_TRUE(init) << init.error().message;
  EXPECT_EQ(init->pathname, "*");
  EXPECT_EQ(init->search, "*");
  EXPECT_EQ(init->hash, "*");
  init = remote_pattern_init("https://a.example/p/x?q#h");
  ASSERT_TRUE(init) << init.error().message;
  EXPECT_EQ(init->pathname, "/p/x");
  EXPECT_EQ(init->search, "q");
  EXPECT_EQ(init->hash, "h");
}

TEST(RemotePattern, RefusesPatternsThatDoNotCompile) {
  for (const char* bad : {"https://a.example/(", "https://a.example:99999/*", "/*", "*.example"}) {
    auto compiled = compile_remote_pattern(bad);
    ASSERT_FALSE(compiled) << bad;
    EXPECT_TRUE(compiled.error().message.starts_with(std::string("invalid remote URL pattern `") +
                                                     bad + "`: "))
        << compiled.error().message;
  }
}

}  // namespace
}  // namespace halverd::support
