// halverd-services-e2e: the loopback application with every command of the plugins "app",
// "path", "image" and "resources" granted to the dashboard's window "main", the ones the
// dashboard's policy withholds included, so that the e2e tests can watch the application-wide
// actions (hiding, theme, taskbar entries, data stores) on the GTK backend. Test-only: no
// production executable links this file.

#include <memory>
#include <string>

#include "bridge/access.h"
#include "bridge/bridge.h"
#include "lib/run.h"
#include "platform/gtk/gtk.factory.h"
#include "shell/app.h"
#include "shell/deployment.h"

namespace halverd::e2e {
namespace {

class GrantEverything final : public shell::Plugin {
 public:
  std::string_view name() const override { return "services-e2e"; }

  Result<void> initialize(shell::App& app, const Json&) override {
    const std::pair<const char*, std::vector<const char*>> commands[] = {
        {"app",
         {"name", "version", "identifier", "cairn_version", "bundle_type",
          "supports_multiple_windows", "register_listener", "remove_listener",
          "default_window_icon", "app_show", "app_hide", "set_app_theme", "set_dock_visibility",
          "fetch_data_store_identifiers", "remove_data_store"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"resources", {"close"}},
    };
    auto grants = std::make_shared<bridge::GrantList>();
    for (const auto& [plugin, names] : commands) {
      for (const char* command : names) {
        grants->allow(std::string("plugin:") + plugin + "|" + command,
                      {.windows = {"main"},
                       .local = true,
                       .remote_origins = {std::string(shell::deployment().dashboard_origin)}});
      }
    }
    if (!bridge::set_access_check(app, grants)) return fail("the application has no page bridge");
    return {};
  }
};

}  // namespace
}  // namespace halverd::e2e

int main() {
  using namespace halverd;
  lib::run_with(lib::RunOptions{
      .make_toolkit = &lib::make_toolkit,
      .customize =
          [](shell::Builder& builder) { builder.plugin(std::make_unique<e2e::GrantEverything>()); },
  });
}
