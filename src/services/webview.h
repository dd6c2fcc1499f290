#pragma once

// The plugin "webview": the webviews inside windows, their placement, zoom, colour and website
// data, printing, and creating further webviews and windows. Like the window commands, each runs
// as a runtime task that hands the toolkit work to the main thread. The plugin's page script
// routes window.print() through the command print, so the access policy decides on it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugin.h"
#include "support/result.h"

namespace halverd::shell {
class Webview;
}

namespace halverd::services {

class WebviewPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "webview";

  std::string_view name() const override { return kName; }
  std::string page_script() const override;
  // internal_toggle_devtools is not handled: this shell has no developer tools.
  bool on_command(bridge::Invoke& invoke) override;
};

// The webview a command names with its "label" argument; absent or empty: the caller.
Result<std::shared_ptr<shell::Webview>> select_webview(const bridge::Invoke& invoke,
                                                       const std::optional<std::string>& label);

}  // namespace halverd::services
