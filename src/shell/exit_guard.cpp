#include "shell/exit_guard.h"

#include <condition_variable>
#include <mutex>

namespace halverd::shell {
namespace {
std::mutex g_mutex;
std::condition_variable g_released;
int g_held = 0;
}  // namespace

ExitGuard::ExitGuard() {
  std::lock_guard lock(g_mutex);
  ++g_held;
}

ExitGuard::~ExitGuard() {
  std::lock_guard lock(g_mutex);
  if (--g_held == 0) g_released.notify_all();
}

void ExitGuard::wait_for_release() {
  std::unique_lock lock(g_mutex);
  g_released.wait(lock, [] { return g_held == 0; });
}

}  // namespace halverd::shell
