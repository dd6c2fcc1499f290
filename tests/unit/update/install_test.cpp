/*
 * Runs real installations over a small bundle in a scratch folder, then compares whole directory
 * trees, error texts and leftover names with what is expected. The fixture builds the old bundle
 * and an InstallContext whose administrator runner calls run_helper in the same process, so the
 * unprivileged and the privileged path both run without a dialog. Tests steer an installation
 * through the context's switches and step hooks, which can let a step go on, fail it, block it or
 * kill the process there. SwapTest adds a bundle with a program to keep launchable and recovers it
 * after such kills. InstallExitTest plays an installation against the start of process exit.
 */
#include "update/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "shell/exit_guard.h"
#include "support/json.h"
#include "testing/log_capture.h"
#include "testing/release_fixture.h"
#include "update/bundle.h"
#include "update/helper.h"
#include "update/swap.h"

namespace halverd::update {
namespace {

namespace fs = std::filesystem;
namespace release = testing::release;

// A readable description of a tree: path -> kind, permission bits and content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are relative to the root, so trees can be compared after the bundle was removed and built
  // again. Owners, times and inode numbers stay out of the value, and the root folder itself has
  // no entry.
  std::map<std::string, std::string> tree;
  // The iterator does not descend through links to folders by default, so a link shows up as one
  // entry and a tree outside the root is not mixed in.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    ::lstat(entry.path().c_str(), &st);
    // The octal mode includes the file type bits: a 0644 file gives "100644 " and a 0755 folder
    // "40755 ". A file replaced by a folder or link therefore differs even if its permission bits
    // match.
    std::string value = fmt::format("{:o} ", st.st_mode);
    if (S_ISREG(st.st_mode)) value += release::read_text(entry.path());
    if (S_ISLNK(st.st_mode)) value += fs::read_symlink(entry.path()).string();
    tree[fs::relative(entry.path(), root).string()] = value;
  }
  return tree;
}

// Hidden names are listed too, so staging folders, backups and journals left beside a bundle show
// up. Sorting is needed because directory iteration has no fixed order and callers compare whole
// vectors.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class InstallTest : public ::testing::Test {
 protected:
  // Derived fixtures inherit this pair, so it runs again for their suites. Each run stores a new
  // directory in fixtures_, which the matching teardown deletes.
  static void SetUpTestSuite() {
    fixtures_ = new release::ScratchDir();
    release::make_fixture_archives(fixtures_->path());
  }
  static void TearDownTestSuite() { delete fixtures_; }

  void SetUp() override {
    ::chmod(scratch_.path().c_str(), 0755);
    // The scratch folder was just opened to 0755 because part of an installation runs under
    // another user id, which has to pass through it to reach apps and tmp.
    make_layout("apps", "tmp");
  }

  // apps/Halverd.app holds the old version; tmp is the temporary directory of the install.
  void make_layout(std::string_view apps_name, std::string_view tmp_name) {
    // Besides building the folders this repoints apps_, tmp_, bundle_ and context_, so a test can
    // call it again with other names. A layout built earlier stays on disk unless the test removes
    // it.
    apps_ = scratch_ / apps_name;
    tmp_ = scratch_ / tmp_name;
    bundle_ = apps_ / "Halverd.app";
    fs::create_directories(bundle_ / "Contents/MacOS");
    fs::create_directories(tmp_);
    ::chmod(tmp_.c_str(), 0777);
    release::write_text(bundle_ / "Contents/MacOS/halverd", "old version");
    release::write_text(bundle_ / "Contents/Info.plist", "version 0.1.1\n");
    // The new release has no such file. If it is still there afterwards, the new files were merged
    // into the old folder instead of replacing it.
    release::write_text(bundle_ / "Contents/old-only.txt", "gone after the update");
    release::write_text(bundle_ / kBundleMarker, "Halverd bundle\n");
    context_.temp_dir = tmp_;
    context_.keep = "";
    context_.helper_program = "/opt/halverd/halverd";
    // The runner reaches the fixture through this, so it must not outlive the test. Tests that put
    // their own runner in its place no longer count calls or record the thread, even if they go on
    // to stand_in_for_pkexec.
    context_.run_as_admin = [this](const std::vector<std::string>& argv, int input) {
      admin_calls_++;
      admin_thread_ = std::this_thread::get_id();
      return stand_in_for_pkexec(argv, input);
    };
  }

  // What pkexec would run once the dialog is answered: the program's helper mode, as root (here
  // in this process, on this thread, which NoWriteAccess made nobody's).
  AdminOutcome stand_in_for_pkexec(const std::vector<std::string>& argv, int input) {
    // The vector is laid out as pkexec, program, "--update-helper", action, bundle, version,
    // signature. Tests that forge arguments rely on these positions: version is index 5 and
    // signature index 6.
    EXPECT_EQ(argv.at(0), "/usr/bin/pkexec");
    EXPECT_EQ(argv.at(1), "/opt/halverd/halverd");
    // The effective user id stays 0 while only the file system id is switched to nobody's, so this
    // tells whether the test run itself is root.
    const bool as_root = ::geteuid() == 0;
    // Root gets its rights back by switching the file system id. Any other user cannot change
    // identity, so the folder's own permissions are opened instead to imitate what root could do.
    if (as_root) {
      ::setfsuid(0);
    } else {
      ::chmod(apps_.c_str(), 0755);
    }
    // The helper reads the archive from the descriptor it is given, not from a path. Taking the
    // key, the swap method and the step hook from the fixture here means each call sees the values
    // set last.
    HelperContext helper{.public_key = release::test_public_key(),
                         .archive_fd = input,
                         .atomic_exchange = context_.atomic_exchange,
                         .on_step = helper_step_};
    // Skips pkexec and the program path, since the helper's parser expects "--update-helper" as
    // its first element.
    auto request = parse_helper_arguments(std::vector<std::string>(argv.begin() + 2, argv.end()));
    // A parse error takes the same route as a failed run: its message becomes the outcome's
    // message, as if the helper process had printed it.
    auto done = request ? run_helper(*request, helper)
                        : Result<void, UpdateError>(Unexpected{std::move(request).error()});
    // Takes the rights away again before returning, so whatever the installation does after the
    // administrator step happens as the user without write access.
    if (as_root) {
      ::setfsuid(65534);
    } else {
      ::chmod(apps_.c_str(), 0555);
    }
    if (done) return {true, {}};
    return {false, done.error().message()};
  }

  static std::string signature_of(std::string_view name) {
    // Signing happens once per archive name and the result is kept for the life of the process,
    // longer than one suite's fixtures_. A name must therefore keep standing for the same bytes.
    static std::map<std::string, std::string, std::less<>> signatures;
    auto found = signatures.find(name);
    if (found == signatures.end()) {
      found = signatures.emplace(std::string(name), release::sign(fixtures_->path() / name)).first;
    }
    return found->second;
  }

  static std::vector<std::uint8_t> archive(std::string_view name) {
    return release::read_bytes(fixtures_->path() / name);
  }

  // Announces version 0.2.0 for whatever archive is named, together with a real signature over its
  // bytes. Tests that need another version or no signature call install_bundle themselves.
  Result<void, UpdateError> install(std::string_view archive_name) {
    return install_bundle(bundle_, archive(archive_name), {"0.2.0", signature_of(archive_name)},
                          context_);
  }

  static void expect_admin_failure(const Result<void, UpdateError>& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::FileSystem);
    EXPECT_TRUE(result.error().permission_denied());
    EXPECT_EQ(result.error().message(), "Failed to move the new app into place");
  }

  // Looks for the new content, the absence of the old, and empty surroundings. The last two checks
  // expect the bundle to be called Halverd.app and the temporary folder to be tmp_, so tests with
  // other names need checks of their own.
  void expect_new_bundle() {
    EXPECT_EQ(release::read_text(bundle_ / "Contents/Info.plist"), "version 0.2.0\n");
    EXPECT_EQ(release::read_text(bundle_ / "Contents/MacOS/halverd"),
              "#!/bin/sh\necho \"new version\"\n");
    EXPECT_FALSE(fs::exists(bundle_ / "Contents/old-only.txt"));
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Halverd.app"});
    EXPECT_TRUE(names_in(tmp_).empty());
  }

  static release::ScratchDir* fixtures_;
  release::ScratchDir scratch_;
  fs::path apps_, tmp_, bundle_;
  InstallContext context_;
  std::atomic<int> admin_calls_ = 0;
  std::thread::id admin_thread_;
  // Handed to the helper at each run, so it reports steps of the privileged side. Steps of the
  // unprivileged side go to context_.on_step instead.
  StepHook helper_step_;
};
release::ScratchDir* InstallTest::fixtures_ = nullptr;

