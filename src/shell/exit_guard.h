#pragma once

// Keeps the process from exiting while work that should not be cut in half is running (an update
// swapping the application bundle). The shell's exit path waits, for a few seconds at most, until
// no guard is held; once it has begun, no new guard is handed out. What is cut short anyway must
// survive a kill: the bundle's swap is journaled and finished at the next start.

#include <chrono>
#include <memory>

namespace halverd::shell {

class ExitGuard {
 public:
  // nullptr once the process has begun to exit.
  static std::unique_ptr<ExitGuard> acquire();
  ~ExitGuard();
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;

  // Whether a guard is held now.
  static bool held();

  // Refuses new guards, then blocks until every held guard is released or `limit` has passed;
  // true when none is held any more. Called once by the shell right before the process ends.
  static bool begin_exit_and_wait(std::chrono::milliseconds limit);

 private:
  ExitGuard() = default;
};

}  // namespace halverd::shell
