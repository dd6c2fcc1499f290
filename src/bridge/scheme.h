#pragma once

// The custom-scheme channel: POST ipc://localhost/<command> with the call's headers and body,
// answered with the result and the response-kind header.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/invoke.h"
#include "platform/toolkit.h"

namespace halverd::shell {
class App;
}

namespace halverd::bridge {

class BridgeState;

// The essence ("type/subtype", lower case) of a media type parsed by the WHATWG MIME Sniffing
// Standard's "parse a MIME type"; nullopt when it does not parse.
std::optional<std::string> media_type_essence(std::string_view text);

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
// bounded. The error is the text of the failure.
Result<InvokeRequest> parse_scheme_body(SchemeCall call);
// Both in turn.
Result<InvokeRequest> parse_scheme_request(platform::SchemeRequest request);

// The answer a finished call gets on this channel (the CORS headers included).
platform::SchemeResponse scheme_response(InvokeResponse response);

// The handler of the ipc scheme of the webview labelled `webview_label`.
platform::SchemeHandler ipc_scheme_handler(shell::App& app, std::shared_ptr<BridgeState> bridge,
                                           std::string webview_label);

}  // namespace halverd::bridge
