#include "support/url.h"

#include <gtest/gtest.h>

#include "support/percent.h"
#include "wpt_data.h"

namespace halverd::support {
namespace {

using halverd::testing::wpt_cases;

// What a page's URL object would show for each getter.
std::string protocol(const Url& url) {
  return std::string(url.scheme()) + ":";
}
std::string host_and_port(const Url& url) {
  std::string out(url.host());
  if (url.port()) out += ":" + std::to_string(*url.port());
  return out;
}
std::string port_text(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : "";
}
std::string search(const Url& url) {
  const auto query = url.query();
  return query && !query->empty() ? "?" + std::string(*query) : "";
}
std::string hash(const Url& url) {
  const auto fragment = url.fragment();
  return fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
}

TEST(WptData, FilesAreReadable) {
  for (const char* name :
       {"urltestdata.json", "toascii.json", "percent-encoding.json", "urlpatterntestdata.json"}) {
    EXPECT_FALSE(wpt_cases(name).empty()) << name << " in " << HALVERD_WPT_DIR;
  }
}

// urltestdata.json: new URL(input, base) and every getter. Each table runs in one test; a
// failure names its case.
void check_url_case(const Json& test) {
  const std::string input = test["input"];
  SCOPED_TRACE("input: " + input +
               (test["base"].is_null() ? "" : " base: " + test["base"].get<std::string>()));

  std::optional<Url> base;
  if (!test["base"].is_null()) {
    base = Url::parse(test["base"].get<std::string>());
  }
  const bool base_failed = !test["base"].is_null() && !base;
  const auto url = base_failed ? std::nullopt : Url::parse(input, base ? &*base : nullptr);

  if (test.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), test["href"]);
  EXPECT_EQ(protocol(*url), test["protocol"]);
  EXPECT_EQ(url->username(), test["username"]);
  EXPECT_EQ(url->password(), test["password"]);
  EXPECT_EQ(host_and_port(*url), test["host"]);
  EXPECT_EQ(url->host(), test["hostname"]);
  EXPECT_EQ(port_text(*url), test["port"]);
  EXPECT_EQ(url->pathname(), test["pathname"]);
  EXPECT_EQ(search(*url), test["search"]);
  EXPECT_EQ(hash(*url), test["hash"]);
  if (test.contains("origin")) {
    EXPECT_EQ(url->origin(), test["origin"]);
  }
  if (test.contains("searchParams")) {
    EXPECT_EQ(form_urlencoded_serialize(form_urlencoded_parse(url->query().value_or(""))),
              test["searchParams"]);
  }
  // The serialisation is a fixed point of the parser.
  const auto again = Url::parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), url->href());
}

TEST(UrlTestData, ParsesAsBrowsersDo) {
  for (const Json& test : wpt_cases("urltestdata.json")) check_url_case(test);
}

// toascii.json: the host of "https://{input}/x".
void check_toascii_case(const Json& test) {
  const std::string input = test["input"];
  SCOPED_TRACE("input: " + input);
  const auto url = Url::parse("https://" + input + "/x");
  if (test["output"].is_null()) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  const std::string output = test["output"];
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host(), output);
  EXPECT_EQ(url->pathname(), "/x");
  EXPECT_EQ(url->href(), "https://" + output + "/x");
}

TEST(ToAsciiData, HostIsDomainToAscii) {
  for (const Json& test : wpt_cases("toascii.json")) check_toascii_case(test);
}

// percent-encoding.json: the query is encoded with the document's encoding, the fragment always
// as UTF-8.
struct PercentEncodingCase {
  std::string input;
  std::string encoding;
  std::string expected_query;
  std::string expected_fragment;
};

std::vector<PercentEncodingCase> percent_encoding_cases() {
  std::vector<PercentEncodingCase> cases;
  for (const Json& test : wpt_cases("percent-encoding.json")) {
    for (const auto& [encoding, output] : test["output"].items()) {
      cases.push_back({test["input"], encoding, output, test["output"]["utf-8"]});
    }
  }
  return cases;
}

