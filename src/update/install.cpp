#include "update/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "log/log.h"
#include "platform/os/executable.h"
#include "shell/exit_guard.h"
#include "update/archive.h"
#include "update/bundle.h"
#include "update/helper.h"

extern char** environ;

namespace halverd::update {
namespace {

namespace fs = std::filesystem;
using platform::os::Profile;

constexpr std::string_view kBackupPrefix = "cairn_current_app";
constexpr std::string_view kStagingPrefix = "cairn_updated_app";
constexpr std::string_view kAdminFailed = "Failed to move the new app into place";

// The administrator's swap of a bundle staged in the temporary folder: $1 bundle, $2 staging,
// $3 backup. One line, as it may travel inside another language's string.
constexpr std::string_view kStagedSwapScript =
    R"(if [ -e "$3" ] || [ -L "$3" ]; then exit 1; fi; /bin/mv -f -- "$1" "$3" || exit 1; )"
    R"(if /bin/mv -f -- "$2" "$1"; then /bin/rm -rf -- "$3"; )"
    R"(else /bin/rm -rf -- "$1"; /bin/mv -f -- "$3" "$1"; exit 1; fi)";

const Profile& profile_of(const InstallContext& context) {
  return context.profile ? *context.profile : platform::os::current_profile();
}

UpdateError admin_failed() {
  return UpdateError::file_system(std::string(kAdminFailed), true);
}

bool is_permission_error(int error) {
  return error == EACCES || error == EPERM;
}

fs::path temp_root(const InstallContext& context) {
  if (!context.temp_dir.empty()) return context.temp_dir;
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
}

Result<fs::path, int> make_temp_dir(const fs::path& root, std::string_view prefix) {
  std::string pattern = (root / fmt::format("{}XXXXXX", prefix)).string();
  if (!::mkdtemp(pattern.data())) return Unexpected{errno};
  return fs::path(pattern);
}

std::optional<fs::path> home_of(const InstallContext& context) {
  if (context.home) return context.home;
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home);
  return std::nullopt;
}

Result<fs::path, UpdateError> normalized_bundle(const fs::path& location) {
  std::error_code ec;
  fs::path bundle = fs::absolute(location, ec).lexically_normal();
  if (ec) return Unexpected{UpdateError::file_system(ec.message())};
  if (!bundle.has_filename()) bundle = bundle.parent_path();
  return bundle;
}

// The running executable's file name, when it lies directly in the bundle.
std::string running_executable_in(const fs::path& bundle) {
  std::error_code ec;
  const fs::path& executable = platform::os::executable_path();
  const fs::path folder = fs::canonical(bundle, ec);
  if (ec || executable.empty() || executable.parent_path() != folder) return {};
  return executable.filename().string();
}

// Removes the folders of one installation however it ends, unless they were handed on.
struct TempDirs {
  std::optional<fs::path> backup, staging;
  ~TempDirs() {
    if (staging) remove_tree(*staging);
    if (backup) remove_tree(*backup);
  }
};

std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The archive as the helper's standard input: a file of ours without a name in the temporary
// folder, so nothing of it is left behind however the installation ends.
Result<int, UpdateError> archive_as_input(std::span<const std::uint8_t> archive,
                                          const InstallContext& context) {
  const fs::path root = temp_root(context);
  int fd = ::open(root.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string pattern = (root / fmt::format("{}XXXXXX", kStagingPrefix)).string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Unexpected{UpdateError::from_errno(errno)};
    ::unlink(pattern.c_str());
  }
  for (std::size_t done = 0; done < archive.size();) {
    const ssize_t n = ::write(fd, archive.data() + done, archive.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return Unexpected{UpdateError::from_errno(error)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(fd);
    return Unexpected{UpdateError::from_errno(error)};
  }
  return fd;
}

// Runs an administrator command off the main thread (the authentication agent's dialog never
// blocks the application's event loop) and turns its outcome into the installation's.
Result<void, UpdateError> run_admin(const std::vector<std::string>& argv, int input,
                                    const InstallContext& context) {
  if (!context.run_as_admin) return Unexpected{admin_failed()};
  AdminOutcome outcome;
  try {
    outcome = context.run_as_admin(argv, input);
  } catch (...) {
    outcome = {};
  }
  if (outcome.succeeded) return {};
  if (!outcome.refusal.empty()) return Unexpected{UpdateError::file_system(outcome.refusal)};
  return Unexpected{admin_failed()};
}

// Staging beside the bundle: the whole installation as root, by the program's helper mode
// (update/helper.h), from the archive alone. The exit does not wait for it: once started, the
// helper finishes or rolls back on its own.
Result<void, UpdateError> install_as_admin(const fs::path& bundle,
                                           std::span<const std::uint8_t> archive,
                                           const AnnouncedRelease& release,
                                           const InstallContext& context) {
  log::debug(log::target::kUpdater, "app installation needs admin privileges");
  // Refused before anyone is asked for a password.
  if (auto same = check_stated_version(archive_bundle_version(archive), release.version); !same) {
    return same;
  }
  if (!shell::ExitGuard::acquire()) {
    return Unexpected{
        UpdateError::file_system("the application is exiting; the update was not installed")};
  }
  const fs::path program = context.helper_program.value_or(platform::os::executable_path());
  if (program.empty()) return Unexpected{admin_failed()};
  auto input = archive_as_input(archive, context);
  if (!input) return Unexpected{std::move(input).error()};
  std::vector<std::string> argv = {program.string()};
  for (auto& word : helper_arguments(
           {HelperRequest::Action::Install, bundle, release.version, release.signature})) {
    argv.push_back(std::move(word));
  }
  auto done = run_admin(profile_of(context).administrator_command(argv), *input, context);
  ::close(*input);
  return done;
}

// Staging and backup beside the bundle, one file system with it.
Result<void, UpdateError> install_beside(const fs::path& bundle,
                                         std::span<const std::uint8_t> archive,
                                         const AnnouncedRelease& release,
                                         const InstallContext& context) {
  // Other processes' installations of the same bundle take turns with this one.
  std::optional<InstallLock> lock;
  lock.emplace(bundle, InstallLock::Wait::Yes);
  TempDirs dirs;
  auto staging = make_temp_dir(bundle.parent_path(), staging_prefix(bundle));
  if (!staging) {
    if (!is_permission_error(staging.error())) {
      return Unexpected{UpdateError::from_errno(staging.error())};
    }
    // The bundle's folder is not ours to write: nothing of the installation happens in a folder
    // of ours, where another program of the user's could change it before root installs it. The
    // helper takes the lock itself.
    lock.reset();
    return install_as_admin(bundle, archive, release, context);
  }
  dirs.staging = *staging;
  auto backup = make_temp_dir(bundle.parent_path(), backup_prefix(bundle));
  if (!backup) return Unexpected{UpdateError::from_errno(backup.error())};
  dirs.backup = *backup;

  const std::string keep = context.keep ? *context.keep : running_executable_in(bundle);
  if (auto done = unpack_release(archive, *staging, release.version, keep,
                                 profile_of(context).bundle_rules());
      !done) {
    return done;
  }
  if (context.on_step && !context.on_step("unpacked")) {
    return Unexpected{UpdateError::from_errno(EIO)};
  }

  auto guard = shell::ExitGuard::acquire();
  if (!guard) {
    return Unexpected{
        UpdateError::file_system("the application is exiting; the update was not installed")};
  }
  // From here on a crash leaves a journal, and the next start removes the folders.
  return swap_bundle({bundle, *staging, *backup, keep}, context.atomic_exchange, context.on_step);
}

// The two temporary folders in TMPDIR.
Result<void, UpdateError> install_via_temp(const fs::path& bundle,
                                           std::span<const std::uint8_t> archive,
                                           const AnnouncedRelease& release,
                                           const InstallContext& context) {
  InstallLock lock(bundle, InstallLock::Wait::Yes);
  TempDirs dirs;
  const fs::path root = temp_root(context);
  auto backup = make_temp_dir(root, kBackupPrefix);
  if (!backup) return Unexpected{UpdateError::from_errno(backup.error())};
  dirs.backup = *backup;
  auto staging = make_temp_dir(root, kStagingPrefix);
  if (!staging) return Unexpected{UpdateError::from_errno(staging.error())};
  dirs.staging = *staging;

  const std::string keep = context.keep ? *context.keep : running_executable_in(bundle);
  if (auto done = unpack_release(archive, *staging, release.version, keep,
                                 profile_of(context).bundle_rules());
      !done) {
    return done;
  }

  auto guard = shell::ExitGuard::acquire();
  if (!guard) {
    return Unexpected{
        UpdateError::file_system("the application is exiting; the update was not installed")};
  }
  auto swapped = swap_bundle({bundle, *staging, *backup, keep}, false, context.on_step);
  if (!swapped && swapped.error().permission_denied()) {
    log::debug(log::target::kUpdater, "app installation needs admin privileges");
    // The paths are data to the shell: none of their characters can change what runs. The backup
    // path must not exist yet.
    const std::vector<std::string> swap = {"/bin/sh",
                                           "-c",
                                           std::string(kStagedSwapScript),
                                           "sh",
                                           bundle.string(),
                                           staging->string(),
                                           (*backup / "current_app").string()};
    return run_admin(profile_of(context).administrator_command(swap), -1, context);
  }
  return swapped;
}

}  // namespace

bool run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

AdminOutcome run_as_administrator(const std::vector<std::string>& argv, int input) {
  if (argv.empty()) return {};
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  pid_t pid;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errors[1]);
  // What the helper says; only its last words matter, so a chatty child cannot fill memory.
  std::string said;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
    if (said.size() > 65536) said.erase(0, said.size() - 65536);
  }
  ::close(errors[0]);
  if (spawned != 0) return {};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  AdminOutcome outcome;
  outcome.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kHelperFailed) {
    const auto at = said.rfind(kHelperRefusal);
    if (at != std::string::npos && (at == 0 || said[at - 1] == '\n')) {
      std::string reason = said.substr(at + kHelperRefusal.size());
      reason = reason.substr(0, reason.find('\n'));
      outcome.refusal = reason;
    }
  }
  return outcome;
}

