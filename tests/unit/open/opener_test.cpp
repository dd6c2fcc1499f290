#include "open/opener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "open/shell_plugin.h"

namespace halverd::open {
namespace {

using platform::os::linux_profile;
using platform::os::macos_profile;

TEST(LinkValidator, TheOpenExpression) {
  auto validator = LinkValidator::compile(kOpenExpression);
  ASSERT_TRUE(validator.ok()) << validator.error().message;
  struct Case {
    std::string link;
    bool valid;
  } cases[] = {
      {"https://example.com", true},
      {"https://ex", true},
      {"https://e", false},  // nothing left for the final .+
      {"https://e/", true},
      {"http://127.0.0.1:47443/x", true},
      {"mailto:ana@example.com", true},
      {"mailto:.ana@example.com", false},
      {"tel:12", true},
      {"tel:1", false},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/relative/path", false},
      {"https://\u00e9xample.com", true},  // \w is a Unicode word character
      {"https://e\u0301x", true},          // a combining mark
      {"https://\u203fx", true},           // connector punctuation (undertie)
      {"https://\u0663x", true},           // an Arabic-Indic decimal digit
      {"tel:\u00b2x", false},              // superscript two is a number, not a digit
      {"tel:\u00bd1", false},              // so is one half
      {std::string("https://ex\0ample.com", 20), false},
      {"https://ex\nample.com", false},
      {"https://example.com/\t", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\u0085", false},  // C1 next line
      {"https://example.com/a b;$(rm -rf ~)", true},
      {"xhttps://example.com", false},
      // What reorders or breaks the text the link is shown in.
      {"https://example.com/\u202Egpj.exe", false},  // right-to-left override
      {"https://example.com/\u202A", false},         // left-to-right embedding
      {"https://example.com/\u2067x", false},        // right-to-left isolate
      {"https://example.com/\u200Fx", false},        // right-to-left mark
      {"https://example.com/\u061Cx", false},        // Arabic letter mark
      {"https://example.com/\u2028x", false},        // line separator
      {"https://example.com/\u2029x", false},        // paragraph separator
      {"https://example.com/\u2027\u2030", true},    // their neighbours are ordinary
      {"https://example.com/\xff", false},           // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(validator->matches(c.link), c.valid) << c.link;
}

// The whole name has to match apart from case, so a trailing space makes it unknown. The result
// carries the program's own spelling, and "chrome" and "Google Chrome" lead to the same
// application.
TEST(Programs, NamesMatchWithoutRegardToCase) {
  EXPECT_EQ(find_program("SAFARI")->application, "Safari");
  EXPECT_EQ(find_program("Google Chrome")->application, "Google Chrome");
  EXPECT_EQ(find_program("chrome")->application, "Google Chrome");
  EXPECT_EQ(find_program("xdg-open")->application, "xdg-open");
  EXPECT_FALSE(find_program("opera"));
  EXPECT_FALSE(find_program("firefox "));
}

TEST(Programs, OpenerCommandsRunProgramsFromTheirPlaces) {
  using C = OpenerCommand;
  const std::string link = "https://a.b";
  // This machine, as the tests make it: only these files are programs.
  const std::set<std::string> installed = {"/usr/bin/xdg-open", "/usr/bin/gio",
                                           "/usr/bin/firefox-esr", "/usr/bin/chromium"};
  const ExecutableTest executable = [&](const std::string& path) {
    return installed.contains(path);
  };
  struct Case {
    const platform::os::Profile& (*profile)();
    const char* program;
    std::optional<OpenerCommand> expected;  // nullopt: not available
  } cases[] = {
      {macos_profile, nullptr, C{{"/usr/bin/open", link}, false}},
      {macos_profile, "safari", C{{"/usr/bin/open", link, "-a", "Safari"}, true}},
      {macos_profile, "chromium", C{{"/usr/bin/open", link, "-a", "Chromium"}, true}},
      {linux_profile, nullptr, C{{"/usr/bin/xdg-open", link}, false}},
      // A browser started by name lives as long as the user keeps it: never waited for.
      {linux_profile, "firefox", C{{"/usr/bin/firefox-esr", link}, false}},
      {linux_profile, "chromium", C{{"/usr/bin/chromium", link}, false}},
      {linux_profile, "xdg-open", C{{"/usr/bin/xdg-open", link}, false}},
      {linux_profile, "GIO", C{{"/usr/bin/gio", "open", link}, false}},
      // In the table, not on this machine.
      {linux_profile, "Chrome", std::nullopt},
      {linux_profile, "kde-open", std::nullopt},
      // Not programs of linux at all, whatever PATH holds under these names.
      {linux_profile, "open", std::nullopt},
      {linux_profile, "start", std::nullopt},
      {linux_profile, "wslview", std::nullopt},
      {linux_profile, "safari", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program ? c.program : "-");
    const auto program = c.program ? find_program(c.program) : std::nullopt;
    auto command = c.profile().opener_command(link, program, executable);
    if (c.expected) {
      ASSERT_TRUE(command.ok()) << command.error().message;
      EXPECT_EQ(*command, *c.expected);
    } else {
      ASSERT_FALSE(command.ok());
      EXPECT_EQ(command.error().message,
                "the program " + program->name + " is not available on this system");
    }
  }
  // Every place is absolute.
  for (const char* name : {"xdg-open", "gio", "gnome-open", "kde-open", "firefox", "chrome",
                           "google chrome", "chromium"}) {
    const auto places = linux_profile().program_places(*find_program(name));
    EXPECT_FALSE(places.empty()) << name;
    for (auto place : places) EXPECT_TRUE(place.starts_with("/usr/bin/")) << place;
  }
}

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/halverd-opener-XXXXXX";
    // mkdtemp fills in the name in place, so dir is assigned after it succeeds.
    ASSERT_NE(mkdtemp(path), nullptr);
    dir = path;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The file name is fixed, so a second call replaces the first script.
  std::filesystem::path script(const std::string& body) {
    auto path = dir / "opener.sh";
    // The temporary stream closes at the end of this statement. Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  std::filesystem::path dir;
};

TEST_F(Scratch, DetachedOpenerGetsTheLinkAsOneArgumentInItsOwnSession) {
  const auto out = dir / "out";
  // The script prints its arguments with a bar after each, then its session id, which is field 6
  // of /proc/PID/stat. It writes to a temporary name and renames it at the end, so the test never
  // reads a half-written file.
  const auto opener =
      script("printf '%s|' \"$@\" > " + out.string() + ".tmp; awk '{print $6}' /proc/$$/stat >> " +
             out.string() + ".tmp; mv " + out.string() + ".tmp " + out.string() + "\n");
  // If a shell interpreted the link, the command inside it would create the file "pwned".
  const std::string link = "https://example.com/a b;$(touch " + (dir / "pwned").string() + ")";
  ASSERT_TRUE(start_detached({opener.string(), link}).ok());
  // start_detached does not wait for the script, so the test polls for up to 200 times 20 ms,
  // about 4 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(out);
  std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(written.starts_with(link + "|")) << written;
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  // A session of its own: not ours.
  EXPECT_NE(std::stoi(written.substr(link.size() + 1)), getsid(0));
}

TEST_F(Scratch, StartFailuresAndExitStatus) {
  auto missing = start_detached({(dir / "missing").string(), "https://a.b"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory");

  EXPECT_TRUE(run_and_wait({script("exit 0\n").string(), "https://a.b"}).ok());
  auto failed = run_and_wait({script("exit 3\n").string(), "https://a.b"});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message.starts_with("Launcher \"")) << failed.error().message;
  EXPECT_TRUE(failed.error().message.ends_with(" failed with exit status 3"))
      << failed.error().message;
  // Nothing is looked up on PATH.
  for (const auto& run : {start_detached, run_and_wait}) {
    auto relative = run({"sh", "-c", "exit 0"});
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error().message, "not an absolute path");
  }
}

}  // namespace
}  // namespace halverd::open