void check_percent_encoding_case(const PercentEncodingCase& test) {
  SCOPED_TRACE("input: " + test.input + " encoding: " + test.encoding);
  const auto url = Url::parse_with_encoding(
      "https://doesnotmatter.invalid/?" + test.input + "#" + test.input, nullptr, test.encoding);
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(url->query(), test.expected_query);
  EXPECT_EQ(url->fragment(), test.expected_fragment);
}

TEST(PercentEncodingData, QueryUsesDocumentEncoding) {
  for (const PercentEncodingCase& test : percent_encoding_cases())
    check_percent_encoding_case(test);
}

TEST(Url, ComponentsAreSlicesOfTheSerialisation) {
  const auto url = Url::parse("HTTPS://user:pa%20ss@Example.COM:8443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://user:pa%20ss@example.com:8443/a/c?q=1#frag");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "pa%20ss");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_TRUE(url->has_host());
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->origin(), "https://example.com:8443");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
}

TEST(Url, NullAndEmptyComponentsDiffer) {
  const auto bare = Url::parse("https://example.com");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->pathname(), "/");
  EXPECT_EQ(bare->query(), std::nullopt);
  EXPECT_EQ(bare->fragment(), std::nullopt);
  EXPECT_EQ(bare->port(), std::nullopt);

  const auto empty = Url::parse("https://example.com:443/?#");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->href(), "https://example.com/?#");
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->port(), std::nullopt);

  const auto opaque = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->pathname(), "someone@example.com");
  EXPECT_EQ(opaque->origin(), "null");
}

TEST(Url, FailuresCarryTheReason) {
  struct Case {
    const char* input;
    const char* message;
  };
  for (const Case& c :
       {Case{"/relative", "relative URL without a base"}, Case{"https://", "empty host"},
        Case{"https://example.com:65536/", "invalid port number"},
        Case{"https://exa mple.com/", "invalid domain character"},
        Case{"https://1.2.3.256/", "invalid IPv4 address"},
        Case{"https://[::1/", "invalid IPv6 address"},
        Case{"https://\xE2\x80\x8D.example/", "invalid international domain name"}}) {
    const auto url = Url::parse_or_error(c.input);
    ASSERT_FALSE(url.ok()) << c.input;
    EXPECT_EQ(url.error().message, c.message) << c.input;
  }
  const auto opaque_base = Url::parse("data:text/plain,x");
  ASSERT_TRUE(opaque_base.has_value());
  const auto relative = Url::parse_or_error("x", &*opaque_base);
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().message, "relative URL with a cannot-be-a-base base");
}

TEST(Url, InvalidUtf8InputIsReadAsReplacementCharacters) {
  const auto url = Url::parse("https://example.com/\xFF\xC3?\xE2\x82#\x80");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://example.com/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

TEST(Url, ParsesAgainstABase) {
  const auto base = Url::parse("https://127.0.0.1:47443/app/index.html?x#y");
  ASSERT_TRUE(base.has_value());
  const auto sibling = Url::parse("other.html", &*base);
  ASSERT_TRUE(sibling.has_value());
  EXPECT_EQ(sibling->href(), "https://127.0.0.1:47443/app/other.html");
  const auto query_only = Url::parse("?z", &*base);
  ASSERT_TRUE(query_only.has_value());
  EXPECT_EQ(query_only->href(), "https://127.0.0.1:47443/app/index.html?z");
  EXPECT_EQ(*sibling, *Url::parse("https://127.0.0.1:47443/app/./other.html"));
}

TEST(Url, UnknownEncodingLabelIsAnError) {
  EXPECT_FALSE(Url::parse_with_encoding("https://a/?b", nullptr, "no-such-encoding").ok());
  const auto latin = Url::parse_with_encoding("https://a/?\xC3\xA9", nullptr, " Latin1 ");
  ASSERT_TRUE(latin.ok());
  EXPECT_EQ(latin->query(), "%E9");
  // WebSocket and non-special URLs always encode their query as UTF-8.
  const auto ws = Url::parse_with_encoding("wss://a/?\xC3\xA9", nullptr, "latin1");
  ASSERT_TRUE(ws.ok());
  EXPECT_EQ(ws->query(), "%C3%A9");
}

}  // namespace
}  // namespace halverd::support
