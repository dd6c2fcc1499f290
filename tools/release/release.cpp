/*
 * Does the work of the release tool: it makes minisign key pairs, packs a bundle folder into a
 * tar.gz, signs the archive, records it in a JSON update manifest and checks the outcome. The
 * steps are joined by files: sign maps the archive that package wrote, write_manifest stores the
 * signature text with the URL, and verify reads manifest, archive and public key together.
 * Signatures, manifests and bundles are checked with the update code itself. Outputs go through
 * TemporaryFile and commit_file, which rename a finished file into place, so a failure half-way
 * leaves an existing file as it was. Errors travel as Result values.
 */
#include "release.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <utility>

#include "support/json.h"
#include "support/percent.h"
#include "support/rfc3339.h"
#include "support/semver.h"
#include "update/archive.h"
#include "update/bundle.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace halverd::release {
namespace {

// minisign's formats (https://jedisct1.github.io/minisign/): algorithm tags, the secret key's
// KDF and checksum tags, and the scrypt limits minisign itself uses for new keys.
constexpr std::string_view kEd25519 = "Ed";
// Marks a signature made over the BLAKE2b hash of the file, where `Ed` marks one over the file's
// own bytes. The two tags differ only in case, so they must be compared exactly.
constexpr std::string_view kPrehashed = "ED";
constexpr std::string_view kScrypt = "Sc";
constexpr std::string_view kBlake2b = "B2";
// Used for new encrypted keys and also as the ceiling in read_secret_key. Lowering either limit
// would shut out keys this tool has already written.
constexpr std::uint64_t kOpsLimit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
constexpr std::uint64_t kMemLimit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kSaltBytes = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr std::size_t kChecksumBytes = 32;
// keyid, secret key, checksum: the part of the secret key file that the password encrypts.
constexpr std::size_t kKeynumBytes = kKeyIdBytes + crypto_sign_SECRETKEYBYTES + kChecksumBytes;
// Three tags of two bytes, the salt, two 8-byte limits and the keynum part: 6 + 32 + 16 + 104 =
// 158 bytes. key_line refuses any other length, which keeps the fixed offsets in read_secret_key
// within the buffer.
constexpr std::size_t kSecretKeyFileBytes = 2 + 2 + 2 + kSaltBytes + 8 + 8 + kKeynumBytes;
constexpr std::size_t kIoBlock = std::size_t{1} << 20;

using Bytes = std::string;

// The key is in libsodium's 64-byte form, the 32-byte seed followed by the 32-byte public key, and
// code below relies on both halves. The destructor wipes it so that it does not linger in released
// memory; each copy wipes itself. The id is public and is left alone.
struct SecretKey {
  std::array<unsigned char, kKeyIdBytes> id{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> key{};
  ~SecretKey() { sodium_memzero(key.data(), key.size()); }
};

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// sodium_init returns 1 when the library is already initialised, so only a negative value is a
// failure. The static keeps the first result, and the call runs once per process.
bool sodium_ready() {
  static const int ready = sodium_init();
  return ready >= 0;
}

// Returns a copy of the bytes, independent of the array. The length is passed, so zero bytes are
// kept.
std::string view(const auto& array) {
  return std::string(reinterpret_cast<const char*>(array.data()), array.size());
}

// Reads errno at the time of the call, so nothing that may change it can come between the failing
// call and this one.
std::string errno_text(const fs::path& path) {
  return fmt::format("{}: {}", path.string(), std::strerror(errno));
}

Result<Bytes> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(errno_text(path));
  std::ostringstream out;
  out << file.rdbuf();
  // The state of out is not tested: inserting an empty buffer sets its failbit, and an empty file
  // should read as an empty string.
  if (file.bad()) return fail(errno_text(path));
  return out.str();
}

// A file's bytes, mapped rather than copied: archives are large, and signing reads them twice
// (once to sign, once to check the signature as the updater will).
class MappedFile {
 public:
  static Result<MappedFile> open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(path));
    struct stat st;
    // fstat looks at the descriptor already open, so the file that is checked is the file that
    // gets mapped, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail(fmt::format("{}: not a regular file", path.string()));
    }
    MappedFile file;
    file.size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero. An empty file keeps the null pointer and size 0, and bytes()
    // then returns an empty span.
    if (file.size_ > 0) {
      void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        ::close(fd);
        return fail(errno_text(path));
      }
      ::madvise(data, file.size_, MADV_SEQUENTIAL);
      file.data_ = static_cast<const std::uint8_t*>(data);
    }
    ::close(fd);
    // A mapping outlives the descriptor it was made from, so the file can be closed here; the
    // pages stay until the destructor unmaps them.
    return file;
  }
  MappedFile() = default;
  // Empties the source so that its destructor does not unmap pages the new object now owns.
  // Declaring this constructor also rules out copies, which would unmap the same pages twice.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  // The span points into the mapping and must not be used after this object is gone.
  std::span<const std::uint8_t> bytes() const { return {data_ ? data_ : nullptr, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Moves a finished temporary file into place and flushes the folder. With Replace::No an
// existing file is never overwritten.
enum class Replace { Yes, No };
Result<void> commit_file(const fs::path& temporary, const fs::path& path, Replace replace) {
  int rc;
  if (replace == Replace::No) {
    // The kernel tests for an existing file and renames in one step, so a file that appears after
    // keygen's own test is still kept.
    rc = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  } else {
    rc = ::rename(temporary.c_str(), path.c_str());
  }
  if (rc != 0) {
    // unlink may change errno, so the rename's error is saved first and put back for errno_text.
    const int error = errno;
    ::unlink(temporary.c_str());
    if (error == EEXIST)
      return fail(fmt::format("{} exists already; not overwritten", path.string()));
    errno = error;
    return fail(errno_text(path));
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Syncing the folder makes the rename itself last through a crash. The file is already in place,
  // so a folder that cannot be opened or synced is not reported as a failure.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// A temporary file beside `path`, removed unless committed.
class TemporaryFile {
 public:
  // The file sits in the target's own folder because rename cannot cross file systems:
  // `out/app.tar.gz` gives `out/.app.tar.gz.tmp-` and six characters that mkstemp fills in within
  // name_. mkstemp creates it with mode 0600, so a secret key is never readable by others while it
  // is written. Callers must test fd() for a negative value.
  explicit TemporaryFile(const fs::path& path) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    name_ = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    fd_ = ::mkstemp(name_.data());
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && fd_ != -2) ::unlink(name_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // To be called once, after the last byte, since it closes the descriptor. The data is synced
  // before the rename, so that after a crash the final name does not stand for contents that never
  // reached the disk. If fchmod or fsync fails, committed_ is still false and the destructor
  // removes the file.
  Result<void> commit(const fs::path& path, Replace replace, mode_t mode) {
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) return fail(errno_text(path));
    ::close(fd_);
    fd_ = -1;
    // Set before the rename because commit_file deletes the temporary file itself when the rename
    // fails; the destructor then has nothing left to remove.
    committed_ = true;
    return commit_file(name_, path, replace);
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool committed_ = false;
};

Result<void> write_file(const fs::path& path, std::string_view bytes, Replace replace,
                        mode_t mode = 0644) {
  TemporaryFile file(path);
  if (file.fd() < 0) return fail(errno_text(path.parent_path().empty() ? "." : path.parent_path()));
  // write may accept fewer bytes than offered, so each round goes on from done, and a call
  // interrupted by a signal is repeated. On an error the early return leaves the clean-up to the
  // destructor of file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errno_text(path));
    done += static_cast<std::size_t>(n);
  }
  return file.commit(path, replace, mode);
}

// The second line of a minisign key file (the first is its untrusted comment), decoded.
Result<Bytes> key_line(const fs::path& path, std::size_t size, std::string_view what) {
  auto text = read_file(path);
  if (!text) return Unexpected{std::move(text).error()};
  std::istringstream lines(*text);
  std::string comment, line;
  std::getline(lines, comment);
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto decoded = update::decode_base64(line);
  // The exact size is checked here so that callers can read the fields by offset without further
  // tests. Lines after the second are ignored.
  if (!comment.starts_with("untrusted comment:") || !decoded || decoded->size() != size) {
    return fail(fmt::format("{} is not a minisign {}", path.string(), what));
  }
  return *decoded;
}

Result<PublicKey> read_public_key(const fs::path& path) {
  // The decoded line is the two-byte tag, the 8-byte key id and the 32-byte key, 42 bytes in all.
  auto line = key_line(path, 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES, "public key");
  if (!line) return Unexpected{std::move(line).error()};
  if (line->substr(0, 2) != kEd25519) {
    return fail(fmt::format("{} is not an Ed25519 minisign public key", path.string()));
  }
  PublicKey key;
  std::memcpy(key.id.data(), line->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), line->data() + 2 + kKeyIdBytes, key.key.size());
  return key;
}

// An unkeyed BLAKE2b hash of 32 bytes over the algorithm tag, the id and the secret key. The
// fields and their order belong to the key format: with any change, existing keys would be
// reported as damaged or as having a wrong password.
std::array<unsigned char, kChecksumBytes> checksum(const SecretKey& key) {
  std::array<unsigned char, kChecksumBytes> out{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, out.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kEd25519.data()), 2);
  crypto_generichash_update(&state, key.id.data(), key.id.size());
  crypto_generichash_update(&state, key.key.data(), key.key.size());
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

// XORs the keynum part with the scrypt stream of the password.
Result<void> apply_password(unsigned char* keynum, const std::string& password,
                            const unsigned char* salt, std::uint64_t ops, std::uint64_t mem) {
  // XOR undoes itself, so the same call encrypts in keygen and decrypts in read_secret_key. The
  // stream is as long as the keynum part, 104 bytes. A wrong password is no error here: it yields
  // other bytes, which the checksum then exposes.
  std::array<unsigned char, kKeynumBytes> stream{};
  if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(),
                                         password.size(), salt, ops,
                                         static_cast<std::size_t>(mem)) != 0) {
    return fail("cannot derive the key from the password (out of memory?)");
  }
  for (std::size_t i = 0; i < stream.size(); ++i) keynum[i] ^= stream[i];
  // Whoever has the stream and the key file can recover the key, so the stream is wiped like the
  // key itself.
  sodium_memzero(stream.data(), stream.size());
  return {};
}

