/*
 * Finds one plugin's configuration section by name, giving JSON null when there is none.
 */
#include "shell/config.h"

namespace halverd::shell {

Json AppConfig::plugin_config(std::string_view plugin) const {
  if (plugins.is_object()) {
    auto it = plugins.find(plugin);
    if (it != plugins.end()) return *it;
  }
  return nullptr;
}

}  // namespace halverd::shell
