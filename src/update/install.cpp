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
#include "support/random.h"
#include "update/archive.h"
#include "update/bundle.h"

extern char** environ;

namespace halverd::update {
namespace {

namespace fs = std::filesystem;
using platform::os::ProfileKind;

constexpr std::string_view kBackupPrefix = "cairn_current_app";
constexpr std::string_view kStagingPrefix = "cairn_updated_app";
constexpr std::string_view kAdminFailed = "Failed to move the new app into place";

// linux, run by pkexec as root: $1 bundle, $2 unpacked copy (anywhere), $3 staging and $4 backup
// (beside the bundle, not existing yet). The copy is made beside the bundle first, so that the
// two moves stay on one file system; the old bundle is only removed once the new one is in place.
constexpr std::string_view kLinuxAdminScript =
    R"(for p in "$3" "$4"; do if [ -e "$p" ] || [ -L "$p" ]; then exit 1; fi; done; )"
    R"(/bin/cp -dR --preserve=mode,timestamps,links -- "$2" "$3" || )"
    R"({ /bin/rm -rf -- "$3"; exit 1; }; /bin/sync; )"
    R"(/bin/mv -f -- "$1" "$4" || { /bin/rm -rf -- "$3"; exit 1; }; )"
    R"(if /bin/mv -f -- "$3" "$1"; then /bin/sync; /bin/rm -rf -- "$4"; )"
    R"(else /bin/mv -f -- "$4" "$1"; /bin/rm -rf -- "$3"; exit 1; fi)";

// macos, one line because it travels inside an AppleScript string: $1 bundle, $2 staging, $3
// backup.
constexpr std::string_view kMacAdminScript =
    R"(if [ -e "$3" ] || [ -L "$3" ]; then exit 1; fi; /bin/mv -f -- "$1" "$3" || exit 1; )"
    R"(if /bin/mv -f -- "$2" "$1"; then /bin/rm -rf -- "$3"; )"
    R"(else /bin/rm -rf -- "$1"; /bin/mv -f -- "$3" "$1"; exit 1; fi)";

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

fs::path hidden_sibling(const fs::path& bundle, std::string_view prefix) {
  return bundle.parent_path() /
         fmt::format("{}{:08x}{:08x}", prefix, support::random_u32(), support::random_u32());
}

std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += R"('\'')";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string applescript_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Unpacks the archive into `folder` and checks that what came out is a bundle that keeps the
// executable; everything is flushed to disk before it is used.
Result<void, UpdateError> unpack(std::span<const std::uint8_t> archive, const fs::path& folder,
                                 std::string_view version, const std::string& keep,
                                 const InstallContext& context) {
  if (auto extracted = extract_bundle(archive, folder); !extracted) return extracted;
  if (auto bundle = check_release_bundle(folder, context.profile); !bundle) return bundle;
  // The signature covers the bundle's own statement of its version, not the manifest's: an old
  // signed release served under a new version number is refused here.
  if (context.profile == ProfileKind::Linux) {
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

// The swap with administrator rights, off the main thread: the dialog of the system's
// authentication agent never blocks the application's event loop.
Result<void, UpdateError> install_as_admin(const fs::path& bundle, const fs::path& unpacked,
                                           const InstallContext& context) {
  log::debug(log::target::kUpdater, "app installation needs admin privileges");
  if (!context.run_as_admin) return Unexpected{admin_failed()};
  const auto argv = admin_command(context.profile, bundle, unpacked,
                                  hidden_sibling(bundle, staging_prefix(bundle)),
                                  hidden_sibling(bundle, backup_prefix(bundle)));
  bool ok = false;
  try {
    ok = context.run_as_admin(argv);
  } catch (...) {
    ok = false;
  }
  if (!ok) return Unexpected{admin_failed()};
  return {};
}

// linux: staging and backup beside the bundle, one file system with it.
Result<void, UpdateError> install_beside(const fs::path& bundle,
                                         std::span<const std::uint8_t> archive,
                                         std::string_view version, const std::string& keep,
                                         const InstallContext& context) {
  TempDirs dirs;
  auto staging = make_temp_dir(bundle.parent_path(), staging_prefix(bundle));
  if (!staging) {
    if (!is_permission_error(staging.error())) {
      return Unexpected{UpdateError::from_errno(staging.error())};
    }
    // The bundle's folder is not ours to write: unpack where we may, the administrator command
    // copies it beside the bundle.
    auto unpacked = make_temp_dir(temp_root(context), kStagingPrefix);
    if (!unpacked) return Unexpected{UpdateError::from_errno(unpacked.error())};
    dirs.staging = *unpacked;
    if (auto done = unpack(archive, *unpacked, version, keep, context); !done) return done;
    auto guard = shell::ExitGuard::acquire();
    if (!guard) {
      return Unexpected{
          UpdateError::file_system("the application is exiting; the update was not installed")};
    }
    return install_as_admin(bundle, *unpacked, context);
  }
  dirs.staging = *staging;
  auto backup = make_temp_dir(bundle.parent_path(), backup_prefix(bundle));
  if (!backup) return Unexpected{UpdateError::from_errno(backup.error())};
  dirs.backup = *backup;

  if (auto done = unpack(archive, *staging, version, keep, context); !done) return done;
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

// macos: the two temporary folders in TMPDIR, as the system's own installers do.
Result<void, UpdateError> install_via_temp(const fs::path& bundle,
                                           std::span<const std::uint8_t> archive,
                                           std::string_view version, const std::string& keep,
                                           const InstallContext& context) {
  TempDirs dirs;
  const fs::path root = temp_root(context);
  auto backup = make_temp_dir(root, kBackupPrefix);
  if (!backup) return Unexpected{UpdateError::from_errno(backup.error())};
  dirs.backup = *backup;
  auto staging = make_temp_dir(root, kStagingPrefix);
  if (!staging) return Unexpected{UpdateError::from_errno(staging.error())};
  dirs.staging = *staging;

  if (auto done = unpack(archive, *staging, version, keep, context); !done) return done;

  auto guard = shell::ExitGuard::acquire();
  if (!guard) {
    return Unexpected{
        UpdateError::file_system("the application is exiting; the update was not installed")};
  }
  auto swapped = swap_bundle({bundle, *staging, *backup, keep}, false, context.on_step);
  if (!swapped && swapped.error().permission_denied()) {
    return install_as_admin(bundle, *staging, context);
  }
  return swapped;
}

}  // namespace

bool run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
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

std::vector<std::string> admin_command(ProfileKind profile, const fs::path& bundle,
                                       const fs::path& unpacked, const fs::path& staging,
                                       const fs::path& backup) {
  if (profile == ProfileKind::Linux) {
    // Positional parameters: the paths never pass through the shell's parser.
    return {"/usr/bin/pkexec",
            "/bin/sh",
            "-c",
            std::string(kLinuxAdminScript),
            "sh",
            bundle.string(),
            unpacked.string(),
            staging.string(),
            backup.string()};
  }
  const std::string command = fmt::format(
      "/bin/sh -c {} sh {} {} {}", shell_quote(kMacAdminScript), shell_quote(bundle.string()),
      shell_quote(unpacked.string()), shell_quote(backup.string()));
  return {
      "/usr/bin/osascript", "-e",
      fmt::format("do shell script {} with administrator privileges", applescript_string(command))};
}

Result<void, UpdateError> install_bundle(const fs::path& bundle_location,
                                         std::span<const std::uint8_t> archive,
                                         std::string_view version, const InstallContext& context) {
  std::lock_guard serialised(install_mutex());
  auto normalized = normalized_bundle(bundle_location);
  if (!normalized) return Unexpected{std::move(normalized).error()};
  const fs::path bundle = std::move(*normalized);

  // Only a folder that is this application's alone, before anything is made.
  if (auto replaceable = check_replaceable_bundle(bundle, context.profile, home_of(context));
      !replaceable) {
    return replaceable;
  }
  // Other processes' installations of the same bundle take turns with this one.
  InstallLock lock(bundle, InstallLock::Wait::Yes);
  const std::string keep = context.keep ? *context.keep : running_executable_in(bundle);

  auto installed = context.profile == ProfileKind::Linux
                       ? install_beside(bundle, archive, version, keep, context)
                       : install_via_temp(bundle, archive, version, keep, context);
  if (!installed) return installed;

  // The bundle's modification time says when it was installed.
  run_and_wait({"/usr/bin/touch", bundle.string()});
  return {};
}

Result<void, UpdateError> check_installable(const AvailableUpdate& update,
                                            const InstallContext& context) {
  auto bundle = normalized_bundle(update.bundle_location);
  if (!bundle) return Unexpected{std::move(bundle).error()};
  return check_replaceable_bundle(*bundle, context.profile, home_of(context));
}

Result<void, UpdateError> install(const AvailableUpdate& update,
                                  std::span<const std::uint8_t> archive,
                                  const InstallContext& context) {
  return install_bundle(update.bundle_location, archive, update.version, context);
}

}  // namespace halverd::update