// Lowest byte first, whatever the host's byte order: 0x0102 is written as 02 01 and six zero
// bytes.
void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Reverses put_u64, starting from the highest byte. Without the cast to unsigned char, a byte such
// as 0xff could be sign-extended and overwrite the bits above it.
std::uint64_t get_u64(const char* in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

// Works through the fixed layout in order: the tags, the scrypt limits, the password if the key is
// encrypted, then the checksum and the match of the two key halves. The caller gets a key only if
// all of these hold.
Result<SecretKey> read_secret_key(const fs::path& path, const Password& password) {
  auto line = key_line(path, kSecretKeyFileBytes, "secret key");
  if (!line) return Unexpected{std::move(line).error()};
  // A reference, because decryption happens in this buffer; it holds the plain key from then on
  // and is wiped further down.
  Bytes& raw = *line;
  const std::string_view algorithm(raw.data(), 2), kdf(raw.data() + 2, 2), check(raw.data() + 4, 2);
  if (algorithm != kEd25519 || check != kBlake2b) {
    return fail(fmt::format("{} is not an Ed25519 minisign secret key", path.string()));
  }
  const char* salt = raw.data() + 6;
  // The salt starts after the three tags at offset 6, the limits follow it at 38 and 46, and the
  // keynum part begins at 6 + 32 + 16 = 54.
  const std::uint64_t ops = get_u64(salt + kSaltBytes), mem = get_u64(salt + kSaltBytes + 8);
  auto* keynum = reinterpret_cast<unsigned char*>(raw.data() + 6 + kSaltBytes + 16);
  const bool encrypted = kdf == kScrypt;
  // The limits come from the file and decide how much time and memory scrypt takes, so they are
  // tested before the password is asked for and before scrypt runs.
  if (encrypted && (ops > kOpsLimit || mem > kMemLimit)) {
    return fail(fmt::format(
        "{} asks for scrypt opslimit {} and memlimit {}, above this tool's maximum of {} and {}",
        path.string(), ops, mem, kOpsLimit, kMemLimit));
  }
  if (encrypted) {
    std::string text;
    if (password.text) {
      text = *password.text;
    } else if (password.prompt) {
      auto asked = password.prompt();
      if (!asked) return Unexpected{std::move(asked).error()};
      text = std::move(*asked);
    } else {
      return fail(fmt::format("{} is encrypted: a password is needed", path.string()));
    }
    auto decrypted =
        apply_password(keynum, text, reinterpret_cast<const unsigned char*>(salt), ops, mem);
    if (!decrypted) return Unexpected{std::move(decrypted).error()};
  } else if (kdf != std::string_view("\0\0", 2)) {
    // Besides scrypt only two zero bytes are accepted, which mark a key stored without a password.
    // The explicit length 2 in the test matters: a string_view made from the bare literal would
    // end at the first zero and be empty.
    return fail(fmt::format("{} uses a key derivation this tool does not know", path.string()));
  }
  SecretKey key;
  std::memcpy(key.id.data(), keynum, kKeyIdBytes);
  std::memcpy(key.key.data(), keynum + kKeyIdBytes, key.key.size());
  const unsigned char* stored = keynum + kKeyIdBytes + key.key.size();
  const auto expected = checksum(key);
  // minisign leaves the checksum of a key stored without a password empty.
  const std::array<unsigned char, kChecksumBytes> none{};
  // An all-zero checksum passes only for an unencrypted file. An encrypted one must match, since
  // that is how a wrong password shows.
  bool matches = sodium_memcmp(expected.data(), stored, expected.size()) == 0 ||
                 (!encrypted && sodium_memcmp(none.data(), stored, none.size()) == 0);
  // The secret key holds its own public key: the two must agree.
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> derived{};
  // crypto_sign_seed_keypair takes the first 32 bytes of the key as the seed and rebuilds all 64.
  // If the stored public half differed from the rebuilt one, signatures made with the key would
  // not verify.
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> rebuilt{};
  crypto_sign_seed_keypair(derived.data(), rebuilt.data(), key.key.data());
  matches = matches && sodium_memcmp(rebuilt.data(), key.key.data(), rebuilt.size()) == 0;
  // Both buffers are wiped before the result is looked at, so the failing return clears them too.
  sodium_memzero(rebuilt.data(), rebuilt.size());
  sodium_memzero(raw.data(), raw.size());
  if (!matches) {
    // For an encrypted key, damage and a wrong password look the same after decryption, so a
    // damaged file also gets the first message.
    return fail(encrypted
                    ? "wrong password for the secret key"
                    : fmt::format("{} is damaged: its checksum does not match", path.string()));
  }
  return key;
}

// Reads the id as a little-endian number and prints sixteen hex digits: the bytes 01 02 03 04 05
// 06 07 08 give 0807060504030201.
std::string key_id_text(const std::array<unsigned char, kKeyIdBytes>& id) {
  std::uint64_t value = 0;
  for (int i = kKeyIdBytes - 1; i >= 0; --i) value = (value << 8) | id[static_cast<std::size_t>(i)];
  return fmt::format("{:016X}", value);
}

// The text of a minisign public key file: a comment line, then tag, id and key in base64. keygen
// writes it to disk, while sign builds it in memory for its own check. The key pointer must have
// 32 readable bytes.
std::string public_key_file(const std::array<unsigned char, kKeyIdBytes>& id,
                            const unsigned char* key) {
  std::string raw(kEd25519);
  raw += view(id);
  raw.append(reinterpret_cast<const char*>(key), crypto_sign_PUBLICKEYBYTES);
  return fmt::format("untrusted comment: minisign public key {}\n{}\n", key_id_text(id),
                     update::encode_base64(raw));
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whether a link at `link` (inside `root`) resolves inside `root`, following the links on disk.
bool link_stays_inside(const fs::path& root, const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec || target.is_absolute()) return false;
  // weakly_canonical accepts a path whose last parts do not exist, so a dangling link that points
  // inside the bundle passes. The root must already be canonical, as package makes it, or the
  // comparison below would set resolved paths against unresolved ones.
  const fs::path resolved = fs::weakly_canonical(link.parent_path() / target, ec);
  if (ec) return false;
  // With the root /b, a target /b/lib/x gives `lib/x` and passes, while /c gives `../c` and fails.
  // The whole first component is compared, so a file named `..x` is not mistaken for a step
  // upwards.
  const auto relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// With this and the next deleter, the early returns in package free the libarchive objects without
// further code.
struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// libarchive can return a null text when it recorded no message, hence the general one.
std::string archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "cannot write the archive";
}

}  // namespace

