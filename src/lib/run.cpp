/*
 * Supplies the start-up choices of the real application: a GTK toolkit set up from the deployment,
 * the environment and the application's base directories. run hands make_toolkit to run_with as a
 * factory and leaves the context at its default; control does not come back.
 */
#include "lib/run.h"

#include <cstdlib>
#include <cstring>

#include "platform/gtk/gtk.factory.h"
#include "platform/os/profile.h"
#include "shell/deployment.h"

namespace halverd::lib {

namespace {

// A folder under one of the application's base directories; empty when the home is unknown.
std::string app_folder(platform::os::BaseDirectory base, const char* name) {
  namespace os = platform::os;
  const auto inputs = os::Inputs::current(std::string(shell::deployment().identifier));
  auto directory = os::current_profile().base_directory(base, inputs);
  // An unknown base directory becomes an empty string, not an error, so make_toolkit carries on
  // without that folder.
  return directory ? (*directory / name).string() : std::string();
}

}  // namespace

std::string data_store_root() {
  return app_folder(platform::os::BaseDirectory::AppLocalData, "webview-data-stores");
}

Result<std::unique_ptr<platform::Toolkit>> make_toolkit() {
  // getenv gives null when the variable is unset, so that is tested before strcmp. Only the exact
  // text "true" turns automation on; "1" or "TRUE" does not.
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
  });
  if (!toolkit) return fail("failed to initialize the window toolkit: cannot open display");
  return toolkit;
}

void run() {
  run_with(RunOptions{.make_toolkit = &make_toolkit});
}

}  // namespace halverd::lib
