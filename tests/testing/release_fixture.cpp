/*
 * Gives release tests scratch directories, folders that refuse writes, and real archives and
 * signatures. The archive and signing helpers build an argument list and pass it to run(), which
 * starts the tool without a shell and collects its output for the failure message. Keys and
 * signatures are then read back and base64-encoded whole.
 */
#include "testing/release_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "update/minisign.h"

// POSIX leaves this declaration to the program. run() passes it on, so children see the test's
// environment.
extern char** environ;

namespace halverd::testing::release {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "halverd-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, hence the writable buffer.
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = fs::canonical(pattern);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests make read-only directories; open them up so that everything can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Runs before the iterator steps into the directory, so a locked one can still be entered.
    // Symlinks are skipped because the change would hit their target, perhaps outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // The walk does not yield its starting directory, so that one is opened separately.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

NoWriteAccess::NoWriteAccess(fs::path dir) : dir_(std::move(dir)) {
  ::chmod(dir_.c_str(), 0555);
  if (::geteuid() == 0) {
    ::setfsuid(65534);
    as_nobody_ = true;
  }
  // setfsuid does not report failure, so a real mkdir is the proof. An error other than EACCES,
  // such as a missing folder, fails the test too.
  if (::mkdir((dir_ / "probe").c_str(), 0700) == 0 || errno != EACCES) {
    ADD_FAILURE() << "the folder is still writable";
  }
}

NoWriteAccess::~NoWriteAccess() {
  // Root comes back first, since nobody may not chmod the folder. The setting belongs to the
  // thread, so destroy this on the thread that made it.
  if (as_nobody_) ::setfsuid(0);
  ::chmod(dir_.c_str(), 0755);
}

// A ScratchDir starts with mkdtemp's mode 0700, so the directory is opened to 0755 at the end.
void make_fixture_archives(const fs::path& directory) {
  std::string output;
  EXPECT_EQ(
      run({"bash",
           std::string(HALVERD_TESTING_SOURCE_DIR) + "/tests/fixtures/archives/make_archives.sh",
           directory.string()},
          &output),
      0)
      << output;
  ::chmod(directory.c_str(), 0755);
}

int run(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the child; the copies made by dup2 on 1 and 2 stay
  // open.
  if (output && pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  }
  pid_t pid;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    // The parent's write end must be closed or read would never see the end. Reading comes before
    // waitpid, so a child with much output cannot block on a full pipe.
    close(out_pipe[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0) output->append(buffer, n);
    close(out_pipe[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // An exit code of 2 returns 2; death by a signal returns -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that cannot be opened reads as empty text, and read_bytes likewise gives an empty vector.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

fs::path test_secret_key() {
  return fs::path(HALVERD_TESTING_SOURCE_DIR) / "tests/fixtures/minisign/test.key";
}

std::string test_public_key() {
  return update::encode_base64(
      read_text(fs::path(HALVERD_TESTING_SOURCE_DIR) / "tests/fixtures/minisign/test.pub"));
}

// Leaves the signature beside the file: a.tar.gz gets a.tar.gz.minisig.
std::string sign(const fs::path& file, SignatureForm form, const fs::path& secret_key) {
  const fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",          "-s", secret_key.string(),
                                   "-m",       file.string(), "-x", signature.string()};
  if (form == SignatureForm::Legacy) argv.push_back("-l");
  std::string output;
  EXPECT_EQ(run(argv, &output), 0) << output;
  return update::encode_base64(read_text(signature));
}

KeyPair generate_key_pair(const fs::path& directory) {
  const fs::path secret = directory / "other.key", pub = directory / "other.pub";
  std::string output;
  // -W skips the password, which could not be typed with input from /dev/null; -f lets a second
  // call replace the pair.
  EXPECT_EQ(run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", secret.string()}, &output),
            0)
      << output;
  return {secret, update::encode_base64(read_text(pub))};
}

void make_archive(const fs::path& archive, const fs::path& parent, std::string_view top,
                  const std::vector<std::string>& tar_options) {
  // With -C, member names start at top and not at the full path of parent.
  std::vector<std::string> argv = {"tar", "czf", archive.string(), "-C", parent.string()};
  argv.insert(argv.end(), tar_options.begin(), tar_options.end());
  argv.emplace_back(top);
  std::string output;
  EXPECT_EQ(run(argv, &output), 0) << output;
}

}  // namespace halverd::testing::release
