/*
 * Exercises the HTTPS client against local servers and proxies: what it sends, how it delivers a
 * response, and which connections it refuses. Most tests go through fetch(), which creates a
 * client, performs one GET and gathers the head, the body and its pieces in one value. Failures
 * are told apart by stage, Request before the head has arrived and Body after it. Proxy choice is
 * tested twice, once over real connections with the environment set and once on the resolving
 * function with a map in place of the environment. The last test covers the header list alone.
 */
#include "update/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "testing/test_servers.h"

namespace halverd::update {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HttpsServer;
using testing::ProxyServer;
using testing::Response;

// Keeps the body both joined and in the pieces in which it arrived, so tests can check content and
// delivery separately.
struct Fetched {
  ResponseHead head;
  std::string body;
  std::vector<std::string> chunks;
};

// Turns a failure to create the client into an HttpError of stage Request, so tests handle one
// error type for both steps.
Result<Fetched, HttpError> fetch(HttpClientOptions options, const std::string& url,
                                 const HeaderList& headers = {}) {
  auto client = HttpClient::create(std::move(options));
  if (!client) return Unexpected{HttpError{HttpError::Stage::Request, client.error().message}};
  Fetched out;
  // The callbacks return true to go on, so the body is read whatever the status is. They write to
  // the local `out`, which is complete once get() has returned.
  auto head = client->get(url, headers,
                          {.on_head = [](const ResponseHead&) { return true; },
                           .on_chunk =
                               [&](std::string_view bytes) {
                                 out.chunks.emplace_back(bytes);
                                 out.body.append(bytes);
                                 return true;
                               }});
  if (!head) return Unexpected{std::move(head).error()};
  out.head = std::move(*head);
  return out;
}

// Adds the test authority that signed the local servers' certificate; without it their connections
// are refused.
HttpClientOptions trusting_test_ca() {
  return {.extra_ca_pem = testing::test_ca_pem()};
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Declared before the server, so it is constructed first and destroyed last.
  testing::ScopedProxyEnvironment env_;
  HttpsServer server_;
};

TEST_F(HttpClientTest, SendsUserAgentAndHeadersAndReadsTheResponse) {
  // "Fine" is not the standard text for 200, so finding it in the head shows that the server's own
  // reason is kept.
  server_.route("/file", {.status = 200,
                          .reason = "Fine",
                          .headers = {{"X-One", "1"}, {"X-Two", "a"}, {"X-Two", "b"}},
                          .body = "hello"});
  HeaderList headers;
  headers.append("Accept", "application/json");
  headers.append("X-Repeat", "a");
  headers.append("X-Repeat", "b");
  // libcurl drops a header written as a name and colon with nothing after it. An empty value needs
  // its special form with a semicolon, and this header fails if that is lost.
  headers.append("X-Empty", "");
  auto fetched = fetch(trusting_test_ca(), server_.url("/file?q=1"), headers);
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;

  EXPECT_EQ(fetched->head.status, 200);
  EXPECT_EQ(fetched->head.reason, "Fine");
  // Look-up ignores case: the server sent X-One.
  EXPECT_EQ(fetched->head.headers.get("x-one"), "1");
  EXPECT_EQ(fetched->head.headers.get("content-length"), "5");
  std::vector<std::string> twos;
  // Repeated names are kept as separate entries in the order received, so they are collected from
  // the list.
  for (const auto& [name, value] : fetched->head.headers.entries())
    if (name == "X-Two") twos.push_back(value);
  EXPECT_THAT(twos, ElementsAre("a", "b"));
  EXPECT_EQ(fetched->body, "hello");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/file?q=1");
  EXPECT_THAT(requests[0].header("User-Agent"), ElementsAre("cairn-updater/2.10.1"));
  EXPECT_THAT(requests[0].header("Accept"), ElementsAre("application/json"));
  EXPECT_THAT(requests[0].header("X-Repeat"), ElementsAre("a", "b"));
  EXPECT_THAT(requests[0].header("X-Empty"), ElementsAre(""));
  // The client offers no compression, so the delivered bytes can be the ones that were signed or
  // measured on the server.
  EXPECT_THAT(requests[0].header("Accept-Encoding"), ::testing::IsEmpty());
}

TEST_F(HttpClientTest, DeliversAChunkedBodyChunkByChunk) {
  // Twelve bytes in pieces of four give three chunks, and the pause keeps them from arriving
  // together.
  server_.route("/chunked",
                {.body = "aaaabbbbcccc", .chunked = true, .chunk_size = 4, .chunk_delay = 0.1});
  auto fetched = fetch(trusting_test_ca(), server_.url("/chunked"));
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  EXPECT_THAT(fetched->chunks, ElementsAre("aaaa", "bbbb", "cccc"));
  // A chunked response declares no length, so its size is known only at the end.
  EXPECT_FALSE(fetched->head.headers.contains("Content-Length"));
  EXPECT_EQ(fetched->head.headers.get("Transfer-Encoding"), "chunked");
}

TEST_F(HttpClientTest, StoppingAtTheHeadSkipsTheBody) {
  server_.route("/missing", {.status = 404, .body = "gone", .chunk_delay = 30});
  auto client = HttpClient::create(trusting_test_ca());
  ASSERT_TRUE(client.ok());
  bool body_seen = false;
  // Returning false from on_head ends the transfer without making it an error. get() still returns
  // the head, so a caller has to look at the status itself.
  auto head = client->get(server_.url("/missing"), {},
                          {.on_head = [](const ResponseHead& h) { return h.status == 200; },
                           .on_chunk = [&](std::string_view) { return body_seen = true; }});
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(head->status_text(), "404 Not Found");
  EXPECT_FALSE(body_seen);
}

TEST_F(HttpClientTest, TimeoutCoversTheWholeTransfer) {
  // The head arrives at once but the body trickles: the failure comes after the head.
  server_.route("/slow-body", {.body = "0123456789", .chunk_size = 1, .chunk_delay = 0.5});
  auto slow_body =
      fetch({.timeout = 700ms, .extra_ca_pem = testing::test_ca_pem()}, server_.url("/slow-body"));
  ASSERT_FALSE(slow_body.ok());
  EXPECT_EQ(slow_body.error().stage, HttpError::Stage::Body);
  EXPECT_THAT(slow_body.error().message, HasSubstr("timed out"));

  // The head itself is held back for 5 seconds against a limit of 300 milliseconds, so no head
  // arrives and the stage is Request.
  server_.route("/slow-head", {.body = "x", .delay = 5});
  auto slow_head =
      fetch({.timeout = 300ms, .extra_ca_pem = testing::test_ca_pem()}, server_.url("/slow-head"));
  ASSERT_FALSE(slow_head.ok());
  EXPECT_EQ(slow_head.error().stage, HttpError::Stage::Request);
  EXPECT_THAT(slow_head.error().message, HasSubstr("timed out"));
}

TEST_F(HttpClientTest, RefusesCertificatesNotSignedByATrustedAuthority) {
  server_.route("/file", {.body = "x"});
  // The system store alone does not know the test CA.
  auto system_only = fetch({}, server_.url("/file"));
  ASSERT_FALSE(system_only.ok());
  EXPECT_EQ(system_only.error().stage, HttpError::Stage::Request);
  EXPECT_THAT(system_only.error().message, HasSubstr("SSL certificate problem"));

  HttpsServer untrusted({.cert = testing::fixture_path("tls/untrusted-server.pem"),
                         .key = testing::fixture_path("tls/untrusted-server-key.pem")});
  untrusted.route("/file", {.body = "x"});
  auto refused = fetch(trusting_test_ca(), untrusted.url("/file"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().stage, HttpError::Stage::Request);
  EXPECT_THAT(refused.error().message, HasSubstr("SSL certificate problem"));
  // The handshake fails before a request is sent, so the server has recorded none.
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(HttpClientTest, VerifiesTheHostName) {
  // The certificate names 127.0.0.1 to 127.0.0.4 and localhost, not 127.0.0.5.
  HttpsServer other_host({.host = "127.0.0.5"});
  other_host.route("/file", {.body = "x"});
  auto refused = fetch(trusting_test_ca(), other_host.url("/file"));
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message, HasSubstr("127.0.0.5"));
  EXPECT_TRUE(other_host.requests().empty());
}

TEST_F(HttpClientTest, ReportsAnUnreachableServer) {
  // Port 1 is one where no server is expected to listen, so the connection is refused at once.
  auto refused = fetch(trusting_test_ca(), "https://127.0.0.1:1/file");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().stage, HttpError::Stage::Request);
  EXPECT_THAT(refused.error().message, HasSubstr("Failed to connect to 127.0.0.1 port 1"));
}

TEST_F(HttpClientTest, FollowsRedirectsButNeverToPlainHttp) {
  // The relative Location is resolved against the address that was asked for, so /new is fetched
  // from the same server.
  server_.route("/old", {.status = 302, .headers = {{"Location", "/new"}}, .body = "moved"});
  server_.route("/new", {.body = "here"});
  auto moved = fetch(trusting_test_ca(), server_.url("/old"));
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  // The head and body are those of the last response; nothing of the 302 or its "moved" body is
  // passed on.
  EXPECT_EQ(moved->head.status, 200);
  EXPECT_EQ(moved->body, "here");

  HttpsServer plain({.plain = true});
  plain.route("/new", {.body = "here"});
  server_.route("/downgrade", {.status = 302, .headers = {{"Location", plain.url("/new")}}});
  auto downgrade = fetch(trusting_test_ca(), server_.url("/downgrade"));
  ASSERT_FALSE(downgrade.ok());
  // The refusal has to come before the plain server is contacted, since an error after the request
  // would already have sent it unencrypted.
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  HeaderList injected;
  // The carriage return and line feed would end this header and start a second one, so the value
  // must be refused before it is written.
  injected.append("X-Test", "a\r\nX-Injected: yes");
  auto value = fetch(trusting_test_ca(), server_.url("/file"), injected);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message, "failed to parse header value");

