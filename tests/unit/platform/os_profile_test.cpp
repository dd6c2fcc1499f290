/*
 * Checks what the macOS and Linux profiles state about their systems: base directories, update
 * targets, bundle locations and rules, administrator commands and icon names. Directory lookups
 * read an Inputs value instead of the machine's own environment, so both systems' answers can be
 * checked on either one. Those lookups are table-driven: a Case names a profile, a directory and
 * its inputs, and one parameterized test compares the resolved path or the error. The other tests
 * call the profiles directly.
 */
#include <gtest/gtest.h>

#include "platform/os/native_icons.h"
#include "platform/os/profile.h"

namespace halverd::platform::os {
namespace {

// The baseline that the tables vary: fixed home, executable and identifier, no environment
// variables and no user folders. user_dirs is the text of the settings, not a path to it, as the
// Linux rows show.
Inputs inputs(std::map<std::string, std::string, std::less<>> env = {},
              std::optional<std::string> user_dirs = std::nullopt) {
  Inputs in;
  in.home = "/home/ana";
  in.environment = std::move(env);
  in.executable = "/opt/halverd/halverd";
  in.identifier = "com.brenmoor.halverd";
  in.user_dirs = std::move(user_dirs);
  return in;
}

// One row: profile() must resolve directory to expected when given in. The profile is held as a
// function, so it is fetched only when the test runs.
struct Case {
  const Profile& (*profile)();
  BaseDirectory directory;
  Inputs in;
  std::optional<std::string> expected;  // nullopt: "unknown path"
};

class BaseDirectories : public ::testing::TestWithParam<Case> {};

// Paths are compared as text, without normalizing, so a /../ or a trailing slash in a row must
// come back exactly so. A row without a path must fail, and with the one message shared by both
// systems.
TEST_P(BaseDirectories, Resolve) {
  const auto& c = GetParam();
  auto resolved = c.profile().base_directory(c.directory, c.in);
  if (c.expected) {
    ASSERT_TRUE(resolved.ok()) << resolved.error().message;
    EXPECT_EQ(resolved->string(), *c.expected);
  } else {
    ASSERT_FALSE(resolved.ok()) << resolved->string();
    EXPECT_EQ(resolved.error().message, "unknown path");
  }
}

using B = BaseDirectory;
// Directories that lie under the home folder cannot be derived without it; rows with these inputs
// expect the error, not a relative path.
Inputs no_home() {
  auto in = inputs();
  in.home.reset();
  return in;
}
// A program inside an .app folder. Resource is the program's folder followed by ../Resources, and
// the .. stays in the result.
Inputs mac_bundle() {
  auto in = inputs();
  in.executable = "/Applications/Halverd.app/Contents/MacOS/halverd";
  return in;
}

// Config and LocalData share one folder, and the App directories add the identifier, as in
// Library/Caches/com.brenmoor.halverd. Temp takes TMPDIR as it stands, trailing slash included,
// and is /tmp without it. Executable, Runtime and Template fail here even though a home is known.
INSTANTIATE_TEST_SUITE_P(
    MacOs, BaseDirectories,
    ::testing::Values(
        Case{macos_profile, B::Audio, inputs(), "/home/ana/Music"},
        Case{macos_profile, B::Cache, inputs(), "/home/ana/Library/Caches"},
        Case{macos_profile, B::Config, inputs(), "/home/ana/Library/Application Support"},
        Case{macos_profile, B::LocalData, inputs(), "/home/ana/Library/Application Support"},
        Case{macos_profile, B::Video, inputs(), "/home/ana/Movies"},
        Case{macos_profile, B::Resource, mac_bundle(),
             "/Applications/Halverd.app/Contents/MacOS/../Resources"},
        Case{macos_profile, B::Temp, inputs({{"TMPDIR", "/var/folders/x/T/"}}),
             "/var/folders/x/T/"},
        Case{macos_profile, B::Temp, inputs(), "/tmp"},
        Case{macos_profile, B::AppData, inputs(),
             "/home/ana/Library/Application Support/com.brenmoor.halverd"},
        Case{macos_profile, B::AppCache, inputs(), "/home/ana/Library/Caches/com.brenmoor.halverd"},
        Case{macos_profile, B::AppLog, inputs(), "/home/ana/Library/Logs/com.brenmoor.halverd"},
        Case{macos_profile, B::Font, inputs(), "/home/ana/Library/Fonts"},
        Case{macos_profile, B::Home, inputs(), "/home/ana"},
        Case{macos_profile, B::Executable, inputs(), std::nullopt},
        Case{macos_profile, B::Runtime, inputs(), std::nullopt},
        Case{macos_profile, B::Template, inputs(), std::nullopt},
        Case{macos_profile, B::AppLog, no_home(), std::nullopt}));

// An absolute XDG variable replaces the default under home: XDG_STATE_HOME=/state moves AppLog
// from /home/ana/.local/state/com.brenmoor.halverd/logs to /state/com.brenmoor.halverd/logs.
// Document and Download are read from the user_dirs text, where the comment line is skipped and
// $HOME becomes the home of the inputs. Audio and Video fall back to Music and Videos when that
// text is absent. Runtime has no default, so it fails without its variable.
INSTANTIATE_TEST_SUITE_P(
    Linux, BaseDirectories,
    ::testing::Values(
        Case{linux_profile, B::Cache, inputs(), "/home/ana/.cache"},
        Case{linux_profile, B::Cache, inputs({{"XDG_CACHE_HOME", "/var/cache/ana"}}),
             "/var/cache/ana"},
        // A relative XDG value is ignored, as the XDG base directory rules say.
        Case{linux_profile, B::Cache, inputs({{"XDG_CACHE_HOME", "rel/cache"}}),
             "/home/ana/.cache"},
        Case{linux_profile, B::Config, inputs(), "/home/ana/.config"},
        Case{linux_profile, B::Data, inputs(), "/home/ana/.local/share"},
        Case{linux_profile, B::Audio, inputs(), "/home/ana/Music"},
        Case{linux_profile, B::Document,
             inputs({},
                    "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"),
             "/home/ana/Dokumente"},
        Case{linux_profile, B::Download, inputs({}, "XDG_DOWNLOAD_DIR=\"/data/dl\"\n"), "/data/dl"},
        Case{linux_profile, B::Video, inputs(), "/home/ana/Videos"},
        Case{linux_profile, B::Resource, inputs(), "/opt/halverd/resources"},
        Case{linux_profile, B::Temp, inputs(), "/tmp"},
        Case{linux_profile, B::Temp, inputs({{"TMPDIR", "/scratch"}}), "/scratch"},
        Case{linux_profile, B::AppConfig, inputs(), "/home/ana/.config/com.brenmoor.halverd"},
        Case{linux_profile, B::AppLocalData, inputs(),
             "/home/ana/.local/share/com.brenmoor.halverd"},
        Case{linux_profile, B::AppCache, inputs(), "/home/ana/.cache/com.brenmoor.halverd"},
        Case{linux_profile, B::AppLog, inputs(),
             "/home/ana/.local/state/com.brenmoor.halverd/logs"},
        Case{linux_profile, B::AppLog, inputs({{"XDG_STATE_HOME", "/state"}}),
             "/state/com.brenmoor.halverd/logs"},
        Case{linux_profile, B::Executable, inputs(), "/home/ana/.local/bin"},
        Case{linux_profile, B::Font, inputs(), "/home/ana/.local/share/fonts"},
        Case{linux_profile, B::Runtime, inputs(), std::nullopt},
        Case{linux_profile, B::Runtime, inputs({{"XDG_RUNTIME_DIR", "/run/user/1000"}}),
             "/run/user/1000"},
        Case{linux_profile, B::Home, no_home(), std::nullopt},
        Case{linux_profile, B::AppLog, no_home(), std::nullopt}));

// The macOS architecture is expected to be aarch64 on every build, while the Linux one is checked
// only where the tests themselves are built for x86_64.
TEST(Profiles, UpdateTargets) {
  EXPECT_EQ(macos_profile().updater_target(), "darwin");
  EXPECT_EQ(macos_profile().updater_arch(), "aarch64");
  EXPECT_EQ(linux_profile().updater_target(), "linux");
#if defined(__x86_64__)
  EXPECT_EQ(linux_profile().updater_arch(), "x86_64");
#endif
}

// On macOS the enclosing .app is the bundle, three levels above the program in the first check. A
// program outside an .app, and the Linux one, gives its own folder. A bare name has no folder, so
// the answer is nullopt.
TEST(Profiles, BundleLocation) {
  EXPECT_EQ(macos_profile().bundle_location("/Applications/Halverd.app/Contents/MacOS/halverd"),
            std::filesystem::path("/Applications/Halverd.app"));
  EXPECT_EQ(macos_profile().bundle_location("/opt/tools/halverd"),
            std::filesystem::path("/opt/tools"));
  EXPECT_EQ(linux_profile().bundle_location("/opt/halverd/halverd"),
            std::filesystem::path("/opt/halverd"));
  EXPECT_EQ(linux_profile().bundle_location("halverd"), std::nullopt);
}

TEST(Profiles, TheirNamesBundlesAndStaging) {
  const auto& mac = macos_profile();
  const auto& linux = linux_profile();
  EXPECT_EQ(mac.os_name(), "macos");
  EXPECT_EQ(linux.os_name(), "linux");
  EXPECT_EQ(mac.display_name(), "macOS");
  EXPECT_EQ(linux.display_name(), "Linux");
  // A *.app folder is a bundle by itself on macOS; on Linux only the marker makes one.
  EXPECT_EQ(mac.bundle_rules().bundle_extension, ".app");
  EXPECT_FALSE(mac.bundle_rules().marked);
  EXPECT_EQ(linux.bundle_rules().bundle_extension, "");
  EXPECT_TRUE(linux.bundle_rules().marked);
  EXPECT_EQ(mac.update_staging(), UpdateStaging::TemporaryFolder);
  EXPECT_EQ(linux.update_staging(), UpdateStaging::BesideTheBundle);
}

TEST(Profiles, AdministratorCommands) {
  // The last word has a quote to show the two ways of passing it on. pkexec gets separate words
  // that no shell reads, so it's stays as it is. For macOS it first becomes 'it'\''s' for the
  // shell, then the backslash is doubled for the AppleScript string: 'it'\\''s'. The other words
  // need no quotes and get none.
  const std::vector<std::string> argv = {"/opt/halverd/halverd", "--update-helper", "it's"};
  EXPECT_EQ(linux_profile().administrator_command(argv),
            (std::vector<std::string>{"/usr/bin/pkexec", "/opt/halverd/halverd", "--update-helper",
                                      "it's"}));
  // Words /bin/sh would read are quoted, then the command is an AppleScript string.
  EXPECT_EQ(macos_profile().administrator_command(argv),
            (std::vector<std::string>{
                "/usr/bin/osascript", "-e",
                R"(do shell script "/opt/halverd/halverd --update-helper 'it'\\''s'" with )"
                "administrator privileges"}));
}

TEST(Profiles, NativeIconNames) {
  struct Row {
    const char* name;
    // nullopt: the profile has no icon for this name.
    std::optional<std::string_view> on_mac, on_linux;
  } rows[] = {
      {"Add", "Add", "list-add"},
      {"Caution", "Caution", "dialog-warning"},
      {"MobileMe", "MobileMe", std::nullopt},
      {"Banana", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(macos_profile().native_icon_name(row.name), row.on_mac) << row.name;
    EXPECT_EQ(linux_profile().native_icon_name(row.name), row.on_linux) << row.name;
  }
  EXPECT_TRUE(check_native_icon(macos_profile(), "MobileMe"));
  // The two kinds of miss have different messages: MobileMe is a known name that Linux cannot
  // show, while Banana is no icon name at all.
  EXPECT_EQ(check_native_icon(linux_profile(), "MobileMe").error().message,
            "The native icon \"MobileMe\" has no counterpart on Linux.");
  EXPECT_EQ(check_native_icon(macos_profile(), "Banana").error().message,
            "\"Banana\" is not a native icon name.");
}

}  // namespace
}  // namespace halverd::platform::os
