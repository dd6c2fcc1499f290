#pragma once

// Assembles the application: the plugin registry in registration order, the setup hook, the
// per-launch invoke key, and the build step that turns them and an AppContext into an App.

#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/menu.h"

namespace halverd::shell {

// A failure of the build step: its kind, and its display text.
struct BuildError {
  std::string kind;
  std::string message;
  // "Kind: message", what follows "error while running Halverd: ".
  std::string diagnostic() const { return kind + ": " + message; }
};

// 16 bytes from the entropy source, Z85-encoded to 20 characters.
Result<std::string> make_invoke_key();

class Builder {
 public:
  // Fails only when the entropy source does.
  static Result<Builder> create();

  // Registers a plugin; one already registered under the same name is removed first, so the
  // new one ends up last.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  // The built-in plugins, registered and initialised one by one during the build, in order.
  Builder& core_plugins(std::vector<std::unique_ptr<Plugin>> plugins);
  // The internal channel plugin, registered after everything else.
  Builder& channel_plugin(std::unique_ptr<Plugin> plugin);
  Builder& webview_preparer(WebviewPreparer preparer);
  // Replaces the default application menu: the factory builds the Menu to install (null for no
  // menu bar) from the application's menu record.
  using MenuFactory = std::function<std::shared_ptr<MenuObject>(Menus&)>;
  Builder& menu(MenuFactory factory);
  // Makes the window toolkit and its event loop, on the main thread, during the build.
  using ToolkitFactory = std::function<Result<std::unique_ptr<platform::Toolkit>>()>;
  Builder& toolkit(ToolkitFactory factory);

  const std::string& invoke_key() const { return invoke_key_; }
  std::vector<std::string> plugin_names() const;

  Result<std::unique_ptr<App>, BuildError> build(AppContext context) &&;

 private:
  explicit Builder(std::string invoke_key) : invoke_key_(std::move(invoke_key)) {}

  std::string invoke_key_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::unique_ptr<Plugin>> core_plugins_;
  std::unique_ptr<Plugin> channel_plugin_;
  std::optional<SetupHook> setup_hook_;
  std::vector<WebviewPreparer> preparers_;
  MenuFactory menu_;
  ToolkitFactory toolkit_;
};

}  // namespace halverd::shell
