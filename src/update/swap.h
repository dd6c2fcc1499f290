#pragma once

// Putting an unpacked release in the place of the installed bundle so that an interruption at
// any moment (an error, a kill, a power cut) leaves a launchable bundle at the bundle's path, and
// the next start finishes the job before anything else.
//
// The staging folder (the new bundle) and the backup folder sit beside the bundle, so every move
// is a rename within one file system. A journal beside the bundle names them while the swap runs:
//
//   exchange  the two folders trade places in one atomic step (renameat2 RENAME_EXCHANGE); the
//             bundle's path never goes missing and never holds a mix.
//   entries   where the file system cannot exchange: the bundle folder stays where it is and its
//             entries move, old ones into the backup, then new ones in from the staging folder.
//             The executable is replaced last, in one rename, after a hard link kept the old one,
//             so the folder always holds one that starts. Interrupted, the journal says how far
//             it got and the next start completes the move.
//
// Files and folders are flushed to disk (fsync) before the journal says the new bundle is
// complete and before the old bundle is deleted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "update/error.h"

namespace halverd::update {

// Called at each step of a swap with its name ("journaled", "exchanged", "backed-up resources",
// ...). Tests stop the process there, or return false to make the step fail.
using StepHook = std::function<bool(std::string_view step)>;

struct SwapPaths {
  std::filesystem::path bundle;
  std::filesystem::path staging;  // complete and flushed; beside the bundle
  std::filesystem::path backup;   // an empty folder beside the bundle
  // The bundle's entry that must never go missing (its executable); empty for none.
  std::string keep;
};

// Swaps the bundles; on success the old one is deleted with the two folders. An error leaves the
// old bundle in place and reports the error of the first move that failed; permission_denied()
// tells whether that first move was refused for lack of rights (nothing has changed then, and
// the caller still owns the two folders).
Result<void, UpdateError> swap_bundle(const SwapPaths& paths, bool allow_exchange,
                                      const StepHook& step = {});

enum class Recovery {
  Nothing,     // no interrupted installation
  Completed,   // the interrupted swap was finished: the new bundle is in place
  RolledBack,  // the old bundle stays; what the installation had made was removed
  // The folder is not ours to write: the administrator step (update/helper.h) recovered it.
  ByAdministrator,
};

// Run at start, before anything else: finishes an interrupted swap of `bundle` (or undoes it
// where the new bundle had not yet moved in), and removes staging and backup folders that an
// interrupted installation left beside it. Does nothing while another process is installing.
Result<Recovery, UpdateError> recover_interrupted_install(const std::filesystem::path& bundle);

// Whether a journal beside `bundle` that recovery would follow describes a swap of a bundle: one
// of the folders it names carries the bundle marker (in the middle of a swap entry by entry, the
// bundle's own marker may be in the backup).
bool journal_describes_a_bundle(const std::filesystem::path& bundle);

// Names of the hidden folders and the journal beside `bundle`.
std::string staging_prefix(const std::filesystem::path& bundle);
std::string backup_prefix(const std::filesystem::path& bundle);
std::filesystem::path journal_path(const std::filesystem::path& bundle);

// fsync of one file or folder, and of every file and folder below a folder.
bool sync_path(const std::filesystem::path& path);
bool sync_tree(const std::filesystem::path& root);

// Removes a tree, opening up folders an archive made read-only; errors are ignored.
void remove_tree(const std::filesystem::path& path);

// Holds an exclusive lock on the bundle's parent folder for the life of the object, so that
// installations by several processes take turns and recovery keeps out of a running one.
class InstallLock {
 public:
  enum class Wait { Yes, No };
  InstallLock(const std::filesystem::path& bundle, Wait wait);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace halverd::update
