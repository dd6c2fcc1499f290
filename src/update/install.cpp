#include "update/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "log/log.h"
#include "shell/exit_guard.h"
#include "support/random.h"
#include "update/archive.h"

extern char** environ;

namespace halverd::update {
namespace {

namespace fs = std::filesystem;
using platform::os::ProfileKind;

constexpr std::string_view kBackupPrefix = "cairn_current_app";
constexpr std::string_view kStagingPrefix = "cairn_updated_app";
constexpr std::string_view kAdminFailed = "Failed to move the new app into place";

// One line, because macOS carries it inside an AppleScript string. $1 bundle, $2 staging,
// $3 backup: the old bundle is only removed once the new one is in place.
constexpr std::string_view kAdminScript =
    R"(if [ -e "$3" ] || [ -L "$3" ]; then exit 1; fi; mv -f -- "$1" "$3" || exit 1; )"
    R"(if mv -f -- "$2" "$1"; then rm -rf -- "$3"; else rm -rf -- "$1"; mv -f -- "$3" "$1"; )"
    R"(exit 1; fi)";

UpdateError os_error(int error) {
  return UpdateError::file_system(std::strerror(error));
}

fs::path temp_root(const InstallContext& context) {
  if (!context.temp_dir.empty()) return context.temp_dir;
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
}

Result<fs::path, UpdateError> make_temp_dir(const fs::path& root, std::string_view prefix) {
  std::string pattern = (root / fmt::format("{}XXXXXX", prefix)).string();
  if (!::mkdtemp(pattern.data())) return Unexpected{os_error(errno)};
  return fs::path(pattern);
}

// remove_all stops at directories the archive made read-only; open them up first, without
// following links.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) {
    fs::remove(path, ec);
    return;
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::directory) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      ec.clear();
    }
  }
  fs::remove_all(path, ec);
}

// Removes the temporary directories however the installation ends, unless the backup holds the
// only copy of the bundle.
struct TempDirs {
  std::optional<fs::path> backup, staging;
  bool keep_backup = false;
  ~TempDirs() {
    if (staging) remove_tree(*staging);
    if (backup && !keep_backup) remove_tree(*backup);
  }
};

std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool is_permission_error(int error) {
  return error == EACCES || error == EPERM;
}

// Swaps the two paths in one step, so that the bundle location is never missing. Not every file
// system can (and macOS has its own call); the caller then moves in two steps.
bool exchange(const fs::path& staging, const fs::path& bundle) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  return ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)staging, (void)bundle;
  return false;
#endif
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

fs::path sibling_backup(const fs::path& bundle) {
  return bundle.parent_path() / fmt::format(".{}.cairn-old-{:08x}{:08x}",
                                            bundle.filename().string(), support::random_u32(),
                                            support::random_u32());
}

Result<void, UpdateError> install_as_admin(const fs::path& bundle, const fs::path& staging,
                                           const InstallContext& context) {
  log::debug(log::target::kUpdater, "app installation needs admin privileges");
  const auto failed = [] {
    return Unexpected{UpdateError::file_system(std::string(kAdminFailed), true)};
  };
  if (!context.post_to_main || !context.run_as_admin) return failed();

  auto argv = admin_command(context.profile, bundle, staging, sibling_backup(bundle));
  auto reply = std::make_shared<std::promise<bool>>();
  auto outcome = reply->get_future();
  // A task dropped unrun destroys its promise, which ends the wait below as a failure.
  const bool queued =
      context.post_to_main([reply, argv = std::move(argv), run = context.run_as_admin]() mutable {
        bool ok = false;
        try {
          ok = run(argv);
        } catch (...) {
        }
        reply->set_value(ok);
      });
  reply.reset();
  if (!queued) return failed();
  try {
    if (!outcome.get()) return failed();
  } catch (const std::future_error&) {
    return failed();
  }
  return {};
}

// Moving the old bundle aside and placing the new one: the bundle location is only ever missing between the two
// renames of the fallback, and then never across an exit of the process.
Result<void, UpdateError> put_in_place(const fs::path& bundle, const fs::path& staging,
                                       TempDirs& dirs, const InstallContext& context) {
  const fs::path old = *dirs.backup / "current_app";
  // The old bundle then sits at the staging path, and the clean-up removes it from there.
  if (context.atomic_exchange && exchange(staging, bundle)) return {};

  if (::rename(bundle.c_str(), old.c_str()) != 0) {
    const int error = errno;
    if (is_permission_error(error)) return install_as_admin(bundle, staging, context);
    return Unexpected{os_error(error)};
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(bundle, ec))) remove_tree(bundle);
  if (::rename(staging.c_str(), bundle.c_str()) == 0) return {};

  const int error = errno;
  if (::rename(old.c_str(), bundle.c_str()) != 0) {
    dirs.keep_backup = true;
    log::error(log::target::kUpdater, "could not put the previous app back; it is kept at {}",
               old.string());
  }
  return Unexpected{os_error(error)};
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
                                       const fs::path& staging, const fs::path& backup) {
  if (profile == ProfileKind::Linux) {
    // Positional parameters: the paths never pass through the shell's parser.
    return {"pkexec",        "/bin/sh",        "-c",           std::string(kAdminScript), "sh",
            bundle.string(), staging.string(), backup.string()};
  }
  const std::string command = fmt::format(
      "/bin/sh -c {} sh {} {} {}", shell_quote(kAdminScript), shell_quote(bundle.string()),
      shell_quote(staging.string()), shell_quote(backup.string()));
  return {
      "/usr/bin/osascript", "-e",
      fmt::format("do shell script {} with administrator privileges", applescript_string(command))};
}

Result<void, UpdateError> install_bundle(const fs::path& bundle_location,
                                         std::span<const std::uint8_t> archive,
                                         const InstallContext& context) {
  std::lock_guard serialised(install_mutex());
  std::error_code ec;
  fs::path bundle = fs::absolute(bundle_location, ec).lexically_normal();
  if (ec) return Unexpected{UpdateError::file_system(ec.message())};
  if (!bundle.has_filename()) bundle = bundle.parent_path();

  // The two temporary directories.
  TempDirs dirs;
  const fs::path root = temp_root(context);
  auto backup = make_temp_dir(root, kBackupPrefix);
  if (!backup) return Unexpected{std::move(backup).error()};
  dirs.backup = *backup;
  auto staging = make_temp_dir(root, kStagingPrefix);
  if (!staging) return Unexpected{std::move(staging).error()};
  dirs.staging = *staging;

  // Unpack the new bundle.
  if (auto extracted = extract_bundle(archive, *staging); !extracted) return extracted;

  // 3-6. Swap the bundles, holding off the process's exit meanwhile.
  {
    auto guard = shell::ExitGuard::acquire();
    if (!guard) {
      return Unexpected{
          UpdateError::file_system("the application is exiting; the update was not installed")};
    }
    if (auto placed = put_in_place(bundle, *staging, dirs, context); !placed) return placed;
  }

  // The bundle's modification time says when it was installed.
  run_and_wait({"touch", bundle.string()});
  return {};
}

Result<void, UpdateError> install(const AvailableUpdate& update,
                                  std::span<const std::uint8_t> archive,
                                  const InstallContext& context) {
  return install_bundle(update.bundle_location, archive, context);
}

}  // namespace halverd::update