// The manifest command gets here without keygen or sign having run, so libsodium is initialised on
// the spot.
std::string base64_text(std::string_view bytes) {
  sodium_ready();
  return update::encode_base64(bytes);
}

// The processor this tool was compiled for, not the one the archive is meant for: a release for
// another machine needs its platform key given by hand.
std::string default_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Result<void> keygen(const KeyPairFiles& files, const Password& password) {
  if (!sodium_ready()) return fail("libsodium cannot start");
  // Tests both files before anything is generated, so an existing one costs no scrypt run.
  // symlink_status does not follow links, so a dangling link counts as an existing file too.
  for (const auto& path : {files.secret_key, files.public_key}) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
      return fail(fmt::format("{} exists already; not overwritten", path.string()));
    }
  }
  SecretKey key;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  // The id is a random label, not derived from the key. Signatures carry it to say which key they
  // belong to.
  randombytes_buf(key.id.data(), key.id.size());
  crypto_sign_keypair(public_key.data(), key.key.data());

  std::string raw(kEd25519);
  // The length 2 keeps both zero bytes; a string built from the bare literal would be empty and
  // shift every field after it.
  raw += password.text ? std::string(kScrypt) : std::string("\0\0", 2);
  raw += kBlake2b;
  std::array<unsigned char, kSaltBytes> salt{};
  randombytes_buf(salt.data(), salt.size());
  raw += view(salt);
  // Without a password the limits are zero, but they and the salt are still written, because the
  // layout has a fixed size.
  put_u64(raw, password.text ? kOpsLimit : 0);
  put_u64(raw, password.text ? kMemLimit : 0);
  // Marks where the keynum part begins, after 6 + 32 + 16 = 54 bytes. Only what follows is
  // encrypted: the tags, salt and limits must stay readable, since they are needed to decrypt the
  // rest.
  const std::size_t keynum_at = raw.size();
  raw += view(key.id);
  raw += view(key.key);
  // Added before the password is applied, since read_secret_key compares it after decrypting.
  raw += view(checksum(key));
  if (password.text) {
    auto encrypted = apply_password(reinterpret_cast<unsigned char*>(raw.data() + keynum_at),
                                    *password.text, salt.data(), kOpsLimit, kMemLimit);
    if (!encrypted) return encrypted;
  }
  const std::string secret_text =
      fmt::format("untrusted comment: minisign {}secret key\n{}\n",
                  password.text ? "encrypted " : "", update::encode_base64(raw));
  sodium_memzero(raw.data(), raw.size());

  // The public key last: a pair is complete once both exist.
  if (auto written = write_file(files.secret_key, secret_text, Replace::No, 0600); !written) {
    return written;
  }
  auto written =
      write_file(files.public_key, public_key_file(key.id, public_key.data()), Replace::No);
  if (!written) {
    // Without this a second attempt would stop at the existing secret key, although no usable pair
    // was left behind.
    fs::remove(files.secret_key);
    return written;
  }
  return {};
}