TEST_F(InstallTest, ReplacesBundleInWritableFolder) {
  testing::LogCapture logs;
  // Taken before the installation so that the last check can tell a fresh modification time on the
  // bundle folder from one recorded in the archive.
  const auto before = fs::file_time_type::clock::now();
  auto result = install("good.tar.gz");
  ASSERT_TRUE(result) << result.error().message();
  expect_new_bundle();
  EXPECT_EQ(admin_calls_, 0);
  // A plain installation in a writable folder logs nothing for the updater; the administrator path
  // is the one that leaves a record.
  EXPECT_TRUE(logs.messages(log::target::kUpdater).empty());

  // Shared with mode_of, which fills it as a side effect. After a call it describes the path just
  // asked for, and the time and inode checks below depend on that.
  struct stat st;
  const auto mode_of = [&](std::string_view path) {
    EXPECT_EQ(::lstat((bundle_ / path).c_str(), &st), 0) << path;
    // The mask keeps the setuid, setgid and sticky bits, so a program recorded as 4755 and
    // unpacked with its setuid bit would give 04755 and not match 0755.
    return st.st_mode & 07777;
  };
  // Whatever the archive recorded: folders and programs 0755, other files 0644.
  const std::vector<std::pair<std::string, mode_t>> modes = {
      {"", 0755},
      {"Contents/MacOS/halverd", 0755},  // recorded 4755
      {"Contents/Resources/read-only.txt", 0644},
      {"Contents/Resources/locked", 0755},
      {"Contents/Resources/open", 0755},             // recorded 0777
      {"Contents/Resources/open/shared.txt", 0644},  // recorded 0666
      {"Contents/Resources/open/tool", 0755},        // recorded 0777
      {"Contents/Resources/group-tool", 0755},       // recorded 0610
      {"Contents/Info.plist", 0644},
  };
  for (const auto& [path, mode] : modes) EXPECT_EQ(mode_of(path), mode) << path;
  // Called for its side effect: it points st at Info.plist, since the loop may have left another
  // entry's data there.
  mode_of("Contents/Info.plist");
  EXPECT_EQ(st.st_mtim.tv_sec, 981173106);  // 2001-02-03T04:05:06Z, as recorded
  // Must be saved before the next mode_of call overwrites st. Equal inode numbers show that the
  // two names are one hard-linked file and not two copies.
  const auto info_inode = st.st_ino;
  mode_of("Contents/Resources/Info-copy.plist");
  EXPECT_EQ(st.st_ino, info_inode);
  EXPECT_EQ(fs::read_symlink(bundle_ / "Contents/current"), "MacOS/halverd");
  // The folder itself gets a current time although the files inside keep their recorded ones, as
  // the 2001 time of Info.plist above shows.
  EXPECT_GE(fs::last_write_time(bundle_), before);
}

TEST_F(InstallTest, TwoStepMoveWhereTheSwapIsUnavailable) {
  // Forces the path for systems that cannot exchange two folders in one call. The end state has to
  // be the same, so the checks are those of the normal case.
  context_.atomic_exchange = false;
  const auto before = fs::file_time_type::clock::now();
  auto result = install("good.tar.gz");
  ASSERT_TRUE(result) << result.error().message();
  expect_new_bundle();
  EXPECT_GE(fs::last_write_time(bundle_), before);
}

TEST_F(InstallTest, UsesOnlyTheLocationOfTheInstalledBundle) {
  ASSERT_TRUE(install("renamed.tar.gz"));
  // The check wants Halverd.app to be the single name in apps_, so a folder name taken over from
  // the archive would fail it, whether it came beside the bundle or in its place.
  expect_new_bundle();
}

TEST_F(InstallTest, LaterEntryOverwritesEarlierFile) {
  ASSERT_TRUE(install("overwrite.tar.gz"));
  EXPECT_EQ(release::read_text(bundle_ / "Contents/Info.plist"), "second\n");
}

TEST_F(InstallTest, RefusesArchivesThatWriteOutsideOrAreBroken) {
  const auto good = archive("good.tar.gz");
  // Half of a valid archive still begins with a correct gzip header, so the failure has to come
  // from reading on, not from the first bytes.
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"evil-absolute.tar.gz", archive("evil-absolute.tar.gz"), "leads outside the bundle"},
      {"evil-dotdot.tar.gz", archive("evil-dotdot.tar.gz"), "leads outside the bundle"},
      {"evil-symlink.tar.gz", archive("evil-symlink.tar.gz"), "link leads outside"},
      {"evil-symlink-absolute.tar.gz", archive("evil-symlink-absolute.tar.gz"),
       "link leads outside"},
      {"evil-through-symlink.tar.gz", archive("evil-through-symlink.tar.gz"),
       "refusing to extract through `esc`"},
      {"evil-late-symlink.tar.gz", archive("evil-late-symlink.tar.gz"), "link leads outside"},
      {"evil-hardlink.tar.gz", archive("evil-hardlink.tar.gz"), "link leads outside"},
      {"evil-hardlink-absolute.tar.gz", archive("evil-hardlink-absolute.tar.gz"),
       "link leads outside"},
      {"fifo.tar.gz", archive("fifo.tar.gz"), "only directories, files and links"},
      {"plain.tar", archive("plain.tar"), "not gzip-compressed"},
      {"truncated", truncated, ""},
      {"not an archive", {'h', 'e', 'l', 'l', 'o'}, ""},
      {"empty", {}, ""},
  };
  // The folder beside the archives stands for files outside the bundle. It is compared after each
  // case, because an archive could be refused with the right message and still have written
  // something first.
  const auto outside_before = snapshot(fixtures_->path() / "outside");
  const auto bundle_before = snapshot(bundle_);
  for (const auto& c : cases) {
    // One bundle serves all the cases without being rebuilt. That works because each refusal must
    // leave it unchanged, which the snapshot below confirms before the next case starts.
    auto result = install_bundle(bundle_, c.bytes, {"0.2.0", ""}, context_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::FileSystem) << c.name;
    EXPECT_NE(result.error().message().find(c.message_part), std::string::npos)
        << c.name << ": " << result.error().message();
    EXPECT_EQ(snapshot(bundle_), bundle_before) << c.name;
    EXPECT_EQ(snapshot(fixtures_->path() / "outside"), outside_before) << c.name;
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Halverd.app"}) << c.name;
    EXPECT_TRUE(names_in(tmp_).empty()) << c.name;  // escape.txt would land here
  }
  // A bad archive is not a lack of permission, so none of these failures may end in an
  // administrator dialog.
  EXPECT_EQ(admin_calls_, 0);
}

