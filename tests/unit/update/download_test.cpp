/*
 * Downloads a signed archive from a local HTTPS server and checks the returned bytes, the handler
 * calls and the error for each way a transfer can fail. The fixture's serve() writes the body to
 * disk, signs it, routes it and returns an update pointing at it; a test then alters the update or
 * the route before calling download(). Calls turns the handler calls into strings, so their order
 * and arguments can be compared together. The last test carries the download on into an
 * installation and checks what happens to the bundle.
 */
#include "update/download.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/release_fixture.h"
#include "testing/test_servers.h"
#include "update/minisign.h"

namespace halverd::update {
namespace {

namespace fs = std::filesystem;
namespace release = testing::release;
using ::testing::HasSubstr;
using testing::HttpsServer;

// What the handlers saw, in order: "chunk <length> <content length or ->" and "finished".
struct Calls {
  // Grows across downloads, so a test that runs several must clear it before counting.
  std::vector<std::string> events;
  // The handler captures this, so the Calls object must outlive the download. A 500-byte piece
  // without a known length is recorded as "chunk 500 -".
  ChunkHandler chunk() {
    return [this](std::size_t length, std::optional<std::uint64_t> content_length) {
      events.push_back(fmt::format("chunk {} {}", length,
                                   content_length ? std::to_string(*content_length) : "-"));
    };
  }
  FinishedHandler finished() {
    return [this] { events.push_back("finished"); };
  }
  // Reads the lengths back from the event text: substr(6) skips "chunk " and stoul stops at the
  // next space, so "chunk 500 1234" adds 500.
  std::size_t chunk_bytes() const {
    std::size_t total = 0;
    for (const auto& e : events) {
      if (e.starts_with("chunk ")) total += std::stoul(e.substr(6));
    }
    return total;
  }
};

// Each test gets its own folder, server and call record. The server's address goes into the
// update, so a request made by download() reaches this fixture's routes.
class DownloadTest : public ::testing::Test {
 protected:
  // Serves `body` at /app.tar.gz and returns an update that points there, signed for `body`.
  AvailableUpdate serve(const std::string& body, testing::Response response = {},
                        release::SignatureForm form = release::SignatureForm::Prehashed) {
    // The signed bytes stay in dir_ / "archive", where tests find them again to sign with another
    // key or to overwrite them first.
    release::write_text(dir_ / "archive", body);
    // Replaces the body of the response passed in, so callers set just the status and the framing
    // there.
    response.body = body;
    server_.route("/app.tar.gz", response);
    return AvailableUpdate{.current_version = "0.1.1",
                           .version = "0.2.0",
                           .download_url = *support::Url::parse(server_.url("/app.tar.gz")),
                           .signature = release::sign(dir_ / "archive", form),
                           .bundle_location = dir_ / "apps/Halverd.app",
                           .public_key = release::test_public_key()};
  }

  // A repeatable byte pattern: index 0 gives 0, index 1 gives 7919 >> 3 = 989, which is 221 in one
  // byte. Neighbouring pieces therefore differ, and a lost or swapped piece shows up in the
  // comparison.
  static std::string payload(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7919) >> 3);
    return out;
  }

  release::ScratchDir dir_;
  HttpsServer server_;
  Calls calls_;
};

