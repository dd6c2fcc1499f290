#pragma once

// Keeps the process from exiting while work that must not be cut in half is running (an update
// moving the application bundle). The shell's exit path waits until no guard is held; once it has
// begun, no new guard is handed out.

#include <memory>

namespace halverd::shell {

class ExitGuard {
 public:
  // nullptr once the process has begun to exit.
  static std::unique_ptr<ExitGuard> acquire();
  ~ExitGuard();
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;

  // Refuses new guards, then blocks until every held guard is released. Called once by the
  // shell right before the process ends.
  static void begin_exit_and_wait();

 private:
  ExitGuard() = default;
};

}  // namespace halverd::shell
