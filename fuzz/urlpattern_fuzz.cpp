// Feeds arbitrary patterns and URLs to URLPattern: construction from a constructor string and
// from an init whose components come from the input, then test and exec. Checks that test and
// exec agree and that matching a parsed URL agrees with matching its text.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "support/urlpattern.h"

namespace {

using halverd::support::Url;
using halverd::support::UrlPattern;
using halverd::support::UrlPatternInit;

void require(bool condition) {
  if (!condition) std::abort();
}

void exercise(const UrlPattern& pattern, const std::string& input, const std::string& base) {
  const auto tested = pattern.test(input);
  const auto executed = pattern.exec(input);
  require(tested.ok() && executed.ok());
  require(*tested == executed->has_value());
  if (const auto url = Url::parse(input)) require(pattern.test(*url) == *tested);
  const auto with_base = pattern.exec(input, base);
  require(with_base.ok());
  UrlPatternInit init;
  init.pathname = input;
  init.base_url = base;
  require(pattern.exec(init).ok());
  require(!pattern.test(init, base).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const bool ignore_case = provider.ConsumeBool();
  const int mode = provider.ConsumeIntegralInRange(0, 2);
  const std::string pattern_text = provider.ConsumeRandomLengthString(512);
  const std::string base = provider.ConsumeRandomLengthString(128);
  const std::string input = provider.ConsumeRemainingBytesAsString();

  halverd::Result<UrlPattern> pattern = halverd::fail("");
  if (mode == 0) {
    pattern = UrlPattern::create(pattern_text, std::nullopt, {ignore_case});
  } else if (mode == 1) {
    pattern = UrlPattern::create(pattern_text, base, {ignore_case});
  } else {
    // Every component from the same text, so each canonicaliser sees it.
    UrlPatternInit init{pattern_text, pattern_text, pattern_text, pattern_text, pattern_text,
                        pattern_text, pattern_text, pattern_text, std::nullopt};
    pattern = UrlPattern::create(init, {ignore_case});
    UrlPatternInit pathname_only;
    pathname_only.pathname = pattern_text;
    if (auto p = UrlPattern::create(pathname_only, {ignore_case})) exercise(*p, input, base);
  }
  (void)halverd::support::parse_url_pattern_constructor_string(pattern_text);
  if (pattern) exercise(*pattern, input, base);
  return 0;
}
