#pragma once

// The plugin "resources": a page releases a native object it was handed by resource id.

#include <string_view>

#include "shell/plugin.h"

namespace halverd::services {

class ResourcesPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "resources";

  std::string_view name() const override { return kName; }
  // close: the caller's webview table, then its window's, then the application's.
  bool on_command(bridge::Invoke& invoke) override;
};

}  // namespace halverd::services
