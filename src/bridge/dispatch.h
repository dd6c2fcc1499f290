#pragma once

// Dispatch of one page call: caller classification, the invoke-key check, the access check and
// routing to the plugin that owns the command.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/access.h"
#include "bridge/invoke.h"

namespace halverd::shell {
class App;
}

namespace halverd::bridge {

class BridgeState;

// The app origin: pages served by the shell itself.
inline constexpr std::string_view kAppOrigin = "cairn://localhost";

// Local for the app origin and for the schemes the bridge counts as local; remote otherwise.
Caller classify_caller(const BridgeState& bridge, const support::Url& url);

// Both channels judge a call by the origin of the calling document, which the page cannot
// choose. On the custom scheme it is the Origin header, and an opaque one ("null", as a
// sandboxed document sends) is no URL. A posted call carries its frame's URL and the origin the
// engine holds for the frame's document: it is refused with the same text when that origin is
// opaque, and with its own when it is not the URL's origin.
inline constexpr std::string_view kOriginNotAUrl = "Origin header is not a valid URL";
inline constexpr std::string_view kOriginNotTheUrls =
    "the calling document's origin is not that of its URL";
std::optional<std::string_view> refuse_frame_origin(std::string_view frame_origin,
                                                    const support::Url& frame_url);

// "plugin:window|start_dragging|x" -> plugin "window", command "start_dragging".
struct CommandRoute {
  bool is_plugin = false;
  std::string plugin;
  std::string command;  // the part after the bar; the whole string for application commands
};
CommandRoute route_of(std::string_view command);

// Equal strings, compared in time that does not depend on where they differ.
bool keys_match(std::string_view a, std::string_view b);

// True when the key is this launch's. Otherwise writes one line on standard error, without
// either key, and the caller drops the call unanswered.
bool accept_invoke_key(const shell::App& app, std::string_view key);

// Main thread. Answers through the responder, or drops it unanswered when the invoke key is
// wrong.
void dispatch(BridgeState& bridge, const std::shared_ptr<shell::Webview>& webview,
              InvokeRequest request, const Responder& responder);

}  // namespace halverd::bridge
