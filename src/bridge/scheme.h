#pragma once

// The custom-scheme channel: POST ipc://localhost/<command> with the call's headers and body,
// answered with the result and the response-kind header.

#include <memory>
#include <optional>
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

// The essence ("type/subtype", lower case) of a media type parsed by the WHATWG MIME Sniffing
// Standard's "parse a MIME type"; nullopt when it does not parse.
std::optional<std::string> media_type_essence(std::string_view text);

// JSON bodies above this are parsed on a worker, so that the main thread stays free for the
// window (a close, a quit, a signal) while a large call is read; the calls after it wait.
inline constexpr std::size_t kParseOnWorkerBytes = 1 << 20;

// What the parsed tree of a call may take in memory: twice the ceiling, and room for the
// bookkeeping of a small call (a tree takes several times the text of many small values).
inline std::size_t tree_memory_bound(std::uint64_t max_payload_bytes) {
  constexpr std::uint64_t kSmallCallRoom = 1 << 20;
  return max_payload_bytes <= (SIZE_MAX - kSmallCallRoom) / 2
             ? std::size_t(2 * max_payload_bytes + kSmallCallRoom)
             : SIZE_MAX;
}

// Bytes 0x20 to 0x7E and tab: what a header value must be to be read as text.
bool is_visible_ascii(std::string_view text);

// A call read up to its body: everything the invoke-key check needs, with the body still bytes.
struct SchemeCall {
  InvokeRequest request;  // its body not yet read
  std::string content_type;
  Bytes body;
};

// Reads the command and the headers, or gives the text of the first failure.
Result<SchemeCall> parse_scheme_head(platform::SchemeRequest request);
// Reads the body by the call's content type: bytes as they are, JSON parsed with its nesting
// and the memory its tree takes bounded. The error is the text of the failure.
Result<InvokeRequest> parse_scheme_body(SchemeCall call,
                                        std::size_t max_memory = support::json::kNoMemoryBound);
// Both in turn.
Result<InvokeRequest> parse_scheme_request(platform::SchemeRequest request);

// The answer a finished call gets on this channel (the CORS headers included).
platform::SchemeResponse scheme_response(InvokeResponse response);

// The handler of the ipc scheme of the webview labelled `webview_label`.
platform::SchemeHandler ipc_scheme_handler(shell::App& app, std::shared_ptr<BridgeState> bridge,
                                           std::string webview_label);

}  // namespace halverd::bridge