TEST_F(InstallTest, AdministratorStepRunsOnTheInstallingThread) {
  testing::LogCapture logs;
  {
    // The lock lives for the installation alone. Leaving the block gives write access back before
    // the results are checked.
    release::NoWriteAccess locked(apps_);
    auto result = install("good.tar.gz");
    ASSERT_TRUE(result) << result.error().message();
  }
  expect_new_bundle();
  EXPECT_EQ(admin_calls_, 1);
  // Never the application's main thread: the dialog must not stop its event loop.
  EXPECT_EQ(admin_thread_, std::this_thread::get_id());
  // Compares the complete list of records, so a second message or another level would fail too,
  // not just a missing one.
  EXPECT_EQ(logs.records(log::target::kUpdater),
            (std::vector<testing::CapturedRecord>{
                {log::Level::Debug, "cairn_updater", "app installation needs admin privileges"}}));
}

// Whatever goes wrong in the administrator step, the bundle stays as it was and nothing is left
// beside it or in the temporary folder.
TEST_F(InstallTest, AdministratorStepFailuresLeaveTheBundle) {
  const auto bundle_before = snapshot(bundle_);
  struct Case {
    std::string name;
    AdminRunner runner;
    std::string message;
  };
  // The general text is expected when the administrator step gives no reason of its own. When the
  // helper does report a message, that message is shown instead.
  const std::string failed = "Failed to move the new app into place";
  const std::vector<Case> cases = {
      {"dialog dismissed", [](const std::vector<std::string>&, int) { return AdminOutcome{}; },
       failed},
      {"runner throws",
       [](const std::vector<std::string>&, int) -> AdminOutcome {
         // The exception must be turned into an ordinary failed result inside install_bundle; if
         // it escaped, the test would end here instead of reaching the checks.
         throw std::runtime_error("cannot start");
       },
       failed},
      {"no runner", nullptr, failed},
      // Another program of the user's rewrote the archive after the application verified it.
      {"archive changed after verification",
       [this](const std::vector<std::string>& argv, int input) {
         // Overwrites two bytes at offset 100 of the very file the helper will read. pwrite leaves
         // the file offset alone, so the helper still starts reading where it would have, and
         // meets bytes that no longer match the signature.
         EXPECT_EQ(::pwrite(input, "\x1f\x8b", 2, 100), 2);
         return stand_in_for_pkexec(argv, input);
       },
       "The signature verification failed"},
      // Asked, past the application's own check, for another version than the bundle states.
      {"another version",
       [this](const std::vector<std::string>& argv, int input) {
         std::vector<std::string> forged = argv;
         // Counting from pkexec at 0, "--update-helper" is 2, "install" 3, the bundle 4 and the
         // version 5. The signature stays valid, so the refusal has to come from comparing
         // versions.
         forged.at(5) = "9.9.9";
         return stand_in_for_pkexec(forged, input);
       },
       "the release archive holds version 0.2.0, but the manifest announces 9.9.9"},
      // A signature by another key than the one compiled into the program.
      {"another key",
       [this](const std::vector<std::string>& argv, int input) {
         std::vector<std::string> forged = argv;
         const auto other = release::generate_key_pair(scratch_.path());
         // Index 6 is the signature. It is a well-formed one over the right bytes, so what differs
         // is the key that made it.
         forged.at(6) = release::sign(fixtures_->path() / "good.tar.gz",
                                      release::SignatureForm::Prehashed, other.secret_key);
         return stand_in_for_pkexec(forged, input);
       },
       "The signature was created with a different key than the one provided"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context_.run_as_admin = c.runner;
    // Optional because the result is produced inside the locked block but examined after it, once
    // normal access is back.
    std::optional<Result<void, UpdateError>> result;
    {
      release::NoWriteAccess locked(apps_);
      result = install("good.tar.gz");
    }
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind(), UpdateErrorKind::FileSystem);
    EXPECT_EQ(result->error().message(), c.message);
    // The failure counts as a permission problem only when the administrator step gave no reason.
    // A refusal with its own message, such as a bad signature, is not one.
    EXPECT_EQ(result->error().permission_denied(), c.message == failed);
    EXPECT_EQ(snapshot(bundle_), bundle_before);
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Halverd.app"});
    EXPECT_TRUE(names_in(tmp_).empty());
  }
}

