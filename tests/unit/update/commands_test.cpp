// The updater's page commands, called as a page's call reaches them after the access check, on a
// headless application whose update endpoint is a loopback HTTPS server. The installed bundle is
// a scratch directory (on linux the executable's directory), replaced by the signed fixture
// release.

#include "update/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/dispatch.h"
#include "platform/os/profile.h"
#include "shell/app.h"
#include "testing/app_fixture.h"
#include "testing/profile_double.h"
#include "testing/release_fixture.h"
#include "testing/test_servers.h"
#include "update/plugin.h"

namespace halverd::update {
namespace {

namespace fs = std::filesystem;
namespace release = testing::release;
using ::testing::ContainsRegex;
using testing::HttpsServer;
using testing::Response;
using ::testing::StartsWith;

// Where the calls claim to come from. call() dereferences the parse result unchecked, so this must
// stay a valid URL. AllowAll does not look at it.
constexpr std::string_view kDashboard = "https://127.0.0.1:47443";

// A "headers" argument: an array of arrays (braces alone would make an object of the pairs).
Json pairs(const std::vector<std::vector<std::string>>& list) {
  // Starting from an array keeps an empty list as [] instead of null. The inner lengths are not
  // checked, so a test can build malformed pairs: {{"X-A"}} becomes [["X-A"]], which the header
  // refusal cases need.
  Json out = Json::array();
  for (const auto& pair : list) out.push_back(Json(pair));
  return out;
}

// Lets every command through, whatever the caller or URL, so that a refusal seen in these tests
// comes from the command handling and not from access rules.
class AllowAll final : public bridge::AccessCheck {
 public:
  std::optional<bridge::Grants> resolve(std::string_view, std::string_view, std::string_view,
                                        const bridge::Caller&) const override {
    // The optional has to hold a value even though the grants are default ones; std::nullopt would
    // be the other outcome, with no grants at all.
    return bridge::Grants{};
  }
};

// What a call came back with; set from whichever thread answered.
class Answer {
 public:
  // Response and thread id change under one lock, so a reader that sees answered() also finds the
  // matching thread in answered_on(). A second answer would overwrite the first.
  void set(bridge::InvokeResponse response) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
    thread_ = std::this_thread::get_id();
  }
  // Polled by run_steps() on the main thread while a task may be calling set() on another, hence
  // the lock.
  bool answered() const {
    std::lock_guard lock(mutex_);
    return response_.has_value();
  }
  // Before an answer this is a default id, which differs from that of every running thread.
  // Comparing it with the main thread therefore means something only once answered() holds.
  std::thread::id answered_on() const {
    std::lock_guard lock(mutex_);
    return thread_;
  }
  // The success value; a test failure on a rejection.
  Json value() const {
    // The lock stays held through describe() below. That is why describe() takes no lock itself:
    // std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    if (const auto* text = response_
                               ? std::get_if<bridge::InvokeResponse::JsonText>(&response_->value)
                               : nullptr) {
      return Json::parse(text->text);
    }
    ADD_FAILURE() << "no success: " << describe();
    // An object and not null, so a test that expects null, as for a check that finds nothing, also
    // fails its comparison when the call was rejected.
    return Json::object({{"unanswered", true}});
  }
  // The rejection's text; a test failure on a success.
  std::string error() const {
    std::lock_guard lock(mutex_);
    const auto* error =
        response_ ? std::get_if<bridge::InvokeResponse::Error>(&response_->value) : nullptr;
    // A rejection whose value is not a string counts as a failure too. The empty text returned
    // then lets the test go on to its own comparison.
    if (!error || !error->value.is_string()) {
      ADD_FAILURE() << "no rejection with a text: " << describe();
      return {};
    }
    return error->value.get<std::string>();
  }

 private:
  // Call with mutex_ held. It reads response_ directly and covers each state, the unanswered one
  // included, so that a failure message shows what really came back.
  std::string describe() const {
    if (!response_) return "unanswered";
    if (const auto* text = std::get_if<bridge::InvokeResponse::JsonText>(&response_->value))
      return text->text;
    if (const auto* error = std::get_if<bridge::InvokeResponse::Error>(&response_->value))
      return error->value.dump();
    return "bytes";
  }

  // Mutable because the const readers must lock as well.
  mutable std::mutex mutex_;
  std::optional<bridge::InvokeResponse> response_;
  std::thread::id thread_;
};

// What the page received on one channel: the messages' JSON texts by index, and the end marker's
// count when it came.
struct ChannelLog {
  // A message's position equals the index the page was given; channel() reports a test failure
  // where that does not hold.
  std::vector<std::string> messages;
  // The index carried by the end marker, which is one past the last message: messages 0, 1 and 2
  // are followed by end 3. Empty while no marker has been seen.
  std::optional<std::size_t> end;
};