// The marker's text with a "version:" line added after its header lines.
std::string marker_with_version(const std::string& marker, const std::string& version) {
  // The header ends at the first blank line. In `a: 1\n\nText` the match is at 4, so the first
  // five characters stay in front, the new line follows, and `\nText` comes after it with the
  // blank line intact.
  const std::size_t end = marker.find("\n\n");
  const std::string line = fmt::format("{}: {}\n", update::kBundleVersionKey, version);
  if (end == std::string::npos) {
    // With no blank line the whole marker is header. A missing final newline is added first, or
    // the new line would run into the last one.
    return marker.empty() || marker.back() == '\n' ? marker + line : marker + "\n" + line;
  }
  return marker.substr(0, end + 1) + line + marker.substr(end + 1);
}

// Brings both version texts into one form, so package can compare them as strings: a leading `v`
// makes no difference. The error message quotes the text as it was given.
Result<std::string> semantic_version(std::string_view text) {
  std::string_view bare = text;
  while (bare.starts_with('v')) bare.remove_prefix(1);
  auto version = support::Version::parse(bare);
  if (!version) {
    return fail(fmt::format("version `{}` does not parse: {}", text, version.error().message));
  }
  return version->to_string();
}

// Settles the version before it touches the output, then writes the entries in a fixed order with
// fixed owners and, if an epoch is given, fixed times. The same bundle and epoch therefore give
// the same archive with the same libraries. The bundle folder itself is only read.
Result<void> package(const fs::path& bundle_path, const fs::path& archive_path,
                     std::optional<std::int64_t> source_date_epoch,
                     std::optional<std::string> version) {
  std::error_code ec;
  // The resolved path has no trailing slash or `.` and no links, so filename() below yields the
  // real folder name for the top entry, and link_stays_inside has a root it can compare with.
  const fs::path bundle = fs::canonical(bundle_path, ec);
  if (ec) return fail(fmt::format("{}: {}", bundle_path.string(), ec.message()));
  if (!fs::is_directory(bundle)) return fail(fmt::format("{} is not a folder", bundle.string()));
  if (!update::has_bundle_marker(bundle)) {
    return fail(fmt::format("{} is not a Halverd bundle: it has no {} marker file", bundle.string(),
                            update::kBundleMarker));
  }

  // The version the archive states: the bundle's own, or the one given written into its marker.
  std::optional<std::string> marker_text;
  const std::optional<std::string> stated = update::bundle_version(bundle);
  if (stated) {
    auto ours = semantic_version(*stated);
    if (!ours) {
      return fail(fmt::format("{} states a version that is not one: {}", bundle.string(),
                              ours.error().message));
    }
    if (version) {
      auto given = semantic_version(*version);
      if (!given) return Unexpected{std::move(given).error()};
      if (*given != *ours) {
        return fail(
            fmt::format("{} states version {}, not {}", bundle.string(), *stated, *version));
      }
    }
  } else if (version) {
    auto given = semantic_version(*version);
    if (!given) return Unexpected{std::move(given).error()};
    auto marker = read_file(bundle / update::kBundleMarker);
    if (!marker) return Unexpected{std::move(marker).error()};
    // Kept in memory and put into the archive in place of the marker file; the marker on disk does
    // not change.
    marker_text = marker_with_version(*marker, *given);
  } else {
    return fail(fmt::format("{} states no version in its {} marker file; pass --version",
                            bundle.string(), update::kBundleMarker));
  }

  // Every entry below the folder, in byte order of the path.
  std::vector<std::string> entries;
  // The iterator does not descend through links to folders, so such a link is listed as a single
  // entry and packed as a link.
  for (auto it = fs::recursive_directory_iterator(bundle, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    entries.push_back(it->path().lexically_relative(bundle).generic_string());
  }
  if (ec) return fail(fmt::format("{}: {}", bundle.string(), ec.message()));
  // The order of a directory listing depends on the file system; sorting removes that difference.
  // A folder's path is a prefix of the paths inside it, so it still comes before its contents.
  std::sort(entries.begin(), entries.end());
  // The empty string stands for the bundle folder itself, which becomes the archive's first entry.
  entries.insert(entries.begin(), std::string());

  // Declared before writer and so destroyed after it: when an early return frees the writer,
  // libarchive may still write to this descriptor, which has to be open until then.
  TemporaryFile output(archive_path);
  if (output.fd() < 0) return fail(errno_text(archive_path));
  std::unique_ptr<struct archive, ArchiveDeleter> writer(archive_write_new());
  archive_write_add_filter_gzip(writer.get());
  // No time and no name in the gzip header.
  archive_write_set_filter_option(writer.get(), "gzip", "timestamp", nullptr);
  archive_write_set_format_pax_restricted(writer.get());
  if (archive_write_open_fd(writer.get(), output.fd()) != ARCHIVE_OK) {
    return fail(archive_error(writer.get()));
  }
  const std::string top = bundle.filename().string();
  std::unique_ptr<struct archive_entry, EntryDeleter> entry(archive_entry_new());
  std::vector<char> buffer(kIoBlock);
  for (const auto& relative : entries) {
    const fs::path path = relative.empty() ? bundle : bundle / relative;
    const std::string name = relative.empty() ? top : top + "/" + relative;
    struct stat st;
    // lstat describes a link itself; stat would describe its target, and the link branch below
    // would never be reached.
    if (::lstat(path.c_str(), &st) != 0) return fail(errno_text(path));
    archive_entry_clear(entry.get());
    archive_entry_set_pathname(entry.get(), name.c_str());
    // The mask drops the setuid, setgid and sticky bits. With owner and group set to 0, the
    // account that built the release leaves no trace in the archive.
    archive_entry_set_perm(entry.get(), st.st_mode & 0777);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    // Without an epoch each entry keeps its own modification time in whole seconds, so a rebuilt
    // bundle gives a different archive.
    archive_entry_set_mtime(entry.get(), source_date_epoch.value_or(st.st_mtim.tv_sec), 0);
    if (S_ISDIR(st.st_mode)) {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
    } else if (S_ISREG(st.st_mode)) {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_size(entry.get(), st.st_size);
      if (marker_text && relative == update::kBundleMarker) {
        // The header must state the number of bytes that follow it, and the marker with the added
        // version line is longer than the file on disk.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(marker_text->size()));
      }
    } else if (S_ISLNK(st.st_mode)) {
      if (!link_stays_inside(bundle, path)) {
        return fail(
            fmt::format("{}: the link is absolute or leads outside the bundle, which the "
                        "updater refuses",
                        path.string()));
      }
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), fs::read_symlink(path).c_str());
    } else {
      return fail(
          fmt::format("{}: devices, pipes and sockets cannot be part of a release", path.string()));
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      return fail(fmt::format("{}: {}", name, archive_error(writer.get())));
    }
    if (S_ISREG(st.st_mode) && marker_text && relative == update::kBundleMarker) {
      if (archive_write_data(writer.get(), marker_text->data(), marker_text->size()) < 0) {
        return fail(fmt::format("{}: {}", name, archive_error(writer.get())));
      }
    } else if (S_ISREG(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the file has been replaced by a link since lstat
      // described it.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return fail(errno_text(path));
      // The header has already promised st_size bytes. If the file has become shorter, read
      // returns 0 too early and packing fails; if it has grown, min cuts the last chunk so that
      // the surplus is left out.
      off_t left = st.st_size;
      while (left > 0) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(fd);
          return fail(n == 0 ? fmt::format("{}: changed while it was packed", path.string())
                             : errno_text(path));
        }
        const auto chunk = std::min<off_t>(n, left);
        if (archive_write_data(writer.get(), buffer.data(), static_cast<std::size_t>(chunk)) < 0) {
          ::close(fd);
          return fail(fmt::format("{}: {}", name, archive_error(writer.get())));
        }
        left -= chunk;
      }
      ::close(fd);
    }
  }
  // Writes the end of the tar and gzip data, so a full disk may show up only here. It must come
  // before commit, which closes the descriptor.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail(archive_error(writer.get()));
  return output.commit(archive_path, Replace::Yes, 0644);
}