// Root unpacks into a folder of its own: nothing the user's programs do while it works reaches
// the bundle.
TEST_F(InstallTest, AdministratorStepUnpacksWhereTheUserCannotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can keep another user out of the folder";
  std::vector<std::string> attempts;
  helper_step_ = [&](std::string_view step) {
    // Returning true lets the installation go on. The attempt is made at this step because the new
    // files are complete by then but not yet in place, the moment when an added file would be
    // installed with them.
    if (step != "unpacked") return true;
    for (const auto& entry : fs::directory_iterator(apps_)) {
      const std::string name = entry.path().filename();
      if (!name.starts_with(".Halverd.app.cairn_updated_app")) continue;
      struct stat st;
      EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
      // Root ownership together with mode 0755 is what keeps others from writing: they may read
      // and enter the folder but not add to it.
      EXPECT_EQ(st.st_uid, 0u) << name;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
      // Another program of the user's tries to add a file to what is about to be installed.
      ::setfsuid(65534);
      // O_EXCL makes the call create a new file or fail, so a success would prove that the folder
      // accepted an entry from the other user.
      const int fd =
          ::open((entry.path() / "Contents/added.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      // The result counts as refused only for EACCES. Any other error is recorded as "written" and
      // fails the test, so a wrong path cannot pass for protection. errno is read before another
      // call can change it.
      attempts.push_back(fd < 0 && errno == EACCES ? "refused" : "written");
      if (fd >= 0) ::close(fd);
      ::setfsuid(0);
    }
    return true;
  };
  {
    release::NoWriteAccess locked(apps_);
    auto result = install("good.tar.gz");
    ASSERT_TRUE(result) << result.error().message();
  }
  // One element also proves that the hook found exactly one staging folder. With none the list
  // would be empty and the test would have checked nothing.
  EXPECT_EQ(attempts, std::vector<std::string>{"refused"});
  expect_new_bundle();
  EXPECT_FALSE(fs::exists(bundle_ / "Contents/added.txt"));
}

// The helper runs as root with arguments anyone can pass: it refuses all but a bundle of this
// product in folders only root can change, before it reads anything.
TEST_F(InstallTest, TheHelperRefusesWhatIsNotABundleOfThisProduct) {
  // This folder carries a valid marker, so what remains to refuse is its parent, which is made
  // world-writable. The unmarked folder below is the reverse: ordinary permissions but no marker.
  const fs::path open = scratch_ / "open";
  fs::create_directories(open / "halverd");
  release::write_text(open / "halverd" / kBundleMarker, "Halverd bundle\n");
  ::chmod(open.c_str(), 0777);
  const fs::path unmarked = scratch_ / "unmarked";
  fs::create_directories(unmarked);
  const std::string signature = signature_of("good.tar.gz");
  // The signature here is genuine for good.tar.gz, so these cases are refused for the bundle path
  // and not for the rest of the arguments.
  const auto install_args = [&](const std::string& bundle) {
    return std::vector<std::string>{"--update-helper", "install", bundle, "0.2.0", signature};
  };
  const std::string usage =
      "bad helper arguments: expected install BUNDLE VERSION SIGNATURE or recover BUNDLE";
  const std::string not_normal =
      "bad helper arguments: the bundle is not an absolute, normalised path";
  const std::string others = "other users may change the folders it lies in";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The first cases fail in the parser and the later ones in run_helper. A path such as
  // Halverd.app/../Halverd.app leads to the right bundle and is still refused, because the text of
  // the path must already be in normal form.
  const std::vector<Case> cases = {
      {{"--update-helper"}, "bad helper arguments: expected --update-helper"},
      {{"--update-helper", "remove", bundle_.string()}, usage},
      {{"--update-helper", "install", bundle_.string(), "0.2.0"}, usage},
      {install_args("relative/halverd"), not_normal},
      {install_args(bundle_.string() + "/../Halverd.app"), not_normal},
      {install_args(bundle_.string() + "/"), not_normal},
      {{"--update-helper", "install", bundle_.string(), "2", signature},
       "bad helper arguments: the version is not a version"},
      {{"--update-helper", "install", bundle_.string(), "0.2.0", "not base64!"},
       "bad helper arguments: the signature is not base64"},
      {install_args("/usr/bin"), "refusing to replace /usr/bin: it is a shared folder"},
      {install_args(unmarked.string()),
       fmt::format("refusing to replace {}: it has no HALVERD-BUNDLE marker file",
                   unmarked.string())},
      {install_args((open / "halverd").string()),
       fmt::format("refusing to replace {}: {}", (open / "halverd").string(), others)},
      {{"--update-helper", "recover", (open / "halverd").string()},
       fmt::format("refusing to replace {}: {}", (open / "halverd").string(), others)},
  };
  // Covers the whole scratch tree rather than one bundle, so a staging folder, backup or journal
  // made anywhere in it before the refusal would be noticed.
  const auto before = snapshot(scratch_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    auto request = parse_helper_arguments(c.arguments);
    // Standard input is never read before the arguments are accepted: here it is no file.
    auto done =
        request ? run_helper(*request, {.public_key = release::test_public_key(), .archive_fd = -1})
                : Result<void, UpdateError>(Unexpected{std::move(request).error()});
    ASSERT_FALSE(done);
    // Compares the beginning only, so a message may go on with further detail after the expected
    // text.
    EXPECT_TRUE(done.error().message().starts_with(c.message)) << done.error().message();
  }
  EXPECT_EQ(snapshot(scratch_.path()), before);
}

// Paths travel as data: as the helper's arguments on linux, as quoted words of the shell command
// on macos.
TEST_F(InstallTest, AdministratorCommandTakesAnyPathLiterally) {
  // The stand-ins stop the shell-visible damage these names could do if they were parsed.
  const std::string hostile = R"(it's "q" $(touch pwned) `touch pwned` \ ; & | *)";
  // Removes the layout made by SetUp, so that the oddly named folders are the ones in use when
  // make_layout points the fixture at them.
  fs::remove_all(scratch_ / "apps");
  make_layout(hostile + " apps", hostile + " tmp");
  bundle_ = apps_ / "Hal'verd \"App\".app";
  fs::rename(apps_ / "Halverd.app", bundle_);
  // Does the work of expect_new_bundle for a bundle with another name, and looks for pwned both in
  // the scratch folder and in the current directory, where a stray command would have run.
  const auto expect_replaced = [&] {
    EXPECT_EQ(release::read_text(bundle_ / "Contents/Info.plist"), "version 0.2.0\n");
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{bundle_.filename()});
    EXPECT_TRUE(names_in(tmp_).empty());
    EXPECT_FALSE(fs::exists(scratch_ / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
  };
  {
    release::NoWriteAccess locked(apps_);
    auto result = install("good.tar.gz");
    ASSERT_TRUE(result) << result.error().message();
  }
  expect_replaced();

  // macOS: osascript runs `do shell script "<command>"`; unescape the AppleScript string and run
  // the command as it would.
  release::write_text(bundle_ / "Contents/Info.plist", "version 0.1.1\n");
  // Selects the macOS way of building the command, while the file operations still run on this
  // system. The runner below therefore plays osascript and does not use the helper.
  context_.profile = &platform::os::macos_profile();
  context_.run_as_admin = [&](const std::vector<std::string>& argv, int) {
    EXPECT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv.at(0), "/usr/bin/osascript");
    EXPECT_EQ(argv.at(1), "-e");
    const std::string& statement = argv.at(2);
    const std::string head = "do shell script \"", tail = "\" with administrator privileges";
    EXPECT_TRUE(statement.starts_with(head) && statement.ends_with(tail)) << statement;
    std::string command;
    for (std::size_t i = head.size(); i < statement.size() - tail.size(); ++i) {
      // Tested before the escape is skipped, so a quote that follows a backslash is stepped over
      // and does not count. A bare one would end the AppleScript string early and leave the rest
      // to be read as script.
      if (statement[i] == '"') ADD_FAILURE() << "unescaped quote in " << statement;
      if (statement[i] == '\\') ++i;
      command += statement[i];
    }
    if (::geteuid() == 0) ::setfsuid(0);
    ::chmod(apps_.c_str(), 0755);
    // The unescaped text goes through a real shell, so wrong quoting of the hostile names would
    // either run touch or make the command miss its paths.
    const bool ok = run_and_wait({"/bin/sh", "-c", command});
    ::chmod(apps_.c_str(), 0555);
    if (::geteuid() == 0) ::setfsuid(65534);
    return AdminOutcome{ok, {}};
  };
  {
    release::NoWriteAccess locked(apps_);
    auto result = install("good.tar.gz");
    ASSERT_TRUE(result) << result.error().message();
  }
  expect_replaced();
}

// The temporary directory on another file system (a tmpfs here) changes nothing: the new bundle
// is unpacked beside the old one, on the administrator path by the helper.
TEST_F(InstallTest, TemporaryDirectoryOnAnotherFileSystem) {
  struct stat here, shm;
  // The device numbers decide: equal ones mean both folders are on one file system and the test
  // would show nothing, so it is skipped, as it is when either folder cannot be examined.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(apps_.c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "/dev/shm is not another file system here";
  }
  std::string pattern = "/dev/shm/halverd-install-XXXXXX";
  // mkdtemp replaces the X characters inside the string, so from here on pattern holds the real
  // path. It is opened to 0777 because the user without write access has to use it too.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  ::chmod(pattern.c_str(), 0777);
  context_.temp_dir = pattern;
  // Copied before setenv changes the value, because a pointer from getenv may not survive that. An
  // empty copy stands for "was not set" and leads to unsetenv at the end.
  const auto tmpdir = std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "";
  ::setenv("TMPDIR", pattern.c_str(), 1);

  auto result = install("good.tar.gz");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(release::read_text(bundle_ / "Contents/Info.plist"), "version 0.2.0\n");
  EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Halverd.app"});

  // Puts the old version text back, so that the second installation has something visible to
  // change.
  release::write_text(bundle_ / "Contents/Info.plist", "version 0.1.1\n");
  {
    release::NoWriteAccess locked(apps_);
    result = install("good.tar.gz");
  }
  ASSERT_TRUE(result) << result.error().message();
  // One call in total: the first installation wrote to the folder directly and did not need the
  // administrator, although its temporary directory was elsewhere.
  EXPECT_EQ(admin_calls_, 1);
  EXPECT_EQ(release::read_text(bundle_ / "Contents/Info.plist"), "version 0.2.0\n");
  EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Halverd.app"});
  EXPECT_TRUE(names_in(pattern).empty());
  fs::remove_all(pattern);
  if (tmpdir.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
  }
}

// The version the manifest announces must be the one the signed bundle states: an old signed
// release served under a newer number is refused, naming both, and nothing changes.
TEST_F(InstallTest, ABundleOfAnotherVersionThanTheManifestsIsRefused) {
  // A marker with a program line but no version, packed into an otherwise valid release. It covers
  // a bundle that states nothing, as opposed to one that states another version.
  const fs::path unversioned = scratch_ / "unversioned/halverd";
  fs::create_directories(unversioned);
  release::write_text(unversioned / kBundleMarker, "Halverd bundle\nprogram: halverd\n");
  release::make_archive(scratch_ / "unversioned.tar.gz", scratch_ / "unversioned", "halverd");
  struct Case {
    std::vector<std::uint8_t> archive;
    std::string manifest_version, message;
  };
  // The whole version text has to match. Build metadata does not count for the order of semantic
  // versions, yet 0.2.0+build.7 is refused against 0.2.0 just like the release candidate.
  const std::vector<Case> cases = {
      {archive("good.tar.gz"), "9.9.9",
       "the release archive holds version 0.2.0, but the manifest announces 9.9.9"},
      {archive("good.tar.gz"), "0.2.0-rc.1",
       "the release archive holds version 0.2.0, but the manifest announces 0.2.0-rc.1"},
      {archive("good.tar.gz"), "0.2.0+build.7",
       "the release archive holds version 0.2.0, but the manifest announces 0.2.0+build.7"},
      {release::read_bytes(scratch_ / "unversioned.tar.gz"), "0.2.0",
       "the release archive's bundle states no version, so it is not the manifest's 0.2.0"},
  };
  const auto before = snapshot(bundle_);
  for (const auto& c : cases) {
    for (const bool writable : {true, false}) {
      SCOPED_TRACE(fmt::format("{} {}", c.manifest_version, writable ? "writable" : "admin"));
      std::optional<Result<void, UpdateError>> result;
      {
        // The lock has to be optional since it acts for as long as it exists: it is created for
        // the administrator round only, and it ends with the block before the checks.
        std::optional<release::NoWriteAccess> locked;
        if (!writable) locked.emplace(apps_);
        result = install_bundle(bundle_, c.archive, {c.manifest_version, ""}, context_);
      }
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error().message(), c.message);
      EXPECT_EQ(snapshot(bundle_), before);
      EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Halverd.app"});
      EXPECT_TRUE(names_in(tmp_).empty());
    }
  }
  // The counterpart to the refusals: the same archive goes in when the announced version is right,
  // so the cases above failed for the version alone.
  EXPECT_TRUE(install("good.tar.gz"));
}