// Each test sets environment_ if it needs to, calls start(), then hands its work to run_steps() as
// steps that use publish() and call(). Answers can be examined in a later step or after
// run_steps() returns. What belongs to the webview, such as channel() and resources(), is read
// inside a step, while the loop still runs on the main thread.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  // The archives are made once for the whole suite and shared by path. Tests read them without
  // changing them, while the bundle they install into is made anew for each test.
  static void SetUpTestSuite() {
    fixtures_ = new release::ScratchDir();
    release::make_fixture_archives(fixtures_->path());
  }
  static void TearDownTestSuite() { delete fixtures_; }

  void SetUp() override {
    // A small stand-alone bundle in the test's own scratch directory. installed_version() reads
    // Info.plist back, so "version 0.1.1\n" means that nothing was installed and "version 0.2.0\n"
    // that the good fixture release took its place.
    bundle_ = scratch_ / "apps" / "Halverd";
    fs::create_directories(bundle_ / "Contents");
    fs::create_directories(scratch_ / "tmp");
    release::write_text(bundle_ / "halverd", "the running executable");
    release::write_text(bundle_ / "Contents/Info.plist", "version 0.1.1\n");
    release::write_text(bundle_ / "HALVERD-BUNDLE", "Halverd bundle\n");
  }

  // The application with the updater's endpoint at `endpoint_path` of the server.
  void start(const std::string& endpoint_path = "/latest.json") {
    // The copy is taken here, so a change to environment_ has an effect only before start().
    // Executable and temporary directory are then pointed into the scratch directory, which keeps
    // an install away from the test program's own files.
    CommandEnvironment environment = environment_;
    environment.checker.executable = bundle_ / "halverd";
    environment.temp_dir = scratch_ / "tmp";
    // The endpoint comes from the running server, whose address is known only at run time. The key
    // has to belong to the pair that release::sign() uses, or the archives from publish() would
    // fail their signature check.
    const Json plugins = {
        {"updater",
         {{"endpoints", {server_.url(endpoint_path)}}, {"pubkey", release::test_public_key()}}}};
    // The bridge and the updater are registered through the builder, before the application
    // exists. The access check needs the finished application and so follows, still ahead of the
    // loop and of any call.
    h_ = testing::build_headless(testing::test_context({testing::window_settings("main")}, plugins),
                                 [&](shell::Builder& builder) {
                                   bridge::install(builder);
                                   builder.plugin(std::make_unique<UpdaterPlugin>(environment));
                                 });
    // A failed ASSERT in a helper returns from the helper alone and the test body goes on.
    // run_steps() therefore checks h_.app again.
    ASSERT_TRUE(h_.app);
    ASSERT_TRUE(bridge::set_access_check(*h_.app, std::make_shared<AllowAll>()));
  }

  // The manifest of `version`, its archive served at /app.tar.gz; `extra` adds or replaces keys.
  Json publish(std::string_view version, Json extra = Json::object(),
               std::string_view archive = "good.tar.gz", Response archive_response = {},
               const std::string& manifest_path = "/latest.json") {
    // The version goes into the manifest without regard to the archive's contents, so a test can
    // offer 0.1.0 or 0.1.1-rc.1 with the same good.tar.gz.
    const auto bytes = release::read_bytes(fixtures_->path() / archive);
    Json manifest = {{"version", version},
                     {"url", server_.url("/app.tar.gz")},
                     {"signature", signature(archive)}};
    // The merge works on top-level keys. An extra "platforms" is added beside "url" and
    // "signature", whereas an extra "url" would replace the one above.
    manifest.update(extra);
    // Publishing again changes what the next request receives. Tests use this between steps to
    // serve a different manifest or a different kind of archive response.
    server_.route(manifest_path, {.body = manifest.dump()});
    // Only the body is overwritten. Status, chunking and delays set by the caller stay, which is
    // how a test gets a 404 or a slow download of a real archive.
    archive_response.body = std::string(bytes.begin(), bytes.end());
    server_.route("/app.tar.gz", archive_response);
    return manifest;
  }
  // Signs whichever archive is named, the hostile one included, so that such an archive gets past
  // the signature check and is refused for its entries.
  std::string signature(std::string_view archive) const {
    return release::sign(fixtures_->path() / archive);
  }
  std::size_t archive_size(std::string_view archive = "good.tar.gz") const {
    return fs::file_size(fixtures_->path() / archive);
  }

  // Runs the steps on the main thread. A step starts once every call made so far is answered and
  // what the answering tasks queued for the main thread (channel messages) has run; the
  // application exits after the last.
  void run_steps(std::vector<std::function<void()>> steps) {
    ASSERT_TRUE(h_.app);
    // The window and its webview are made in an early turn of the loop.
    steps.insert(steps.begin(), [] {});
    // Held by shared_ptr, as are the tick function's other parts, because the function is called
    // again from closures posted to the loop.
    auto pending = std::make_shared<std::deque<std::function<void()>>>(steps.begin(), steps.end());
    // One deadline for the whole run, not for each step. It bounds how long an unanswered call can
    // hold up the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto tick = std::make_shared<std::function<void(bool)>>();
    *tick = [this, pending, tick, deadline](bool settled) {
      // calls_ is looked at afresh on every tick, so calls made by the step that just ran are
      // waited for as well. Calls made in one step may be in progress together; calls in different
      // steps are not.
      const bool waiting =
          std::ranges::any_of(calls_, [](const auto& a) { return !a->answered(); });
      if (waiting && std::chrono::steady_clock::now() < deadline) {
        // Waiting is done by reposting and not by blocking, since the tasks need the main thread
        // to run what they queue for it. The short sleep keeps the loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        h_.toolkit->post([tick] { (*tick)(false); });
        return;
      }
      // Either the deadline passed, and the remaining steps are dropped, or all steps are done. In
      // the second case there is no settling turn, so a test that wants to see what its last calls
      // queued needs one more step.
      if (waiting || pending->empty()) {
        h_.toolkit->exit(0);
        return;
      }
      // All calls are answered, but their channel messages may still be queued. Posting the tick
      // once more puts it behind them: progress queued before the answer has run when the tick
      // returns with settled set.
      if (!settled) {
        h_.toolkit->post([tick] { (*tick)(true); });
        return;
      }
      // Taken off the queue before it runs, so the next tick finds the following step.
      auto step = std::move(pending->front());
      pending->pop_front();
      step();
      h_.toolkit->post([tick] { (*tick)(false); });
    };
    // Posted ahead of run(), so it executes inside the loop. The thread recorded here is thus the
    // one that runs the loop, which the tests compare with answered_on().
    h_.toolkit->post([this, tick] {
      main_thread_ = std::this_thread::get_id();
      (*tick)(false);
    });
    // Blocks until a tick calls exit(0).
    EXPECT_EQ(h_.app->run(), 0);
    *tick = nullptr;  // breaks the cycle
    // After a timeout this reports each call that is still open.
    for (const auto& answer : calls_)
      EXPECT_TRUE(answer->answered()) << "a call was never answered";
  }

  // Main thread: a page's call of plugin:updater|<command> from webview "main".
  std::shared_ptr<Answer> call(const std::string& command, Json args = Json::object()) {
    // Recorded before the dispatch so that run_steps() waits for it. If the webview is missing,
    // the answer stays open and the run ends at the deadline.
    auto answer = std::make_shared<Answer>();
    calls_.push_back(answer);
    auto webview = h_.app->webview("main");
    if (!webview) {
      ADD_FAILURE() << "no webview main";
      return answer;
    }
    // Each call uses the same two callback ids. Answers are told apart by their own Responder, so
    // tests are free to use channels 1 and 2 as well.
    bridge::InvokeRequest request{.command = "plugin:updater|" + command,
                                  .callback = 1,
                                  .error = 2,
                                  .url = *support::Url::parse(kDashboard),
                                  .body = std::move(args),
                                  .headers = {},
                                  .invoke_key = h_.app->invoke_key()};
    // The responder shares ownership of the answer, so a late response still has a place to go. It
    // works whether the answer comes during the dispatch or later from another thread.
    bridge::dispatch(
        *bridge::state_of(*h_.app), webview, std::move(request),
        bridge::Responder([answer](bridge::InvokeResponse r) { answer->set(std::move(r)); }));
    return answer;
  }

  // Main thread: what the page's channel `callback` has received so far.
  ChannelLog channel(std::uint32_t callback) const {
    // For runCallback(5, { message: {"event":"Finished"}, index: 2 }) the groups are 5, the JSON
    // text and 2. The message group is greedy, and the anchored tail makes it stop at the last
    // index.
    static const std::regex message(
        R"(^window\.__CAIRN__\.runCallback\((\d+), \{ message: (.*), index: (\d+) \}\)$)");
    static const std::regex end(
        R"(^window\.__CAIRN__\.runCallback\((\d+), \{ end: true, index: (\d+) \}\)$)");
    ChannelLog log;
    // Sorted by index, so the log does not depend on the order in which the scripts were
    // evaluated.
    std::map<std::size_t, std::string> by_index;
    for (const auto& script : h_.webview("main")->evaluated_scripts()) {
      std::smatch m;
      // Scripts of another form and those for other channels are passed over. If an index came
      // twice, the later text would win.
      if (std::regex_match(script, m, message) && m[1] == std::to_string(callback)) {
        by_index[std::stoul(m[3])] = m[2];
      } else if (std::regex_match(script, m, end) && m[1] == std::to_string(callback)) {
        log.end = std::stoul(m[2]);
      }
    }
    for (auto& [index, text] : by_index) {
      // With indexes 0, 1 and 3 the third round compares 3 with a size of 2 and fails. The text is
      // still appended, so the rest of the log stays readable.
      EXPECT_EQ(index, log.messages.size()) << "a message is missing";
      log.messages.push_back(std::move(text));
    }
    return log;
  }

  // The table belongs to the webview. Its size shows what the commands left behind: a check that
  // finds an update adds one entry and a download adds another.
  shell::ResourceTable& resources() const { return h_.app->webview("main")->resources(); }
  std::string installed_version() const {
    return release::read_text(bundle_ / "Contents/Info.plist");
  }
  // The requests the server received for a path, in order.
  std::vector<testing::RecordedRequest> requests_for(std::string_view path) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& request : server_.requests()) {
      if (request.path == path) out.push_back(std::move(request));
    }
    return out;
  }

  static std::string invalid(std::uint32_t rid) {
    // The full refusal text for an id that is unknown or belongs to another kind of resource; id 7
    // gives "The resource id 7 is invalid."
    return "The resource id " + std::to_string(rid) + " is invalid.";
  }
  static std::uint32_t rid_of(const Answer& answer) {
    // Accepts both forms of answer: check returns an object with a "rid" member, download returns
    // the bare number. Anything else, such as the null of a check without an update, is a test
    // failure and yields 0.
    const Json value = answer.value();
    if (value.is_object() && value.contains("rid")) return value["rid"].get<std::uint32_t>();
    if (value.is_number_unsigned()) return value.get<std::uint32_t>();
    ADD_FAILURE() << "no resource id in " << value.dump();
    return 0;
  }

  // A pointer, because the directory is to be created in SetUpTestSuite() and removed in
  // TearDownTestSuite(), not with the program's static objects.
  static release::ScratchDir* fixtures_;
  // Members are destroyed from last to first, so the application in h_ goes before the server it
  // talks to and the directory it is installed in. Keep that order when adding members.
  release::ScratchDir scratch_;
  HttpsServer server_;
  CommandEnvironment environment_;
  fs::path bundle_;
  testing::HeadlessApp h_;
  std::thread::id main_thread_;
  std::vector<std::shared_ptr<Answer>> calls_;
};
release::ScratchDir* UpdateCommandsTest::fixtures_ = nullptr;

