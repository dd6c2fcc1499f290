#pragma once

// The plugin "app": facts about the application (name, version, identifier, the framework
// version, how it was packaged) and a few application-wide actions.

#include <optional>
#include <string>
#include <string_view>

#include "platform/toolkit.h"
#include "shell/plugin.h"
#include "support/json.h"
#include "support/result.h"

namespace halverd::services {

class AppPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "app";

  // `bundle_type`: how this executable was packaged, as bundle_type answers it ("app" as built).
  explicit AppPlugin(std::string bundle_type) : bundle_type_(std::move(bundle_type)) {}

  std::string_view name() const override { return kName; }
  // register_listener and remove_listener are not handled: the bridge answers "not found".
  bool on_command(bridge::Invoke& invoke) override;

 private:
  std::string bundle_type_;
};

// set_app_theme's "theme": "light" or "dark"; null (the system's appearance) is read as absent.
Result<platform::Theme> theme_from_json(const Json& value);
// remove_data_store's "uuid": an array of 16 bytes.
Result<platform::DataStoreId> data_store_id_from_json(const Json& value);

}  // namespace halverd::services
