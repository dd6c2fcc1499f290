#include "log/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "log_test_util.h"

namespace halverd::log {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Installing replaces the process-wide logger, so it happens in a child; the child reports the
// first check that failed on standard error.
TEST(LogInstallDeathTest, InstallsBothOutputsWithEveryLevel) {
  TempDir dir;
  const auto logs = dir.path() / "state" / "com.example.app" / "logs";
  EXPECT_EXIT(
      {
        auto check = [](bool ok, const char* what) {
          if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            std::_Exit(1);
          }
        };
        ::umask(022);
        check(max_level() == LevelFilter::Off, "nothing is enabled before installation");
        info(target::kShell, "discarded");

        test::Redirect stdout_to_file(STDOUT_FILENO, dir.path() / "stdout.txt");
        const auto installed = install(logs);
        check(installed.ok(), "install");
        check(max_level() == LevelFilter::Trace, "every level is enabled");
        for (auto made = logs; made != dir.path(); made = made.parent_path()) {
          check(std::filesystem::status(made).permissions() == std::filesystem::perms(0700),
                "every folder made is the user's alone");
        }
        check(std::filesystem::status(logs / "Halverd.log").permissions() ==
                  std::filesystem::perms(0600),
              "the file is the user's alone");
        trace(target::kShell, "hello {}", 42);

        const std::regex line(
            R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[halverd_desktop_lib\]\[TRACE\] hello 42\n)");
        check(std::regex_match(read_file(logs / "Halverd.log"), line), "the file has the line");
        check(std::regex_match(stdout_to_file.text(), line), "standard output has the line");
        check(!install(logs).ok(), "a second installation is refused");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LogInstallDeathTest, ExistingFileAtTheMaximumIsReplacedAtStart) {
  TempDir dir;
  // The old content must be gone right after install(), before any record is logged.
  write_file(dir.path() / "Halverd.log", std::string(40000, 'x'));
  // The exit code names the step that failed: 1 for install(), 2 for old content left in the file,
  // 3 for a missing first record.
  EXPECT_EXIT(
      {
        test::Redirect quiet(STDOUT_FILENO, "/dev/null");
        if (!install(dir.path()).ok()) std::_Exit(1);
        if (read_file(dir.path() / "Halverd.log") != "") std::_Exit(2);
        info(target::kShell, "first");
        std::_Exit(read_file(dir.path() / "Halverd.log").ends_with("[INFO] first\n") ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A log folder and file left readable by others (by an earlier version, say) are made private;
// the folders above, which the user may share, are not touched.
TEST(LogInstallDeathTest, FoundOpenFolderAndFileAreMadePrivate) {
  TempDir dir;
  const auto logs = dir.path() / "state" / "logs";
  std::filesystem::create_directories(logs);
  std::filesystem::permissions(dir.path() / "state", std::filesystem::perms(0755));
  std::filesystem::permissions(logs, std::filesystem::perms(0755));
  write_file(logs / "Halverd.log", "old line\n");
  std::filesystem::permissions(logs / "Halverd.log", std::filesystem::perms(0644));
  EXPECT_EXIT(
      {
        test::Redirect quiet(STDOUT_FILENO, "/dev/null");
        if (!install(logs).ok()) std::_Exit(1);
        namespace fs = std::filesystem;
        if (fs::status(logs).permissions() != fs::perms(0700)) std::_Exit(2);
        if (fs::status(logs / "Halverd.log").permissions() != fs::perms(0600)) std::_Exit(3);
        if (fs::status(dir.path() / "state").permissions() != fs::perms(0755)) std::_Exit(4);
        std::_Exit(read_file(logs / "Halverd.log") == "old line\n" ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

// Failures happen before anything is installed, so these run in the test process.
TEST(LogInstall, FailuresCarryTheSystemMessage) {
  TempDir dir;
  write_file(dir.path() / "file", "");
  // A directory that takes the log file's own name lets the directory step succeed and makes
  // opening the file fail.
  std::filesystem::create_directories(dir.path() / "logs" / "Halverd.log");
  const struct {
    std::filesystem::path directory;
    const char* message;
  } cases[] = {
      {dir.path() / "file" / "state" / "logs", "Not a directory"},
      {dir.path() / "logs", "Is a directory"},
  };
  for (const auto& c : cases) {
    const auto installed = install(c.directory);
    // This has to be an ASSERT, since error() is read next.
    ASSERT_FALSE(installed.ok()) << c.directory;
    EXPECT_EQ(installed.error().message, c.message);
  }
  EXPECT_EQ(max_level(), LevelFilter::Off);
}

}  // namespace
}  // namespace halverd::log