TEST_F(DownloadTest, ReturnsTheVerifiedBodyAfterChunkAndFinishedCalls) {
  const std::string body = payload(300'000);
  // Both signature forms must be accepted for the same body and key.
  for (auto form : {release::SignatureForm::Prehashed, release::SignatureForm::Legacy}) {
    calls_.events.clear();
    auto update = serve(body, {.chunk_size = 100'000, .chunk_delay = 0.05}, form);
    auto package = download(update, calls_.chunk(), calls_.finished());
    ASSERT_TRUE(package) << package.error().message();
    EXPECT_EQ(std::string(package->bytes.begin(), package->bytes.end()), body);
    // 300,000 bytes in pieces of 100,000 make at least three chunk calls, and finished is the
    // fourth event. More are allowed, since libcurl may hand over one piece in several parts.
    ASSERT_GE(calls_.events.size(), 4u);  // the pieces arrive apart
    EXPECT_EQ(calls_.events.back(), "finished");
    EXPECT_EQ(calls_.chunk_bytes(), body.size());
    // Stops before the last event, which is finished. Writing i + 1 < size() also avoids the
    // wrap-around of size() - 1 on an empty list.
    for (std::size_t i = 0; i + 1 < calls_.events.size(); ++i) {
      EXPECT_THAT(calls_.events[i], ::testing::EndsWith(" 300000"));
    }
  }
  const auto request = server_.requests().back();
  EXPECT_EQ(request.method, "GET");
  // Comparing the whole list of values also proves that the header was sent once.
  EXPECT_EQ(request.header("Accept"), std::vector<std::string>{"application/octet-stream"});
  EXPECT_EQ(request.header("User-Agent"), std::vector<std::string>{"cairn-updater/2.10.1"});
}

TEST_F(DownloadTest, SendsTheUpdatesHeadersAndKeepsItsOwnAccept) {
  auto update = serve("bytes");
  // The lower-case name must still count as Accept: the update's value takes the place of the
  // default instead of being sent beside it.
  update.request_options.headers.append("accept", "application/gzip");
  update.request_options.headers.append("X-Channel", "a");
  update.request_options.headers.append("X-Channel", "b");
  // Handlers are optional, and the download succeeds with both left empty.
  ASSERT_TRUE(download(update, {}, {}));
  const auto request = server_.requests().back();
  EXPECT_EQ(request.header("Accept"), std::vector<std::string>{"application/gzip"});
  EXPECT_EQ(request.header("X-Channel"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DownloadTest, ContentLengthAsTheServerSendsIt) {
  const std::string body = payload(1234);
  struct Case {
    const char* name;
    testing::Response response;
    std::string expected;  // the content length every chunk call carries
  };
  // The declared length is passed on as a number, so the plus sign is gone by then. Where the body
  // ends at the close or comes in chunks, the size is unknown beforehand and the handler gets no
  // length.
  const std::vector<Case> cases = {
      {"plain", {}, "1234"},
      {"with plus", {.content_length = "+1234"}, "1234"},
      {"none, body ends at close", {.send_content_length = false}, "-"},
      {"chunked", {.chunked = true, .chunk_size = 500, .chunk_delay = 0.05}, "-"},
  };
  for (const auto& c : cases) {
    calls_.events.clear();
    auto package = download(serve(body, c.response), calls_.chunk(), calls_.finished());
    ASSERT_TRUE(package) << c.name << ": " << package.error().message();
    EXPECT_EQ(package->bytes.size(), body.size()) << c.name;
    EXPECT_EQ(calls_.chunk_bytes(), body.size()) << c.name;
    // Needs one chunk call besides finished, or the loop below would check nothing.
    ASSERT_GE(calls_.events.size(), 2u) << c.name;
    for (std::size_t i = 0; i + 1 < calls_.events.size(); ++i) {
      EXPECT_THAT(calls_.events[i], ::testing::EndsWith(" " + c.expected)) << c.name;
    }
  }
  // A negative length would count as absent, but libcurl refuses such a response outright: the
  // body's framing is unknowable.
  calls_.events.clear();
  auto refused = download(serve(body, {.content_length = "-1"}), calls_.chunk(), calls_.finished());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), UpdateErrorKind::HttpClient);
  EXPECT_EQ(refused.error().message(), "Invalid Content-Length: value");
  EXPECT_TRUE(calls_.events.empty());
}

// One leading plus and leading zeros are accepted, while blanks, a second sign, hexadecimal and
// exponents give no value. 18446744073709551615 is the largest 64-bit number; one more is refused
// and does not wrap to 0.
TEST(ContentLengthTest, CountsOnlyUnsigned64BitDecimals) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"+1234", 1234},
      {"001234", 1234},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
      {"12 34", std::nullopt},
      {"12\t", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"12\xc2\xa0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_content_length(text), expected) << '"' << text << '"';
  }
}

// Without bytes there is no chunk call, yet finished is still reported and the signature is still
// checked.
TEST_F(DownloadTest, EmptyBodyIsCheckedOverZeroBytes) {
  auto package = download(serve(""), calls_.chunk(), calls_.finished());
  ASSERT_TRUE(package) << package.error().message();
  EXPECT_TRUE(package->bytes.empty());
  EXPECT_EQ(calls_.events, std::vector<std::string>{"finished"});

  // A signature of other bytes does not verify over nothing.
  auto update = serve("");
  // sign() works on the file, so it is rewritten first. The server keeps sending the empty body,
  // and the two no longer match.
  release::write_text(dir_ / "archive", "something");
  update.signature = release::sign(dir_ / "archive");
  auto refused = download(update, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), minisign_message::kVerificationFailed);
}

