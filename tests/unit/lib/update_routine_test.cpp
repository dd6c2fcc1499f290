/*
 * Runs the update routine against a local HTTPS server and an imitation bundle on disk, and judges
 * it by its log records and by what is left in the bundle. A test publishes a manifest and a
 * signed archive, builds a headless application whose updater plugin points at that server, and
 * runs the routine to its end. Failures are expected as a warning in the log, with the installed
 * version unchanged. The archives are made once for the suite, while the server and folders are
 * new for each test, so publishing has to come before the routine runs.
 */
#include "lib/update_routine.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/app_fixture.h"
#include "testing/log_capture.h"
#include "testing/release_fixture.h"
#include "testing/test_servers.h"
#include "update/plugin.h"

namespace halverd::lib {
namespace {

namespace fs = std::filesystem;
namespace release = testing::release;
using testing::CapturedRecord;
using testing::HttpsServer;

CapturedRecord info(std::string message) {
  return {log::Level::Info, "halverd_desktop_lib", std::move(message)};
}
CapturedRecord warn(std::string message) {
  return {log::Level::Warn, "halverd_desktop_lib", std::move(message)};
}

class UpdateRoutineTest : public ::testing::Test {
 protected:
  // Building the archives once saves repeating it for every test. The folder is held by pointer so
  // that it can be deleted when the suite ends rather than at program exit.
  static void SetUpTestSuite() {
    fixtures_ = new release::ScratchDir();
    release::make_fixture_archives(fixtures_->path());
  }
  static void TearDownTestSuite() { delete fixtures_; }

  void SetUp() override {
    ::chmod(scratch_.path().c_str(), 0755);
    apps_ = scratch_ / "apps";
    bundle_ = apps_ / "Halverd.app";
    fs::create_directories(bundle_ / "Contents");
    fs::create_directories(scratch_ / "tmp");
    ::chmod((scratch_ / "tmp").c_str(), 0777);
    release::write_text(bundle_ / "halverd", "the running executable");
    // This one line serves as the version on disk: the tests read it back to tell whether the
    // bundle was replaced.
    release::write_text(bundle_ / "Contents/Info.plist", "version 0.1.1\n");
    // The marker file is what lets the routine replace this folder; the refusal test removes it.
    release::write_text(bundle_ / "HALVERD-BUNDLE", "Halverd bundle\n");
    // On linux the bundle is the executable's directory.
    options_.environment.executable = bundle_ / "halverd";
    // A folder of the test's own, so that it can check that no download or unpacked files are left
    // behind.
    options_.temp_dir = scratch_ / "tmp";
  }

  // Publishes `version` at the endpoint, its archive signed with `secret_key`.
  void publish(std::string_view version, std::string_view archive = "good.tar.gz",
               const fs::path& secret_key = release::test_secret_key()) {
    // The archive served and the archive signed are the same file. Passing another key therefore
    // spoils the signature alone, and passing a bad archive still gives a valid signature, so the
    // failure comes from unpacking.
    const auto bytes = release::read_bytes(fixtures_->path() / archive);
    const Json manifest = {
        {"version", version},
        {"url", server_.url("/app.tar.gz")},
        {"signature", release::sign(fixtures_->path() / archive, release::SignatureForm::Prehashed,
                                    secret_key)}};
    server_.route("/latest.json", {.body = manifest.dump()});
    server_.route("/app.tar.gz", {.body = std::string(bytes.begin(), bytes.end())});
  }

  // An empty endpoint selects the test server's manifest. The public key belongs to the default
  // secret key of publish, so releases verify unless a test signs with another key.
  testing::HeadlessApp build(std::string endpoint = {}) {
    const Json plugins = {
        {"updater",
         {{"endpoints", {endpoint.empty() ? server_.url("/latest.json") : endpoint}},
          {"pubkey", release::test_public_key()}}}};
    return testing::build_headless(
        testing::test_context({testing::window_settings("main")}, plugins),
        [](shell::Builder& b) { b.plugin(std::make_unique<update::UpdaterPlugin>()); });
  }

  std::vector<CapturedRecord> run_routine(std::string endpoint = {}) {
    // Capturing starts before the application is built and is limited to the shell's log target,
    // so records of other targets do not disturb the exact comparisons.
    testing::LogCapture logs;
    auto app = build(std::move(endpoint));
    install_update_if_any(*app.app, options_);
    return logs.records(log::target::kShell);
  }

  std::string installed_version() const {
    return release::read_text(bundle_ / "Contents/Info.plist");
  }

