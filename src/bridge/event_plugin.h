#pragma once

// The plugin "event": the pages' side of the event bus (listen, unlisten, emit, emit_to and the
// event-plugin object), the shell's own window and webview events, and the close veto of a page
// that listens for a window's close request. A page's listeners end when another document
// replaces it.

#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace halverd::bridge {

class EventPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "event";

  std::string_view name() const override { return kName; }
  Result<void> initialize(shell::App& app, const Json& config) override;
  void on_event(shell::App& app, const shell::RunEvent& event) override;
  // A page's listener records end with it.
  void on_page_load(const shell::Webview& webview, platform::PageLoad state,
                    const std::string& url) override;
  void on_webview_closed(const shell::Webview& webview) override;
  std::string page_script() const override;
  bool on_command(Invoke& invoke) override;
};

}  // namespace halverd::bridge
