#include "lib/run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/gtk/gtk.factory.h"
#include "platform/os/executable.h"
#include "platform/os/profile.h"
#include "shell/deployment.h"
#include "update/bundle.h"
#include "update/helper.h"
#include "update/install.h"
#include "update/swap.h"

namespace halverd::lib {
namespace {

// An update that was cut short (the process killed or the machine stopped while the bundle was
// being swapped) is finished before anything else runs from the bundle. Says what was done, for
// the log.
struct RecoveryNote {
  std::string info, warning;
};

RecoveryNote recover_interrupted_update() {
  namespace fs = std::filesystem;
  const fs::path& executable = platform::os::executable_path();
  if (executable.empty()) return {};
  const auto bundle = platform::os::current_profile().bundle_location(executable);
  const char* home = std::getenv("HOME");
  if (!bundle ||
      update::is_shared_folder(*bundle, home ? std::optional<fs::path>(home) : std::nullopt)) {
    return {};
  }
  auto recovered = update::recover_installation(*bundle, {});
  if (!recovered) {
    return {{},
            fmt::format("an interrupted update of {} could not be finished: {}", bundle->string(),
                        recovered.error().message())};
  }
  switch (*recovered) {
    case update::Recovery::Nothing:
      return {};
    case update::Recovery::Completed:
      return {fmt::format("an interrupted update of {} was completed", bundle->string()), {}};
    case update::Recovery::RolledBack:
      return {fmt::format("an interrupted update of {} was undone", bundle->string()), {}};
    case update::Recovery::ByAdministrator:
      return {fmt::format("an interrupted update of {} was finished with administrator rights",
                          bundle->string()),
              {}};
  }
  return {};
}

}  // namespace

namespace {

// A folder under one of the application's base directories; empty when the home is unknown.
std::string app_folder(platform::os::BaseDirectory base, const char* name) {
  namespace os = platform::os;
  const auto inputs = os::Inputs::current(std::string(shell::deployment().identifier));
  auto directory = os::current_profile().base_directory(base, inputs);
  return directory ? (*directory / name).string() : std::string();
}

}  // namespace

std::string data_store_root() {
  return app_folder(platform::os::BaseDirectory::AppLocalData, "webview-data-stores");
}

Result<std::unique_ptr<platform::Toolkit>> make_toolkit() {
  const char* automation = std::getenv("CAIRN_WEBVIEW_AUTOMATION");
  auto toolkit = platform::make_gtk_toolkit(platform::ToolkitOptions{
      .extra_ca_pem = std::string(shell::deployment().extra_ca_pem),
      .web_automation = automation && std::strcmp(automation, "true") == 0,
      .data_store_root = data_store_root(),
      // Website data belongs to the application, not to the executable's file name.
      .website_data_directory =
          app_folder(platform::os::BaseDirectory::AppLocalData, "website-data"),
      .website_cache_directory = app_folder(platform::os::BaseDirectory::AppCache, "website-data"),
      .end_on_termination_signals = true,
      .web_extensions_directory = platform::web_extensions_beside_executable(),
  });
  if (!toolkit) return fail("failed to initialize the window toolkit: cannot open display");
  return toolkit;
}

void run(int argc, char** argv) {
  // Before anything can move the bundle.
  (void)platform::os::executable_path();
  if (argc > 1 && argv[1] == update::kHelperSwitch) {
    // The administrator step, as root: nothing of the application starts.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = update::helper_main(
        arguments, {.public_key = std::string(shell::deployment().updater_pubkey),
                    .archive_fd = STDIN_FILENO,
                    .max_archive_bytes = shell::deployment().update_max_archive_bytes});
    std::fflush(nullptr);
    std::_Exit(status);
  }
  RecoveryNote recovery = recover_interrupted_update();
  run_with(RunOptions{.startup_note = std::move(recovery.info),
                      .startup_warning = std::move(recovery.warning),
                      .make_toolkit = &make_toolkit});
}

}  // namespace halverd::lib
