#pragma once

// The plugin "webview": the webviews inside windows, their placement, zoom, colour and website
// data, printing, and creating further webviews and windows. Like the window commands, each
// posts its toolkit work to the main loop once and answers from there. The plugin's page script
// routes window.print() through the command print, so the access policy decides on it.

#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace halverd::services {

class WebviewPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "webview";

  std::string_view name() const override { return kName; }
  std::string page_script() const override;
  // internal_toggle_devtools is not handled: this shell has no developer tools.
  bool on_command(bridge::Invoke& invoke) override;
};

}  // namespace halverd::services