// Where the bundle is depends on the operating system; this one's rules break on every call.
class BrokenProfile final : public testing::ProfileDouble {
 public:
  BrokenProfile() : ProfileDouble(platform::os::linux_profile()) {}
  Result<fs::path> base_directory(platform::os::BaseDirectory,
                                  const platform::os::Inputs&) const override {
    return fail("unknown path");
  }
  std::string_view updater_target() const override { return "linux"; }
  std::string_view updater_arch() const override { return "x86_64"; }
  std::optional<fs::path> bundle_location(const fs::path&) const override {
    throw std::runtime_error("the profile broke");
  }
};

// An exception inside a command's task fails that call with its text; the application goes on
// and answers the next call.
TEST_F(UpdateCommandsTest, AFaultInsideTheTaskFailsOnlyItsCall) {
  // Passed on by address, so it has to live until run_steps() has returned.
  BrokenProfile broken;
  environment_.checker.profile = &broken;
  start();
  publish("0.2.0");
  std::shared_ptr<Answer> first, second;
  // Two steps, so that the second call starts after the first has already failed.
  run_steps({[&] { first = call("check"); }, [&] { second = call("check"); }});
  EXPECT_EQ(first->error(), "the profile broke");
  EXPECT_EQ(second->error(), "the profile broke");
  // The fault strikes before the manifest is fetched, so the server sees no request.
  EXPECT_TRUE(requests_for("/latest.json").empty());
}

