// Path texts, base directories and the path plugin's commands.

#include "services/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "page_call_fixture.h"
#include "shell/app.h"
#include "shell/window.h"

namespace halverd::services {
namespace {

namespace os = platform::os;
using testing::PageCallTest;

// Ok("text") or Err("message") of a path-text operation.
std::string outcome(const Result<std::string>& result) {
  // Turns both outcomes into one string so that a table can list them side by side. An empty
  // success reads "ok " and stays distinct from any error.
  return result ? "ok " + *result : "err " + result.error().message;
}

// A ".." removes the part before it, as in "a/./b/../c/", which becomes "a/c/". With nothing left
// to remove it is dropped, so "../a" gives "a", except when ".." is the whole input.
TEST(PathText, Normalize) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/./b/../c/", "a/c/"},
      {"a/..", ""},
      {"..", ".."},
      {".", "."},
      {"", ""},
      {"/a//b/./c", "/a/b/c"},
      {"/../a", "/a"},
      {"../a", "a"},
      {"./a/b/", "a/b/"},
      // A trailing separator is kept, and with nothing left the path stays relative.
      {"a\\", "a\\/"},
      {"a/../", "./"},
      {"./", "./"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(path_text::normalize(input), expected) << input;
  }
}

// The parts are put together first and normalized afterwards: "a", "b/" and "../c" become "a/c".
// Where normalizing would leave nothing, the result is ".".
TEST(PathText, Join) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a", "b/", "../c"}, "a/c"},
      {{}, "."},
      {{".."}, "."},
      {{"/a", "b"}, "/a/b"},
      // An absolute element does not restart the path, unlike resolve.
      {{"a", "/b"}, "a/b"},
      {{"a/", "b\\", "c"}, "a/b\\c"},
      // Empty elements add nothing.
      {{"", "a"}, "a"},
      {{""}, "."},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(path_text::join(input), expected) << ::testing::PrintToString(input);
  }
}

// Parts are applied to the base "/home/u" from left to right, and an absolute one discards what
// came before. Unlike normalize, it drops a trailing separator, and surplus ".." parts stop at the
// root.
TEST(PathText, Resolve) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "/home/u"},
      {{"a", "../b"}, "/home/u/b"},
      {{"/etc", "x"}, "/etc/x"},
      {{"a", "/etc", "./x/"}, "/etc/x"},
      {{"..", "..", "..", ".."}, "/"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(path_text::resolve("/home/u", input), expected) << ::testing::PrintToString(input);
  }
}

TEST(PathText, DirnameExtnameBasename) {
  struct Case {
    std::string path;
    std::string dirname, extname, basename;
  };
  const std::string no_parent = "err path does not have a parent";
  const std::string no_extension = "err path does not have an extension";
  const std::string no_basename = "err path does not have a basename";
  // "ok " is a success with empty text, as for the parent of "file.txt" or the extension of
  // "name.". A leading dot starts no extension, so ".profile" has none, and a path that ends in
  // ".." has a parent but no basename.
  const Case cases[] = {
      {"file.txt", "ok ", "ok txt", "ok file.txt"},
      {"/", no_parent, no_extension, no_basename},
      {"", no_parent, no_extension, no_basename},
      {"archive.tar.gz", "ok ", "ok gz", "ok archive.tar.gz"},
      {"README", "ok ", no_extension, "ok README"},
      {"/home/.profile", "ok /home", no_extension, "ok .profile"},
      {"/a/b.txt", "ok /a", "ok txt", "ok b.txt"},
      {"/a", "ok /", no_extension, "ok a"},
      {"a/b/", "ok a", no_extension, "ok b"},
      {"a//b/./", "ok a", no_extension, "ok b"},
      {"./a", "ok .", no_extension, "ok a"},
      {"a/..", "ok a", no_extension, no_basename},
      {"name.", "ok ", "ok ", "ok name."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(path_text::dirname(c.path)), c.dirname) << c.path;
    EXPECT_EQ(outcome(path_text::extname(c.path)), c.extname) << c.path;
    EXPECT_EQ(outcome(path_text::basename(c.path, std::nullopt)), c.basename) << c.path;
  }
  // The suffix is given with its dot and is cut off only if the name ends in it.
  EXPECT_EQ(outcome(path_text::basename("/a/b.txt", ".txt")), "ok b");
  EXPECT_EQ(outcome(path_text::basename("/a/b.txt", ".md")), "ok b.txt");
  EXPECT_TRUE(path_text::is_absolute("/x"));
  EXPECT_FALSE(path_text::is_absolute("x/"));
  EXPECT_FALSE(path_text::is_absolute(""));
}

