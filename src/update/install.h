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
#include <string_view>
#include <vector>

#include "platform/os/profile.h"
#include "support/result.h"
#include "update/available_update.h"
#include "update/error.h"
#include "update/swap.h"

namespace halverd::update {

// What an administrator command came back with.
struct AdminOutcome {
  bool succeeded = false;
  // Why the helper refused or failed, in its own words, when it ran and said so (update/helper.h);
  // empty when the command never ran (the dialog was dismissed) or succeeded.
  std::string refusal;
};

// Runs a command with administrator rights (no shell in between), its standard input reading
// `input` (-1: nothing), and waits for it. The command is the OS profile's administrator
// command: "/usr/bin/pkexec" first on linux, "/usr/bin/osascript" on macos.
using AdminRunner = std::function<AdminOutcome(const std::vector<std::string>& argv, int input)>;

// The runner the program uses: starts argv[0] (an absolute path, or looked up in PATH; no shell)
// and waits; its standard error is read for the helper's reason.
AdminOutcome run_as_administrator(const std::vector<std::string>& argv, int input);

// Starts the program (an absolute path, or looked up in PATH; no shell) and waits; true when it
// exited with status 0.
bool run_and_wait(const std::vector<std::string>& argv);

// What the manifest says of a release archive: the version its bundle must state, and the
// minisign signature (base64) that the administrator step verifies once more.
struct AnnouncedRelease {
  std::string version;
  std::string signature;
};

struct InstallContext {
  AdminRunner run_as_admin = run_as_administrator;
  // linux: what pkexec runs as root, the program itself in its helper mode (update/helper.h).
  // Unset means the running executable.
  std::optional<std::filesystem::path> helper_program;
  // Which operating system's rules to follow; null: the build's (current_profile()).
  const platform::os::Profile* profile = nullptr;
  // Staging in the temporary folder (macos): where the two temporary folders go. Staging beside
  // the bundle (linux): where the administrator step keeps the archive it hands to the helper
  // (a file without a name). Empty means TMPDIR, else /tmp.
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

// Replaces the bundle at `bundle` with the bundle inside `archive`, which must state the
// release's version (update/bundle.h). Blocking; call it from a worker thread. Refuses, before
// touching anything, a folder that is not a bundle (update/bundle.h). Installations take turns,
// across processes too, and the process does not exit while it swaps the bundle itself. When the
// bundle's folder is not writable, the whole installation is the administrator step's: the
// program's helper mode run through pkexec with the archive (update/helper.h). Its refusals come
// back as its own message; any other failure of that step, a dismissed dialog included, is a
// FileSystem error with permission denied and "Failed to move the new app into place".
Result<void, UpdateError> install_bundle(const std::filesystem::path& bundle,
                                         std::span<const std::uint8_t> archive,
                                         const AnnouncedRelease& release,
                                         const InstallContext& context);

// recover_interrupted_install() (update/swap.h) for the bundle the program runs from, at start;
// where an interrupted swap left its journal in a folder that is not ours to write, through the
// administrator step.
Result<Recovery, UpdateError> recover_installation(const std::filesystem::path& bundle,
                                                   const InstallContext& context);

// Unpacks the archive into `folder` (an empty folder) and checks that what came out is a bundle
// stating `version` that holds `keep` (when not empty) as a file; flushed to disk before it
// returns. The folder itself gets mode 0755.
Result<void, UpdateError> unpack_release(std::span<const std::uint8_t> archive,
                                         const std::filesystem::path& folder,
                                         std::string_view version, const std::string& keep,
                                         const platform::os::BundleRules& rules);

// Whether install() would accept the update's bundle location (update/bundle.h), checked before
// a download so that nothing is fetched for a folder that will be refused.
Result<void, UpdateError> check_installable(const AvailableUpdate& update,
                                            const InstallContext& context);

// Installs into the update's bundle location.
Result<void, UpdateError> install(const AvailableUpdate& update,
                                  std::span<const std::uint8_t> archive,
                                  const InstallContext& context);

}  // namespace halverd::update
