#pragma once

// Installation of a verified release archive: the bundle inside it replaces the application
// bundle on disk. The running process keeps running the old code; the new version starts with
// the next launch.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/os/profile.h"
#include "support/result.h"
#include "update/available_update.h"
#include "update/error.h"

namespace halverd::update {

// Queues a task on the main thread; false when it could not be queued (the loop has ended).
// A queued task that is dropped unrun must be destroyed, which the installer notices.
using PostToMain = std::function<bool(std::function<void()>)>;

// Runs a command with administrator rights (no shell in between) and waits for it; true when it
// succeeded. The first element is the program: "pkexec" on linux, "/usr/bin/osascript" on macos.
using AdminRunner = std::function<bool(const std::vector<std::string>& argv)>;

// Starts the program (looked up in PATH, no shell) and waits; true when it exited with status 0.
bool run_and_wait(const std::vector<std::string>& argv);

struct InstallContext {
  PostToMain post_to_main;
  AdminRunner run_as_admin = run_and_wait;
  // Which operating system's administrator step to build.
  platform::os::ProfileKind profile =
#if defined(HALVERD_OS_PROFILE_macos)
      platform::os::ProfileKind::MacOS;
#else
      platform::os::ProfileKind::Linux;
#endif
  // Where the two temporary directories go; empty means TMPDIR, else /tmp.
  std::filesystem::path temp_dir;
  // Swap the old and the new bundle in one step where the file system can, so that the bundle
  // location never goes missing. Off (or where unsupported) the old bundle is first moved aside.
  bool atomic_exchange = true;
};

// Replaces the bundle at `bundle` with the bundle inside `archive`. Blocking; call it from a
// worker thread, never from the main thread (the administrator step waits for the main thread).
// Installations are serialised process-wide, and the process does not exit while the bundle is
// being swapped. When the bundle's folder is not writable, the swap goes through the
// administrator step; its failure, cancellation included, is a FileSystem error with permission
// denied and "Failed to move the new app into place".
Result<void, UpdateError> install_bundle(const std::filesystem::path& bundle,
                                         std::span<const std::uint8_t> archive,
                                         const InstallContext& context);

// Installs into the update's bundle location.
Result<void, UpdateError> install(const AvailableUpdate& update,
                                  std::span<const std::uint8_t> archive,
                                  const InstallContext& context);

// The administrator command that moves `bundle` aside to `backup` (a name in the same folder
// that does not exist yet), moves `staging` into its place, removes the old bundle, and puts it
// back if the second move fails. The paths are data to the shell: none of their characters can
// change what runs.
std::vector<std::string> admin_command(platform::os::ProfileKind profile,
                                       const std::filesystem::path& bundle,
                                       const std::filesystem::path& staging,
                                       const std::filesystem::path& backup);

}  // namespace halverd::update
