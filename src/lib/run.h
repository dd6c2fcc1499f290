#pragma once

#include <functional>
#include <memory>

#include "platform/toolkit.h"
#include "shell/builder.h"
#include "shell/context.h"

namespace halverd::lib {

// Starts the application and runs its event loop; the process ends from within it.
[[noreturn]] void run();

// What run() decides for itself: the toolkit and the compiled-in context. Tests run the real
// start-up with the headless toolkit and their own context or extra plugins.
struct RunOptions {
  shell::Builder::ToolkitFactory make_toolkit;
  std::function<Result<shell::AppContext>()> make_context = shell::make_context;
  // Called after the application's own plugins are registered, before the build.
  std::function<void(shell::Builder&)> customize;
};
[[noreturn]] void run_with(RunOptions options);

// The setup hook: starts the update routine on the runtime and returns at once.
Result<void> setup_hook(shell::App& app);

}  // namespace halverd::lib
