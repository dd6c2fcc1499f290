#pragma once

// Keeps the process from exiting while work that must not be cut in half is running (an update
// moving the application bundle). The shell's exit path waits until no guard is held.

namespace halverd::shell {

class ExitGuard {
 public:
  ExitGuard();
  ~ExitGuard();
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;

  // Blocks until no ExitGuard exists; called once by the shell right before the process ends.
  static void wait_for_release();
};

}  // namespace halverd::shell