// A small file system of its own for the calling process: a tmpfs in a new mount namespace.
bool mount_small_file_system(const fs::path& at) {
  // The order matters: a namespace of its own first, then all mounts made private so that nothing
  // spreads back to the rest of the system, then the 512 KiB tmpfs. Each step runs only if the one
  // before worked, and the mount goes away with the last process in the namespace.
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=512k") == 0;
}

// A disk that fills up while the release is unpacked: the file system's own error, and the
// bundle as it was.
TEST_F(InstallTest, AFullDiskDuringExtractionIsReportedAsSuch) {
  const fs::path small = scratch_ / "small";
  fs::create_directories(small);
  // Tried in a child because unshare changes the process that calls it; the test process has to
  // keep its normal view of the mounts. _exit ends the child without running the test program's
  // own cleanup.
  if (const pid_t probe = ::fork(); probe == 0) {
    ::_exit(mount_small_file_system(small) ? 0 : 1);
  } else {
    int status = 0;
    ::waitpid(probe, &status, 0);
    // A child killed by a signal counts as a failed probe too, which is why WIFEXITED is checked
    // before the exit status is read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "no mount namespace for a small file system here";
    }
  }
  // A release larger than the file system: two MiB that gzip cannot shrink.
  const fs::path release_dir = scratch_ / "big/halverd";
  fs::create_directories(release_dir);
  release::write_text(release_dir / kBundleMarker, "Halverd bundle\n");
  std::ifstream random("/dev/urandom", std::ios::binary);
  // 2 << 20 is 2,097,152 bytes, four times the 524,288 of the small file system, so unpacking is
  // certain to run out of space.
  std::string noise(2 << 20, '\0');
  random.read(noise.data(), static_cast<std::streamsize>(noise.size()));
  release::write_text(release_dir / "large.bin", noise);
  // The archive is made in the scratch folder and read into memory, so it takes none of the space
  // on the small file system.
  release::make_archive(scratch_ / "big.tar.gz", scratch_ / "big", "halverd");
  const auto bytes = release::read_bytes(scratch_ / "big.tar.gz");

  // In this style the child starts the test program afresh and runs this test again up to the exit
  // statement. The probe and the archive are therefore made a second time there, in the child's
  // own scratch folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto installs_on_a_full_disk = [&] {
    // Mounted first, because the tmpfs hides whatever the folder held before. The old bundle and
    // the temporary folder have to be created on it, or the installation would use the larger
    // disk.
    if (!mount_small_file_system(small)) return false;
    const fs::path apps = small / "apps", bundle = apps / "halverd";
    fs::create_directories(bundle);
    release::write_text(bundle / kBundleMarker, "Halverd bundle\n");
    release::write_text(bundle / "halverd", "old version");
    fs::create_directories(small / "tmp");
    context_.temp_dir = small / "tmp";
    auto result = install_bundle(bundle, bytes, {"0.2.0", ""}, context_);
    // Printed because the exit check below compares the child's standard error with its pattern.
    // That is how the test sees which file was being written when the space ran out.
    std::fprintf(stderr, "%s\n", result ? "installed" : result.error().message().c_str());
    // All of it has to hold at once: the system's own text for a full disk, the old program
    // intact, and nothing left beside the bundle or in the temporary folder.
    return !result && result.error().message().find(std::strerror(ENOSPC)) != std::string::npos &&
           release::read_text(bundle / "halverd") == "old version" &&
           names_in(apps) == std::vector<std::string>{"halverd"} && names_in(small / "tmp").empty();
  };
  EXPECT_EXIT(std::_Exit(installs_on_a_full_disk() ? 0 : 1), ::testing::ExitedWithCode(0),
              "large.bin: No space left on device");
}

TEST_F(InstallTest, MissingBundleFailsWithoutChanges) {
  // Points at a name that does not exist while the real bundle stays next to it, so the last check
  // also shows that the neighbour was not touched and no folder was made.
  bundle_ = apps_ / "Missing.app";
  auto result = install("good.tar.gz");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), std::strerror(ENOENT));
  EXPECT_FALSE(fs::exists(bundle_));
  EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Halverd.app"});
}

