/*
 * Checks which links the shell plugin opens, which command it starts for them and what error comes
 * back otherwise. Fake launchers record each command line instead of starting a program, and a
 * test compares the record with what the current OS profile's opener_command builds for the same
 * link. The fixture's tests call open directly on a plugin initialized by hand with a headless
 * app. The last test follows links in the webview of a running app instead, and waits on a
 * condition variable until the launches have arrived.
 */
#include "open/shell_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "testing/app_fixture.h"

namespace halverd::open {
namespace {

// Command lines given to the fake launchers, one argv per entry, kept apart so that a test can
// tell a detached start from one that is waited for.
struct Launched {
  std::vector<std::vector<std::string>> detached, waiting;
};

// The launchers keep a reference to launched. The fixture's plugin outlives that record, a local
// of the test body, so nothing may be launched during teardown. A command is recorded before
// outcome is returned, so a failing outcome still leaves its command in the record.
std::unique_ptr<ShellPlugin> plugin_recording(Launched& launched, Result<void> outcome = {}) {
  ShellPlugin::Launchers launchers;
  // Every program of the table is installed.
  launchers.executable = [](const std::string&) { return true; };
  launchers.detached = [&launched, outcome](const std::vector<std::string>& c) {
    launched.detached.push_back(c);
    return outcome;
  };
  launchers.waiting = [&launched, outcome](const std::vector<std::string>& c) {
    launched.waiting.push_back(c);
    return outcome;
  };
  return std::make_unique<ShellPlugin>(launchers);
}

class ShellPluginTest : public ::testing::Test {
 protected:
  // Takes over the plugin, builds a new headless app and runs initialize, which must succeed even
  // with a config that leaves opening off. The returned reference is to the object in plugin_ and
  // dangles after the next call, so a loop needs a new one on each pass.
  ShellPlugin& initialized(std::unique_ptr<ShellPlugin> plugin,
                           Json config = Json{{"open", true}}) {
    plugin_ = std::move(plugin);
    app_ = testing::build_headless(testing::test_context());
    EXPECT_TRUE(plugin_->initialize(*app_.app, config).ok());
    return *plugin_;
  }
  // Members are destroyed in reverse order, so the app goes before the plugin that was initialized
  // with it.
  std::unique_ptr<ShellPlugin> plugin_;
  testing::HeadlessApp app_;
};

TEST_F(ShellPluginTest, ValidLinksGoToTheSystemOpenerDetached) {
  Launched launched;
  auto& plugin = initialized(plugin_recording(launched));
  ASSERT_TRUE(plugin.open("https://example.com/", std::nullopt).ok());
  // The expectation looks for real programs with is_executable_file, while the plugin was told
  // that every program exists; the test needs both to arrive at the same command.
  const auto expected = platform::os::current_profile().opener_command(
      "https://example.com/", std::nullopt, is_executable_file);
  EXPECT_EQ(launched.detached, (std::vector<std::vector<std::string>>{expected->argv}));
  EXPECT_TRUE(launched.waiting.empty());
}

TEST_F(ShellPluginTest, MailtoLinksThatAttachFilesAreRefused) {
  // The flag says whether the link is refused. Field names are judged, not values:
  // subject=attach%20it passes, attachments_note=x does not. A name counts after ?, & or ;, after
  // a second ? and behind a #, and in any of these spellings: upper case, padded with +, or
  // percent-encoded once or twice, as %2561 decodes to %61 and then to a.
  const std::pair<std::string, bool> cases[] = {
      {"mailto:ana@example.com?subject=report&body=see%20attached", false},
      {"mailto:ana@example.com?subject=attach%20it", false},
      {"mailto:ana@example.com?attachments_note=x", true},
      {"mailto:ana@example.com?attach=/etc/passwd", true},
      {"mailto:ana@example.com?subject=x&attachment=file:///home/u/.ssh/id_ed25519", true},
      {"mailto:ana@example.com?subject=x;ATTACH=/etc/passwd", true},
      {"mailto:ana@example.com?subject=x&amp;attach=/etc/passwd", true},
      {"mailto:ana@example.com?%61ttach=/etc/passwd", true},
      {"mailto:ana@example.com?%2561ttach=/etc/passwd", true},
      {"mailto:ana@example.com?+attach+=/etc/passwd", true},
      {"mailto:ana@example.com?body=x?attach=/etc/passwd", true},
      {"mailto:ana@example.com?insert=/etc/passwd", true},
      {"mailto:ana@example.com#?attach=/etc/passwd", true},
      // Only mail links: elsewhere the query is the page's own.
      {"https://example.com/?attach=/etc/passwd", false},
  };
  for (const auto& [link, refused] : cases) {
    SCOPED_TRACE(link);
    Launched launched;
    // Each link has its own record and plugin, so an empty detached list speaks for this link
    // alone.
    auto& plugin = initialized(plugin_recording(launched));
    auto opened = plugin.open(link, std::nullopt);
    EXPECT_EQ(opened.ok(), !refused);
    if (refused) {
      EXPECT_EQ(opened.error().message, kMailtoFileRefusal);
      EXPECT_TRUE(launched.detached.empty());
    }
  }
}

TEST_F(ShellPluginTest, AProgramThisSystemLacksIsAnError) {
  Launched launched;
  ShellPlugin::Launchers none;
  none.detached = [&](const std::vector<std::string>& c) {
    launched.detached.push_back(c);
    return Result<void>{};
  };
  // Given to the plugin and later to opener_command, so that both answers rest on the same view of
  // what is installed.
  none.executable = [](const std::string&) { return false; };
  auto& plugin = initialized(std::make_unique<ShellPlugin>(none));
  auto opened = plugin.open("https://example.com/", find_program("chromium"));
  // Where the system's opener starts every program by name (macOS), nothing is missing.
  if (!platform::os::current_profile().opener_command("https://example.com/",
                                                      find_program("chromium"), none.executable)) {
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message,
              "Scoped shell IO error: the program chromium is not available on this system");
    EXPECT_TRUE(launched.detached.empty());
  }
}

TEST_F(ShellPluginTest, ANamedProgramIsStartedTheWayItsCommandSays) {
  Launched launched;
  auto& plugin = initialized(plugin_recording(launched));
  ASSERT_TRUE(plugin.open("mailto:ana@example.com", find_program("firefox")).ok());
  // The lambda answers as the recording plugin's own check does, so the profile builds the command
  // that open should have launched.
  const auto expected = *platform::os::current_profile().opener_command(
      "mailto:ana@example.com", find_program("firefox"), [](const std::string&) { return true; });
  // Waited for only where the opener hands over and ends (macOS); on linux a browser started by
  // name would keep the call open for its whole life.
  const auto& used = expected.wait ? launched.waiting : launched.detached;
  const auto& unused = expected.wait ? launched.detached : launched.waiting;
  EXPECT_EQ(used, (std::vector<std::vector<std::string>>{expected.argv}));
  EXPECT_TRUE(unused.empty());
  // Profiles are told apart by address, so current_profile has to return the very object that
  // linux_profile returns.
  if (&platform::os::current_profile() == &platform::os::linux_profile()) {
    EXPECT_FALSE(expected.wait);
  }
}

TEST_F(ShellPluginTest, InvalidLinksStartNothing) {
  Launched launched;
  auto& plugin = initialized(plugin_recording(launched));
  for (const char* link :
       {"https://e", "ftp://example.com", "javascript:alert(1)", "HTTPS://a.b"}) {
    auto opened = plugin.open(link, std::nullopt);
    ASSERT_FALSE(opened.ok()) << link;
    EXPECT_EQ(opened.error().message,
              "Scoped command argument at position 0 was found, but failed regex validation "
              "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
  }
  EXPECT_TRUE(launched.detached.empty());
}

TEST_F(ShellPluginTest, LauncherFailuresAreScopedIoErrors) {
  Launched launched;
  // Both launchers return this failure, so the start is attempted and its message must come back
  // behind the plugin's prefix.
  auto& plugin = initialized(plugin_recording(launched, fail("No such file or directory")));
  auto opened = plugin.open("https://example.com/", std::nullopt);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "Scoped shell IO error: No such file or directory");
}

TEST_F(ShellPluginTest, WithoutTheOpenSwitchNothingOpens) {
  Launched launched;
  // A null config replaces the default with open set to true. Initialization still succeeds; the
  // refusal comes when open is called.
  auto& plugin = initialized(plugin_recording(launched), nullptr);
  EXPECT_FALSE(plugin.open("https://example.com/", std::nullopt).ok());
  EXPECT_TRUE(launched.detached.empty());
}

TEST(ShellPluginNavigation, MailAndPhoneLinksTheUserFollowsGoToTheOpenerAndNeverNavigate) {
  // A launch may still be under way on another thread when run returns, so the record is guarded
  // and awaited. These three are declared before the app, whose launcher refers to them, and so
  // outlive it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> opened;
  ShellPlugin::Launchers launchers;
  launchers.detached = [&](const std::vector<std::string>& command) -> Result<void> {
    std::lock_guard lock(mutex);
    opened.push_back(command);
    changed.notify_all();
    return {};
  };
  auto h = testing::build_headless(
      testing::test_context({testing::window_settings("main")}, Json{{"shell", {{"open", true}}}}),
      [&](shell::Builder& b) { b.plugin(std::make_unique<ShellPlugin>(launchers)); });
  ASSERT_TRUE(h.app);
  using platform::NavigationCause;
  // The inner post puts the checks behind the tasks already queued when the outer one runs.
  h.toolkit->post([&] {
    h.toolkit->post([&] {
      auto* webview = h.webview("main");
      // A script on its own opens nothing; the user's clicks do.
      EXPECT_FALSE(webview->navigate("mailto:eve@example.com", NavigationCause::Script));
      EXPECT_FALSE(webview->navigate("tel:+4930123456", NavigationCause::Script));
      // A followed link is refused as a navigation too: it goes to the opener and the page keeps
      // its URL.
      EXPECT_FALSE(webview->navigate("mailto:ana@example.com?subject=Hi", NavigationCause::User));
      EXPECT_FALSE(webview->navigate("tel:030123456", NavigationCause::User));
      EXPECT_EQ(webview->url(), "https://127.0.0.1:47443/");
      // Ends run below. The checks above use EXPECT because a failing ASSERT would return from the
      // lambda before this call and leave the loop running.
      h.app->toolkit().exit(0);
    });
  });
  EXPECT_EQ(h.app->run(), 0);
  std::unique_lock lock(mutex);
  // Two launches are due, one for each link the user followed. A script's link recorded by then
  // would fail the comparison below.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return opened.size() >= 2; }));
  const auto& profile = platform::os::current_profile();
  std::vector<std::vector<std::string>> expected{
      profile.opener_command("mailto:ana@example.com?subject=Hi", std::nullopt, is_executable_file)
          ->argv,
      profile.opener_command("tel:030123456", std::nullopt, is_executable_file)->argv};
  // The two launches may arrive in either order.
  std::sort(opened.begin(), opened.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
}

}  // namespace
}  // namespace halverd::open
