// The build-time generator on the real sources and on broken copies of them: the build must stop
// with a message that names the file and the culprit.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// A status of -1 means no exit code was available: popen failed or the shell was ended by a
// signal. The tests expect 1 for a refusal by the tool, so the two cannot be confused.
struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error
};

class AclTablesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries that run at the same time apart; the directory is cleared
    // first because an earlier process with the same id may have left one behind.
    root_ = fs::temp_directory_path() / ("acl_tables_test_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Edits go to this copy, so the source tree stays untouched.
    fs::copy(fs::path(HALVERD_SOURCE_DIR) / "capabilities", root_ / "capabilities",
             fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Replaces only the first occurrence of from. The assertion catches a pattern that no longer
  // matches the sources, but it ends just this helper, not the calling test.
  void edit(const std::string& file, const std::string& from, const std::string& to) {
    const fs::path path = root_ / "capabilities" / file;
    std::ifstream in(path);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " not in " << file;
    text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::trunc) << text;
  }

  ToolRun run(const std::string& dashboard = "https://127.0.0.1:47443",
              bool with_signin = true) const {
    // The single quotes matter for a dashboard value ending in "/(", whose parenthesis the shell
    // would otherwise parse.
    std::string command = fmt::format(
        "{}/tools/acl_tables --dir '{}' --output '{}' --define 'DASHBOARD_ORIGIN={}' --define "
        "PARENT_ORIGIN=https://127.0.0.2:47443",
        HALVERD_BUILD_DIR, (root_ / "capabilities").string(), output().string(), dashboard);
    if (with_signin) command += " --define SIGNIN_ORIGIN=https://127.0.0.3:47443";
    // popen captures standard output only, so the tool's error messages must be merged into it.
    command += " 2>&1";
    ToolRun result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    // Reads to end of file before pclose, so a long output cannot block the tool on a full pipe.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
      result.output.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  fs::path output() const { return root_ / "access_policy.cpp"; }

  fs::path root_;
};

TEST_F(AclTablesTool, ResolvesTheRealSources) {
  const ToolRun result = run();
  ASSERT_EQ(result.status, 0) << result.output;
  std::ifstream in(output());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The count is tied to the real capability files, so a change in the commands they grant must be
  // matched here.
  EXPECT_NE(text.find("// 99 allowed commands, 0 denied commands."), std::string::npos);
  EXPECT_NE(text.find("{\"plugin:window|start_dragging\", kGrants0}"), std::string::npos);
  // From here the checks are inverted: these commands must not appear anywhere in the generated
  // text, comments included.
  EXPECT_EQ(text.find("plugin:log|log"), std::string::npos);
  EXPECT_EQ(text.find("plugin:shell|execute"), std::string::npos);
}

// One way to break the input: either an edit that turns from into to in one file, or, with no
// file, a bad dashboard value on the command line. The message is a required prefix of the output,
// not the whole of it.
struct Broken {
  const char* name;
  const char* file;  // below capabilities/; empty: no edit
  const char* from;
  const char* to;
  const char* dashboard;
  const char* message;
};

TEST_F(AclTablesTool, StopsOnBrokenSourcesNamingTheCulprit) {
  const Broken cases[] = {
      {"unknown permission", "dashboard.json", "core:window:allow-set-focus\"",
       "core:window:allow-set-focuss\"", "https://127.0.0.1:47443",
       "acl_tables: capabilities/dashboard.json: unknown permission \"allow-set-focuss\" of "
       "manifest \"core:window\""},
      {"unknown manifest", "dashboard.json", "core:window:allow-set-focus\"",
       "core:windows:allow-set-focus\"", "https://127.0.0.1:47443",
       "acl_tables: capabilities/dashboard.json: unknown manifest \"core:windows\" in permission "
       "\"core:windows:allow-set-focus\""},
      {"unknown permission in a set", "permissions/core-image.json", "\"allow-rgba\"",
       "\"allow-rgb\"", "https://127.0.0.1:47443",
       "acl_tables: capabilities/permissions/core-image.json (set \"default\"): unknown "
       "permission \"allow-rgb\" of manifest \"core:image\""},
      {"remote pattern that does not compile", "", "", "", "https://127.0.0.1:47443/(",
       "acl_tables: capabilities/dashboard.json: invalid remote URL pattern "
       "`https://127.0.0.1:47443/(`: "},
      {"placeholder with no value", "dashboard.json", "@SIGNIN_ORIGIN@/*", "@SIGN_IN_ORIGIN@/*",
       "https://127.0.0.1:47443",
       "acl_tables: capabilities/dashboard.json: remote URL \"@SIGN_IN_ORIGIN@/*\" has the "
       "placeholder @SIGN_IN_ORIGIN@, which this build gives no value"},
      {"misspelt key", "dashboard.json", "\"windows\"", "\"window\"", "https://127.0.0.1:47443",
       "acl_tables: capabilities/dashboard.json: the capability has an unknown key \"window\""},
      {"set that includes itself", "permissions/core.json", "\"core:tray:default\"",
       "\"core:default\"", "https://127.0.0.1:47443",
       "acl_tables: capabilities/permissions/core.json: set \"core:default\" includes itself"},
      {"bad label pattern", "dashboard.json", "[\"main\"]", "[\"main[\"]",
       "https://127.0.0.1:47443",
       "acl_tables: capabilities/dashboard.json: wildcard pattern `main[` has a `[` without its "
       "closing `]`"},
      {"not JSON", "permissions/log.json", "\"key\"", "key", "https://127.0.0.1:47443",
       "acl_tables: capabilities/permissions/log.json: [json.exception.parse_error"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so edits do not pile up and an output file found below
    // can only come from this run.
    TearDown();
    SetUp();
    if (*c.file) edit(c.file, c.from, c.to);
    const ToolRun result = run(c.dashboard);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_TRUE(result.output.starts_with(c.message)) << result.output;
    EXPECT_FALSE(fs::exists(output()));
  }
}

TEST_F(AclTablesTool, StopsWhenAManifestIsMissing) {
  fs::remove(root_ / "capabilities" / "permissions" / "shell.json");
  const ToolRun result = run();
  EXPECT_EQ(result.status, 1);
  // Compares the whole output, newline included, so a second message or any extra text would fail
  // the test.
  EXPECT_EQ(result.output,
            "acl_tables: capabilities/dashboard.json: unknown manifest \"shell\" in permission "
            "\"shell:allow-open\"\n");
}

}  // namespace
