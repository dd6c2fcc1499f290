#include "lib/update_routine.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "log/log.h"
#include "shell/app.h"
#include "update/download.h"
#include "update/plugin.h"

namespace halverd::lib {
namespace {

constexpr auto kTarget = log::target::kShell;

void report_failure(std::string_view message) {
  log::warn(kTarget, "update check failed: {}", message);
}

void check_and_install(shell::App& app, const UpdateRoutineOptions& options) {
  const auto failed = [](const update::UpdateError& error) { report_failure(error.message()); };
  // Start-up fails before the setup hook when the service cannot be initialised.
  auto* plugin = dynamic_cast<update::UpdaterPlugin*>(app.plugin(update::UpdaterPlugin::kName));
  const auto state = plugin ? plugin->state() : nullptr;
  if (!state) return failed(update::UpdateError::framework("the updater service is not running"));

  // The checker, with no caller options but limits that end a stalled transfer.
  auto checker = update::UpdateChecker::build(*state, app.package().version,
                                              {.stall = options.stall}, options.environment);
  if (!checker) return failed(checker.error());

  // The check; nothing newer ends the routine without a record of its own.
  auto found = checker->check();
  if (!found) return failed(found.error());
  if (!*found) return;
  const update::AvailableUpdate& update = **found;

  // Download, verify and install; no progress is shown.
  log::info(kTarget, "update {} -> {}: downloading", update.current_version, update.version);
  update::InstallContext context;
  context.run_as_admin = options.run_as_admin;
  context.temp_dir = options.temp_dir;
  if (auto installed = update::download_and_install(update, {}, {}, context); !installed) {
    return failed(installed.error());
  }

  log::info(kTarget, "update {} installed — applies on next launch", update.version);
}

}  // namespace

void install_update_if_any(shell::App& app, const UpdateRoutineOptions& options) {
  // Nothing that goes wrong in here may end the application: a fault is one more failure.
  try {
    check_and_install(app, options);
  } catch (const std::exception& e) {
    report_failure(e.what());
  } catch (...) {
    report_failure("unknown error");
  }
#if defined(__GLIBC__)
  // The check ran once, on a pool thread, and left that thread's heap holding the free pages of
  // its TLS session and certificate store (a few MiB): they go back to the system.
  malloc_trim(0);
#endif
}

}  // namespace halverd::lib
