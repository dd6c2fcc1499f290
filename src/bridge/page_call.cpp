#include "bridge/page_call.h"

#include <fmt/format.h>

#include "bridge/bridge.h"
#include "bridge/call_order.h"
#include "bridge/dispatch.h"
#include "bridge/post_message.h"
#include "bridge/scheme.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "support/heap.h"
#include "support/json_parse.h"

namespace halverd::bridge {

platform::CallAnswer call_answer(InvokeResponse response) {
  if (auto* json = std::get_if<InvokeResponse::JsonText>(&response.value)) {
    return {.ok = true, .value = std::move(json->text)};
  }
  if (auto* bytes = std::get_if<Bytes>(&response.value)) {
    return {.ok = true, .value = std::move(*bytes)};
  }
  const auto& error = std::get<InvokeResponse::Error>(response.value);
  return {.ok = false, .value = error.json_text()};
}

std::function<void(platform::PageCall, platform::CallResponder)> page_call_handler(
    shell::App& app, std::shared_ptr<BridgeState> bridge, std::string webview_label) {
  auto order = std::make_shared<CallOrder>();
  return [&app, bridge = std::move(bridge), label = std::move(webview_label), order](
             platform::PageCall call, const platform::CallResponder& reply) {
    const auto refuse = [reply](std::string text) {
      reply.respond(call_answer(InvokeResponse::error_text(std::move(text))));
    };
    // The webview that received the call, and the frame that made it; one whose URL does not
    // parse is dropped.
    if (!app.webview(label)) return;
    auto url = support::Url::parse(call.frame_url);
    if (!url) return;
    // The head, then the key: a call with a wrong one is dropped unanswered before its payload
    // is read.
    if (call.text.size() > kMaxCallHeadBytes) {
      return refuse(fmt::format("the call's options are larger than the {} bytes they may take",
                                kMaxCallHeadBytes));
    }
    auto head = parse_call_head(call.text, *url);
    if (!head) return refuse(head.error().message);
    if (!accept_invoke_key(app, head->invoke_key)) return;
    // The calling document's origin, as on the other channels.
    if (auto refused = refuse_frame_origin(call.frame_origin, *url)) {
      return refuse(std::string(*refused));
    }
    const std::uint64_t max = bridge->max_payload_bytes();
    if (call.payload.size() > max) return refuse(payload_too_large(max));

    // The payload: bytes as they came, JSON parsed once into the call's body, on a worker when
    // large (the calls after it wait), its tree bounded as on the custom scheme.
    const bool on_worker = !call.payload_is_bytes && call.payload.size() > kParseOnWorkerBytes;
    const bool trim = on_worker && call.payload.size() >= support::kReturnHeapAfterBytes;
    const std::size_t max_memory = tree_memory_bound(max);
    auto request = std::make_shared<InvokeRequest>(std::move(*head));
    auto payload = std::make_shared<platform::PageCall>(std::move(call));
    order->submit(
        app,
        [&app, bridge, label, reply, request, payload, max_memory, refuse,
         trim]() -> CallOrder::Step {
          std::optional<std::string> failure;
          if (payload->payload_is_bytes) {
            request->body = std::move(payload->payload);
          } else if (payload->payload.empty()) {
            failure = "missing field `payload`";
          } else {
            auto value = support::json::parse_bounded_in_place(
                reinterpret_cast<char*>(payload->payload.data()), payload->payload.size(),
                support::json::kMaxDepth, max_memory);
            if (value) {
              request->body = std::move(*value);
            } else {
              failure = std::move(value).error().message;
            }
            payload->payload = {};
          }
          return [&app, bridge, label, reply, request, failure, refuse, large = trim] {
            if (failure) return refuse(*failure);
            auto webview = app.webview(label);
            if (!webview) return;
            dispatch(*bridge, webview, std::move(*request),
                     Responder([reply](InvokeResponse response) {
                       reply.respond(call_answer(std::move(response)));
                     }));
            // What a command did not keep of a large call goes back to the system.
            if (large) shell::runtime::spawn(&support::return_free_heap_to_system);
          };
        },
        on_worker);
  };
}

}  // namespace halverd::bridge