Result<void, UpdateError> unpack_release(std::span<const std::uint8_t> archive,
                                         const fs::path& folder, std::string_view version,
                                         const std::string& keep,
                                         const platform::os::BundleRules& rules) {
  if (auto extracted = extract_bundle(archive, folder); !extracted) return extracted;
  // A folder made by mkdtemp is its maker's alone; as the bundle, it is everyone's to read.
  if (::chmod(folder.c_str(), 0755) != 0) return Unexpected{UpdateError::from_errno(errno)};
  if (auto bundle = check_release_bundle(folder, rules); !bundle) return bundle;
  // The signature covers the bundle's own statement of its version, not the manifest's: an old
  // signed release served under a new version number is refused here.
  if (rules.marked) {
    if (auto same = check_bundle_version(folder, version); !same) return same;
  }
  if (!keep.empty()) {
    struct stat st;
    if (::lstat((folder / keep).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Unexpected{UpdateError::file_system(
          fmt::format("the release archive's bundle has no program named {}", keep))};
    }
  }
  if (!sync_tree(folder) || !sync_path(folder.parent_path())) {
    return Unexpected{UpdateError::from_errno(errno ? errno : EIO)};
  }
  return {};
}

Result<void, UpdateError> install_bundle(const fs::path& bundle_location,
                                         std::span<const std::uint8_t> archive,
                                         const AnnouncedRelease& release,
                                         const InstallContext& context) {
  std::lock_guard serialised(install_mutex());
  auto normalized = normalized_bundle(bundle_location);
  if (!normalized) return Unexpected{std::move(normalized).error()};
  const fs::path bundle = std::move(*normalized);

  // Only a folder that is this application's alone, before anything is made.
  const Profile& profile = profile_of(context);
  if (auto replaceable = check_replaceable_bundle(bundle, profile.bundle_rules(), home_of(context));
      !replaceable) {
    return replaceable;
  }
  auto installed = profile.update_staging() == platform::os::UpdateStaging::BesideTheBundle
                       ? install_beside(bundle, archive, release, context)
                       : install_via_temp(bundle, archive, release, context);
  if (!installed) return installed;

  // The bundle's modification time says when it was installed.
  run_and_wait({"/usr/bin/touch", bundle.string()});
  return {};
}

Result<Recovery, UpdateError> recover_installation(const fs::path& bundle,
                                                   const InstallContext& context) {
  struct stat st;
  const bool journal = ::lstat(journal_path(bundle).c_str(), &st) == 0;
  // With the rights files are made with (AT_EACCESS), not the real user's.
  if (!journal || ::faccessat(AT_FDCWD, bundle.parent_path().c_str(), W_OK, AT_EACCESS) == 0 ||
      (errno != EACCES && errno != EROFS)) {
    return recover_interrupted_install(bundle);
  }
  const fs::path program = context.helper_program.value_or(platform::os::executable_path());
  if (program.empty()) return Unexpected{admin_failed()};
  std::vector<std::string> argv = {program.string()};
  for (auto& word : helper_arguments({HelperRequest::Action::Recover, bundle, {}, {}})) {
    argv.push_back(std::move(word));
  }
  if (auto done = run_admin(profile_of(context).administrator_command(argv), -1, context); !done) {
    return Unexpected{std::move(done).error()};
  }
  return Recovery::ByAdministrator;
}

Result<void, UpdateError> check_installable(const AvailableUpdate& update,
                                            const InstallContext& context) {
  auto bundle = normalized_bundle(update.bundle_location);
  if (!bundle) return Unexpected{std::move(bundle).error()};
  return check_replaceable_bundle(*bundle, profile_of(context).bundle_rules(), home_of(context));
}

Result<void, UpdateError> install(const AvailableUpdate& update,
                                  std::span<const std::uint8_t> archive,
                                  const InstallContext& context) {
  return install_bundle(update.bundle_location, archive, {update.version, update.signature},
                        context);
}

}  // namespace halverd::update
