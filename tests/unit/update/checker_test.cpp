/*
 * Runs the update check against local HTTPS and proxy servers and compares the result, the paths
 * the servers saw and the updater log records with exact expectations. The helpers build an
 * updater state, manifests and server answers. The fixture holds the proxy environment, a fake
 * platform profile and a server, and turns a list of endpoints into a built checker and then a
 * result. A test sets its routes and, where it reads records, starts the log capture before it
 * calls check, because both must be in place when the request goes out. Larger behaviours are
 * tables of cases that run through one loop.
 */
#include "update/checker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/os/profile.h"
#include "testing/log_capture.h"
#include "testing/profile_double.h"
#include "testing/test_servers.h"

namespace halverd::update {
namespace {

using namespace std::chrono_literals;
using halverd::testing::CapturedRecord;
using halverd::testing::HttpsServer;
using halverd::testing::LogCapture;
using halverd::testing::ProxyServer;
using halverd::testing::Response;
using log::Level;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The facts of the program the check runs for: darwin, aarch64, a fixed bundle location.
class FakeProfile : public testing::ProfileDouble {
 public:
  // Passing std::nullopt stands for a program whose bundle cannot be located, which makes the
  // build end with NoBundleLocation.
  explicit FakeProfile(std::optional<std::filesystem::path> bundle = "/Applications/Halverd.app")
      : ProfileDouble(platform::os::macos_profile()), bundle_(std::move(bundle)) {}
  Result<std::filesystem::path> base_directory(platform::os::BaseDirectory,
                                               const platform::os::Inputs&) const override {
    // Fails for whichever directory is asked for, so a check that succeeds with this profile did
    // not need one.
    return fail("unknown path");
  }
  // Together with the architecture this forms the platform keys the tests expect:
  // darwin-aarch64-app first, then darwin-aarch64.
  std::string_view updater_target() const override { return "darwin"; }
  std::string_view updater_arch() const override { return "aarch64"; }
  std::optional<std::filesystem::path> bundle_location(
      const std::filesystem::path& executable) const override {
    // Keeps the path the build asked about, so a test can see whether symlinks were resolved
    // before the call.
    asked_for = executable;
    return bundle_;
  }
  // Mutable because bundle_location is const in the interface and still has to record its
  // argument.
  mutable std::filesystem::path asked_for;

 private:
  std::optional<std::filesystem::path> bundle_;
};

// The text must be a valid version, because the parse result is dereferenced at once.
support::Version version(std::string_view text) {
  return *support::Version::parse(text);
}

// Used for endpoints and proxies alike. The failure message carries the text, since the address
// often comes from a table or holds a port chosen at run time.
support::Url url(const std::string& text) {
  auto parsed = support::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

// The endpoints keep the order of the list, which is the order the checker asks them in. The key
// is a plain marker text that AnUpdateCarriesEveryField looks for in the finished update.
UpdaterState state_for(const std::vector<std::string>& endpoints) {
  UpdaterState state;
  for (const auto& e : endpoints) state.config.endpoints.push_back(url(e));
  state.config.pubkey = "PUBKEY";
  return state;
}

Json asset(std::string_view key) {
  return {{"url", fmt::format("https://dl.example/{}.tar.gz", key)},
          {"signature", fmt::format("sig-{}", key)}};
}

// A static manifest listing the given platform keys.
std::string manifest(std::string_view version_text,
                     std::vector<std::string> keys = {"darwin-aarch64-app", "darwin-aarch64"}) {
  // Starts as an object so that an empty key list would still give {} and not null.
  Json platforms = Json::object();
  for (const auto& k : keys) platforms[k] = asset(k);
  // The version goes in before the platforms. Expected records begin with
  // {"version":"0.2.0","platforms":, so this order has to survive the server, the parser and the
  // log.
  return Json{{"version", version_text}, {"platforms", platforms}}.dump();
}

// The status stays at the default of Response, which the checker takes as success. Tests that need
// another status build their Response directly.
Response json_response(std::string body) {
  return {.headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

// Keeps only the records of the updater's own log target, in order. Records of other targets would
// otherwise upset the exact counts in expect_records.
std::vector<std::pair<Level, std::string>> updater_records(const LogCapture& capture) {
  std::vector<std::pair<Level, std::string>> out;
  for (const auto& r : capture.records(log::target::kUpdater)) out.emplace_back(r.level, r.message);
  return out;
}

// Expected record: exact text, or a prefix when it ends in "*".
struct Rec {
  // Compared exactly, also when the text is only a prefix.
  Level level;
  std::string text;
};
// Compares two record lists position by position, so a missing, extra or reordered record fails
// the test.
void expect_records(const std::vector<std::pair<Level, std::string>>& actual,
                    const std::vector<Rec>& expected) {
  // The sizes must match before the loop indexes both lists. A fatal failure leaves only this
  // function, and the calling test carries on.
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].first, expected[i].level) << i << ": " << actual[i].second;
    // The star itself is cut off before the comparison: "update response: *" accepts whatever text
    // begins with "update response: ".
    if (expected[i].text.ends_with('*'))
      EXPECT_THAT(actual[i].second,
                  StartsWith(expected[i].text.substr(0, expected[i].text.size() - 1)));
    else
      EXPECT_EQ(actual[i].second, expected[i].text) << i;
  }
}

// Each test gets a new instance, so routes, recorded requests and proxy variables do not carry
// over from one test to the next. The proxy environment is declared before the server, so it is
// set up first and restored last.
class CheckerTest : public ::testing::Test {
 protected:
  // Builds with the fixture's profile, which the checker gets as a pointer and which outlives it
  // here. No executable is named, so the build finds one by itself. The default version 0.1.1
  // makes the usual manifest version 0.2.0 an update.
  Result<UpdateChecker, UpdateError> build(const std::vector<std::string>& endpoints,
                                           CheckerOptions options = {},
                                           std::string_view current = "0.1.1") {
    return UpdateChecker::build(state_for(endpoints), version(current), std::move(options),
                                {.profile = &profile_});
  }

