#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bridge/acl.h"
#include "bridge/bridge.h"
#include "bridge/event_plugin.h"
#include "lib/run.h"
#include "lib/update_routine.h"
#include "log/log.h"
#include "open/shell_plugin.h"
#include "services/app.h"
#include "services/image.h"
#include "services/log_plugin.h"
#include "services/menu.h"
#include "services/path.h"
#include "services/resources.h"
#include "services/webview.h"
#include "services/window.h"
#include "shell/app_scheme.h"
#include "shell/deployment.h"
#include "shell/exit_guard.h"
#include "shell/fatal.h"
#include "shell/runtime.h"
#include "update/bundle_kind.h"
#include "update/plugin.h"

namespace halverd::lib {

Result<void> setup_hook(shell::App& app) {
  // Detached: the window never waits for the update, and nothing waits for it at exit (the
  // installation holds the exit, briefly, while it swaps the bundle itself).
  shell::runtime::spawn([&app] { install_update_if_any(app); });
  return {};
}

std::vector<std::unique_ptr<shell::Plugin>> core_plugins() {
  // In the order path, event, window, webview, app, resources, image, menu.
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(std::make_unique<services::PathPlugin>());
  plugins.push_back(std::make_unique<bridge::EventPlugin>());
  plugins.push_back(std::make_unique<services::WindowPlugin>());
  plugins.push_back(std::make_unique<services::WebviewPlugin>());
  plugins.push_back(std::make_unique<services::AppPlugin>(
      std::string(update::bundle_kind_name(update::current_bundle_kind()))));
  plugins.push_back(std::make_unique<services::ResourcesPlugin>());
  plugins.push_back(std::make_unique<services::ImagePlugin>());
  plugins.push_back(std::make_unique<services::MenuPlugin>());
  return plugins;
}

void run_with(RunOptions options) {
  // The builder; it draws the invoke key from the entropy source.
  auto builder = shell::Builder::create();
  if (!builder) {
    shell::fatal(fmt::format("failed to read the operating system's entropy source: {}",
                             builder.error().message));
  }
  // The application's own plugins, in this order.
  builder->plugin(std::make_unique<services::LogPlugin>(options.log_level));
  builder->plugin(std::make_unique<open::ShellPlugin>());
  builder->plugin(std::make_unique<update::UpdaterPlugin>());
  // The setup hook.
  builder->setup(&setup_hook);
  // The page bridge: every webview's scripts, ipc scheme and message handler; the channel
  // plugin, which the build registers after all others. Every call is refused until the access
  // policy is installed.
  const auto bridge_state = bridge::install(*builder);
  // Desktop notifications for the pages of the access policy's origins, and for no others.
  builder->webview_preparer([](shell::WebviewPreparation& preparation) {
    const shell::Deployment& d = shell::deployment();
    preparation.attributes.notification_origins = {
        std::string(d.dashboard_origin), std::string(d.parent_origin), std::string(d.signin_origin),
        std::string(shell::kAppOrigin)};
  });
  builder->core_plugins(core_plugins());
  builder->toolkit(options.make_toolkit);
  if (options.customize) options.customize(*builder);

  // The compiled-in context, on its own thread.
  shell::AppContext context = shell::build_context_on_thread(options.make_context);
  // The compiled-in access policy, its patterns compiled with the context. Installed before the
  // build, so that a plugin set up during the build may still put its own in place (tests do).
  if (context.access) {
    bridge_state->set_access_check(std::make_shared<bridge::AclCheck>(context.access));
  }

  // The application.
  auto app = std::move(*builder).build(std::move(context));
  if (!app) {
    shell::fatal(fmt::format("error while running Halverd: {}", app.error().diagnostic()));
  }
  if (!options.startup_note.empty()) log::info(log::target::kShell, "{}", options.startup_note);
  if (!options.startup_warning.empty()) {
    log::warn(log::target::kShell, "{}", options.startup_warning);
  }
  if (options.on_built) options.on_built(**app);

  // The event loop, until the application exits.
  const int code = (*app)->run();
  // A swap of the bundle still under way gets a few seconds to finish (cut short, the next
  // start completes it); the windows do not wait with it. The administrator step holds nothing
  // here: it finishes on its own.
  if (shell::ExitGuard::held()) {
    for (const auto& window : (*app)->windows()) {
      if (window->native()) (void)window->native()->set_visible(false);
    }
  }
  shell::ExitGuard::begin_exit_and_wait(std::chrono::seconds(3));
  if (options.on_exit) options.on_exit();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace halverd::lib
