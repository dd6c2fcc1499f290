#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/toolkit.h"
#include "shell/builder.h"
#include "shell/context.h"

namespace halverd::lib {

// Does what the command line asks: without options, starts the application (or, when it runs
// already for this user, shows its window) and runs its event loop; --version, --help,
// --install and --uninstall print or install and end; "--update-helper ..." runs the
// administrator step of an update (update/helper.h). The process ends from within.
[[noreturn]] void run(int argc, char** argv);

// The window toolkit run() uses: GTK and WebKitGTK with this deployment's settings (extra CA,
// website data under the application's identifier, termination signals ending the loop).
Result<std::unique_ptr<platform::Toolkit>> make_toolkit();

// What run() decides for itself: the toolkit and the compiled-in context. Tests run the real
// start-up with the headless toolkit and their own context or extra plugins.
struct RunOptions {
  // Logged once the log is set up (what the start did before it, such as finishing an update).
  std::string startup_note;
  // The same, as a warning (what start-up found and could not do).
  std::string startup_warning;
  shell::Builder::ToolkitFactory make_toolkit;
  std::function<Result<shell::AppContext>()> make_context = shell::make_context;
  // Called after the application's own plugins are registered, before the build.
  std::function<void(shell::Builder&)> customize;
  // Called once the application is built, before its event loop runs.
  std::function<void(shell::App&)> on_built;
  // Records above this level are not written.
  log::LevelFilter log_level = log::LevelFilter::Trace;
  // Called as the process ends after its event loop.
  std::function<void()> on_exit;
};
[[noreturn]] void run_with(RunOptions options);

// Where the toolkit keeps webview data stores named by identifier: one directory each, beside
// the application's local data; empty when the home directory is unknown.
std::string data_store_root();

// The shell's built-in plugins, in registration order.
std::vector<std::unique_ptr<shell::Plugin>> core_plugins();

// The setup hook: starts the update routine on the runtime and returns at once.
Result<void> setup_hook(shell::App& app);

}  // namespace halverd::lib
