#pragma once

#include <functional>
#include <string_view>

namespace halverd::shell::runtime {

// Runs a task on the process-wide worker pool, created on first use. Tasks may block (an update
// download, a wait for the main thread); the pool is sized so that a few blocked tasks do not
// starve the rest.
//
// A task that throws never ends the process: the exception's text goes to `on_fault` (which
// answers the task's caller with it), or to the log as an error when there is none.
void spawn(std::function<void()> task, std::function<void(std::string_view fault)> on_fault = {});

}  // namespace halverd::shell::runtime