TEST_F(UpdateCommandsTest, CheckReturnsTheMetadataOfANewerReleaseAndStoresIt) {
  start();
  // The leading v is dropped from the reported version, while rawJson keeps "v0.2.0" and also the
  // key the updater does not know.
  const Json manifest = publish(
      "v0.2.0",
      {{"notes", "Faster start."}, {"pub_date", "2025-03-04T09:05:07+02:00"}, {"unknown", {1, 2}}});
  std::shared_ptr<Answer> found;
  run_steps({[&] { found = call("check"); },
             [&] {
               const Json value = found->value();
               std::vector<std::string> keys;
               for (const auto& [key, _] : value.items()) keys.push_back(key);
               // The keys are compared in sequence and not as a set, so a change in the order of
               // the metadata fails here too.
               EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date",
                                                         "body", "rawJson"}));
               EXPECT_EQ(value["currentVersion"], "0.1.1");
               EXPECT_EQ(value["version"], "0.2.0");
               EXPECT_EQ(value["date"], "2025-03-04T09:05:07+02:00");
               EXPECT_EQ(value["body"], "Faster start.");
               EXPECT_EQ(value["rawJson"], manifest);
               auto stored = resources().get<AvailableUpdateResource>(rid_of(*found));
               ASSERT_TRUE(stored);
               EXPECT_EQ((*stored)->update().version, "0.2.0");
               // The check must be answered from a task's thread; answering on the main thread
               // would mean that the request had held up the loop.
               EXPECT_NE(found->answered_on(), main_thread_);
             }});
  EXPECT_EQ(requests_for("/latest.json").size(), 1u);
}

TEST_F(UpdateCommandsTest, CheckIsNullWhenNothingIsNewer) {
  start();
  std::shared_ptr<Answer> same, no_content;
  // Two ways of having no update: a manifest with the running version, and a 204 without any
  // manifest. Explicit nulls for headers and timeout count as not passed.
  run_steps({[&] {
               publish("0.1.1", {{"notes", "same"}});
               same = call("check");
             },
             [&] {
               server_.route("/latest.json", {.status = 204});
               no_content = call("check", {{"headers", nullptr}, {"timeout", nullptr}});
             },
             [&] {
               EXPECT_EQ(same->value(), nullptr);
               EXPECT_EQ(no_content->value(), nullptr);
               EXPECT_EQ(resources().size(), 0u);
             }});
}