  // Builds and checks in one step. A build error and a check error come back through the same
  // result, so tests that care about the build alone call build.
  Result<std::optional<AvailableUpdate>, UpdateError> check(
      const std::vector<std::string>& endpoints, CheckerOptions options = {},
      std::string_view current = "0.1.1") {
    auto checker = build(endpoints, std::move(options), current);
    // The error is wrapped again because the two results hold different value types and share only
    // the error type.
    if (!checker) return Unexpected{std::move(checker).error()};
    return checker->check();
  }

  // The paths include the query string, in the order of the requests. The list grows over the
  // whole test, so a second check in the same test adds to it.
  std::vector<std::string> asked_paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.path);
    return out;
  }

  // The environment must not route these requests through a proxy, unless a test says so.
  halverd::testing::ScopedProxyEnvironment env_;
  FakeProfile profile_;
  HttpsServer server_;
};

// ---------------------------------------------------------------------------------------------
// Building

TEST_F(CheckerTest, BuildingFailsInItsOrder) {
  // Lacks a bundle location in all three cases, although only the last case gets far enough to
  // report it.
  FakeProfile no_bundle(std::nullopt);
  struct Case {
    std::vector<std::string> endpoints;
    std::optional<std::filesystem::path> executable;
    const platform::os::Profile* profile;
    UpdateErrorKind kind;
    std::string message;
  };
  // Each case repairs just the first fault of the one before and leaves the later ones in place.
  // The first has no endpoints, a missing executable and no bundle, yet must report the endpoints;
  // this is what proves the order of the checks.
  const Case cases[] = {
      {{},
       "/nonexistent/halverd",
       &no_bundle,
       UpdateErrorKind::NoEndpoints,
       "Updater does not have any endpoints set."},
      {{"https://a.example/"},
       "/nonexistent/halverd",
       &no_bundle,
       UpdateErrorKind::FileSystem,
       "No such file or directory"},
      {{"https://a.example/"},
       std::nullopt,
       &no_bundle,
       UpdateErrorKind::NoBundleLocation,
       "Failed to determine updater package extract path."},
  };
  for (const auto& c : cases) {
    // With std::nullopt as the executable the build falls back to a path it finds itself, so the
    // third case passes the file step and fails at the bundle.
    auto checker = UpdateChecker::build(state_for(c.endpoints), version("0.1.1"), {},
                                        {.profile = c.profile, .executable = c.executable});
    ASSERT_FALSE(checker.ok()) << c.message;
    EXPECT_EQ(checker.error().kind(), c.kind);
    EXPECT_EQ(checker.error().message(), c.message);
  }
}

