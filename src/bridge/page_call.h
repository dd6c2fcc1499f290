#pragma once

// The call channel: a call the bridge script makes through the webview's calling function, its
// head and its payload apart (bytes stay bytes), answered through the reply the toolkit carries
// back, so that no script is evaluated for it. Judged as a posted call is: the invoke key, the
// posting frame's URL and origin, the access check.

#include <functional>
#include <memory>
#include <string>

#include "bridge/invoke.h"
#include "platform/toolkit.h"

namespace halverd::shell {
class App;
}

namespace halverd::bridge {

class BridgeState;

// The answer as the toolkit carries it: JSON text or bytes, success or failure.
platform::CallAnswer call_answer(InvokeResponse response);

// The call handler of the webview labelled `webview_label`.
std::function<void(platform::PageCall call, platform::CallResponder responder)> page_call_handler(
    shell::App& app, std::shared_ptr<BridgeState> bridge, std::string webview_label);

}  // namespace halverd::bridge