TEST_F(DownloadTest, StatusOutside2xxIsDownloadFailed) {
  // The message takes the standard text for the status, not the server's own: 503 sent with the
  // reason "Busy" still reads "Service Unavailable".
  const std::pair<testing::Response, std::string> cases[] = {
      {{.status = 404}, "`Download request failed with status: 404 Not Found`"},
      {{.status = 503, .reason = "Busy"},
       "`Download request failed with status: 503 Service Unavailable`"},
  };
  for (const auto& [response, message] : cases) {
    calls_.events.clear();
    auto update = serve("error page", response);
    auto result = download(update, calls_.chunk(), calls_.finished());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::DownloadFailed);
    EXPECT_EQ(result.error().message(), message);
    // Neither the error page's bytes nor the end of the transfer reaches the handlers.
    EXPECT_TRUE(calls_.events.empty());
  }
}

TEST_F(DownloadTest, BadSignaturesAreRefusedAfterTheBodyEnds) {
  const std::string body = payload(5000);
  // A pair with its own key id, so the refusal speaks of the id and not of a failed verification.
  const auto other = release::generate_key_pair(dir_.path());
  struct Case {
    const char* name;
    // Runs after serve(), so it can edit the finished update or replace the route that serve() has
    // just set.
    std::function<void(AvailableUpdate&)> change;
    UpdateErrorKind kind;
    std::string message;
  };
  // In "not base64!" the space has character code 32 and stands at offset 3, which are the two
  // numbers in the message.
  const std::vector<Case> cases = {
      {"another key",
       [&](AvailableUpdate& u) {
         u.signature =
             release::sign(dir_ / "archive", release::SignatureForm::Prehashed, other.secret_key);
       },
       UpdateErrorKind::SignatureRejected, std::string(minisign_message::kUnexpectedKeyId)},
      {"one byte changed",
       [&](AvailableUpdate&) {
         std::string changed = body;
         // Flips one bit and keeps the length, so the signature check is what has to notice the
         // change.
         changed[2500] ^= 0x20;
         server_.route("/app.tar.gz", {.body = changed});
       },
       UpdateErrorKind::SignatureRejected, std::string(minisign_message::kVerificationFailed)},
      {"not base64", [](AvailableUpdate& u) { u.signature = "not base64!"; },
       UpdateErrorKind::BadBase64, "Invalid symbol 32, offset 3."},
      {"not text", [](AvailableUpdate& u) { u.signature = "/w=="; },
       UpdateErrorKind::SignatureNotText, ""},
  };
  for (const auto& c : cases) {
    calls_.events.clear();
    auto update = serve(body);
    c.change(update);
    auto result = download(update, calls_.chunk(), calls_.finished());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    EXPECT_THAT(result.error().message(), HasSubstr(c.message)) << c.name;
    ASSERT_FALSE(calls_.events.empty()) << c.name;
    // Finished marks the end of the body, not its acceptance: it is called even when the signature
    // is then refused, so a handler must not take it for success.
    EXPECT_EQ(calls_.events.back(), "finished") << c.name;
  }
}

TEST_F(DownloadTest, TransportFailuresAreHttpClientErrors) {
  auto update = serve("bytes");

  // Nobody listens: the port of a server that has stopped.
  std::string closed_url;
  {
    // The block ends the server before the download starts; the URL is copied out first because it
    // holds the port.
    HttpsServer gone;
    closed_url = gone.url("/app.tar.gz");
  }
  auto unreachable = update;
  unreachable.download_url = *support::Url::parse(closed_url);
  auto result = download(unreachable, calls_.chunk(), calls_.finished());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::HttpClient);

  HttpsServer untrusted({.cert = testing::fixture_path("tls/untrusted-server.pem"),
                         .key = testing::fixture_path("tls/untrusted-server-key.pem")});
  untrusted.route("/app.tar.gz", {.body = "bytes"});
  auto impostor = update;
  impostor.download_url = *support::Url::parse(untrusted.url("/app.tar.gz"));
  result = download(impostor, calls_.chunk(), calls_.finished());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::HttpClient);
  EXPECT_THAT(result.error().message(), HasSubstr("SSL certificate problem"));

  // The time-out covers the whole transfer, body included.
  auto slow = serve(payload(4000), {.chunk_size = 1000, .chunk_delay = 0.5});
  slow.request_options.timeout = std::chrono::milliseconds(300);
  result = download(slow, calls_.chunk(), calls_.finished());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::HttpClient);
  // Leaves out the first letter, so both "Timed out" and "timed out" match.
  EXPECT_THAT(result.error().message(), HasSubstr("imed out"));

  // calls_ is not cleared between the three failures, so this one check covers them together.
  EXPECT_TRUE(std::none_of(calls_.events.begin(), calls_.events.end(),
                           [](const auto& e) { return e == "finished"; }));
}

