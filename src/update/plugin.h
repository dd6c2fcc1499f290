#pragma once

// The service "updater": validates the updater configuration at start-up, keeps the state every
// update check starts from, and serves the page's update commands (update/commands.h).

#include <memory>
#include <string_view>

#include "shell/plugin.h"
#include "update/checker.h"
#include "update/commands.h"

namespace halverd::update {

// Reads and validates the plugin's configuration member ({"endpoints": [...], "pubkey": ...}):
// no target override, no version rule, no extra headers. An endpoint that is not https fails
// with the InsecureEndpoint text.
Result<UpdaterState> create_updater_state(const Json& config);

class UpdaterPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "updater";

  explicit UpdaterPlugin(CommandEnvironment environment = {})
      : environment_(std::move(environment)) {}

  std::string_view name() const override { return kName; }

  // Creates the service state (create_updater_state); its error fails the initialisation.
  Result<void> initialize(shell::App& app, const Json& config) override;

  // check, download, install and download_and_install, each as a task of the runtime.
  bool on_command(bridge::Invoke& invoke) override;

  // The service state; null until initialised. Set once on the main thread during start-up,
  // before any task can ask for it, and never changed.
  std::shared_ptr<const UpdaterState> state() const { return state_; }

 private:
  CommandEnvironment environment_;
  std::shared_ptr<const UpdaterState> state_;
};

}  // namespace halverd::update
