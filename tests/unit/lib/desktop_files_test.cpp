/*
 * Checks the two texts that present a program to a Linux desktop: the menu entry and the metainfo
 * XML. Path quoting is tested by itself over a table of paths, then again inside a whole entry,
 * where string escaping is applied on top of it. The whole-text tests build from one sample
 * product and search for fragments, so they leave the order of the surrounding lines open.
 */
#include "lib/desktop_files.h"

#include <gtest/gtest.h>

namespace halverd::lib {
namespace {

struct ExecCase {
  std::string path;
  std::string argument;
};

class ExecArgument : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecArgument, QuotesWhatTheLauncherWouldSplitOrExpand) {
  EXPECT_EQ(exec_argument(GetParam().path), GetParam().argument);
}

// A plain path stays bare. A space or an apostrophe brings double quotes around the whole path,
// and inside them a dollar sign, backtick, double quote or backslash also gets a backslash. A
// percent sign is doubled instead, without quotes, because a single one starts a field code in an
// Exec line.
INSTANTIATE_TEST_SUITE_P(DesktopFiles, ExecArgument,
                         ::testing::Values(ExecCase{"/home/ann/.local/opt/com.example.app/app",
                                                    "/home/ann/.local/opt/com.example.app/app"},
                                           ExecCase{"/home/ann b/app", "\"/home/ann b/app\""},
                                           ExecCase{"/opt/a$b`c\"d\\e/app",
                                                    "\"/opt/a\\$b\\`c\\\"d\\\\e/app\""},
                                           ExecCase{"/opt/100%/app", "/opt/100%%/app"},
                                           ExecCase{"/opt/it's/app", "\"/opt/it's/app\""}));

// The ampersand, the angle brackets and the closing full stop are deliberate: the metainfo test
// depends on them.
DesktopProduct product() {
  return DesktopProduct{.name = "Fern & Co",
                        .identifier = "org.example.fern",
                        .description = "Plans <everything>.",
                        .authors = "Fern Ltd.",
                        .version = "1.2.3",
                        .homepage = "https://fern.example",
                        .release_date = "2027-01-04"};
}

// Each fragment starts and ends with a newline so that it matches a complete line; without the
// leading one, a search for Exec= would also be satisfied by the TryExec= line.
TEST(DesktopFiles, EntryNamesTheProgramByItsAbsolutePathAndTheWindowClass) {
  const std::string entry = desktop_entry(product(), "/home/ann b/opt/fern");
  EXPECT_NE(entry.find("\nName=Fern & Co\n"), std::string::npos) << entry;
  // The quoted argument's backslashes are escaped once more as a string value.
  EXPECT_NE(entry.find("\nExec=\"/home/ann b/opt/fern\"\n"), std::string::npos) << entry;
  // TryExec takes the bare path, without the quotes Exec needs for the same space.
  EXPECT_NE(entry.find("\nTryExec=/home/ann b/opt/fern\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=org.example.fern\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nStartupWMClass=org.example.fern\n"), std::string::npos) << entry;
  // A backslash is escaped inside the quotes, then again in the string value: four in the file.
  EXPECT_NE(desktop_entry(product(), "/opt/a\\b/fern").find("\nExec=\"/opt/a\\\\\\\\b/fern\"\n"),
            std::string::npos);
}

TEST(DesktopFiles, MetainfoEscapesTheProductsTexts) {
  const std::string xml = metainfo(product());
  EXPECT_NE(xml.find("<id>org.example.fern</id>"), std::string::npos);
  EXPECT_NE(xml.find("<name>Fern &amp; Co</name>"), std::string::npos) << xml;
  // No closing full stop in the summary.
  EXPECT_NE(xml.find("<summary>Plans &lt;everything&gt;</summary>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">org.example.fern.desktop</launchable>"),
            std::string::npos);
  EXPECT_NE(xml.find("<release version=\"1.2.3\" date=\"2027-01-04\"/>"), std::string::npos);
}

}  // namespace
}  // namespace halverd::lib
