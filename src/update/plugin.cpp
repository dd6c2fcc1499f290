/*
 * Builds the updater's state from its configuration at initialisation and hands that state to the
 * command handler.
 */
#include "update/plugin.h"

namespace halverd::update {

Result<UpdaterState> create_updater_state(const Json& config) {
  auto read = read_updater_config(config);
  if (!read) return fail(std::move(read.error().message));
  // Validation comes before the configuration is moved into the state, so a rejected one never
  // reaches the plugin.
  if (auto valid = validate_updater_config(*read); !valid) return fail(valid.error().message());
  UpdaterState state;
  state.config = std::move(*read);
  return state;
}

Result<void> UpdaterPlugin::initialize(shell::App& app, const Json& config) {
  (void)app;
  auto state = create_updater_state(config);
  if (!state) return fail(std::move(state.error().message));
  state_ = std::make_shared<const UpdaterState>(std::move(*state));
  return {};
}

bool UpdaterPlugin::on_command(bridge::Invoke& invoke) {
  return handle_update_command(invoke, state_, environment_);
}

}  // namespace halverd::update