TEST_F(UpdateCommandsTest, DatesKeepTheirOffsetOrEndInZ) {
  start();
  // Each pair is the manifest's date and the date expected back. Offsets are kept and not
  // converted, a lower-case t or z is raised, .250 loses its trailing zero, and -00:00 becomes Z.
  // A null date stays null.
  const std::vector<std::pair<Json, Json>> cases = {
      {"2025-03-04T09:05:07+02:00", "2025-03-04T09:05:07+02:00"},
      {"2025-03-04T07:05:07Z", "2025-03-04T07:05:07Z"},
      {"2025-03-04t07:05:07.250z", "2025-03-04T07:05:07.25Z"},
      {"2025-03-04T07:05:07-00:00", "2025-03-04T07:05:07Z"},
      {"1999-12-31T23:59:59-05:30", "1999-12-31T23:59:59-05:30"},
      {nullptr, nullptr},
  };
  std::vector<std::function<void()>> steps;
  std::vector<std::shared_ptr<Answer>> answers;
  for (const auto& [pub_date, _] : cases) {
    // The step owns a copy of its date, because the steps run after this loop has ended. Since a
    // step waits for the calls before it, each check meets the manifest published just above it.
    steps.push_back([&, pub_date = pub_date] {
      publish("0.2.0", {{"pub_date", pub_date}});
      answers.push_back(call("check"));
    });
  }
  run_steps(std::move(steps));
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i]->value()["date"], cases[i].second) << cases[i].first;
  }
}

TEST_F(UpdateCommandsTest, AllowDowngradesOffersEveryOtherVersion) {
  start();
  struct Case {
    std::string manifest_version;
    Json allow_downgrades;  // null: not passed
    bool offered;
  };
  // The running version is 0.1.1. With the flag, every version that differs is offered, even
  // 0.1.1+7, which differs in build metadata alone. Without it, or with false, the older versions
  // are not.
  const std::vector<Case> cases = {
      {"0.1.0", true, true},     {"0.1.1", true, false},    {"0.1.1-rc.1", true, true},
      {"0.1.1+7", true, true},   {"0.2.0", true, true},     {"0.1.0", false, false},
      {"0.1.0", nullptr, false}, {"0.0.9", nullptr, false},
  };
  std::vector<std::function<void()>> steps;
  std::vector<std::shared_ptr<Answer>> answers;
  for (const auto& c : cases) {
    steps.push_back([&, c] {
      publish(c.manifest_version);
      Json args = Json::object();
      // A null case leaves the argument out altogether, which tests the default and not an
      // explicit null.
      if (!c.allow_downgrades.is_null()) args["allowDowngrades"] = c.allow_downgrades;
      answers.push_back(call("check", args));
    });
  }
  run_steps(std::move(steps));
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json value = answers[i]->value();
    const auto& c = cases[i];
    if (c.offered) {
      EXPECT_EQ(value["version"], c.manifest_version)
          << c.manifest_version << " " << c.allow_downgrades;
    } else {
      EXPECT_EQ(value, nullptr) << c.manifest_version << " " << c.allow_downgrades;
    }
  }
}

TEST_F(UpdateCommandsTest, HeadersReplaceOnCheckAndAppendOnDownload) {
  start();
  publish("0.2.0");
  // The same header name twice in different case, to show whether a later value replaces an
  // earlier one or joins it.
  const Json flow = pairs({{"X-Flow", "a"}, {"x-flow", "b"}});
  std::shared_ptr<Answer> found, with_headers, without_headers;
  run_steps({[&] {
               found = call("check", {{"headers", flow}});
             },
             [&] {
               with_headers =
                   call("download",
                        {{"rid", rid_of(*found)}, {"onEvent", "__CHANNEL__:1"}, {"headers", flow}});
             },
             [&] {
               // Without headers the copy keeps those of the check.
               without_headers =
                   call("download", {{"rid", rid_of(*found)}, {"onEvent", "__CHANNEL__:2"}});
             }});
  ASSERT_EQ(requests_for("/latest.json").size(), 1u);
  // Names match without regard to case, so on a check "b" takes the place of "a".
  EXPECT_EQ(requests_for("/latest.json")[0].header("X-Flow"), std::vector<std::string>{"b"});
  const auto downloads = requests_for("/app.tar.gz");
  ASSERT_EQ(downloads.size(), 2u);
  // The download's list starts afresh and keeps both values. Had it been added to the headers of
  // the check, the server would have seen b, a, b.
  EXPECT_EQ(downloads[0].header("X-Flow"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(downloads[1].header("X-Flow"), std::vector<std::string>{"b"});
  EXPECT_TRUE(with_headers->value().is_number_unsigned());
  EXPECT_TRUE(without_headers->value().is_number_unsigned());
}

TEST_F(UpdateCommandsTest, RefusalsSendNothingAndStoreNothing) {
  start();
  publish("0.2.0");
  struct Case {
    std::string command;
    Json args;  // "rid"/"updateRid" set to true are replaced by the stored update's id
    std::string error;
  };
  // The groups are: bad header names and values, also beside a good pair; headers of the wrong
  // JSON shape; a negative timeout; unusable proxy URLs; missing or malformed arguments; and an
  // unknown command. A flat array fails at its first element, "X-A", because that is a string and
  // not a pair.
  const std::vector<Case> cases = {
      {"check", {{"headers", pairs({{"bad name", "x"}})}}, "invalid HTTP header name"},
      {"check", {{"headers", pairs({{"X-Ok", "ok"}, {"", "x"}})}}, "invalid HTTP header name"},
      {"check", {{"headers", pairs({{"X-A", "line\nbreak"}})}}, "failed to parse header value"},
      {"check", {{"headers", pairs({{"X-A", "del\x7f"}})}}, "failed to parse header value"},
      {"download",
       {{"rid", true}, {"onEvent", "__CHANNEL__:3"}, {"headers", pairs({{"X:", "a"}})}},
       "invalid HTTP header name"},
      {"download_and_install",
       {{"rid", true}, {"onEvent", "__CHANNEL__:3"}, {"headers", pairs({{"X-A", "\r"}})}},
       "failed to parse header value"},
      {"check",
       {{"headers", pairs({{"X-A"}})}},
       "invalid args `headers` for command `check`: invalid length 1, expected a tuple of size 2"},
      {"check",
       {{"headers", pairs({{"X-A", "a", "b"}})}},
       "invalid args `headers` for command `check`: invalid length 3, expected fewer elements "
       "in array"},
      {"check",
       {{"headers", Json::object({{"X-A", "a"}})}},
       "invalid args `headers` for command `check`: invalid type: map, expected a sequence"},
      {"check",
       {{"headers", Json::array({"X-A", "a"})}},
       "invalid args `headers` for command `check`: invalid type: string \"X-A\", expected a "
       "tuple of size 2"},
      {"check",
       {{"timeout", -1}},
       "invalid args `timeout` for command `check`: invalid value: integer `-1`, expected u64"},
      {"check", {{"proxy", "//proxy.example:8080"}}, "relative URL without a base"},
      {"check", {{"proxy", "not a url"}}, "relative URL without a base"},
      {"check", {{"proxy", "http://[::1"}}, "invalid IPv6 address"},
      {"download", {{"rid", true}}, "command download missing required key onEvent"},
      {"download", {{"rid", true}, {"onEvent", "channel"}}, "invalid channel string"},
      {"install", {{"updateRid", true}}, "command install missing required key bytesRid"},
      {"nope", Json::object(), "Command nope not found"},
  };

  std::shared_ptr<Answer> found;
  std::vector<std::shared_ptr<Answer>> answers;
  run_steps({[&] { found = call("check"); },
             [&] {
               // Copied, so that the ids are filled in here while cases keeps its placeholders for
               // the failure messages below.
               for (auto c : cases) {
                 for (const char* key : {"rid", "updateRid"}) {
                   if (c.args.contains(key)) c.args[key] = rid_of(*found);
                 }
                 answers.push_back(call(c.command, c.args));
               }
             },
             [&] { EXPECT_EQ(resources().size(), 1u); }});
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i]->error(), cases[i].error)
        << cases[i].command << " " << cases[i].args.dump();
  }
  // Only the first check reached the server, and only its update was stored.
  EXPECT_EQ(server_.requests().size(), 1u);
  // Shows that the refused download_and_install did not touch the bundle.
  EXPECT_EQ(installed_version(), "version 0.1.1\n");
}