TEST(PathText, ResolveWithoutAWorkingDirectory) {
  const auto before = std::filesystem::current_path();
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const auto gone = std::filesystem::temp_directory_path() /
                    ("halverd-path-test-cwd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(gone);
  std::filesystem::current_path(gone);
  // Removed while it is the working directory, which Linux permits. From here on, asking for the
  // current directory fails.
  std::filesystem::remove(gone);
  const auto cwd = current_dir();
  // Goes back before anything is asserted: a failing ASSERT leaves the test at once, and later
  // tests would then run in a directory that no longer exists.
  std::filesystem::current_path(before);
  ASSERT_FALSE(cwd);
  EXPECT_EQ(cwd.error().message,
            "failed to read current dir: No such file or directory (os error 2)");
}

// Fixed values instead of those of the running machine, so that the expected paths of both
// profiles can be written out and checked on either platform.
os::Inputs inputs() {
  os::Inputs in;
  in.home = "/home/u";
  in.executable = "/opt/halverd/bin/halverd";
  in.identifier = "com.example.app";
  return in;
}

TEST(ResolveDirectory, BothProfiles) {
  using D = os::BaseDirectory;
  struct Case {
    const os::Profile& profile;
    D directory;
    std::optional<std::string> path;
    std::string expected;
  };
  const auto& mac = os::macos_profile();
  const auto& linux = os::linux_profile();
  // Under Resource, each ".." becomes "_up_" and a leading "/" becomes "_root_", without
  // cancelling anything: "./a/../../b" ends in "a/_up_/_up_/b". Other directories leave ".."
  // alone, and an absolute path replaces them entirely. A directory that the profile cannot tell
  // from the inputs is an "unknown path", even with a path to append.
  const Case cases[] = {
      {mac, D::AppLog, std::nullopt, "ok /home/u/Library/Logs/com.example.app"},
      {linux, D::AppLog, std::nullopt, "ok /home/u/.local/state/com.example.app/logs"},
      {mac, D::Resource, "../x", "ok /opt/halverd/bin/../Resources/_up_/x"},
      {mac, D::Resource, "/x", "ok /opt/halverd/bin/../Resources/_root_/x"},
      {mac, D::Resource, "/etc", "ok /opt/halverd/bin/../Resources/_root_/etc"},
      {linux, D::Resource, "../x", "ok /opt/halverd/bin/resources/_up_/x"},
      {linux, D::Resource, "./a/../../b", "ok /opt/halverd/bin/resources/a/_up_/_up_/b"},
      {mac, D::Home, "/etc", "ok /etc"},
      {linux, D::Home, "/etc", "ok /etc"},
      {linux, D::Home, "a/b", "ok /home/u/a/b"},
      {mac, D::Document, "../x", "ok /home/u/Documents/../x"},
      {mac, D::Executable, std::nullopt, "err unknown path"},
      {linux, D::Runtime, "x", "err unknown path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(resolve_directory(c.profile, inputs(), c.directory, c.path)), c.expected)
        << int(c.directory) << " " << c.path.value_or("(none)");
  }
  // Home comes from the inputs alone, so without it the lookup fails instead of giving an empty or
  // relative path.
  auto homeless = inputs();
  homeless.home.reset();
  EXPECT_EQ(outcome(resolve_directory(mac, homeless, D::Home, std::nullopt)), "err unknown path");
}

TEST(ResolveDirectory, BaseDirectoryNumbers) {
  std::string all;
  // Builds the list "1, 2, ..., 23" as the error message prints it.
  for (int n = 1; n <= 23; ++n) all += (n > 1 ? ", " : "") + std::to_string(n);
  // The numbers just outside the valid range on either side.
  for (int n : {0, 24}) {
    auto read = base_directory_from_json(Json(n));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, fmt::format("invalid value: {}, expected one of: {}", n, all));
  }
  EXPECT_EQ(*base_directory_from_json(Json(17)), os::BaseDirectory::AppLog);
  // A number in a string is refused by its type and not converted.
  EXPECT_EQ(base_directory_from_json(Json("17")).error().message,
            "invalid type: string \"17\", expected u16");
}

class PathCommands : public PageCallTest {};

TEST_F(PathCommands, AnswerThePage) {
  start();
  std::string all;
  for (int n = 1; n <= 23; ++n) all += (n > 1 ? ", " : "") + std::to_string(n);
  std::shared_ptr<testing::Answer> zero, high, home_etc, dirname_root, join, missing, basename;
  // The calls don't depend on each other, so a single step is enough.
  run([&] {
    zero = call("plugin:path|resolve_directory", {{"directory", 0}});
    high = call("plugin:path|resolve_directory", {{"directory", 24}, {"path", "x"}});
    home_etc = call("plugin:path|resolve_directory", {{"directory", 21}, {"path", "/etc"}});
    dirname_root = call("plugin:path|dirname", {{"path", "/"}});
    join = call("plugin:path|join", {{"paths", {"a", "b/", "../c"}}});
    missing = call("plugin:path|normalize");
    // A null `ext` counts as left out, so the name keeps its extension.
    basename = call("plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", nullptr}});
  });
  // For a page, the text of the failed conversion is preceded by the names of the argument and the
  // command.
  const std::string invalid = "invalid args `directory` for command `resolve_directory`: ";
  EXPECT_EQ(zero->error(), invalid + "invalid value: 0, expected one of: " + all);
  EXPECT_EQ(high->error(), invalid + "invalid value: 24, expected one of: " + all);
  EXPECT_EQ(home_etc->value(), "/etc");
  EXPECT_EQ(dirname_root->error(), "path does not have a parent");
  EXPECT_EQ(join->value(), "a/c");
  EXPECT_EQ(missing->error(), "command normalize missing required key path");
  EXPECT_EQ(basename->value(), "b.txt");
}