// Signs the file, then signs the trusted comment together with that signature, and writes the
// result only after checking it. Returns the base64 form of the signature file, the text that goes
// into a manifest.
Result<std::string> sign(const SignOptions& options) {
  if (!sodium_ready()) return fail("libsodium cannot start");
  // Readable by the owner alone, as keygen writes it and minisign expects.
  struct stat st;
  // 0044 covers the read bits of group and others: mode 0640 leaves 0040 and warns, 0600 leaves
  // nothing. Signing goes on either way, and a key file that cannot be examined is left for
  // read_secret_key to report.
  if (options.warn && ::stat(options.secret_key.c_str(), &st) == 0 && (st.st_mode & 0044) != 0) {
    options.warn(
        fmt::format("warning: the secret key {} can be read by other users (mode {:04o}); "
                    "chmod 600 it",
                    options.secret_key.string(), st.st_mode & 07777));
  }
  auto key = read_secret_key(options.secret_key, options.password);
  if (!key) return Unexpected{std::move(key).error()};
  // The last 32 bytes of the 64-byte key are the public key, which read_secret_key has compared
  // with the seed.
  const unsigned char* public_key = key->key.data() + crypto_sign_SECRETKEYBYTES - 32;
  if (options.public_key) {
    auto given = read_public_key(*options.public_key);
    if (!given) return Unexpected{std::move(given).error()};
    if (given->id != key->id ||
        std::memcmp(given->key.data(), public_key, given->key.size()) != 0) {
      return fail(fmt::format("{} does not belong to the secret key {}",
                              options.public_key->string(), options.secret_key.string()));
    }
  }
  auto mapped = MappedFile::open(options.file);
  if (!mapped) return Unexpected{std::move(mapped).error()};
  const std::span<const std::uint8_t> data = mapped->bytes();
  const unsigned char* bytes = data.data();

  const bool prehashed = options.form == SignatureForm::Prehashed;
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  if (prehashed) {
    // 64 bytes, the longest BLAKE2b hash and the one the prehashed form is defined with. The
    // legacy form below signs the file's bytes directly.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), key->key.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, bytes, data.size(), key->key.data());
  }
  // The fields are separated by tabs, for example `timestamp:1700000000`, `file:app.tar.gz` and
  // `hashed`. signed_file_name reads the file field back when the manifest is written.
  const std::string comment = options.trusted_comment.value_or(
      fmt::format("timestamp:{}\tfile:{}{}", options.timestamp.value_or(now_seconds()),
                  options.file.filename().string(), prehashed ? "\thashed" : ""));
  // The signature file is read line by line, so a break inside the comment would push the second
  // signature out of its place. A file name can contain one too, so the default comment is tested
  // as well.
  if (comment.find_first_of("\r\n") != std::string::npos) {
    return fail("the trusted comment must be one line");
  }
  // The second signature covers the 64 raw bytes of the first, without tag or key id, followed by
  // the comment. A changed comment, or one taken from another signature, therefore fails to
  // verify.
  std::string global_message = view(signature) + comment;
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), key->key.data());
  // The tag, the key id and the signature: 2 + 8 + 64 = 74 bytes before base64.
  const std::string line =
      std::string(prehashed ? kPrehashed : kEd25519) + view(key->id) + view(signature);
  const std::string file_text = fmt::format(
      "untrusted comment: signature from halverd-release secret key {}\n{}\ntrusted comment: "
      "{}\n{}\n",
      key_id_text(key->id), update::encode_base64(line), comment,
      update::encode_base64(view(global)));
  const std::string encoded = update::encode_base64(file_text);

  // What an installed copy does with it, before anything is written.
  const std::string public_file = update::encode_base64(public_key_file(key->id, public_key));
  auto verified = update::verify_signature(data, encoded, public_file);
  if (!verified) {
    return fail(fmt::format("the new signature does not verify: {}", verified.error().message()));
  }
  if (auto written = write_file(options.signature, file_text, Replace::Yes); !written) {
    return Unexpected{std::move(written).error()};
  }
  return encoded;
}

