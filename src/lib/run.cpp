#include "lib/run.h"

#include <cstdlib>
#include <cstring>

#include "platform/gtk/gtk.factory.h"
#include "platform/os/profile.h"
#include "shell/deployment.h"

namespace halverd::lib {

std::string data_store_root() {
  namespace os = platform::os;
  const auto inputs = os::Inputs::current(std::string(shell::deployment().identifier));
  auto base = os::current_profile().base_directory(os::BaseDirectory::AppLocalData, inputs);
  return base ? (*base / "webview-data-stores").string() : std::string();
}

void run() {
  run_with(RunOptions{
      .make_toolkit = []() -> Result<std::unique_ptr<platform::Toolkit>> {
        const char* automation = std::getenv("CAIRN_WEBVIEW_AUTOMATION");
        auto toolkit = platform::make_gtk_toolkit(platform::ToolkitOptions{
            .extra_ca_pem = std::string(shell::deployment().extra_ca_pem),
            .web_automation = automation && std::strcmp(automation, "true") == 0,
            .data_store_root = data_store_root(),
            .web_extensions_directory = platform::web_extensions_beside_executable(),
        });
        if (!toolkit) return fail("failed to initialize the window toolkit: cannot open display");
        return toolkit;
      },
  });
}

}  // namespace halverd::lib
