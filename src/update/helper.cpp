/*
 * Carries out an update's privileged step, from an argument list to an exit status. helper_main
 * parses the arguments into a request and hands it to run_helper, which either repairs an
 * interrupted swap or goes on to install_as_helper. An installation reads and verifies the whole
 * archive before it changes anything on disk, finishes any earlier swap, then unpacks into one
 * hidden folder and swaps with the help of a second. That order matters: the strict bundle check
 * can only pass once recovery is done, and the bytes unpacked are the same ones in memory that
 * were verified.
 */
#include "update/helper.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "support/semver.h"
#include "update/bundle.h"
#include "update/install.h"
#include "update/minisign.h"

namespace halverd::update {
namespace {

namespace fs = std::filesystem;

// helper_arguments writes these words and parse_helper_arguments compares against them, so the two
// sides cannot drift apart.
constexpr std::string_view kInstall = "install";
constexpr std::string_view kRecover = "recover";
constexpr std::size_t kMaxArgumentBytes = 4096;

UpdateError refused(const fs::path& bundle, std::string_view why) {
  return UpdateError::file_system(fmt::format("refusing to replace {}: {}", bundle.string(), why));
}

// Whether only root (or the helper's own user) can change what is at `folder`: every folder on
// the way there belongs to one of them and is writable by nobody else, unless it is sticky (as
// /tmp is), where others cannot move or remove what is not theirs.
bool only_ours_on_the_way(const fs::path& folder) {
  // For /opt/apps this checks /opt/apps, /opt and /, and the root itself is checked before the
  // loop ends. lstat makes a symbolic link on the way fail the folder test. A relative path runs
  // out at an empty one, where lstat fails, so the answer is false.
  for (fs::path at = folder;; at = at.parent_path()) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    // Mode 0775 fails here, while 1777 passes because of its sticky bit.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return false;
    if (at == at.root_path()) return true;
  }
}

// Yes is for the checks made before recovery, when a swap cut short may have left a folder that
// fails the usual test.
enum class Interrupted { No, Yes };

// A bundle of this product, or, for recovery, the folder of one whose swap the journal beside it
// describes.
Result<void, UpdateError> check_bundle(const fs::path& bundle, Interrupted interrupted) {
  // A failed check is forgiven only when all three hold: the caller allows an interrupted state,
  // the folder is not a shared one, and the journal describes a bundle. Otherwise the original
  // error is returned, so the message tells what the first check found.
  if (auto replaceable =
          check_replaceable_bundle(bundle, platform::os::current_profile().bundle_rules(), {});
      !replaceable && !(interrupted == Interrupted::Yes && !is_shared_folder(bundle, {}) &&
                        journal_describes_a_bundle(bundle))) {
    return replaceable;
  }
  if (!only_ours_on_the_way(bundle.parent_path())) {
    return Unexpected{refused(bundle, "other users may change the folders it lies in")};
  }
  return {};
}

// The program the bundle's marker names, kept present during the swap when it is a file there.
std::string program_of(const fs::path& bundle) {
  // Every failure here gives an empty name, not an error, and the installation goes on with that
  // as the program to keep.
  std::string text(kMaxMarkerHeaderBytes, '\0');
  const int fd = ::open((bundle / kBundleMarker).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  // A failed read counts as an empty marker, and the unused zero bytes of the buffer are cut off
  // before parsing.
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  const auto header = marker_header(text);
  const auto program = header ? marker_value(*header, "program") : std::nullopt;
  // The name is joined to the bundle's path below, so it must be a single component: "../x" or
  // ".." would lead out of the bundle.
  if (!program || program->empty() || program->find('/') != std::string::npos || *program == "." ||
      *program == "..") {
    return {};
  }
  struct stat st;
  if (::lstat((bundle / *program).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return *program;
}

// A limit of 0 means no limit. The size is tested before the bytes are added: with a limit of
// 100000, reads of 65536 and 40000 bytes fail at the second, since 105536 is too many, while
// exactly 100000 bytes pass.
Result<std::vector<std::uint8_t>, UpdateError> read_archive(int fd, std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected{UpdateError::from_errno(errno)};
    if (n == 0) return bytes;
    if (limit && bytes.size() + static_cast<std::size_t>(n) > limit) {
      return Unexpected{UpdateError::file_system(
          fmt::format("the release archive is larger than {} bytes", limit))};
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

// A new hidden folder beside the bundle, root's alone until the swap.
Result<fs::path, UpdateError> hidden_folder(const fs::path& bundle, const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so the same string holds the real folder name
  // afterwards. It creates the folder with mode 0700.
  std::string pattern = (bundle.parent_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return Unexpected{UpdateError::from_errno(errno)};
  return fs::path(pattern);
}

// Removes whichever folders are still recorded when an installation returns early. Each one is
// recorded as soon as it exists, so a failure to create the second still removes the first.
struct Folders {
  std::optional<fs::path> staging, backup;
  ~Folders() {
    if (staging) remove_tree(*staging);
    if (backup) remove_tree(*backup);
  }
};

Result<void, UpdateError> install_as_helper(const HelperRequest& request,
                                            const HelperContext& context) {
  const fs::path& bundle = request.bundle;
  if (auto checked = check_bundle(bundle, Interrupted::Yes); !checked) return checked;
  // Whatever the user may have changed since their own check, the bytes root installs are the
  // ones root has read and verified.
  auto archive = read_archive(context.archive_fd, context.max_archive_bytes);
  if (!archive) return Unexpected{std::move(archive).error()};
  if (auto verified = verify_signature(*archive, request.signature, context.public_key);
      !verified) {
    return verified;
  }
  // An earlier installation cut short is finished first.
  if (auto recovered = recover_interrupted_install(bundle); !recovered) {
    return Unexpected{std::move(recovered).error()};
  }
  // Recovery should have left a complete bundle, so the leniency of the first check no longer
  // applies.
  if (auto checked = check_bundle(bundle, Interrupted::No); !checked) return checked;
  InstallLock lock(bundle, InstallLock::Wait::Yes);
  const std::string keep = program_of(bundle);

  // Declared after the lock, and so destroyed before it: leftover folders are removed while the
  // lock object still exists.
  Folders folders;
  auto staging = hidden_folder(bundle, staging_prefix(bundle));
  if (!staging) return Unexpected{std::move(staging).error()};
  folders.staging = *staging;
  auto backup = hidden_folder(bundle, backup_prefix(bundle));
  if (!backup) return Unexpected{std::move(backup).error()};
  folders.backup = *backup;

  if (auto unpacked = unpack_release(*archive, *staging, request.version, keep,
                                     platform::os::current_profile().bundle_rules());
      !unpacked) {
    return unpacked;
  }
  // A hook that returns false makes the installation fail with EIO at this point, before the
  // bundle is touched, and both hidden folders are removed on return.
  if (context.on_step && !context.on_step("unpacked")) {
    return Unexpected{UpdateError::from_errno(EIO)};
  }
  auto swapped =
      swap_bundle({bundle, *staging, *backup, keep}, context.atomic_exchange, context.on_step);
  if (!swapped) return swapped;
  // The swap removed both folders.
  folders.staging.reset();
  folders.backup.reset();
  // The bundle's modification time says when it was installed.
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  return {};
}

}  // namespace

std::vector<std::string> helper_arguments(const HelperRequest& request) {
  if (request.action == HelperRequest::Action::Recover) {
    return {std::string(kHelperSwitch), std::string(kRecover), request.bundle.string()};
  }
  return {std::string(kHelperSwitch), std::string(kInstall), request.bundle.string(),
          request.version, request.signature};
}

Result<HelperRequest, UpdateError> parse_helper_arguments(std::span<const std::string> arguments) {
  const auto bad = [](std::string_view why) {
    return Unexpected{UpdateError::file_system(fmt::format("bad helper arguments: {}", why))};
  };
  // Three is the length of the shorter form, so the elements 1 and 2 read below exist.
  if (arguments.size() < 3 || arguments[0] != kHelperSwitch)
    return bad("expected " + std::string(kHelperSwitch));
  for (const auto& argument : arguments) {
    if (argument.size() > kMaxArgumentBytes) return bad("an argument is too long");
  }
  HelperRequest request;
  // The counts include the switch itself: five for install with its version and signature, three
  // for recover.
  if (arguments[1] == kInstall && arguments.size() == 5) {
    request.action = HelperRequest::Action::Install;
  } else if (arguments[1] == kRecover && arguments.size() == 3) {
    request.action = HelperRequest::Action::Recover;
  } else {
    return bad("expected install BUNDLE VERSION SIGNATURE or recover BUNDLE");
  }
  request.bundle = arguments[2];
  // "/opt/./app" differs from its normal form and "/opt/app/" has no filename, so both are
  // refused. The later steps rely on this when they take the parent folder and build sibling names
  // from the path.
  if (!request.bundle.is_absolute() || request.bundle != request.bundle.lexically_normal() ||
      !request.bundle.has_filename()) {
    return bad("the bundle is not an absolute, normalised path");
  }
  if (request.action == HelperRequest::Action::Install) {
    request.version = arguments[3];
    if (!support::Version::parse(request.version)) return bad("the version is not a version");
    request.signature = arguments[4];
    // Only the encoding is tested here; whether the signature fits the archive is decided in
    // install_as_helper.
    if (!decode_base64(request.signature)) return bad("the signature is not base64");
  }
  return request;
}

Result<void, UpdateError> run_helper(const HelperRequest& request, const HelperContext& context) {
  if (request.action == HelperRequest::Action::Install) return install_as_helper(request, context);
  // Recovery reads no archive and needs no signature, since it works from what is already on disk.
  if (auto checked = check_bundle(request.bundle, Interrupted::Yes); !checked) return checked;
  auto recovered = recover_interrupted_install(request.bundle);
  if (!recovered) return Unexpected{std::move(recovered).error()};
  return {};
}

int helper_main(std::span<const std::string> arguments, const HelperContext& context) {
  // Out of the application's session, deaf to what ends it: the swap runs to its end.
  ::setsid();
  // An ignored SIGPIPE turns a write to a closed pipe into an ordinary error, so losing the reader
  // of standard error does not kill the process. SIGKILL cannot be ignored.
  for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    std::signal(signal, SIG_IGN);
  }
  ::umask(022);
  auto request = parse_helper_arguments(arguments);
  // A parse failure is put into the same result type as a failed run, so both are reported by the
  // one message below.
  auto done = request ? run_helper(*request, context)
                      : Result<void, UpdateError>(Unexpected{std::move(request).error()});
  if (done) return 0;
  std::fprintf(stderr, "%s%s\n", std::string(kHelperRefusal).c_str(),
               done.error().message().c_str());
  return kHelperFailed;
}

}  // namespace halverd::update