TEST_F(CheckerTest, BuildingResolvesTheExecutableAndAppliesTheCallersOptions) {
  const auto dir = std::filesystem::temp_directory_path() / "halverd-checker-build";
  // An aborted run may have left the directory behind, and create_symlink throws when the link
  // already exists.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "real");
  // The file has to exist, since a missing executable fails the build with a FileSystem error. The
  // temporary stream closes it at the end of the statement.
  std::ofstream(dir / "real" / "halverd") << "binary";
  std::filesystem::create_symlink(dir / "real" / "halverd", dir / "link");

  UpdaterState state = state_for({"https://a.example/", "https://b.example/"});
  state.headers.append("X-State", "s");
  state.headers.append("X-Both", "state");
  CheckerOptions options;
  // Two spellings of one header name, to show that names are matched without regard to case and
  // that the last value wins.
  options.headers.append("x-both", "a");
  options.headers.append("X-Both", "b");
  options.timeout = 1500ms;
  options.proxy = url("http://127.0.0.1:3128");
  options.target = "custom-key";
  auto checker = UpdateChecker::build(state, version("0.1.1+7"), std::move(options),
                                      {.profile = &profile_, .executable = dir / "link"});
  ASSERT_TRUE(checker.ok()) << checker.error().message();

  // The profile must be asked about the real file and not the link. The expected path is made
  // canonical too, because the temporary directory may itself lie behind a symlink.
  EXPECT_EQ(profile_.asked_for, std::filesystem::canonical(dir / "real" / "halverd"));
  EXPECT_EQ(checker->bundle_location(), "/Applications/Halverd.app");
  EXPECT_EQ(checker->current_version().to_string(), "0.1.1+7");
  EXPECT_EQ(checker->endpoints().size(), 2u);
  // The caller's target "custom-key" does not change the OS name. It only selects the platform
  // entry of a manifest.
  EXPECT_EQ(checker->os_name(), "darwin");
  EXPECT_EQ(checker->arch_name(), "aarch64");
  EXPECT_EQ(checker->bundle_kind(), BundleKind::App);
  // Of the values "state", "a" and "b" for X-Both only "b" is left, in a single entry, while
  // X-State, which the caller did not set, is kept.
  EXPECT_THAT(checker->request_options().headers.entries(),
              ElementsAre(HeaderList::Entry{"X-State", "s"}, HeaderList::Entry{"X-Both", "b"}));
  EXPECT_EQ(checker->request_options().timeout, 1500ms);
  ASSERT_TRUE(checker->request_options().proxy);
  EXPECT_EQ(checker->request_options().proxy->host(), "127.0.0.1");
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// The endpoint loop

TEST_F(CheckerTest, EndpointLoopRemembersAndEndsAsSpecified) {
  // What the endpoint at the same index does. NoContent, Manifest and Html end the loop; the other
  // four make the checker go on to the next endpoint.
  enum class Answer { Unreachable, NotFound, NoContent, Manifest, Html, EmptyArray, NoSignature };
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    // "update <version>", "none", or the error's message (a prefix when it ends in "*").
    std::string outcome;
    // Left empty for the cases that end without an error, where it is not read.
    std::optional<UpdateErrorKind> kind;
    std::vector<std::string> asked;  // paths the server saw
    // "{0}"/"{1}"/"{2}" stand for the endpoints' URLs.
    std::vector<Rec> records;
  };
  // The star covers the rest of the transport's message, which may vary. The error returned to the
  // caller is the same text without the "failed to check for updates: " in front.
  const std::string refused = "failed to check for updates: Failed to connect to 127.0.0.1 port 1*";
  const Rec searching_app{Level::Debug,
                          "Searching for updater target 'darwin-aarch64-app' in release data"};
  // The cases pin down which error survives. A failed connection or a bad manifest replaces the
  // remembered error, while a 404 is logged but leaves it alone. So unreachable then 404 reports
  // the connection, two 404s report NoReleaseFound, and [] then unreachable reports the
  // connection. A 204 or a usable manifest discards what was remembered.
  const Case cases[] = {
      {"204 ends the loop",
       {Answer::NoContent, Answer::Manifest},
       "none",
       {},
       {"/e0"},
       {{Level::Debug, "checking for updates {0}"},
        {Level::Debug, "update endpoint returned 204 No Content"}}},
      {"unreachable, then a manifest",
       {Answer::Unreachable, Answer::Manifest},
       "update 0.2.0",
       {},
       {"/e1"},
       {{Level::Debug, "checking for updates {0}"},
        {Level::Error, refused},
        {Level::Debug, "checking for updates {1}"},
        {Level::Debug, "update response: {\"version\":\"0.2.0\",\"platforms\":*"},
        {Level::Debug, "parsed release response ReleaseManifest { version: 0.2.0*"},
        searching_app}},
      {"every endpoint 404",
       {Answer::NotFound, Answer::NotFound},
       "Could not fetch a valid release JSON from the remote",
       UpdateErrorKind::NoReleaseFound,
       {"/e0", "/e1"},
       {{Level::Debug, "checking for updates {0}"},
        {Level::Error, "update endpoint did not respond with a successful status code"},
        {Level::Debug, "checking for updates {1}"},
        {Level::Error, "update endpoint did not respond with a successful status code"}}},
      {"unreachable, then 404: the first error stays",
       {Answer::Unreachable, Answer::NotFound},
       "Failed to connect to 127.0.0.1 port 1*",
       UpdateErrorKind::HttpClient,
       {"/e1"},
       {{Level::Debug, "checking for updates {0}"},
        {Level::Error, refused},
        {Level::Debug, "checking for updates {1}"},
        {Level::Error, "update endpoint did not respond with a successful status code"}}},
      {"unreachable, then 204: the error is dropped",
       {Answer::Unreachable, Answer::NoContent},
       "none",
       {},
       {"/e1"},
       {{Level::Debug, "checking for updates {0}"},
        {Level::Error, refused},
        {Level::Debug, "checking for updates {1}"},
        {Level::Debug, "update endpoint returned 204 No Content"}}},
      {"an HTML page with 200 ends the check",
       {Answer::Html, Answer::Manifest},
       "error decoding response body: *",
       UpdateErrorKind::HttpClient,
       {"/e0"},
       {{Level::Debug, "checking for updates {0}"}}},
      {"[] is no manifest: next endpoint",
       {Answer::EmptyArray, Answer::Manifest},
       "update 0.2.0",
       {},
       {"/e0", "/e1"},
       {{Level::Debug, "checking for updates {0}"},
        {Level::Debug, "update response: []"},
        {Level::Error,
         "failed to deserialize update response: invalid type: sequence, expected a release "
         "manifest object"},
        {Level::Debug, "checking for updates {1}"},
        {Level::Debug, "update response: *"},
        {Level::Debug, "parsed release response *"},
        searching_app}},
      {"a manifest without signature, then 404",
       {Answer::NoSignature, Answer::NotFound},
       "the `signature` field was not set on the updater response",
       UpdateErrorKind::BadJson,
       {"/e0", "/e1"},
       {{Level::Debug, "checking for updates {0}"},
        {Level::Debug, "update response: *"},
        {Level::Error,
         "failed to deserialize update response: the `signature` field was not set on the "
         "updater response"},
        {Level::Debug, "checking for updates {1}"},
        {Level::Error, "update endpoint did not respond with a successful status code"}}},
      {"[] then unreachable: the later error replaces the earlier",
       {Answer::EmptyArray, Answer::Unreachable},
       "Failed to connect to 127.0.0.1 port 1*",
       UpdateErrorKind::HttpClient,
       {"/e0"},
       {{Level::Debug, "checking for updates {0}"},
        {Level::Debug, "update response: []"},
        {Level::Error, "failed to deserialize update response: *"},
        {Level::Debug, "checking for updates {1}"},
        {Level::Error, refused}}},
      {"errors, then a manifest: the success clears them",
       {Answer::Unreachable, Answer::EmptyArray, Answer::Manifest},
       "update 0.2.0",
       {},
       {"/e1", "/e2"},
       {{Level::Debug, "checking for updates {0}"},
        {Level::Error, refused},
        {Level::Debug, "checking for updates {1}"},
        {Level::Debug, "update response: []"},
        {Level::Error, "failed to deserialize update response: *"},
        {Level::Debug, "checking for updates {2}"},
        {Level::Debug, "update response: *"},
        {Level::Debug, "parsed release response *"},
        searching_app}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, in place of the fixture's, so its request list holds only what
    // this case asked.
    HttpsServer server;
    std::vector<std::string> endpoints;
    for (size_t i = 0; i < c.answers.size(); ++i) {
      const std::string path = "/e" + std::to_string(i);
      switch (c.answers[i]) {
        case Answer::Unreachable:
          // The address points at port 1, where the test expects the connection to be refused, so
          // this endpoint never shows up in the server's request list.
          endpoints.push_back("https://127.0.0.1:1" + path);
          // Continues the for loop, not the switch, and so skips the push_back below that would
          // add a second, reachable address for this index.
          continue;
        case Answer::NotFound:
          server.route(path, {.status = 404, .body = "missing"});
          break;
        case Answer::NoContent:
          server.route(path, {.status = 204});
          break;
        case Answer::Manifest:
          server.route(path, json_response(manifest("0.2.0")));
          break;
        case Answer::Html:
          server.route(path, {.headers = {{"Content-Type", "text/html"}},
                              .body = "<html><body>Service unavailable</body></html>"});
          break;
        case Answer::EmptyArray:
          server.route(path, json_response("[]"));
          break;
        case Answer::NoSignature:
          // The form with a single top-level url instead of platforms. Only the signature is
          // absent, so the error must name that field.
          server.route(path, json_response(R"({"version":"0.2.0","url":"https://dl.example/a"})"));
          break;
      }
      // The server picks the host and port, so the full address is known only now.
      endpoints.push_back(server.url(path));
    }

    // Started anew for each case and before the check, so that it holds the records of this one
    // check.
    LogCapture capture;
    auto checker =
        UpdateChecker::build(state_for(endpoints), version("0.1.1"), {}, {.profile = &profile_});
    ASSERT_TRUE(checker.ok());
    auto result = checker->check();

    if (c.outcome == "none") {
      ASSERT_TRUE(result.ok()) << result.error().message();
      // Success without a value means there is no update, which is different from an error.
      EXPECT_FALSE(result->has_value());
    } else if (c.outcome.starts_with("update ")) {
      ASSERT_TRUE(result.ok()) << result.error().message();
      ASSERT_TRUE(result->has_value());
      // "update " is seven characters long, so the rest of the outcome is the bare version:
      // "update 0.2.0" gives "0.2.0".
      EXPECT_EQ((*result)->version, c.outcome.substr(7));
    } else {
      ASSERT_FALSE(result.ok());
      // An empty kind compares unequal to every error kind, so an error case that forgets to set
      // it fails.
      EXPECT_EQ(result.error().kind(), c.kind);
      if (c.outcome.ends_with('*'))
        EXPECT_THAT(result.error().message(),
                    StartsWith(c.outcome.substr(0, c.outcome.size() - 1)));
      else
        EXPECT_EQ(result.error().message(), c.outcome);
    }

    std::vector<std::string> asked;
    for (const auto& r : server.requests()) asked.push_back(r.path);
    EXPECT_EQ(asked, c.asked);

    // Works on a copy, because the table is const and the real addresses differ from run to run.
    std::vector<Rec> expected = c.records;
    for (auto& r : expected)
      for (size_t i = 0; i < endpoints.size(); ++i) {
        const std::string placeholder = "{" + std::to_string(i) + "}";
        // Replaces the first occurrence only, which is enough because no expected record names the
        // same endpoint twice. JSON braces in a record are not touched, as they are not followed
        // by a digit and a closing brace.
        if (auto at = r.text.find(placeholder); at != std::string::npos)
          r.text.replace(at, placeholder.size(), endpoints[i]);
      }
    expect_records(updater_records(capture), expected);
  }
}

TEST_F(CheckerTest, AnUpdateCarriesEveryField) {
  // The plain key comes first in the document, so choosing the -app entry shows that preference
  // decides and not position. The "v" prefix and the unknown "extra" member test what is
  // normalised and what is kept.
  const std::string document =
      R"({"version":"v0.2.0","notes":"Faster start","pub_date":"2025-03-04T09:05:07+02:00",)"
      R"("platforms":{"darwin-aarch64":{"url":"https://dl.example/plain.tar.gz","signature":"sig-plain"},)"
      R"("darwin-aarch64-app":{"url":"https://dl.example/app.tar.gz","signature":"sig-app"}},"extra":1})";
  server_.route("/latest.json", json_response(document));
  CheckerOptions options;
  options.timeout = 5s;
  options.headers.append("Authorization", "Bearer t");

  LogCapture capture;
  auto update = check({server_.url("/latest.json")}, std::move(options));
  ASSERT_TRUE(update.ok()) << update.error().message();
  ASSERT_TRUE(update->has_value());
  const AvailableUpdate& u = **update;
  EXPECT_EQ(u.current_version, "0.1.1");
  // The leading "v" is dropped here, while raw_json below still has "v0.2.0".
  EXPECT_EQ(u.version, "0.2.0");
  ASSERT_TRUE(u.date);
  // The offset is kept as the manifest gave it. Converted to UTC the time would read 07:05:07.
  EXPECT_EQ(*support::format_rfc3339(*u.date), "2025-03-04T09:05:07+02:00");
  EXPECT_EQ(u.body, "Faster start");
  EXPECT_EQ(u.download_url.href(), "https://dl.example/app.tar.gz");
  EXPECT_EQ(u.signature, "sig-app");
  // Compares the whole document, so members the checker does not use, such as "extra", must be
  // kept as well.
  EXPECT_EQ(u.raw_json, Json::parse(document));
  // Without a caller's target this is the OS name, not the platform key darwin-aarch64-app that
  // was matched.
  EXPECT_EQ(u.target, "darwin");
  EXPECT_EQ(u.bundle_location, "/Applications/Halverd.app");
  EXPECT_EQ(u.public_key, "PUBKEY");
  EXPECT_EQ(u.request_options.timeout, 5s);
  EXPECT_EQ(u.request_options.headers.get("authorization"), "Bearer t");
  // The default Accept header belongs to the check's own request. It must not leak into the
  // options the update carries on, which stay as the caller gave them.
  EXPECT_FALSE(u.request_options.headers.contains("Accept"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].header("Accept"), ElementsAre("application/json"));
  EXPECT_THAT(requests[0].header("User-Agent"), ElementsAre("cairn-updater/2.10.1"));
  EXPECT_THAT(requests[0].header("Authorization"), ElementsAre("Bearer t"));

  // The response is logged as the parsed document written out again, so the expectation goes
  // through the same parse and dump.
  expect_records(
      updater_records(capture),
      {{Level::Debug, "checking for updates " + server_.url("/latest.json")},
       {Level::Debug, "update response: " + Json::parse(document).dump()},
       {Level::Debug,
        "parsed release response ReleaseManifest { version: 0.2.0, notes: \"Faster "
        "start\", pub_date: 2025-03-04T09:05:07+02:00, platforms: {*"},
       {Level::Debug, "Searching for updater target 'darwin-aarch64-app' in release data"}});
}

TEST_F(CheckerTest, ACallersAcceptHeaderIsKept) {
  server_.route("/latest.json", {.status = 204});
  CheckerOptions options;
  // Spelled in capitals so that a comparison that minds case would miss it and send the default as
  // well.
  options.headers.append("ACCEPT", "application/vnd.custom+json");
  ASSERT_TRUE(check({server_.url("/latest.json")}, std::move(options)).ok());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Exactly one value: the default is left out and not merely added behind the caller's.
  EXPECT_THAT(requests[0].header("Accept"), ElementsAre("application/vnd.custom+json"));
}

TEST_F(CheckerTest, PlaceholdersAreFilledInTheRequestedUrl) {
  // The route has no query although the request carries one; the server matches on the path alone.
  server_.route("/update/darwin/aarch64/0.1.1%2B7", {.status = 204});
  auto result = check({server_.url("/update/{{target}}/{{arch}}/{{current_version}}"
                                   "?v={{current_version}}&kind={{bundle_type}}")},
                      {}, "0.1.1+7");
  ASSERT_TRUE(result.ok()) << result.error().message();
  // The plus sign of 0.1.1+7 must arrive as %2B in both the path and the query, since many servers
  // read a bare plus in a query as a space.
  EXPECT_THAT(asked_paths(), ElementsAre("/update/darwin/aarch64/0.1.1%2B7?v=0.1.1%2B7&kind=app"));
}

TEST_F(CheckerTest, AUrlThatNoLongerParsesEndsTheCheck) {
  server_.route("/e1", {.status = 204});
  CheckerOptions options;
  // The endpoint is a valid address while it still holds the placeholder. The space makes the host
  // invalid only once the target is filled in.
  options.target = "a b";
  auto result =
      check({"https://{{target}}.example/latest.json", server_.url("/e1")}, std::move(options));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::BadUrl);
  EXPECT_THAT(result.error().message(), HasSubstr("https://a b.example/latest.json"));
  // The second endpoint would have answered 204, but a bad address ends the check and is not
  // remembered like a failed connection.
  EXPECT_TRUE(asked_paths().empty());
}

// ---------------------------------------------------------------------------------------------
// Versions and platforms

TEST_F(CheckerTest, TheRuleAndThePlatformDecideWhatIsOffered) {
  struct Case {
    std::string name;
    std::string current;
    std::string document;
    std::optional<std::string> target;
    // An empty rule selects the default, which offers only a newer version.
    VersionRule rule;
    // "update <version> <download url>", "none", or the error's message.
    std::string outcome;
    // Empty when the caller names a target, because then that one key is looked up without the
    // search through the fallback keys.
    std::vector<std::string> searched;  // platform keys in "Searching" records
  };
  // The order of the search: the key with the bundle kind first, the plain one only if the first
  // is not in the manifest.
  const std::vector<std::string> both = {"darwin-aarch64-app", "darwin-aarch64"};
  // A rule returns true to offer the release. This one accepts a version that merely differs, so a
  // downgrade from 0.1.1 to 0.1.0 is offered.
  const auto differs = [](support::Version current, ReleaseManifest m) {
    return !(m.version == current);
  };
  // The platform is looked up even when the version is not newer, so a manifest for 0.1.1 without
  // a matching key is an error and not "none". The default rule also counts build metadata:
  // 1.0.0+1 is newer than 1.0.0, while 1.0.0-beta.1 is older.
  const Case cases[] = {
      {"newer, both keys: the -app entry",
       "0.1.1",
       manifest("0.2.0"),
       {},
       {},
       "update 0.2.0 https://dl.example/darwin-aarch64-app.tar.gz",
       {"darwin-aarch64-app"}},
      {"only the plain key",
       "0.1.1",
       manifest("0.2.0", {"darwin-aarch64"}),
       {},
       {},
       "update 0.2.0 https://dl.example/darwin-aarch64.tar.gz",
       both},
      {"the same version", "0.1.1", manifest("0.1.1"), {}, {}, "none", {"darwin-aarch64-app"}},
      {"the same version, no platform of ours",
       "0.1.1",
       manifest("0.1.1", {"linux-x86_64"}),
       {},
       {},
       "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were found "
       "in the response `platforms` object",
       both},
      {"build metadata makes it newer",
       "1.0.0",
       manifest("1.0.0+1"),
       {},
       {},
       "update 1.0.0+1 https://dl.example/darwin-aarch64-app.tar.gz",
       {"darwin-aarch64-app"}},
      {"a pre-release of the same version is older",
       "1.0.0",
       manifest("1.0.0-beta.1"),
       {},
       {},
       "none",
       {"darwin-aarch64-app"}},
      {"an older release is not offered",
       "0.1.1",
       manifest("0.1.0"),
       {},
       {},
       "none",
       {"darwin-aarch64-app"}},
      {"a caller's rule may offer it",
       "0.1.1",
       manifest("0.1.0"),
       {},
       differs,
       "update 0.1.0 https://dl.example/darwin-aarch64-app.tar.gz",
       {"darwin-aarch64-app"}},
      {"vv prefix",
       "0.1.1",
       manifest("vv0.2.0"),
       {},
       {},
       "update 0.2.0 https://dl.example/darwin-aarch64-app.tar.gz",
       {"darwin-aarch64-app"}},
      {"dynamic shape",
       "0.1.1",
       R"({"version":"0.2.0","url":"https://dl.example/one.tar.gz","signature":"s"})",
       {},
       {},
       "update 0.2.0 https://dl.example/one.tar.gz",
       {"darwin-aarch64-app"}},
      {"target override present",
       "0.1.1",
       manifest("0.2.0", {"custom-key", "darwin-aarch64"}),
       "custom-key",
       {},
       "update 0.2.0 https://dl.example/custom-key.tar.gz",
       {}},
      {"target override missing, even when not newer",
       "0.1.1",
       manifest("0.1.1"),
       "custom-key",
       {},
       "the platform `custom-key` was not found in the response `platforms` object",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Registers the same path again for each case, so the new document takes the place of the last
    // one.
    server_.route("/latest.json", json_response(c.document));
    CheckerOptions options;
    options.target = c.target;
    options.version_rule = c.rule;
    LogCapture capture;
    auto result = check({server_.url("/latest.json")}, std::move(options), c.current);

    if (c.outcome == "none") {
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_FALSE(result->has_value());
    } else if (c.outcome.starts_with("update ")) {
      ASSERT_TRUE(result.ok()) << result.error().message();
      ASSERT_TRUE(result->has_value());
      // Rebuilds the outcome text from the result, so version and download address are checked in
      // one comparison.
      EXPECT_EQ("update " + (*result)->version + " " + (*result)->download_url.href(), c.outcome);
      EXPECT_EQ((*result)->current_version, c.current);
      // A caller's target is reported as given. Otherwise the update carries the OS name.
      EXPECT_EQ((*result)->target, c.target.value_or("darwin"));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.outcome);
    }
    std::vector<std::string> searched;
    // The text before the key, up to and including the opening quote, is 30 characters long, so
    // the key starts at index 30 and runs to the next quote. For 'darwin-aarch64-app' that quote
    // is at 48, which gives 18 characters. A change to the wording of the record has to be matched
    // here.
    for (const auto& m : capture.messages(log::target::kUpdater))
      if (m.starts_with("Searching")) searched.push_back(m.substr(30, m.find('\'', 30) - 30));
    EXPECT_EQ(searched, c.searched);
  }
}

// ---------------------------------------------------------------------------------------------
// Transport

TEST_F(CheckerTest, TimeoutsAndSlowBodies) {
  // A body that trickles past the timeout ends the check; the second endpoint is not asked.
  server_.route("/slow-body", {.headers = {{"Content-Type", "application/json"}},
                               .body = manifest("0.2.0"),
                               .chunk_size = 8,
                               .chunk_delay = 0.2});
  server_.route("/next", json_response(manifest("0.2.0")));
  CheckerOptions short_timeout;
  // At 8 bytes every 0.2 s only a few pieces of the manifest arrive within 600 ms, so the head is
  // in time and the body is not.
  short_timeout.timeout = 600ms;
  auto slow_body = check({server_.url("/slow-body"), server_.url("/next")}, short_timeout);
  ASSERT_FALSE(slow_body.ok());
  EXPECT_EQ(slow_body.error().kind(), UpdateErrorKind::HttpClient);
  EXPECT_THAT(slow_body.error().message(), HasSubstr("timed out"));
  // The next endpoint has a good manifest, so its absence here shows that a failure in the body
  // ends the loop.
  EXPECT_THAT(asked_paths(), ElementsAre("/slow-body"));

  // No head in time is no response: remembered, and the next endpoint answers.
  server_.route("/slow-head", {.body = "{}", .delay = 3});
  // Started after the first check, so the timeout record found below must come from the slow head.
  LogCapture capture;
  auto slow_head = check({server_.url("/slow-head"), server_.url("/next")}, short_timeout);
  ASSERT_TRUE(slow_head.ok()) << slow_head.error().message();
  EXPECT_TRUE(slow_head->has_value());
  EXPECT_THAT(capture.messages(log::target::kUpdater),
              ::testing::Contains(StartsWith("failed to check for updates: Operation timed out")));
}

TEST_F(CheckerTest, AChunkedManifestIsReadWhole) {
  // Pieces of 7 bytes cut through names and values, and chunked encoding announces no total
  // length, so the checker has to join them until the end of the body before it parses.
  server_.route("/latest.json", {.headers = {{"Content-Type", "application/json"}},
                                 .body = manifest("0.2.0"),
                                 .chunked = true,
                                 .chunk_size = 7,
                                 .chunk_delay = 0.01});
  auto result = check({server_.url("/latest.json")});
  ASSERT_TRUE(result.ok()) << result.error().message();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->version, "0.2.0");
}

TEST_F(CheckerTest, AnUntrustedCertificateIsAClientError) {
  // A second server whose certificate the client does not accept; the fixture's own server passes
  // verification in the other tests.
  HttpsServer untrusted({.cert = testing::fixture_path("tls/untrusted-server.pem"),
                         .key = testing::fixture_path("tls/untrusted-server-key.pem")});
  untrusted.route("/latest.json", json_response(manifest("0.2.0")));
  auto result = check({untrusted.url("/latest.json")});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::HttpClient);
  EXPECT_THAT(result.error().message(), HasSubstr("SSL certificate problem"));
  // The handshake fails before an HTTP request is sent, so the server records none.
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(CheckerTest, RequestsGoThroughTheCallersProxy) {
  ProxyServer proxy;
  server_.route("/latest.json", json_response(manifest("0.2.0")));
  CheckerOptions options;
  options.proxy = url(proxy.url());
  LogCapture capture;
  auto result = check({server_.url("/latest.json")}, std::move(options));
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(result->has_value());
  // HTTPS goes through a tunnel, so the proxy sees the host and port but neither the path nor the
  // manifest.
  EXPECT_THAT(proxy.forwarded(),
              ElementsAre("CONNECT 127.0.0.1:" + std::to_string(server_.port())));
  const auto messages = capture.messages(log::target::kUpdater);
  // Guards the indexing below, because reading past the end of the list would crash the test
  // instead of failing it.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "checking for updates " + server_.url("/latest.json"));
  // The slash is added because the record shows the parsed address, in which an empty path becomes
  // "/".
  EXPECT_EQ(messages[1], "using proxy " + proxy.url() + "/");
}

TEST_F(CheckerTest, TheProxyRecordNeverShowsItsCredentials) {
  ProxyServer proxy;
  server_.route("/latest.json", {.status = 204});
  const std::string with_user = "http://pr0xyuser:s3cret@" + proxy.url().substr(7);
  CheckerOptions options;
  options.proxy = url(with_user);
  LogCapture capture;
  (void)check({server_.url("/latest.json")}, std::move(options));
  const auto messages = capture.messages(log::target::kUpdater);
  ASSERT_GE(messages.size(), 2u);
  // The credentials are left out altogether, so the record is the same as for a proxy without any.
  EXPECT_EQ(messages[1], "using proxy " + proxy.url() + "/");
  for (const auto& message : messages) {
    EXPECT_THAT(message, Not(HasSubstr("s3cret")));
    EXPECT_THAT(message, Not(HasSubstr("pr0xyuser")));
  }
}

// Signed query tokens, in the endpoint and in the manifest's download addresses, never reach
// the records; where each address points still does.
TEST_F(CheckerTest, RecordsShowUrlsWithoutTheirTokens) {
  Json platforms = Json::object();
  // The address has a signed query and a fragment, so both kinds of suffix must be cut from the
  // records.
  platforms["darwin-aarch64-app"] = {
      {"url", "https://dl.example/a.tar.gz?X-Amz-Signature=d0wnl0ad&Expires=1#fr4g"},
      {"signature", "sig"}};
  const std::string body = Json{{"version", "0.2.0"}, {"platforms", platforms}}.dump();
  server_.route("/latest.json", json_response(body));
  LogCapture capture;
  // The token is added to the endpoint after the server made the address, so the expected record
  // is simply the address without it.
  ASSERT_TRUE(check({server_.url("/latest.json") + "?token=endp01nt"}).ok());
  const auto messages = capture.messages(log::target::kUpdater);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "checking for updates " + server_.url("/latest.json"));
  // The logged response is still JSON with its url member; only the value is shortened. The record
  // after it shows the same address in the parsed form.
  EXPECT_THAT(messages[1], HasSubstr("\"url\":\"https://dl.example/a.tar.gz\""));
  EXPECT_THAT(messages[2], HasSubstr("url: https://dl.example/a.tar.gz,"));
  for (const auto& message : messages) {
    // Covers the values, a parameter name and the fragment, so masking only the known secret
    // values would not pass.
    for (const char* secret : {"endp01nt", "d0wnl0ad", "Expires", "fr4g"}) {
      EXPECT_THAT(message, Not(HasSubstr(secret)));
    }
  }
}