TEST_F(UpdateCommandsTest, CheckTimeoutIsInMilliseconds) {
  start();
  // Nothing is downloaded in this test, so the URL and the signature just have to be present.
  const Json manifest = {{"version", "0.2.0"}, {"url", "https://127.0.0.1/"}, {"signature", "s"}};
  server_.route("/latest.json", {.body = manifest.dump(), .delay = 1});
  // Read as seconds, 300 would outlast the server's delay.
  std::shared_ptr<Answer> one, three_hundred, enough;
  // The server answers after one second. Limits of 1 ms and 300 ms run out before that; 20000 ms
  // leaves ample room.
  run_steps({[&] {
               one = call("check", {{"timeout", 1}});
             },
             [&] {
               three_hundred = call("check", {{"timeout", 300}});
             },
             [&] {
               enough = call("check", {{"timeout", 20000}});
             }});
  // libcurl names the phase it was in: "Operation timed out ...", "SSL connection timeout",
  // "Connection time-out", ...
  EXPECT_THAT(one->error(), ContainsRegex("(timed out|time-?out)"));
  EXPECT_THAT(three_hundred->error(), ContainsRegex("(timed out|time-?out)"));
  EXPECT_EQ(enough->value()["version"], "0.2.0");
}

TEST_F(UpdateCommandsTest, TargetOverrideTemplatesTheUrlAndIsTheOnlyPlatformKey) {
  start("/updates/{{target}}/latest.json");
  const std::string path = "/updates/custom-key/latest.json";
  // Shared by both manifests below, so they differ in nothing but the platform key it is listed
  // under.
  const Json asset = {{"url", server_.url("/app.tar.gz")}, {"signature", signature("good.tar.gz")}};
  std::shared_ptr<Answer> found, missing;
  run_steps({[&] {
               publish("0.2.0", {{"platforms", {{"custom-key", asset}}}}, "good.tar.gz", {}, path);
               found = call("check", {{"target", "custom-key"}});
             },
             [&] {
               // The default keys do not count under an override.
               publish("0.2.0",
                       {{"platforms", {{"linux-x86_64", asset}, {"linux-x86_64-app", asset}}}},
                       "good.tar.gz", {}, path);
               missing = call("check", {{"target", "custom-key"}});
             }});
  // The second manifest still has the top-level "url" and "signature" that publish() writes. Its
  // check fails all the same, so once "platforms" is there the updater does not fall back on them.
  EXPECT_EQ(found->value()["version"], "0.2.0");
  EXPECT_EQ(missing->error(),
            "the platform `custom-key` was not found in the response `platforms` object");
  EXPECT_EQ(requests_for(path).size(), 2u);
}