  HeaderList bad_name;
  // A header name may not contain a space.
  bad_name.append("X Test", "a");
  auto name = fetch(trusting_test_ca(), server_.url("/file"), bad_name);
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error().message, "invalid HTTP header name");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpClientTest, CreationRefusesUnusableProxiesAndCertificates) {
  struct Case {
    HttpClientOptions options;
    std::string message;
  };
  // Proxy and certificate settings are checked on creation, before there is a request. The second
  // row has a supported scheme but no host.
  const Case cases[] = {
      {{.proxy = "ftp://127.0.0.1:21"}, "Unsupported proxy scheme for 'ftp://127.0.0.1:21'"},
      {{.proxy = "http:///path"}, "Unsupported proxy syntax in 'http:///path'"},
      {{.extra_ca_pem = "not a certificate"}, "the extra CA certificate holds no PEM certificate"},
  };
  for (const auto& c : cases) {
    auto client = HttpClient::create(c.options);
    ASSERT_FALSE(client.ok()) << c.message;
    EXPECT_EQ(client.error().message, c.message);
  }
}

TEST_F(HttpClientTest, AnExplicitProxyCarriesEveryRequestDespiteNoProxy) {
  ProxyServer proxy;
  server_.route("/file", {.body = "via proxy"});
  // Names the server's own host, so a client that looked at NO_PROXY would connect directly and
  // the proxy would record nothing.
  env_.set("NO_PROXY", "127.0.0.1");
  auto fetched =
      fetch({.proxy = proxy.url(), .extra_ca_pem = testing::test_ca_pem()}, server_.url("/file"));
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  EXPECT_EQ(fetched->body, "via proxy");
  // A TLS connection is tunnelled, so the proxy sees the host and port but not the path.
  EXPECT_THAT(proxy.forwarded(),
              ElementsAre("CONNECT 127.0.0.1:" + std::to_string(server_.port())));
}