TEST_F(InstallTest, InstallationsDoNotOverlap) {
  // The first installation waits in its administrator step while the second one starts.
  std::mutex mutex;
  std::condition_variable changed;
  bool first_waiting = false, release_first = false;
  // Waiting on the condition gives up the mutex, so the test thread can look at first_waiting and
  // later set release_first. The helper runs after that, which keeps the old bundle in place in
  // the meantime.
  context_.run_as_admin = [&](const std::vector<std::string>& argv, int input) {
    std::unique_lock lock(mutex);
    first_waiting = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release_first; });
    return stand_in_for_pkexec(argv, input);
  };
  const auto before = snapshot(bundle_);
  std::optional<Result<void, UpdateError>> first, second;
  std::thread a([&] {
    // Created on the installing thread because the changed file system user id belongs to a
    // thread, not to the whole process.
    release::NoWriteAccess locked(apps_);
    first = install("good.tar.gz");
  });
  {
    std::unique_lock lock(mutex);
    // The predicate covers the case where the notification came before this thread began to wait.
    // The time limit turns an installation that never asks for the administrator into a failure
    // instead of a hang.
    if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return first_waiting; })) {
      a.join();
      FAIL() << "the first installation never reached its administrator step";
    }
  }
  std::atomic<bool> second_started = false;
  std::thread b([&] {
    second_started = true;
    second = install("overwrite.tar.gz");
  });
  while (!second_started) std::this_thread::yield();
  // Gives the second installation time to do damage if nothing holds it back. Too short a pause
  // could miss an overlap, but it cannot fail a run in which the second one is waiting properly.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The second has not touched the bundle while the first is under way.
  EXPECT_EQ(snapshot(bundle_), before);
  EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Halverd.app"});
  {
    std::lock_guard lock(mutex);
    release_first = true;
  }
  changed.notify_all();
  // Joining both threads comes before first and second are read, since those are written on the
  // threads without a lock.
  a.join();
  b.join();
  ASSERT_TRUE(*first);
  ASSERT_TRUE(*second);
  // This text comes from overwrite.tar.gz, so the second installation ran after the first and its
  // result is the one that stays.
  EXPECT_EQ(release::read_text(bundle_ / "Contents/Info.plist"), "second\n");
}

// Folders an update must never replace, and releases it must never put in place: refused with a
// plain FileSystem error before anything is made, and every file stays.
TEST_F(InstallTest, RefusesFoldersThatAreNotBundles) {
  // A loose copy of the program among other programs, as in a bin folder.
  const fs::path bin = scratch_ / "bin";
  fs::create_directories(bin);
  for (const char* name : {"halverd", "other-tool", "script.sh"}) {
    release::write_text(bin / name, name);
  }
  // A marked folder that is the user's own ~/.local/bin.
  const fs::path home = scratch_ / "home";
  const fs::path local_bin = home / ".local/bin";
  fs::create_directories(local_bin);
  release::write_text(local_bin / kBundleMarker, "Halverd bundle\n");
  release::write_text(local_bin / "halverd", "program");
  // Tells the check which folder is the user's home. Both the home folder and the marked
  // .local/bin inside it are then refused as shared folders.
  context_.home = home;
  // A marker that is only a link to one.
  const fs::path linked = scratch_ / "linked";
  fs::create_directories(linked);
  // The target is a genuine marker, so a check that followed links would accept this folder. The
  // expected message treats the link as no marker at all.
  fs::create_symlink(bundle_ / kBundleMarker, linked / kBundleMarker);
  // A marker that says something else.
  const fs::path wrong = scratch_ / "wrong";
  fs::create_directories(wrong);
  release::write_text(wrong / kBundleMarker, "Some other bundle\n");

  struct Case {
    fs::path folder;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {bin, "has no HALVERD-BUNDLE marker file, so it is not a Halverd bundle"},
      {local_bin, "it is a shared folder"},
      {home, "it is a shared folder"},
      {linked, "has no HALVERD-BUNDLE marker file"},
      {wrong, "has no HALVERD-BUNDLE marker file"},
  };
  // Taken over the whole scratch folder, since the cases lie in different places in it and a
  // staging folder could appear beside any of them.
  const auto scratch_before = snapshot(scratch_.path());
  for (const auto& c : cases) {
    auto result = install_bundle(c.folder, archive("good.tar.gz"), {"0.2.0", ""}, context_);
    ASSERT_FALSE(result) << c.folder;
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::FileSystem);
    EXPECT_TRUE(result.error().message().starts_with(
        fmt::format("refusing to replace {}: ", c.folder.string())))
        << result.error().message();
    EXPECT_NE(result.error().message().find(c.message_part), std::string::npos)
        << result.error().message();
    EXPECT_EQ(snapshot(scratch_.path()), scratch_before) << c.folder;
  }
  EXPECT_EQ(admin_calls_, 0);

  // The system's own folders, whatever they hold, by their well-known names and through links.
  for (const char* shared :
       {"/", "/usr/bin", "/bin", "/usr/local/bin", "/opt", "/usr", "/tmp", "/home", "/usr/lib"}) {
    // Asks the check directly and not through install_bundle, so no installation is started on a
    // real system folder even if the answer were wrong.
    auto refused = check_replaceable_bundle(shared, platform::os::linux_profile().bundle_rules(),
                                            std::nullopt);
    ASSERT_FALSE(refused) << shared;
    EXPECT_NE(refused.error().message().find("it is a shared folder"), std::string::npos) << shared;
  }
  // The counterpart: a properly marked bundle passes the same rules with the same home folder.
  EXPECT_TRUE(
      check_replaceable_bundle(bundle_, platform::os::linux_profile().bundle_rules(), home));

  // A release whose bundle carries no marker would be refused by the next update: not installed.
  const auto bundle_before = snapshot(bundle_);
  auto result = install("unmarked.tar.gz");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("holds no Halverd bundle"), std::string::npos)
      << result.error().message();
  EXPECT_EQ(snapshot(bundle_), bundle_before);
  EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Halverd.app"});
}

// The bundle layout of `cmake --install`: the program at the top, kept present during the swap.
class SwapTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    fs::remove_all(bundle_);
    bundle_ = apps_ / "halverd";
    fs::create_directories(bundle_ / "resources");
    release::write_text(bundle_ / kBundleMarker, "Halverd bundle\nprogram: halverd\n");
    release::write_text(bundle_ / "halverd", "#!/bin/sh\necho \"old version\"\n");
    ::chmod((bundle_ / "halverd").c_str(), 0755);
    release::write_text(bundle_ / "resources/page.txt", "old resource\n");
    release::write_text(bundle_ / "old-only.txt", "gone after the update\n");
    // Names the entry that must stay launchable while entries are moved one by one. The empty
    // value set by the base fixture asks for no such entry.
    context_.keep = "halverd";
    old_ = snapshot(bundle_);
    // The new bundle as a clean installation leaves it.
    ASSERT_TRUE(install("linux.tar.gz"));
    // Taken from a real, undisturbed installation rather than written by hand, so later
    // comparisons follow whatever the archive and the permission rules produce.
    new_ = snapshot(bundle_);
    restore_old();
  }

  // Has to build exactly what SetUp built; the comparison at the end fails if one of them is
  // changed without the other. It touches the bundle alone, so leftovers beside it stay visible to
  // later checks.
  void restore_old() {
    fs::remove_all(bundle_);
    fs::create_directories(bundle_ / "resources");
    release::write_text(bundle_ / kBundleMarker, "Halverd bundle\nprogram: halverd\n");
    release::write_text(bundle_ / "halverd", "#!/bin/sh\necho \"old version\"\n");
    ::chmod((bundle_ / "halverd").c_str(), 0755);
    release::write_text(bundle_ / "resources/page.txt", "old resource\n");
    release::write_text(bundle_ / "old-only.txt", "gone after the update\n");
    ASSERT_EQ(snapshot(bundle_), old_);
  }

  // What a user starting the application at this moment would run.
  std::string launch() {
    std::string output;
    release::run({(bundle_ / "halverd").string()}, &output);
    return output;
  }

  // Every step a swap goes through, in order, as a run that is not interrupted reports them.
  std::vector<std::string> steps() {
    std::vector<std::string> seen;
    context_.on_step = [&](std::string_view step) {
      seen.emplace_back(step);
      return true;
    };
    EXPECT_TRUE(install("linux.tar.gz"));
    context_.on_step = nullptr;
    EXPECT_EQ(snapshot(bundle_), new_);
    restore_old();
    return seen;
  }

  std::map<std::string, std::string> old_, new_;
};