// A manifest larger than 1 MiB ends the check unread, with the length declared or not.
TEST_F(CheckerTest, AManifestOverTheCapEndsTheCheck) {
  // The notes alone fill the whole cap, so the JSON around them takes the body over it by a small
  // amount.
  const std::string notes(kMaxManifestBytes, 'n');
  const std::string body = Json{
      {"version", "0.2.0"},
      {"notes", notes},
      {"url", "https://example.com/a.tar.gz"},
      {"signature", "c2ln"}}.dump();
  // The first round declares a length that can be refused at once. The second sends pieces of
  // 65536 bytes with no total: sixteen of them reach exactly 1048576, so the checker has to count
  // as it reads and stop at what follows.
  for (const bool chunked : {false, true}) {
    server_.route("/latest.json", {.headers = {{"Content-Type", "application/json"}},
                                   .body = body,
                                   .chunked = chunked,
                                   .chunk_size = chunked ? 65536u : 0u});
    auto result = check({server_.url("/latest.json"), server_.url("/second.json")});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::HttpClient);
    EXPECT_EQ(result.error().message(),
              "the update response is larger than the 1048576 bytes an update manifest may have");
  }
  // One request per round. The second endpoint is not asked, since an oversized manifest ends the
  // check.
  EXPECT_EQ(asked_paths(), (std::vector<std::string>{"/latest.json", "/latest.json"}));
}