TEST_F(HttpClientTest, TheEnvironmentChoosesTheProxy) {
  HttpsServer plain({.plain = true});
  server_.route("/file", {.body = "tls"});
  plain.route("/file", {.body = "plain"});

  enum class Target { Tls, Plain };
  enum class Via { Proxy, Direct };
  // "{proxy}" stands for the proxy's URL.
  struct Case {
    std::vector<std::pair<const char*, std::string>> variables;
    Target target;
    Via via;
  };
  // HTTP_PROXY does not apply to a TLS target, so that row goes direct. In the row with two
  // variables HTTPS_PROXY points at a dead port: the plain fetch can succeed only by passing it
  // over and using ALL_PROXY.
  const Case cases[] = {
      {{{"HTTPS_PROXY", "{proxy}"}}, Target::Tls, Via::Proxy},
      {{{"https_proxy", "{proxy}"}}, Target::Tls, Via::Proxy},
      {{{"ALL_PROXY", "{proxy}"}}, Target::Tls, Via::Proxy},
      {{{"all_proxy", "{proxy}"}}, Target::Plain, Via::Proxy},
      // libcurl on its own would ignore upper-case HTTP_PROXY.
      {{{"HTTP_PROXY", "{proxy}"}}, Target::Plain, Via::Proxy},
      {{{"http_proxy", "{proxy}"}}, Target::Plain, Via::Proxy},
      {{{"HTTP_PROXY", "{proxy}"}}, Target::Tls, Via::Direct},
      {{{"HTTPS_PROXY", "http://127.0.0.1:1"}, {"ALL_PROXY", "{proxy}"}},
       Target::Plain,
       Via::Proxy},
      {{{"HTTPS_PROXY", "{proxy}"}, {"NO_PROXY", "127.0.0.1"}}, Target::Tls, Via::Direct},
      {{{"HTTPS_PROXY", "{proxy}"}, {"no_proxy", "localhost,127.0.0.1"}}, Target::Tls, Via::Direct},
      {{{"https_proxy", "{proxy}"}, {"NO_PROXY", "*"}}, Target::Tls, Via::Direct},
      {{{"HTTPS_PROXY", "{proxy}"}, {"NO_PROXY", "example.com"}}, Target::Tls, Via::Proxy},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // A new environment and proxy per row, so variables and recorded requests do not carry over to
    // the next.
    testing::ScopedProxyEnvironment scoped;
    ProxyServer proxy;
    // The proxy's port is known only once it runs, so its URL is filled in here.
    for (const auto& [name, value] : c.variables)
      scoped.set(name, value == "{proxy}" ? proxy.url() : value);
    const HttpsServer& target = c.target == Target::Tls ? server_ : plain;

    auto fetched = fetch(trusting_test_ca(), target.url("/file"));
    ASSERT_TRUE(fetched.ok()) << "case " << i << ": " << fetched.error().message;
    EXPECT_EQ(fetched->body, c.target == Target::Tls ? "tls" : "plain") << "case " << i;
    // Stays empty for a direct connection, which then asserts that the proxy saw nothing.
    std::vector<std::string> expected;
    if (c.via == Via::Proxy) {
      // A tunnel is recorded as CONNECT with host and port, a plain request as GET with the full
      // URL.
      expected.push_back(c.target == Target::Tls
                             ? "CONNECT 127.0.0.1:" + std::to_string(server_.port())
                             : "GET " + plain.url("/file"));
    }
    EXPECT_EQ(proxy.forwarded(), expected) << "case " << i;
  }
}