TEST_F(PathCommands, AppLogIsTheLogDirectoryOfThisIdentifier) {
  start();
  std::shared_ptr<testing::Answer> log_dir;
  run([&] { log_dir = call("plugin:path|resolve_directory", {{"directory", 17}}); });
  // The log directory depends on the machine, so the expected path is computed by the current
  // profile for the same identifier.
  const auto expected = os::current_profile().base_directory(
      os::BaseDirectory::AppLog, os::Inputs::current("com.brenmoor.halverd.test"));
  ASSERT_TRUE(expected);
  EXPECT_EQ(log_dir->value(), expected->string());
  // Checks the identifier in the text itself, which doesn't rely on the computed path being right.
  EXPECT_NE(log_dir->value().get<std::string>().find("com.brenmoor.halverd.test"),
            std::string::npos);
}

TEST_F(PathCommands, PageScriptAddsTheConstantsToTheBridgeObject) {
  start();
  run([&] {
    const auto& scripts = h.webview("main")->attributes().initialization_scripts;
    // Made by a separate plugin object, so it is found among the webview's scripts only if
    // page_script() gives the same text every time.
    const std::string script = PathPlugin().page_script();
    EXPECT_NE(script.find("plugins, 'path'"), std::string::npos);
    EXPECT_NE(script.find(R"({ sep: "/", delimiter: ":" })"), std::string::npos);
    EXPECT_NE(std::ranges::find(scripts, script), scripts.end());
  });
}

}  // namespace
}  // namespace halverd::services