TEST_F(CheckerTest, AnUnusableProxyEndsTheCheck) {
  server_.route("/latest.json", json_response(manifest("0.2.0")));
  CheckerOptions options;
  // The address itself is valid, so it gets through parsing and is refused only for its scheme
  // when the request is made.
  options.proxy = url("gopher://127.0.0.1:70");
  auto result =
      check({server_.url("/latest.json"), server_.url("/latest.json")}, std::move(options));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::HttpClient);
  EXPECT_THAT(result.error().message(), HasSubstr("Unsupported proxy scheme"));
  // The server is reachable directly, so an empty list shows that the checker neither goes around
  // the unusable proxy nor tries the second endpoint.
  EXPECT_TRUE(asked_paths().empty());
}

TEST_F(CheckerTest, TheEnvironmentProxyIsUsedUnlessNoProxyExcludesTheHost) {
  ProxyServer proxy;
  server_.route("/latest.json", {.status = 204});
  // Set after the fixture is built and before check, which builds a new checker each time and so
  // works with the current variables.
  env_.set("HTTPS_PROXY", proxy.url());
  ASSERT_TRUE(check({server_.url("/latest.json")}).ok());
  EXPECT_EQ(proxy.forwarded().size(), 1u);

  env_.set("NO_PROXY", "127.0.0.1");
  ASSERT_TRUE(check({server_.url("/latest.json")}).ok());
  // Still one, so the second request did not pass through the proxy. The two requests counted at
  // the server show that it arrived directly.
  EXPECT_EQ(proxy.forwarded().size(), 1u);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(CheckerTest, TooDeeplyNestedJsonIsRefused) {
  // Well-formed JSON, 100000 arrays deep. Unlike the empty array, which is read and then rejected
  // as a manifest, this fails while the body is decoded and therefore ends the check.
  server_.route("/deep", json_response(std::string(100000, '[') + std::string(100000, ']')));
  server_.route("/next", json_response(manifest("0.2.0")));
  auto result = check({server_.url("/deep"), server_.url("/next")});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::HttpClient);
  EXPECT_EQ(result.error().message(),
            "error decoding response body: nesting deeper than 128 levels");
  EXPECT_THAT(asked_paths(), ElementsAre("/deep"));
}

}  // namespace
}  // namespace halverd::update
