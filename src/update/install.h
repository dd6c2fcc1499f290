#pragma once

// Installation of a verified release archive: the bundle inside it replaces the application
// bundle on disk. The running process keeps running the old code; the new version starts with
// the next launch.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/os/profile.h"
#include "support/result.h"
#include "update/available_update.h"
#include "update/error.h"
#include "update/swap.h"

namespace halverd::update {

// Runs a command with administrator rights (no shell in between) and waits for it; true when it
// succeeded. The first element is the program: "/usr/bin/pkexec" on linux, "/usr/bin/osascript"
// on macos.
using AdminRunner = std::function<bool(const std::vector<std::string>& argv)>;

// Starts the program (an absolute path, or looked up in PATH; no shell) and waits; true when it
// exited with status 0.
bool run_and_wait(const std::vector<std::string>& argv);

struct InstallContext {
  AdminRunner run_as_admin = run_and_wait;
  // Which operating system's rules to follow.
  platform::os::ProfileKind profile =
#if defined(HALVERD_OS_PROFILE_macos)
      platform::os::ProfileKind::MacOS;
#else
      platform::os::ProfileKind::Linux;
#endif
  // macos: where the two temporary folders go. linux: where the administrator path unpacks
  // before its command copies the bundle beside the old one. Empty means TMPDIR, else /tmp.
  std::filesystem::path temp_dir;
  // Swap the old and the new bundle in one step where the file system can; off (or where
  // unsupported) the bundle's entries move one by one.
  bool atomic_exchange = true;
  // The bundle's entry that is never missing during the swap: the executable's file name. Unset
  // means the running executable's, when it lies directly in the bundle.
  std::optional<std::string> keep;
  // The user's home folder, whose shared folders are never replaced; unset means $HOME.
  std::optional<std::filesystem::path> home;
  // Tests: called at every step of the swap (see swap.h).
  StepHook on_step;
};

// Replaces the bundle at `bundle` with the bundle inside `archive`, which must state `version`
// (the manifest's; update/bundle.h). Blocking; call it from a worker thread. Refuses, before
// touching anything, a folder that is not a bundle (update/bundle.h). Installations take turns,
// across processes too, and the process does not exit while the bundle is being swapped. When the
// bundle's folder is not writable, the swap goes through the administrator step; its failure,
// cancellation included, is a FileSystem error with permission denied and "Failed to move the new
// app into place".
Result<void, UpdateError> install_bundle(const std::filesystem::path& bundle,
                                         std::span<const std::uint8_t> archive,
                                         std::string_view version, const InstallContext& context);

// Whether install() would accept the update's bundle location (update/bundle.h), checked before
// a download so that nothing is fetched for a folder that will be refused.
Result<void, UpdateError> check_installable(const AvailableUpdate& update,
                                            const InstallContext& context);

// Installs into the update's bundle location.
Result<void, UpdateError> install(const AvailableUpdate& update,
                                  std::span<const std::uint8_t> archive,
                                  const InstallContext& context);

// The administrator command. linux: copies the unpacked bundle `unpacked` to `staging` beside
// the bundle, moves the bundle aside to `backup`, moves `staging` into its place, removes the old
// bundle, and puts it back if the second move fails. macos: the same without the copy (`staging`
// is ignored; `unpacked` moves in). `staging` and `backup` must not exist yet. The paths are data
// to the shell: none of their characters can change what runs.
std::vector<std::string> admin_command(platform::os::ProfileKind profile,
                                       const std::filesystem::path& bundle,
                                       const std::filesystem::path& unpacked,
                                       const std::filesystem::path& staging,
                                       const std::filesystem::path& backup);

}  // namespace halverd::update
