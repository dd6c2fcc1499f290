#pragma once

// The post-message channel: a JSON string posted to the webview's "ipc" message handler, and
// answers evaluated in the page as runCallback calls.

#include <memory>
#include <string>
#include <string_view>

#include "bridge/invoke.h"
#include "platform/toolkit.h"
#include "support/json_parse.h"

namespace halverd::shell {
class App;
}

namespace halverd::bridge {

class BridgeState;

// Reads the posted object; the URL is the caller's to fill in. The error is the parser's text;
// the tree may take at most `max_memory` bytes. Bytes posted beside the text are the call's
// payload, in place of its payload member.
Result<InvokeRequest> parse_post_message(std::string text, support::Url frame_url,
                                         std::size_t max_memory = support::json::kNoMemoryBound,
                                         std::optional<Bytes> payload_bytes = std::nullopt);

// Reads the head of a call made through the webview's calling function: the posted object
// without its payload, which travels beside it. Its tree may take at most kMaxCallHeadBytes.
inline constexpr std::size_t kMaxCallHeadBytes = 1 << 20;
Result<InvokeRequest> parse_call_head(std::string_view text, support::Url frame_url);

// The script that hands an answer to the page's callbacks.
std::string callback_script(std::uint32_t callback, std::uint32_t error_callback,
                            const InvokeResponse& response);

// The message handler of the webview labelled `webview_label`.
std::function<void(platform::PostedMessage message)> post_message_handler(
    shell::App& app, std::shared_ptr<BridgeState> bridge, std::string webview_label);

}  // namespace halverd::bridge
