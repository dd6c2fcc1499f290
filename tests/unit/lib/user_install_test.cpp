/*
 * Installs, updates and removes a product for one user inside a temporary home, and compares whole
 * folder trees to prove what was written and what was left alone. The fixture describes where
 * everything goes, and a helper builds unpacked releases to install from. Installing copies a
 * release into place and adds icons, metainfo and a menu entry; uninstalling takes them back;
 * refreshing brings the entry and icons up to date after the bundle was changed by other means.
 * Tests imitate a newer release by changing the product in the shared description between calls.
 */
#include "lib/user_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace halverd::lib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdentifier = "org.example.fern";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates missing parent folders first, so tests can name a deep path directly.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every path below `root` with the contents of its files.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A missing root gives the same empty result as an empty folder.
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    // Folders are recorded too, so an empty folder left behind makes two trees differ just as a
    // stray file does.
    out[relative] = entry.is_regular_file() ? read(entry.path()) : "<folder>";
  }
  return out;
}

class UserInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "halverd-install-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root_ = pattern;
    home_ = root_ / "home";
    // This folder exists before installing, so an uninstall that cleared too much of the home
    // would show in the comparison.
    fs::create_directories(home_ / ".config");
    const fs::path data = home_ / ".local" / "share";
    // All destinations lie below the temporary root, so the real home is not touched. The
    // installation record shares its folder with the first user data path, so an uninstall without
    // a purge has to take the record and leave the rest of that folder.
    install_ =
        UserInstall{.product = DesktopProduct{.name = "Fern",
                                              .identifier = kIdentifier,
                                              .description = "Plans",
                                              .authors = "Fern Ltd.",
                                              .version = "1.0.0",
                                              .homepage = "https://fern.example",
                                              .release_date = "2027-01-04"},
                    .executable_name = "fern",
                    .paths = UserInstallPaths{
                        .home = home_,
                        .default_bundle = home_ / ".local" / "opt" / std::string(kIdentifier),
                        .record = data / std::string(kIdentifier) / "installation.json",
                        .entry = data / "applications" / "org.example.fern.desktop",
                        .metainfo = data / "metainfo" / "org.example.fern.metainfo.xml",
                        .icon_theme = data / "icons" / "hicolor",
                        .user_data = {data / std::string(kIdentifier),
                                      home_ / ".cache" / std::string(kIdentifier)},
                    }};
  }
  void TearDown() override { fs::remove_all(root_); }

  // An unpacked release of the product: marker, program, icons in the given sizes.
  fs::path bundle(const std::string& name, const std::string& program_text,
                  std::vector<std::string> sizes = {"16x16", "512x512"},
                  std::string_view identifier = kIdentifier) {
    // Releases are unpacked outside the home, so snapshots of the home show just what installing
    // did.
    const fs::path folder = root_ / "download" / name;
    // The identifier in the marker is what ties a bundle to a product; passing another one
    // produces a foreign bundle with otherwise identical files.
    write(folder / "HALVERD-BUNDLE",
          "Halverd bundle\nprogram: fern\nidentifier: " + std::string(identifier) + "\n");
    write(folder / "fern", program_text);
    fs::permissions(folder / "fern", fs::perms::owner_all);
    for (const auto& size : sizes) {
      write(folder / "icons" / "hicolor" / size / "apps" / "org.example.fern.png", "png " + size);
    }
    return folder;
  }

  fs::path root_, home_;
  UserInstall install_;
};

TEST_F(UserInstallTest, InstallsReplacesAndUninstallsLeavingNothingBehind) {
  // Taken before the first install as the state that uninstalling must return to.
  const auto before = tree(home_);
  auto done = install_for_user(install_, bundle("v1", "one", {"16x16", "24x24"}), std::nullopt);
  ASSERT_TRUE(done) << done.error().message;
  const fs::path installed = install_.paths.default_bundle;
  EXPECT_EQ(read(installed / "fern"), "one");
  EXPECT_EQ(read(install_.paths.icon_theme / "24x24" / "apps" / "org.example.fern.png"),
            "png 24x24");
  EXPECT_NE(read(install_.paths.entry).find("\nExec=" + (installed / "fern").string() + "\n"),
            std::string::npos);
  EXPECT_NE(read(install_.paths.metainfo).find("<id>org.example.fern</id>"), std::string::npos);

  // A newer release over it: the bundle is swapped whole, nothing of the old one stays beside.
  write(installed / "old-only", "x");
  install_.product.version = "2.0.0";
  // This release has no 24x24 icon although the first one did, so the later uninstall has to know
  // of icons beyond those in the current bundle.
  done = install_for_user(install_, bundle("v2", "two", {"16x16"}), std::nullopt);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read(installed / "fern"), "two");
  EXPECT_FALSE(fs::exists(installed / "old-only"));
  // The parent folder may hold nothing but the bundle: a leftover backup or staging folder would
  // be a second entry.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(installed.parent_path()), {}),
            std::vector<fs::path>{installed});

  // The user's data stays without a purge; the 24x24 icon the first release wrote goes too.
  write(install_.paths.user_data[0] / "website-data" / "cookies.sqlite", "cookies");
  auto removed = uninstall_for_user(install_, false);
  ASSERT_TRUE(removed) << removed.error().message;
  auto after = tree(home_);
  // Each erase must remove exactly one path: the file written above and then the folders leading
  // to it. What remains has to equal the first snapshot, so any other leftover fails the test.
  EXPECT_EQ(after.erase(".local/share/org.example.fern/website-data/cookies.sqlite"), 1u);
  EXPECT_EQ(after.erase(".local/share/org.example.fern/website-data"), 1u);
  EXPECT_EQ(after.erase(".local/share/org.example.fern"), 1u);
  EXPECT_EQ(after.erase(".local/share"), 1u);
  EXPECT_EQ(after.erase(".local"), 1u);
  EXPECT_EQ(after, before);

  // The program is already gone, but its data is still there, so a purge has work to do and
  // succeeds. The repeat below finds neither and reports that nothing is installed.
  auto purged = uninstall_for_user(install_, true);
  ASSERT_TRUE(purged) << purged.error().message;
  EXPECT_FALSE(fs::exists(install_.paths.user_data[0]));
  auto again = uninstall_for_user(install_, true);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("Fern is not installed for this user"), std::string::npos);
}