// Killed at any step of the swap, the bundle's folder still starts, and the next start's recovery
// leaves exactly the old or exactly the new bundle with nothing beside it.
TEST_F(SwapTest, KilledAtEachStepLeavesALaunchableBundle) {
  // A fast death test forks here, so the child works on the same scratch folder with the same hook
  // and step. The parent then finds what the killed child left behind; a child started afresh
  // would have had its own folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const bool exchange : {true, false}) {
    context_.atomic_exchange = exchange;
    const auto all = steps();
    // A lower bound, so that a swap that stopped reporting steps cannot make the loop below pass
    // without testing anything.
    ASSERT_GE(all.size(), exchange ? 3u : 10u);
    for (const auto& step : all) {
      SCOPED_TRACE(fmt::format("{} killed at {}", exchange ? "exchange" : "entries", step));
      context_.on_step = [&](std::string_view now) {
        // SIGKILL cannot be caught, so no destructor or error path tidies up. What remains on disk
        // is what a sudden stop leaves.
        if (now == step) ::kill(::getpid(), SIGKILL);
        return true;
      };
      EXPECT_EXIT(install("linux.tar.gz"), ::testing::KilledBySignal(SIGKILL), "");
      context_.on_step = nullptr;

      // Run before recovery on purpose: the program has to start from the half-finished state,
      // since it is the program's own start that repairs it.
      const std::string output = launch();
      EXPECT_TRUE(output == "old version\n" || output == "new version\n") << output;

      auto recovered = recover_interrupted_install(bundle_);
      ASSERT_TRUE(recovered) << recovered.error().message();
      const auto now = snapshot(bundle_);
      EXPECT_TRUE(now == old_ || now == new_);
      // Once the journal says the new bundle is complete, recovery finishes it.
      if (step != "unpacked" && step != "journaled") {
        EXPECT_EQ(*recovered, Recovery::Completed);
        EXPECT_EQ(now, new_);
      }
      EXPECT_EQ(names_in(apps_), std::vector<std::string>{"halverd"});
      // A second recovery finds nothing to do, which shows that the first one removed its journal
      // and folders as well.
      auto again = recover_interrupted_install(bundle_);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, Recovery::Nothing);
      restore_old();
    }
  }
}

// The administrator step killed at any of its steps: the folder still starts, and the next
// start, which cannot write there, has the helper finish what the journal describes.
TEST_F(SwapTest, AdministratorStepKilledAtEachStepLeavesALaunchableBundle) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // Holds the lock for the length of the work and releases it when the result has been returned,
  // so snapshots and restore_old run with normal rights.
  const auto as_the_user = [&](const auto& work) {
    release::NoWriteAccess locked(apps_);
    return work();
  };
  for (const bool exchange : {true, false}) {
    context_.atomic_exchange = exchange;
    std::vector<std::string> all;
    // Both rounds of the loop share the counter. Calls made in the killed children do not reach
    // it, because each child has its own copy of the fixture.
    admin_calls_ = 0;
    // Recorded through the helper's hook, because with the folder locked the swap takes place in
    // the helper and not in the unprivileged part.
    helper_step_ = [&](std::string_view step) {
      all.emplace_back(step);
      return true;
    };
    ASSERT_TRUE(as_the_user([&] { return install("linux.tar.gz"); }));
    ASSERT_EQ(snapshot(bundle_), new_);
    ASSERT_EQ(admin_calls_, 1);
    restore_old();
    ASSERT_GE(all.size(), exchange ? 3u : 10u);
    for (const auto& step : all) {
      SCOPED_TRACE(fmt::format("{} killed at {}", exchange ? "exchange" : "entries", step));
      helper_step_ = [&](std::string_view now) {
        if (now == step) ::kill(::getpid(), SIGKILL);
        return true;
      };
      EXPECT_EXIT(as_the_user([&] { return install("linux.tar.gz"); }),
                  ::testing::KilledBySignal(SIGKILL), "");
      helper_step_ = nullptr;

      const std::string output = launch();
      EXPECT_TRUE(output == "old version\n" || output == "new version\n") << output;

      // Unlike recover_interrupted_install, this takes the context, so it can turn to the
      // administrator runner when the user cannot write beside the bundle.
      auto recovered = as_the_user([&] { return recover_installation(bundle_, context_); });
      ASSERT_TRUE(recovered) << recovered.error().message();
      const auto now = snapshot(bundle_);
      EXPECT_TRUE(now == old_ || now == new_);
      if (step == "unpacked") {
        // No journal yet: nothing to finish, and root's folder waits for the next installation.
        EXPECT_EQ(*recovered, Recovery::Nothing);
        EXPECT_EQ(now, old_);
        ASSERT_TRUE(as_the_user([&] { return install("linux.tar.gz"); }));
        EXPECT_EQ(snapshot(bundle_), new_);
      } else {
        EXPECT_EQ(*recovered, Recovery::ByAdministrator);
      }
      EXPECT_EQ(names_in(apps_), std::vector<std::string>{"halverd"});
      restore_old();
    }
  }
}

// A step of the one-by-one swap that fails puts every old entry back.
TEST_F(SwapTest, FailedStepOfTheEntrySwapRestoresTheOldBundle) {
  context_.atomic_exchange = false;
  const auto all = steps();
  for (const auto& step : all) {
    SCOPED_TRACE(step);
    // Returning false makes that one step fail while the process lives on. The installation then
    // has to undo its own work, with no later recovery to help.
    context_.on_step = [&](std::string_view now) { return now != step; };
    auto result = install("linux.tar.gz");
    context_.on_step = nullptr;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::FileSystem);
    EXPECT_EQ(snapshot(bundle_), old_);
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"halverd"});
    restore_old();
  }
}

// A journal beside the bundle that an installation did not write (planted by another program,
// damaged, or not a file at all) is set aside with one warning; nothing it names is touched, and
// the next start says nothing more.
TEST_F(SwapTest, JournalsThatAnInstallationDidNotWriteAreSetAside) {
  const fs::path journal = journal_path(bundle_);
  const auto planted = [&](std::string_view method) {
    // method is copied because planted has already returned when the inner function runs. The copy
    // is a view of a string literal, which lasts as long as the program.
    return [&, method] {
      release::write_text(journal, Json{{"method", method},
                                        {"phase", "place"},
                                        {"staging", "user-data"},
                                        {"backup", "other-app"},
                                        {"keep", "halverd"},
                                        {"staging_inode", 1}}
                                       .dump());
    };
  };
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string because;
  };
  const std::vector<Case> cases = {
      {"planted entries journal", planted("entries"),
       "it names folders an installation never makes"},
      {"planted exchange journal", planted("exchange"),
       "it names folders an installation never makes"},
      {"escaping names",
       [&] {
         // The staging name begins like a genuine one and only then climbs out with "/../", while
         // the backup name is well formed. A check of the beginning alone would let it through.
         release::write_text(journal, Json{{"method", "exchange"},
                                           {"phase", "backup"},
                                           {"staging", ".halverd.cairn_updated_app/../user-data"},
                                           {"backup", ".halverd.cairn_current_appAAAAAA"},
                                           {"keep", ""},
                                           {"staging_inode", 1}}
                                          .dump());
       },
       "it names folders an installation never makes"},
      {"garbage", [&] { release::write_text(journal, "\x01\xff not a journal {"); },
       "it is not a journal an installation writes"},
      {"folder", [&] { fs::create_directories(journal / "inside"); }, "it is not a journal file"},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", journal); }, std::strerror(ELOOP)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These are the folders the planted journals name as staging and backup. A recovery that
    // followed such a journal would move or delete them.
    for (const char* folder : {"user-data", "other-app"}) {
      fs::create_directories(apps_ / folder);
      release::write_text(apps_ / folder / "keep-me.txt", folder);
    }
    // What an installation cut short before its journal would leave: kept while a journal that
    // could have described it is unexplained.
    fs::create_directories(apps_ / ".halverd.cairn_current_appAbC123");
    c.make();
    const auto bundle_before = snapshot(bundle_);

    auto recovered = recover_interrupted_install(bundle_);
    ASSERT_FALSE(recovered);
    const std::string message = recovered.error().message();
    EXPECT_TRUE(
        message.starts_with(fmt::format("the update journal {} was not followed because {}; "
                                        "it was kept as .halverd.cairn-update.unreadable-",
                                        journal.string(), c.because)))
        << message;
    EXPECT_TRUE(message.ends_with(", and nothing beside the bundle was changed")) << message;
    EXPECT_EQ(snapshot(bundle_), bundle_before);
    for (const char* folder : {"user-data", "other-app"}) {
      EXPECT_EQ(release::read_text(apps_ / folder / "keep-me.txt"), folder);
    }
    // symlink_status looks at the journal entry itself. Plain exists would follow a link and could
    // miss one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
    EXPECT_TRUE(fs::is_directory(apps_ / ".halverd.cairn_current_appAbC123"));

    // Said once: the next start finds nothing to do and still leaves the folders alone.
    auto again = recover_interrupted_install(bundle_);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, Recovery::Nothing);
    EXPECT_TRUE(fs::is_directory(apps_ / ".halverd.cairn_current_appAbC123"));
    // Clears the bait, the hidden folder and the journal that was set aside, so that the next case
    // starts with the bundle alone.
    for (const auto& entry : fs::directory_iterator(apps_)) {
      if (entry.path().filename() != "halverd") remove_tree(entry.path());
    }
  }
}