TEST_F(UpdateCommandsTest, DownloadSendsProgressOverTheChannel) {
  start();
  const std::size_t size = archive_size();
  struct Case {
    std::string name;
    Response response;
    std::uint32_t channel;
  };
  // Each case has a channel of its own, so the two logs cannot mix.
  const std::vector<Case> cases = {
      {"one piece with its length", {}, 21},
      {"chunked", {.chunked = true, .chunk_size = 256, .chunk_delay = 0.02}, 22},
  };
  std::shared_ptr<Answer> found;
  std::vector<std::shared_ptr<Answer>> downloads;
  std::vector<std::function<void()>> steps = {[&] {
    publish("0.2.0");
    found = call("check");
  }};
  for (const auto& c : cases) {
    steps.push_back([&, c] {
      // Changes how the archive is sent, not where. The update found in the first step keeps its
      // URL and is used for both downloads.
      publish("0.2.0", Json::object(), "good.tar.gz", c.response);
      downloads.push_back(
          call("download",
               {{"rid", rid_of(*found)}, {"onEvent", "__CHANNEL__:" + std::to_string(c.channel)}}));
    });
  }
  std::vector<ChannelLog> logs;
  // Read in a step of its own, since the progress messages have run on the main thread by the time
  // it starts.
  steps.push_back([&] {
    for (const auto& c : cases) logs.push_back(channel(c.channel));
    // Each package is stored beside the update it came from.
    for (const auto& d : downloads) {
      auto package = resources().get<DownloadedPackageResource>(rid_of(*d));
      ASSERT_TRUE(package);
      EXPECT_EQ((*package)->package().bytes,
                release::read_bytes(fixtures_->path() / "good.tar.gz"));
    }
    // The update and one package for each of the two downloads.
    EXPECT_EQ(resources().size(), 3u);
  });
  run_steps(std::move(steps));
  ASSERT_EQ(logs.size(), 2u);

  const std::string length = std::to_string(size);
  // With a known length and a single piece, the chunk length equals the content length. The three
  // messages have indexes 0 to 2, which puts the end marker at 3.
  EXPECT_EQ(logs[0].messages, (std::vector<std::string>{
                                  R"({"event":"Started","data":{"contentLength":)" + length + "}}",
                                  R"({"event":"Progress","data":{"chunkLength":)" + length + "}}",
                                  R"({"event":"Finished"})"}));
  EXPECT_EQ(logs[0].end, 3u);

  const auto& chunked = logs[1].messages;
  // Started, at least two Progress messages and Finished. One piece alone would not show that
  // progress is reported as the data arrives.
  ASSERT_GE(chunked.size(), 4u) << "the pieces arrive apart";
  EXPECT_EQ(chunked.front(), R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(chunked.back(), R"({"event":"Finished"})");
  std::size_t received = 0;
  // Skips Started and Finished. Writing i + 1 < size() avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < chunked.size(); ++i) {
    const Json message = Json::parse(chunked[i]);
    ASSERT_EQ(message["event"], "Progress") << chunked[i];
    EXPECT_LE(message["data"]["chunkLength"].get<std::size_t>(), 256u);
    // How the pieces are cut may vary from run to run, so the test relies on their sum: no byte is
    // left out or reported twice.
    received += message["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, size);
  EXPECT_EQ(logs[1].end, chunked.size());
}

TEST_F(UpdateCommandsTest, ResourcesOfAnotherKindAreInvalid) {
  start();
  publish("0.2.0");
  std::shared_ptr<Answer> found, downloaded;
  std::vector<std::shared_ptr<Answer>> refused;
  std::uint32_t update = 0, package = 0;
  run_steps({[&] { found = call("check"); },
             [&] {
               update = rid_of(*found);
               downloaded = call("download", {{"rid", update}, {"onEvent", "__CHANNEL__:1"}});
             },
             [&] {
               package = rid_of(*downloaded);
               // In the third call the package id is wrong just as an update, in the fourth the
               // update id is wrong just as a package. The error names the id that did not fit.
               refused = {
                   call("download", {{"rid", package}, {"onEvent", "__CHANNEL__:2"}}),
                   call("download_and_install", {{"rid", package}, {"onEvent", "__CHANNEL__:3"}}),
                   call("install", {{"updateRid", package}, {"bytesRid", package}}),
                   call("install", {{"updateRid", update}, {"bytesRid", update}}),
                   call("install", {{"updateRid", update ^ 1}, {"bytesRid", package}}),
               };
             },
             [&] { EXPECT_EQ(resources().size(), 2u); }});
  ASSERT_EQ(refused.size(), 5u);
  EXPECT_EQ(refused[0]->error(), invalid(package));
  EXPECT_EQ(refused[1]->error(), invalid(package));
  EXPECT_EQ(refused[2]->error(), invalid(package));
  EXPECT_EQ(refused[3]->error(), invalid(update));
  // Flipping the lowest bit gives an id that differs from the update's, 6 becoming 7 for example.
  // Should it happen to be the package's id, it is still not an update and the refusal reads the
  // same.
  EXPECT_EQ(refused[4]->error(), invalid(update ^ 1));
  // The one good download; the refused calls did not reach the server.
  EXPECT_EQ(requests_for("/app.tar.gz").size(), 1u);
  EXPECT_EQ(installed_version(), "version 0.1.1\n");
}

TEST_F(UpdateCommandsTest, InstallClosesThePackageSoASecondInstallFails) {
  start();
  publish("0.2.0");
  std::shared_ptr<Answer> found, downloaded, installed, again;
  std::uint32_t update = 0, package = 0;
  run_steps({[&] { found = call("check"); },
             [&] {
               update = rid_of(*found);
               downloaded = call("download", {{"rid", update}, {"onEvent", "__CHANNEL__:1"}});
             },
             [&] {
               package = rid_of(*downloaded);
               installed = call("install", {{"updateRid", update}, {"bytesRid", package}});
             },
             [&] {
               EXPECT_EQ(installed->value(), nullptr);
               EXPECT_EQ(installed_version(), "version 0.2.0\n");
               // Both ids are repeated, but the error expected below names the package: the first
               // install closed that one and left the update open.
               again = call("install", {{"updateRid", update}, {"bytesRid", package}});
             },
             [&] {
               // The update stays until the page closes it.
               EXPECT_EQ(resources().size(), 1u);
               EXPECT_TRUE(resources().get<AvailableUpdateResource>(update));
             }});
  EXPECT_NE(installed->answered_on(), main_thread_);
  EXPECT_EQ(again->error(), invalid(package));
  // The install must clear away whatever it put into the temporary directory.
  EXPECT_TRUE(fs::is_empty(scratch_ / "tmp"));
}

TEST_F(UpdateCommandsTest, AFailedInstallKeepsThePackageForAnotherTry) {
  start();
  // Signed, but its entries would leave the bundle.
  publish("0.2.0", Json::object(), "evil-dotdot.tar.gz");
  std::shared_ptr<Answer> found, downloaded;
  std::vector<std::shared_ptr<Answer>> installs;
  std::uint32_t update = 0, package = 0;
  // The download succeeds because the signature is valid; the archive is refused when it is
  // unpacked.
  run_steps({[&] { found = call("check"); },
             [&] {
               update = rid_of(*found);
               downloaded = call("download", {{"rid", update}, {"onEvent", "__CHANNEL__:1"}});
             },
             [&] {
               package = rid_of(*downloaded);
               installs.push_back(call("install", {{"updateRid", update}, {"bytesRid", package}}));
             },
             [&] {
               installs.push_back(call("install", {{"updateRid", update}, {"bytesRid", package}}));
             },
             [&] { EXPECT_TRUE(resources().get<DownloadedPackageResource>(package)); }});
  ASSERT_EQ(installs.size(), 2u);
  // Both tries must fail for the same reason. If the first had closed the package, the second
  // would report an invalid resource id instead.
  for (const auto& install : installs) {
    EXPECT_THAT(install->error(), StartsWith("refusing archive entry "));
  }
  EXPECT_EQ(installed_version(), "version 0.1.1\n");
}

TEST_F(UpdateCommandsTest, DownloadAndInstallStoresNoPackage) {
  start();
  publish("0.2.0");
  std::shared_ptr<Answer> found, done;
  ChannelLog progress;
  // The single call sends the same progress as a separate download, but hands out no package id,
  // so the page has nothing more to close than the update.
  run_steps({[&] { found = call("check"); },
             [&] {
               done = call(
                   "download_and_install",
                   {{"rid", rid_of(*found)}, {"onEvent", "__CHANNEL__:5"}, {"timeout", 30000}});
             },
             [&] {
               progress = channel(5);
               EXPECT_EQ(resources().size(), 1u);  // the update only
             }});
  EXPECT_EQ(done->value(), nullptr);
  EXPECT_NE(done->answered_on(), main_thread_);
  EXPECT_EQ(installed_version(), "version 0.2.0\n");
  ASSERT_EQ(progress.messages.size(), 3u);
  EXPECT_EQ(progress.messages.back(), R"({"event":"Finished"})");
  EXPECT_EQ(progress.end, 3u);
}

TEST_F(UpdateCommandsTest, DownloadFailuresStoreNothing) {
  start();
  // The manifest is served normally and the check succeeds; only the archive answers 404.
  publish("0.2.0", Json::object(), "good.tar.gz", {.status = 404});
  std::shared_ptr<Answer> found;
  std::vector<std::shared_ptr<Answer>> failures;
  run_steps({[&] { found = call("check"); },
             [&] {
               // Both commands share the expected error, whose backticks are part of the text.
               for (const char* command : {"download", "download_and_install"}) {
                 failures.push_back(
                     call(command, {{"rid", rid_of(*found)}, {"onEvent", "__CHANNEL__:6"}}));
               }
             },
             [&] { EXPECT_EQ(resources().size(), 1u); }});
  for (const auto& failure : failures) {
    EXPECT_EQ(failure->error(), "`Download request failed with status: 404 Not Found`");
  }
  EXPECT_EQ(installed_version(), "version 0.1.1\n");
}

TEST(UpdateMetadataTest, DateFormattingFailsOutsideFourDigitYears) {
  // Year 10000 needs five digits, one more than the date format has room for. The function is
  // called directly, so this test needs neither an application nor a server.
  const AvailableUpdate update{.date = support::DateTime{.year = 10000},
                               .download_url = *support::Url::parse("https://127.0.0.1/")};
  auto date = metadata_date(update);
  ASSERT_FALSE(date);
  EXPECT_EQ(date.error().kind(), UpdateErrorKind::DateFormatting);
  EXPECT_EQ(date.error().message(), "Failed to format date");
}

}  // namespace
}  // namespace halverd::update