// The archive is held in memory: never beyond the cap, whether the server declares its length or
// not; a length just at the cap passes.
TEST_F(DownloadTest, ArchivesOverTheCapAreRefused) {
  const std::string body = payload(10'000);
  struct Case {
    const char* name;
    testing::Response response;
  };
  // The first row can be refused from its declared length. The other two give no length, so the
  // bytes must be counted as they come in.
  const std::vector<Case> cases = {
      {"declared length", {}},
      {"no length", {.chunk_size = 1000, .send_content_length = false}},
      {"chunked", {.chunked = true, .chunk_size = 1000}},
  };
  for (const auto& c : cases) {
    // Resetting the object also empties the events of the previous row.
    calls_ = {};
    auto update = serve(body, c.response);
    update.request_options.max_archive_bytes = 4096;
    auto result = download(update, calls_.chunk(), calls_.finished());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::DownloadFailed) << c.name;
    EXPECT_EQ(result.error().message(),
              "`the release archive is larger than the 4096 bytes an update may have`")
        << c.name;
    // The piece that would cross the cap is not handed over: four pieces of 1000 make 4000, and a
    // fifth would make 5000, which is over 4096.
    EXPECT_LE(calls_.chunk_bytes(), 4096u) << c.name;
    EXPECT_TRUE(std::none_of(calls_.events.begin(), calls_.events.end(), [](const auto& e) {
      return e == "finished";
    })) << c.name;
  }
  auto update = serve(body, {.chunked = true, .chunk_size = 1000});
  // The cap now equals the 10,000 bytes of the body, so a comparison with "at least" instead of
  // "more than" would fail here.
  update.request_options.max_archive_bytes = body.size();
  EXPECT_TRUE(download(update, calls_.chunk(), calls_.finished()));
}

// A server that stops sending ends the download at the low-speed limit, long before any total
// time-out would.
TEST_F(DownloadTest, AStalledTransferEndsAtTheLowSpeedLimit) {
  // With 120 seconds between pieces the rate soon drops below 100 bytes a second, and one second
  // of that ends the transfer.
  auto update = serve(payload(4000), {.chunk_size = 1000, .chunk_delay = 120});
  update.request_options.stall = StallLimits{.connect_timeout = std::chrono::seconds(10),
                                             .low_speed_bytes = 100,
                                             .low_speed_time = std::chrono::seconds(1)};
  auto result = download(update, calls_.chunk(), calls_.finished());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::HttpClient);
  EXPECT_THAT(result.error().message(), HasSubstr("too slow"));
}

TEST_F(DownloadTest, DownloadAndInstallReplacesTheBundle) {
  release::ScratchDir fixtures;
  release::make_fixture_archives(fixtures.path());
  const auto archive = release::read_bytes(fixtures / "good.tar.gz");
  // Built from iterators because compressed bytes may include zeros, at which a C string would
  // end.
  auto update = serve(std::string(archive.begin(), archive.end()));
  fs::create_directories(update.bundle_location / "Contents");
  fs::create_directories(dir_ / "tmp");
  release::write_text(update.bundle_location / "Contents/Info.plist", "version 0.1.1\n");
  // The marker is what makes this folder replaceable; it is removed further down to provoke the
  // refusal.
  release::write_text(update.bundle_location / "HALVERD-BUNDLE", "Halverd bundle\n");

  InstallContext context;
  context.temp_dir = dir_ / "tmp";
  auto result = download_and_install(update, {}, {}, context);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(release::read_text(update.bundle_location / "Contents/Info.plist"), "version 0.2.0\n");

  // A download that fails leaves the bundle alone.
  server_.route("/app.tar.gz", {.status = 404});
  result = download_and_install(update, {}, {}, context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::DownloadFailed);
  EXPECT_EQ(release::read_text(update.bundle_location / "Contents/Info.plist"), "version 0.2.0\n");

  // A folder the installation would refuse is refused before anything is downloaded.
  server_.route("/app.tar.gz", {.body = std::string(archive.begin(), archive.end())});
  fs::remove(update.bundle_location / "HALVERD-BUNDLE");
  // Counted before the call, so an equal count afterwards proves that no request went out.
  const auto asked = server_.requests().size();
  result = download_and_install(update, {}, {}, context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::FileSystem);
  EXPECT_THAT(result.error().message(), HasSubstr("refusing to replace"));
  EXPECT_EQ(server_.requests().size(), asked);
}

}  // namespace
}  // namespace halverd::update
