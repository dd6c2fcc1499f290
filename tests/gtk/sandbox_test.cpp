// The question asked of bubblewrap before the engine's sandbox is turned on (no display needed).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gtk/wkg.sandbox.h"

namespace halverd::platform::gtk {
namespace {

namespace fs = std::filesystem;

class SandboxProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "halverd-sandbox-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A stand-in for bwrap that runs this shell script.
  std::string program(const std::string& script) {
    const fs::path path = dir_ / "bwrap";
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  fs::path dir_;
};

TEST_F(SandboxProbe, AFailureIsToldInBubblewrapsOwnWords) {
  struct Case {
    const char* script;
    const char* reason;
  };
  const Case cases[] = {
      // The last line is bwrap's error; earlier ones are warnings.
      {"echo 'bwrap: note' >&2; echo 'bwrap: setting up uid map: Permission denied' >&2; exit 1",
       "bwrap: setting up uid map: Permission denied"},
      {"exit 3", "bwrap ended with status 3"},
      {"kill -9 $$", "bwrap ended by signal 9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sandbox_failure({}, program(c.script)), c.reason) << c.script;
  }
}

TEST_F(SandboxProbe, ABubblewrapThatCannotRunIsNamed) {
  const auto missing = sandbox_failure({}, (dir_ / "missing").string());
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("No such file or directory"), std::string::npos) << *missing;
}

TEST_F(SandboxProbe, ExistingFoldersAreBoundAndMissingOnesLeftOut) {
  const fs::path args = dir_ / "args";
  const std::string bwrap = program("printf '%s\\n' \"$@\" > " + args.string());
  const fs::path data = dir_ / "data";
  fs::create_directory(data);
  ASSERT_EQ(sandbox_failure({data.string(), (dir_ / "gone").string()}, bwrap), std::nullopt);
  std::ifstream in(args);
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  const std::vector<std::string> tail = {"--bind", data.string(), data.string(), "--", "true"};
  ASSERT_GE(seen.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(seen.end() - tail.size(), seen.end()), tail);
  for (const char* flag : {"--unshare-pid", "--unshare-net", "--proc", "--dev"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), flag), seen.end()) << flag;
  }
}

TEST_F(SandboxProbe, TheSystemsBubblewrapStartsHere) {
  if (!fs::exists(kBubblewrap)) GTEST_SKIP() << "no " << kBubblewrap;
  // The machine the tests run on is one people have: the sandbox starts, with a folder bound.
  EXPECT_EQ(sandbox_failure({dir_.string()}), std::nullopt);
}

}  // namespace
}  // namespace halverd::platform::gtk
