// URL parsing and URL-pattern testing on the access check's path.

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "support/url.h"
#include "support/urlpattern.h"

namespace {

using halverd::support::Url;
using halverd::support::UrlPattern;

// 60 bytes, the shape of a dashboard page URL.
constexpr std::string_view kTypicalUrl =
    "https://app.halverd.io/projects/42/overview?tab=usage#charts";

void BM_ParseTypicalHttpsUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto url = Url::parse(kTypicalUrl);
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTypicalUrl.size()));
}
BENCHMARK(BM_ParseTypicalHttpsUrl);

// The four remote patterns of the access policy, compiled once the way the access check does:
// an empty or absent search and hash become "*", an empty, absent or "/" pathname becomes "*".
std::array<UrlPattern, 4> access_patterns() {
  const auto compile = [](std::string_view source) {
    auto init = halverd::support::parse_url_pattern_constructor_string(source);
    if (!init->search || init->search->empty()) init->search = "*";
    if (!init->hash || init->hash->empty()) init->hash = "*";
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") {
      init->pathname = "*";
    }
    return std::move(*UrlPattern::create(*init));
  };
  return {compile("https://127.0.0.1:47443"), compile("https://127.0.0.1:47443/*"),
          compile("https://127.0.0.2:47443/*"), compile("https://127.0.0.3:47443/*")};
}

// One check: every pattern tested against the caller's URL, already parsed (as dispatch holds
// it). Args: 0 = the sign-in page (matches only the last pattern), 1 = an outside host (none).
void BM_AccessPatternsTestParsedUrl(benchmark::State& state) {
  const auto patterns = access_patterns();
  const auto url = Url::parse(state.range(0) == 0 ? "https://127.0.0.3:47443/login?next=%2F#f"
                                                  : "https://127.0.0.4:47443/login?next=%2F#f");
  for (auto _ : state) {
    int matched = 0;
    for (const UrlPattern& pattern : patterns) matched += pattern.test(*url) ? 1 : 0;
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_AccessPatternsTestParsedUrl)->Arg(0)->Arg(1);

// The same from the URL text, parsed once per check.
void BM_AccessPatternsTestUrlText(benchmark::State& state) {
  const auto patterns = access_patterns();
  const std::string text = "https://127.0.0.3:47443/login?next=%2F#f";
  for (auto _ : state) {
    const auto url = Url::parse(text);
    int matched = 0;
    for (const UrlPattern& pattern : patterns) matched += pattern.test(*url) ? 1 : 0;
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_AccessPatternsTestUrlText);

// A pattern that needs the regular-expression engine, for comparison.
void BM_PatternWithGroupsExec(benchmark::State& state) {
  auto pattern = UrlPattern::create("https://:sub.example.com/users/:id(\\d+)/*");
  const std::string text = "https://api.example.com/users/42/posts/7";
  for (auto _ : state) {
    auto result = pattern->exec(text);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PatternWithGroupsExec);

}  // namespace
