#include "shell/builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "shell/default_menu.h"
#include "support/random.h"
#include "support/z85.h"

namespace halverd::shell {
namespace {

BuildError plugin_failure(std::string_view name, std::string_view text) {
  return BuildError{"PluginInitialization",
                    fmt::format("failed to initialize plugin `{}`: {}", name, text)};
}

}  // namespace

Result<std::string> make_invoke_key() {
  std::array<std::uint8_t, 16> bytes;
  if (auto filled = support::fill_random(bytes); !filled) return Unexpected{filled.error()};
  return *support::z85_encode(bytes);
}

Result<Builder> Builder::create() {
  auto key = make_invoke_key();
  if (!key) return Unexpected{key.error()};
  return Builder(std::move(*key));
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  std::erase_if(plugins_, [&](const auto& p) { return p->name() == plugin->name(); });
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}

Builder& Builder::core_plugins(std::vector<std::unique_ptr<Plugin>> plugins) {
  core_plugins_ = std::move(plugins);
  return *this;
}

Builder& Builder::channel_plugin(std::unique_ptr<Plugin> plugin) {
  channel_plugin_ = std::move(plugin);
  return *this;
}

Builder& Builder::webview_preparer(WebviewPreparer preparer) {
  preparers_.push_back(std::move(preparer));
  return *this;
}

Builder& Builder::menu(MenuFactory factory) {
  menu_ = std::move(factory);
  return *this;
}

Builder& Builder::toolkit(ToolkitFactory factory) {
  toolkit_ = std::move(factory);
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_) names.emplace_back(p->name());
  return names;
}

Result<std::unique_ptr<App>, BuildError> Builder::build(AppContext context) && {
  const DefaultMenuInputs menu_inputs{
      .package_name = context.package.name,
      .product_name = context.package.name,
      .version = context.package.version.to_string(),
      .authors = context.package.authors,
      .description = context.package.description,
      .icon = context.default_window_icon,
  };

  // The event loop, created on this (the main) thread, and the application manager.
  if (!toolkit_) return Unexpected{BuildError{"Runtime", "no window toolkit was provided"}};
  auto toolkit = toolkit_();
  if (!toolkit) return Unexpected{BuildError{"Runtime", toolkit.error().message}};
  auto app = std::make_unique<App>(App::Parts{
      .context = std::move(context),
      .invoke_key = invoke_key_,
      .toolkit = std::move(*toolkit),
      .preparers = std::move(preparers_),
      .setup_hook = std::move(setup_hook_),
  });

  // Menu activations arrive as run events through the loop; the menu bar, as a menu object
  // pages may get hold of. Without a menu of its own, the application gets the default one.
  auto menus = std::make_shared<Menus>(&app->toolkit());
  auto menu = menu_ ? menu_(*menus) : default_menu(*menus, menu_inputs);
  if (auto installed = menus->set_app_menu(std::move(menu)); !installed) {
    return Unexpected{BuildError{"Menu", installed.error().message}};
  }
  app->state().manage(std::move(menus));

  for (auto& plugin : plugins_) app->add_plugin(std::move(plugin));

  // The built-in plugins, each initialised as it is added.
  for (auto& plugin : core_plugins_) {
    Plugin& added = *plugin;
    app->add_plugin(std::move(plugin));
    if (auto done = app->initialize_plugin(added); !done) {
      return Unexpected{plugin_failure(added.name(), done.error().message)};
    }
  }

  // The shared-state records of the shell (the channel queue is the bridge's own).
  app->state().manage(std::make_shared<EnvironmentSnapshot>(EnvironmentSnapshot::take()));
  app->state().manage(std::make_shared<FileAccessScopes>());

  // The channel plugin, last.
  if (channel_plugin_) {
    Plugin& added = *channel_plugin_;
    app->add_plugin(std::move(channel_plugin_));
    if (auto done = app->initialize_plugin(added); !done) {
      return Unexpected{plugin_failure(added.name(), done.error().message)};
    }
  }

  // Every plugin in registry order; the ones already set up are skipped.
  for (Plugin* plugin : app->plugins()) {
    if (auto done = app->initialize_plugin(*plugin); !done) {
      return Unexpected{plugin_failure(plugin->name(), done.error().message)};
    }
  }
  return app;
}

}  // namespace halverd::shell