TEST_F(UserInstallTest, ForeignFoldersAreRefusedAndNothingChanges) {
  const fs::path source = bundle("v1", "one");
  const fs::path other = root_ / "opt" / "other";
  write(other / "notes.txt", "mine");
  const fs::path other_product = root_ / "opt" / "other-product";
  // A genuine marker with another product's identifier: having a marker is not enough, it has to
  // name this product.
  write(other_product / "HALVERD-BUNDLE",
        "Halverd bundle\nprogram: fern\nidentifier: org.example.other\n");
  struct Case {
    fs::path source;
    std::optional<fs::path> prefix;
    std::string message;
  };
  // The first two targets hold someone else's files, the third is the home itself, and the fourth
  // would place the copy inside its own source. In the last case the target is free and the source
  // is at fault. Its bundle is created while this table is built, so it is already part of the
  // snapshot below.
  const Case cases[] = {
      {source, other, other.string() + " exists and is not a bundle of Fern"},
      {source, other_product, other_product.string() + " exists and is not a bundle of Fern"},
      {source, home_, home_.string() + " is a shared folder"},
      {source, source / "inner", "lie inside each other"},
      {bundle("foreign", "x", {"16x16"}, "org.example.other"), std::nullopt,
       "is not a bundle of Fern"},
  };
  // Covers the downloads and foreign folders as well as the home, so a refused install may not
  // alter its source either.
  const auto before = tree(root_);
  for (const auto& c : cases) {
    auto done = install_for_user(install_, c.source, c.prefix);
    ASSERT_FALSE(done) << c.message;
    EXPECT_NE(done.error().message.find(c.message), std::string::npos) << done.error().message;
  }
  EXPECT_EQ(tree(root_), before);
}

// Cut short after the bundle moved in (here: an icon cannot be written), the menu entry is the
// earlier one, naming a program that is there; installing again completes it.
TEST_F(UserInstallTest, AnInstallCutShortLeavesAWorkingMenuEntry) {
  ASSERT_TRUE(install_for_user(install_, bundle("v1", "one"), std::nullopt));
  const std::string entry = read(install_.paths.entry);
  const fs::path blocked = install_.paths.icon_theme / "512x512" / "apps" / "org.example.fern.png";
  // The icon from the first install has to go before a folder can take its path.
  fs::remove(blocked);
  // A folder with a file in it at the icon's path cannot be overwritten by a file, so the install
  // fails at this icon.
  write(blocked / "in-the-way", "x");
  // The new name would appear in a rewritten entry, so an unchanged entry proves that the install
  // stopped before that step.
  install_.product.name = "Fern 2";
  auto cut = install_for_user(install_, bundle("v2", "two"), std::nullopt);
  ASSERT_FALSE(cut);
  // The old entry beside the new program still works because both releases are installed at the
  // same path.
  EXPECT_EQ(read(install_.paths.entry), entry);
  EXPECT_EQ(read(install_.paths.default_bundle / "fern"), "two");

  fs::remove_all(blocked);
  // Installs from the same unpacked folder as the failed attempt, so an install must leave its
  // source in place.
  ASSERT_TRUE(install_for_user(install_, root_ / "download" / "v2", std::nullopt));
  EXPECT_NE(read(install_.paths.entry).find("\nName=Fern 2\n"), std::string::npos);
}

TEST_F(UserInstallTest, AnUpdatedBundleRewritesItsEntryAtStartOnce) {
  ASSERT_TRUE(install_for_user(install_, bundle("v1", "one"), std::nullopt));
  const fs::path installed = install_.paths.default_bundle;
  // The result tells whether anything was rewritten. Directly after an install the entry already
  // fits the product, so the answer is false.
  auto same = refresh_user_install(install_, installed);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);

  // The updater put 2.0.0 in place: its first start writes its own entry, then no more.
  write(installed / "icons" / "hicolor" / "16x16" / "apps" / "org.example.fern.png", "new png");
  install_.product.version = "2.0.0";
  install_.product.name = "Fern 2";
  // A start from the download folder is not a start of the installed bundle, so nothing is
  // refreshed. The next call still returns true, which shows that this one did not use up the
  // pending refresh.
  EXPECT_FALSE(*refresh_user_install(install_, root_ / "download" / "v1"));
  auto refreshed = refresh_user_install(install_, installed);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  EXPECT_TRUE(*refreshed);
  EXPECT_NE(read(install_.paths.entry).find("\nName=Fern 2\n"), std::string::npos);
  EXPECT_EQ(read(install_.paths.icon_theme / "16x16" / "apps" / "org.example.fern.png"), "new png");
  // The refresh has to note what it wrote, or each start would rewrite the same files.
  EXPECT_FALSE(*refresh_user_install(install_, installed));
}

}  // namespace
}  // namespace halverd::lib
