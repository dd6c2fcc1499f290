#pragma once

#include <functional>

namespace halverd::shell::runtime {

// Runs a task on the process-wide worker pool, created on first use. Tasks may block (an update
// download, a wait for the main thread); the pool is sized so that a few blocked tasks do not
// starve the rest.
void spawn(std::function<void()> task);

}  // namespace halverd::shell::runtime