TEST(EnvironmentProxy, ResolutionOrder) {
  struct Case {
    // std::less<> lets find() take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> env;
    std::string scheme;
    std::optional<std::string> proxy;
    std::string no_proxy;
  };
  const Case cases[] = {
      {{}, "https", std::nullopt, ""},
      {{{"HTTPS_PROXY", "http://u"}, {"https_proxy", "http://l"}}, "https", "http://u", ""},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://l"}}, "https", "http://l", ""},
      {{{"HTTPS_PROXY", "http://s"}, {"ALL_PROXY", "http://a"}}, "https", "http://s", ""},
      {{{"HTTP_PROXY", "http://h"}, {"ALL_PROXY", "http://a"}}, "https", "http://a", ""},
      {{{"HTTP_PROXY", "http://h"}}, "HTTP", "http://h", ""},
      {{{"all_proxy", "socks5://a"}}, "http", "socks5://a", ""},
      {{{"ALL_PROXY", "http://A"}, {"all_proxy", "http://a"}}, "https", "http://A", ""},
      {{{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}}, "https", std::nullopt, "a.example"},
      {{{"no_proxy", "b.example"}}, "https", std::nullopt, "b.example"},
  };
  for (const auto& c : cases) {
    // The look-up is passed in as a function, so the rows leave the process environment alone.
    const auto resolved = resolve_environment_proxy(
        c.scheme, [&](std::string_view name) -> std::optional<std::string> {
          if (auto it = c.env.find(name); it != c.env.end()) return it->second;
          return std::nullopt;
        });
    EXPECT_EQ(resolved.proxy, c.proxy);
    EXPECT_EQ(resolved.no_proxy, c.no_proxy);
  }
}

TEST(HeaderList, SetReplacesEveryValueOfTheNameCaseInsensitively) {
  HeaderList headers;
  headers.append("X-A", "1");
  headers.append("Accept", "text/html");
  headers.append("x-a", "2");
  // The new value takes the place and spelling of the first match, and later matches are removed:
  // X-A, Accept, x-a becomes X-a, Accept.
  headers.set("X-a", "3");
  EXPECT_THAT(headers.entries(),
              ElementsAre(HeaderList::Entry{"X-a", "3"}, HeaderList::Entry{"Accept", "text/html"}));
  EXPECT_TRUE(headers.contains("ACCEPT"));
  // The whole name has to match; a shared beginning is not enough.
  EXPECT_FALSE(headers.contains("Accept-Language"));
}

}  // namespace
}  // namespace halverd::update
