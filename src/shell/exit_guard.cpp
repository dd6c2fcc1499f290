#include "shell/exit_guard.h"

#include <condition_variable>
#include <mutex>

namespace halverd::shell {
namespace {
std::mutex g_mutex;
std::condition_variable g_released;
int g_held = 0;
bool g_exiting = false;
}  // namespace

std::unique_ptr<ExitGuard> ExitGuard::acquire() {
  std::lock_guard lock(g_mutex);
  if (g_exiting) return nullptr;
  ++g_held;
  return std::unique_ptr<ExitGuard>(new ExitGuard());
}

ExitGuard::~ExitGuard() {
  std::lock_guard lock(g_mutex);
  if (--g_held == 0) g_released.notify_all();
}

bool ExitGuard::held() {
  std::lock_guard lock(g_mutex);
  return g_held > 0;
}

bool ExitGuard::begin_exit_and_wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_mutex);
  g_exiting = true;
  return g_released.wait_for(lock, limit, [] { return g_held == 0; });
}

}  // namespace halverd::shell
