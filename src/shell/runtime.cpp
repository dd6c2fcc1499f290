#include "shell/runtime.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <string>
#include <thread>

#include "log/log.h"

namespace halverd::shell::runtime {
namespace {

void report(const std::function<void(std::string_view)>& on_fault, std::string_view fault) {
  if (on_fault) {
    try {
      on_fault(fault);
      return;
    } catch (...) {
    }
  }
  log::error(log::target::kShell, "a background task failed: {}", fault);
}

}  // namespace

void spawn(std::function<void()> task, std::function<void(std::string_view fault)> on_fault) {
  // Never destroyed: detached tasks may still run while the process exits.
  static auto* pool =
      new asio::thread_pool(std::max<unsigned>(4, std::thread::hardware_concurrency()));
  asio::post(*pool, [task = std::move(task), on_fault = std::move(on_fault)]() mutable {
    // The barrier: whatever escapes the task (an allocation failure deep in a download, a fault
    // in a handler's work) becomes the task's failure, not the process's end.
    try {
      task();
    } catch (const std::exception& e) {
      report(on_fault, e.what());
    } catch (...) {
      report(on_fault, "unknown error");
    }
  });
}

}  // namespace halverd::shell::runtime