namespace {

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// The last segment of the URL's path, percent-decoded.
std::string url_file_name(const support::Url& url) {
  // `/d/My%20App.tar.gz` gives `My App.tar.gz`, which can be compared with the plain name in a
  // trusted comment. A path that ends in a slash gives an empty name.
  const std::string_view path = url.pathname();
  const auto slash = path.rfind('/');
  return support::percent_decode(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Looks for a `file:` field in the trusted comment first and falls back on the signature file's
// own name without its suffix. nullopt means that neither gave a name, and write_manifest then
// makes no comparison.
std::optional<std::string> signed_file_name(std::string_view signature_text,
                                            const fs::path& signature_path) {
  constexpr std::string_view kTrusted = "trusted comment: ";
  std::istringstream lines{std::string(signature_text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with(kTrusted)) continue;
    for (std::size_t at = line.find("file:"); at != std::string::npos;
         at = line.find("file:", at + 1)) {
      // The field counts only at the start of the comment or after a tab or space, so the end of
      // `profile:x` is not taken for it; the search then goes on behind that match.
      if (at != kTrusted.size() && line[at - 1] != '\t' && line[at - 1] != ' ') continue;
      const std::size_t begin = at + 5;
      // The name runs to the next tab or the end of the line, so a name with spaces is kept whole.
      const std::size_t end = line.find('\t', begin);
      const std::string name = line.substr(begin, end == std::string::npos ? end : end - begin);
      if (!name.empty()) return name;
    }
  }
  const std::string own = signature_path.filename().string();
  for (std::string_view suffix : {".sig", ".minisig"}) {
    // The name must be longer than the suffix: a file called just `.sig` gives no name instead of
    // an empty one.
    if (own.size() > suffix.size() && own.ends_with(suffix)) {
      return own.substr(0, own.size() - suffix.size());
    }
  }
  return std::nullopt;
}

// Checks the entry, merges it with a manifest already at that path, reads the result back as a
// manifest and only then replaces the file. Returns the warnings, an empty list if there are none;
// any failure before the final write leaves the old manifest as it was.
Result<std::vector<std::string>> write_manifest(const ManifestEntry& entry) {
  // Leading "v"s are dropped, as the updater drops them.
  std::string_view version_text = entry.version;
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto version = support::Version::parse(version_text);
  if (!version) {
    return fail(
        fmt::format("version `{}` does not parse: {}", entry.version, version.error().message));
  }
  if (entry.platform.empty()) return fail("the platform key is empty");
  const auto url = support::Url::parse(entry.url);
  if (!url) return fail(fmt::format("`{}` is not an absolute URL", entry.url));
  if (url->scheme() != "https") {
    const bool allowed =
        entry.allow_http && url->scheme() == "http" && is_loopback_host(url->host());
    if (!allowed) {
      return fail(fmt::format(
          "`{}` is not an https URL: installed copies download releases over https only "
          "(--allow-http takes an http URL on a loopback host, for tests)",
          entry.url));
    }
  }
  std::vector<std::string> warnings;
  // Only a warning, because the last part of a URL does not prove which file is served there.
  if (entry.signed_file && url_file_name(*url) != *entry.signed_file) {
    warnings.push_back(fmt::format(
        "the URL names the file `{}`, but the signature is of `{}`: publish that archive at "
        "that URL, or the download will not verify",
        url_file_name(*url), *entry.signed_file));
  }
  // Tests only that the text decodes. There is no key or archive at hand here to check the
  // signature against; verify does that.
  auto signature = update::decode_base64(entry.signature);
  if (!signature) return fail(fmt::format("the signature is not base64: {}", signature.error()));

  std::string pub_date;
  if (entry.pub_date) {
    auto parsed = support::parse_rfc3339(*entry.pub_date);
    if (!parsed) {
      return fail(fmt::format("pub_date `{}` is not an RFC 3339 date: {}", *entry.pub_date,
                              parsed.error().message));
    }
    // The date is stored as it was given; parsing it serves only to refuse a bad one.
    pub_date = *entry.pub_date;
  } else {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    const std::time_t seconds = epoch && *epoch ? std::strtoll(epoch, nullptr, 10) : now_seconds();
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024. The time is in
    // UTC, hence the fixed `Z`.
    pub_date = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900,
                           utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  }

  // Starts empty and is filled from the old manifest only when the version is the same. A new
  // version thus drops the other platforms' entries until they are published again, since those
  // name archives of the earlier release.
  Json platforms = Json::object();
  std::optional<std::string> notes = entry.notes;
  std::error_code ec;
  if (fs::exists(entry.manifest, ec)) {
    auto text = read_file(entry.manifest);
    if (!text) return Unexpected{std::move(text).error()};
    Json existing;
    try {
      existing = Json::parse(*text);
    } catch (const Json::exception& e) {
      return fail(fmt::format("{} is not JSON: {}", entry.manifest.string(), e.what()));
    }
    // A file that is JSON but not a manifest stops the run here, so a mistyped path does not
    // overwrite some other document.
    auto read = update::read_release_manifest(existing);
    if (!read) {
      return fail(fmt::format("{} is not an update manifest: {}", entry.manifest.string(),
                              read.error().message));
    }
    const auto order = support::compare(*version, read->version);
    if (order < 0 && !entry.allow_downgrade) {
      return fail(
          fmt::format("version {} is older than {} in {}; pass --allow-downgrade to "
                      "publish it anyway",
                      version->to_string(), read->version.to_string(), entry.manifest.string()));
    }
    // The same release: the other platforms' entries stay.
    if (order == 0) {
      if (existing.contains("platforms") && existing["platforms"].is_object()) {
        platforms = existing["platforms"];
      }
      // Notes given for this run win; otherwise those published with the same version are kept.
      if (!notes && existing.contains("notes") && existing["notes"].is_string()) {
        notes = existing["notes"].get<std::string>();
      }
    }
  }
  // Replaces this platform's earlier entry or adds a new one, so publishing the same platform
  // twice leaves one entry.
  platforms[entry.platform] = Json{{"signature", entry.signature}, {"url", entry.url}};

  Json manifest = Json::object();
  manifest["version"] = version->to_string();
  if (notes) manifest["notes"] = *notes;
  manifest["pub_date"] = pub_date;
  manifest["platforms"] = std::move(platforms);
  // What is written must read back as a manifest.
  if (auto check = update::read_release_manifest(manifest); !check) {
    return fail(fmt::format("the manifest would not read: {}", check.error().message));
  }
  if (const fs::path folder = entry.manifest.parent_path(); !folder.empty()) {
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) return fail(fmt::format("{}: {}", folder.string(), made.message()));
  }
  // The rename swaps the file in one step, so a reader sees either the old manifest or the new
  // one.
  if (auto written = write_file(entry.manifest, manifest.dump(2) + "\n", Replace::Yes); !written) {
    return Unexpected{std::move(written).error()};
  }
  return warnings;
}

// Runs the checks in order: manifest, platform entry, key file, signature, unpacking, bundle
// rules, version. The first failure ends it with its message; nothing but a temporary folder is
// written.
Result<std::string> verify(const VerifyOptions& options) {
  auto text = read_file(options.manifest);
  if (!text) return Unexpected{std::move(text).error()};
  Json document;
  try {
    document = Json::parse(*text);
  } catch (const Json::exception& e) {
    return fail(fmt::format("{} is not JSON: {}", options.manifest.string(), e.what()));
  }
  auto manifest = update::read_release_manifest(document);
  if (!manifest) {
    return fail(fmt::format("{} is not an update manifest: {}", options.manifest.string(),
                            manifest.error().message));
  }
  auto asset = update::platform_asset(*manifest, options.platform);
  if (!asset) return fail(asset.error().message());

  auto key_text = read_file(options.public_key);
  if (!key_text) return Unexpected{std::move(key_text).error()};
  // Read only for its error message, which names the file and what is wrong with it; the signature
  // check below takes the file's text instead.
  if (auto key = read_public_key(options.public_key); !key)
    return Unexpected{std::move(key).error()};
  auto archive = MappedFile::open(options.archive);
  if (!archive) return Unexpected{std::move(archive).error()};
  const std::span<const std::uint8_t> bytes = archive->bytes();
  // Comes before unpacking, so an archive whose signature fails is not unpacked at all.
  if (auto verified =
          update::verify_signature(bytes, asset->signature, update::encode_base64(*key_text));
      !verified) {
    return fail(fmt::format("the signature does not verify: {}", verified.error().message()));
  }

  // Unpacked as the updater unpacks it.
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder =
      ((tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp")) / "halverd-release-XXXXXX")
          .string();
  // mkdtemp replaces the X characters within folder and creates it for the current user alone, so
  // folder holds the real path from here on.
  if (!::mkdtemp(folder.data())) return fail(errno_text(folder));
  // Removes the unpacked copy on each return below, success included. The overload with an error
  // code is used so that a failed removal does not throw out of the destructor.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{folder};
  if (auto extracted = update::extract_bundle(bytes, folder); !extracted) {
    return fail(fmt::format("the archive does not unpack: {}", extracted.error().message()));
  }
  if (auto bundle =
          update::check_release_bundle(folder, platform::os::current_profile().bundle_rules());
      !bundle) {
    return fail(bundle.error().message());
  }
  if (auto same = update::check_bundle_version(folder, manifest->version.to_string()); !same) {
    return fail(same.error().message());
  }
  // Folders and links are counted along with files, which is why the text below speaks of entries.
  std::size_t files = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    ++files;
  }
  return fmt::format(
      "version {} for {}\n  url: {}\n  archive: {} ({} bytes), signature verified\n  bundle: {} "
      "entries\n",
      manifest->version.to_string(), options.platform, asset->url.href(), options.archive.string(),
      bytes.size(), files);
}

}  // namespace halverd::release