  static release::ScratchDir* fixtures_;
  release::ScratchDir scratch_;
  HttpsServer server_;
  fs::path apps_, bundle_;
  UpdateRoutineOptions options_;
};
release::ScratchDir* UpdateRoutineTest::fixtures_ = nullptr;

TEST_F(UpdateRoutineTest, InstallsANewerRelease) {
  publish("0.2.0");
  EXPECT_EQ(run_routine(), (std::vector<CapturedRecord>{
                               info("update 0.1.1 -> 0.2.0: downloading"),
                               info("update 0.2.0 installed \u2014 applies on next launch")}));
  EXPECT_EQ(installed_version(), "version 0.2.0\n");
  EXPECT_TRUE(fs::is_empty(scratch_ / "tmp"));
  // One entry in the parent folder means that neither a backup of the old bundle nor a staging
  // folder was left beside the new one.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps_), fs::directory_iterator()), 1);
}

// A folder that is not a bundle (here: a program among others, as in a bin folder) is never
// replaced: one warning, nothing downloaded, every file stays.
TEST_F(UpdateRoutineTest, AFolderThatIsNotABundleIsRefused) {
  publish("0.2.0");
  fs::remove(bundle_ / "HALVERD-BUNDLE");
  release::write_text(bundle_ / "other-tool", "another program");
  // The first record is written before the folder is examined, so it appears although the archive
  // is never requested; the request count below confirms that.
  EXPECT_EQ(run_routine(),
            (std::vector<CapturedRecord>{
                info("update 0.1.1 -> 0.2.0: downloading"),
                warn(fmt::format("update check failed: refusing to replace {}: it has no "
                                 "HALVERD-BUNDLE marker file, so it is not a Halverd bundle",
                                 bundle_.string()))}));
  EXPECT_EQ(installed_version(), "version 0.1.1\n");
  EXPECT_EQ(release::read_text(bundle_ / "other-tool"), "another program");
  EXPECT_EQ(server_.requests().size(), 1u);  // the manifest only
}

TEST_F(UpdateRoutineTest, NothingNewerWritesNoRecord) {
  publish("0.1.1");
  EXPECT_TRUE(run_routine().empty());
  // Status 204 is the server's other way to say that there is no update. Each of the two runs asks
  // for the manifest once, which gives the two requests counted at the end.
  server_.route("/latest.json", {.status = 204});
  EXPECT_TRUE(run_routine().empty());
  EXPECT_EQ(installed_version(), "version 0.1.1\n");
  EXPECT_EQ(server_.requests().size(), 2u);  // no download
}

TEST_F(UpdateRoutineTest, EveryFailureIsOneWarning) {
  // A valid key pair that does not belong to the configured public key, so the signature is well
  // formed but made by the wrong signer.
  const auto other = release::generate_key_pair(scratch_.path());
  std::string closed;
  {
    // Starting a server and destroying it yields a well-formed address at which nothing listens
    // any more.
    HttpsServer gone;
    closed = gone.url("/latest.json");
  }
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string endpoint;
    std::string message;  // the whole text, or its start when it ends in "*"
  };
  const std::vector<Case> cases = {
      {"unreachable", [] {}, closed, "update check failed: *"},
      {"archive missing",
       [&] {
         publish("0.2.0");
         // Must follow publish, which sets up a working download under the same path.
         server_.route("/app.tar.gz", {.status = 404});
       },
       "", "update check failed: `Download request failed with status: 404 Not Found`"},
      {"another key", [&] { publish("0.2.0", "good.tar.gz", other.secret_key); }, "",
       "update check failed: The signature was created with a different key than the one "
       "provided"},
      {"bad archive", [&] { publish("0.2.0", "evil-dotdot.tar.gz"); }, "",
       "update check failed: refusing archive entry *"},
  };
  for (const auto& c : cases) {
    c.prepare();
    const auto records = run_routine(c.endpoint);
    // An unreachable endpoint fails before a version is known, so the warning stands alone. The
    // other cases get as far as announcing the download, which adds one record in front of it.
    ASSERT_EQ(records.size(), c.name == std::string("unreachable") ? 1u : 2u) << c.name;
    const auto& last = records.back();
    EXPECT_EQ(last.level, log::Level::Warn) << c.name;
    // The star is cut off before the prefix is compared. The length check then asks for real
    // detail after the prefix: "update check failed: *" has 22 characters, so the message needs at
    // least 23.
    if (c.message.ends_with('*')) {
      EXPECT_TRUE(last.message.starts_with(c.message.substr(0, c.message.size() - 1)) &&
                  last.message.size() > c.message.size())
          << c.name << ": " << last.message;
    } else {
      EXPECT_EQ(last.message, c.message) << c.name;
    }
    EXPECT_EQ(installed_version(), "version 0.1.1\n") << c.name;
  }
}

// The administrator step runs on the routine's worker while the application's event loop goes
// on, as after the setup hook.
TEST_F(UpdateRoutineTest, CancelledAdministratorStepIsAWarning) {
  publish("0.2.0");
  testing::LogCapture logs;
  auto app = build();
  bool runner_on_main = false;
  // Replaces the system's password dialog. It notes which thread it was called on, because a
  // dialog run on the main thread would hold up the event loop.
  options_.run_as_admin = [&](const std::vector<std::string>&, int) {
    runner_on_main = app.app->on_main_thread();
    return update::AdminOutcome{};  // the user cancelled the dialog
  };
  std::thread worker;
  auto plugin =
      std::make_unique<testing::RecordingPlugin>("starter", std::make_shared<testing::EventLog>());
  shell::App* running = app.app.get();
  plugin->on_run_event = [&](shell::App&, const shell::RunEvent& event) {
    // The plugin sees other run events too; starting the worker on Ready alone keeps it to one
    // thread and guarantees a running event loop.
    if (!std::holds_alternative<shell::run_event::Ready>(event)) return;
    worker = std::thread([&] {
      {
        // Without write access to the parent folder the bundle cannot be swapped directly, which
        // forces the administrator step. The inner block restores access before the window is
        // asked to close.
        release::NoWriteAccess locked(apps_);
        install_update_if_any(*running, options_);
      }
      // The window belongs to the main thread, so the worker posts the request instead of making
      // it. Closing the window is what lets run() return.
      running->post([&] { running->window("main")->native()->request_close(); });
    });
  };
  app.app->add_plugin(std::move(plugin));
  EXPECT_EQ(app.app->run(), 0);
  // The worker refers to variables of this test, so it has to finish before they are read or go
  // out of scope.
  worker.join();
  EXPECT_FALSE(runner_on_main);
  EXPECT_EQ(logs.records(log::target::kShell),
            (std::vector<CapturedRecord>{
                info("update 0.1.1 -> 0.2.0: downloading"),
                warn("update check failed: Failed to move the new app into place"),
                info("exit event handled; exiting with status 0")}));
  EXPECT_EQ(installed_version(), "version 0.1.1\n");
}

}  // namespace
}  // namespace halverd::lib
