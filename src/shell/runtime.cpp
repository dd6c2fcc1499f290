#include "shell/runtime.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace halverd::shell::runtime {

void spawn(std::function<void()> task) {
  // Never destroyed: detached tasks may still run while the process exits.
  static auto* pool =
      new asio::thread_pool(std::max<unsigned>(4, std::thread::hardware_concurrency()));
  asio::post(*pool, std::move(task));
}

}  // namespace halverd::shell::runtime
