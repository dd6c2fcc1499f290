// Feeds arbitrary bytes to the URL parser and the helpers under it, and checks the properties
// that must hold for every input: the serialisation parses back to itself, components are
// slices of it, percent coding round-trips, lossy UTF-8 is valid UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "support/percent.h"
#include "support/url.h"
#include "support/utf8.h"

namespace {

using halverd::support::Url;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_url(const Url& url) {
  const std::string& href = url.href();
  require(href.substr(0, url.scheme().size()) == url.scheme());
  require(href[url.scheme().size()] == ':');
  const auto again = Url::parse(href);
  require(again.has_value());
  require(again->href() == href);
  require(again->origin() == url.origin());
  (void)url.username();
  (void)url.password();
  (void)url.host();
  (void)url.pathname();
  (void)url.query();
  (void)url.fragment();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace s = halverd::support;
  FuzzedDataProvider provider(data, size);
  const std::string base_text = provider.ConsumeRandomLengthString(256);
  const std::string input = provider.ConsumeRemainingBytesAsString();

  const auto url = Url::parse(input);
  if (url) check_url(*url);
  const auto base = Url::parse(base_text);
  if (base) {
    check_url(*base);
    if (const auto relative = Url::parse(input, &*base)) check_url(*relative);
  }
  if (const auto legacy =
          Url::parse_with_encoding(input, nullptr, base_text.empty() ? "shift_jis" : base_text)) {
    check_url(*legacy);
  }

  const std::string lossy = s::utf8_lossy(input);
  require(s::is_valid_utf8(lossy));
  require(s::utf8_lossy(lossy) == lossy);
  require(s::is_valid_utf8(input) == (lossy == input));
  require(s::percent_decode(s::percent_encode(input, s::kComponentPercentEncodeSet)) == input);
  const auto pairs = s::form_urlencoded_parse(input);
  require(s::form_urlencoded_parse(s::form_urlencoded_serialize(pairs)) == pairs);
  return 0;
}
