#pragma once

// Release archives and signatures made at test time by the real tools: GNU tar for the archive,
// minisign for the signature, with the committed test key tests/fixtures/minisign/test.key.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halverd::testing::release {

// A new directory under the system's temporary directory, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Takes away the calling thread's right to write into `dir` for the scope. As root, whom
// permission bits do not stop, the thread's file-system user becomes nobody meanwhile: the
// thread's paths must be reachable by nobody, and child processes started from the thread get
// root's rights back when they exec, as an elevated helper would.
class NoWriteAccess {
 public:
  explicit NoWriteAccess(std::filesystem::path dir);
  ~NoWriteAccess();
  NoWriteAccess(const NoWriteAccess&) = delete;
  NoWriteAccess& operator=(const NoWriteAccess&) = delete;

 private:
  std::filesystem::path dir_;
  bool as_nobody_ = false;
};

// Builds the archives of tests/fixtures/archives/make_archives.sh into `directory`, readable by
// nobody.
void make_fixture_archives(const std::filesystem::path& directory);

// Runs a program (looked up in PATH, no shell) with standard input from /dev/null and waits.
// Returns the exit status, or -1 when it could not be started or was killed.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, std::string_view text);

std::filesystem::path test_secret_key();
// Base64 of tests/fixtures/minisign/test.pub, as the deployment carries it.
std::string test_public_key();

enum class SignatureForm { Prehashed, Legacy };  // minisign's "ED" and "Ed"

// Base64 of the minisign signature file of `file`, as a manifest carries it.
std::string sign(const std::filesystem::path& file, SignatureForm form = SignatureForm::Prehashed,
                 const std::filesystem::path& secret_key = test_secret_key());

// A fresh key pair without a password: {secret key file, base64 of the public key file}.
struct KeyPair {
  std::filesystem::path secret_key;
  std::string public_key;
};
KeyPair generate_key_pair(const std::filesystem::path& directory);

// `tar czf archive -C parent top` with GNU tar; extra arguments go before the member name.
void make_archive(const std::filesystem::path& archive, const std::filesystem::path& parent,
                  std::string_view top, const std::vector<std::string>& tar_options = {});

}  // namespace halverd::testing::release