// Without a journal, recovery removes the hidden folders an installation makes, by their exact
// names, and nothing else.
TEST_F(SwapTest, RecoveryRemovesOnlyTheFoldersAnInstallationMakes) {
  // Both names have the full form: a dot, the bundle's name, one of the two fixed parts, then six
  // letters or digits.
  for (const char* name :
       {".halverd.cairn_updated_appAbC123", ".halverd.cairn_current_app000000"}) {
    fs::create_directories(apps_ / name / "inside");
  }
  // Each of these misses that form in one way: a hyphen with four letters, seven characters
  // instead of six, underscores among the six, another bundle's name, and no leading dot.
  const std::vector<std::string> others = {
      ".halverd.cairn_updated_app-mine", ".halverd.cairn_current_appAbC1234",
      ".halverd.cairn_current_app_b_c_d", ".other.cairn_updated_appAbC123",
      "halverd.cairn_updated_appAbC123"};
  for (const auto& name : others) fs::create_directories(apps_ / name / "inside");
  // The name fits, with LINKED as its six letters, but the entry is a link to the live bundle.
  // Recovery has to leave it, and the last check shows that nothing was deleted through it.
  fs::create_symlink(apps_ / "halverd", apps_ / ".halverd.cairn_updated_appLINKED");

  auto recovered = recover_interrupted_install(bundle_);
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(*recovered, Recovery::RolledBack);
  auto expected = others;
  expected.push_back(".halverd.cairn_updated_appLINKED");
  expected.push_back("halverd");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(apps_), expected);
  EXPECT_EQ(snapshot(bundle_), old_);
}

// Exiting is once per process, so these run in a child process of their own.
class InstallExitTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    // The child starts the program anew rather than copying a running one, which suits checks that
    // start threads of their own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  // An exit while the administrator step runs does not wait for it: once started, the helper
  // finishes on its own.
  bool exit_does_not_wait_for_the_administrator_step() {
    std::mutex mutex;
    std::condition_variable changed;
    bool in_admin = false, release_admin = false;
    // Stops the installation in the middle of the administrator step, so that the exit can begin
    // at exactly that point.
    context_.run_as_admin = [&](const std::vector<std::string>& argv, int input) {
      std::unique_lock lock(mutex);
      in_admin = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release_admin; });
      return stand_in_for_pkexec(argv, input);
    };
    std::optional<Result<void, UpdateError>> result;
    std::thread installer([&] {
      release::NoWriteAccess locked(apps_);
      result = install("good.tar.gz");
    });
    {
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return in_admin; })) {
        installer.join();
        return false;
      }
    }
    // With a limit of zero the call can succeed only if nothing holds the guard at that moment, so
    // true means that the administrator step is not being waited for.
    const bool nothing_to_wait_for =
        shell::ExitGuard::begin_exit_and_wait(std::chrono::milliseconds(0));
    {
      std::lock_guard lock(mutex);
      release_admin = true;
    }
    changed.notify_all();
    installer.join();
    // The installation also has to succeed although the exit began while it was under way: the
    // helper's work is accepted when it comes back.
    return nothing_to_wait_for && *result &&
           release::read_text(bundle_ / "Contents/Info.plist") == "version 0.2.0\n";
  }

  // An exit while the bundle is being swapped waits for it, but not for ever.
  bool exit_waits_for_the_swap_a_while() {
    std::mutex mutex;
    std::condition_variable changed;
    bool swapping = false, go_on = false;
    context_.on_step = [&](std::string_view step) {
      // Blocks at the step where the journal exists and the exchange is about to follow. All other
      // steps pass straight through.
      if (step != "journaled") return true;
      std::unique_lock lock(mutex);
      swapping = true;
      changed.notify_all();
      changed.wait(lock, [&] { return go_on; });
      return true;
    };
    std::optional<Result<void, UpdateError>> result;
    std::thread installer([&] { result = install("good.tar.gz"); });
    {
      std::unique_lock lock(mutex);
      if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return swapping; })) {
        installer.join();
        return false;
      }
    }
    // Read before the exit begins, to show that the swap itself holds the guard. The next line
    // then lets 10 ms run out while the swap is still blocked, and false means the wait gave up.
    const bool held = shell::ExitGuard::held();
    const bool gave_up = !shell::ExitGuard::begin_exit_and_wait(std::chrono::milliseconds(10));
    {
      std::lock_guard lock(mutex);
      go_on = true;
    }
    changed.notify_all();
    installer.join();
    // Once the swap was allowed to finish it succeeded and let go of the guard, even though the
    // exit had started and stopped waiting in between.
    return held && gave_up && *result && !shell::ExitGuard::held();
  }

  bool refused_once_exiting() {
    // The return value does not matter here; the call serves to mark the process as exiting, after
    // which a new installation has to be refused.
    shell::ExitGuard::begin_exit_and_wait(std::chrono::milliseconds(0));
    const auto before = snapshot(bundle_);
    auto result = install("good.tar.gz");
    return !result && result.error().kind() == UpdateErrorKind::FileSystem &&
           snapshot(bundle_) == before && names_in(tmp_).empty();
  }
};

TEST_F(InstallExitTest, ExitDoesNotWaitForTheAdministratorStep) {
  // _Exit leaves at once, without destructors or exit handlers, so status 0 can mean nothing but a
  // true result.
  EXPECT_EXIT(std::_Exit(exit_does_not_wait_for_the_administrator_step() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(InstallExitTest, ExitWaitsForTheSwapAWhile) {
  EXPECT_EXIT(std::_Exit(exit_waits_for_the_swap_a_while() ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

TEST_F(InstallExitTest, NothingIsTouchedOnceTheProcessIsExiting) {
  EXPECT_EXIT(std::_Exit(refused_once_exiting() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace halverd::update
