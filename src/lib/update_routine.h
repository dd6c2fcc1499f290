#pragma once

// The shell's own update policy, run once at every start: a newer signed release is downloaded
// and installed without asking, and the outcome is only logged. The new version runs from the
// next launch.

#include <filesystem>
#include <optional>

#include "update/checker.h"
#include "update/install.h"

namespace halverd::shell {
class App;
}

namespace halverd::lib {

// What the routine takes from outside the application; tests replace it.
struct UpdateRoutineOptions {
  update::CheckerEnvironment environment;  // the running executable by default
  std::filesystem::path
      temp_dir;  // the administrator step keeps the archive here; TMPDIR, else /tmp
  update::AdminRunner run_as_admin = update::run_as_administrator;
  // Ends a check or download that hangs.
  std::optional<update::StallLimits> stall = update::StallLimits{};
};

// Checks the updater service's endpoints with no caller options and installs what it finds.
// Blocking: the setup hook runs it as a task of the runtime, never on the main thread.
void install_update_if_any(shell::App& app, const UpdateRoutineOptions& options = {});

}  // namespace halverd::lib
