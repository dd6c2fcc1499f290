#include "bridge/post_message.h"

#include <fmt/format.h>

#include "bridge/bridge.h"
#include "bridge/call_order.h"
#include "bridge/dispatch.h"
#include "bridge/js.h"
#include "bridge/names.h"
#include "bridge/scheme.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "support/ascii.h"
#include "support/heap.h"
#include "support/json_convert.h"
#include "support/json_parse.h"

namespace halverd::bridge {
namespace {

namespace conv = support::json;

template <class T>
Result<T> field(const Json& object, std::string_view name) {
  auto found = object.find(name);
  // A key present with a null value counts as found and goes on to the conversion.
  if (found == object.end()) return fail(fmt::format("missing field `{}`", name));
  return conv::convert<T>(*found);
}

// An HTTP field name is a token; a value has no control characters but tab.
bool is_header_name(std::string_view name) {
  return support::ascii::is_token(name);
}

bool is_header_value(std::string_view value) {
  // Bytes are read as unsigned so that UTF-8 text passes: 0xC3 is 195 here, but as a signed char
  // it would be -61 and fail the 0x20 test. An empty value passes; CR and LF do not.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

Result<Headers> read_headers(const Json& options) {
  Headers out;
  if (!options.is_object()) return out;
  auto found = options.find("headers");
  if (found == options.end() || found->is_null()) return out;
  // One failed conversion or bad pair rejects the whole message, not just that header. The map
  // also puts the headers in name order.
  auto map = conv::convert<std::map<std::string, std::string>>(*found);
  if (!map) return Unexpected{std::move(map).error()};
  for (auto& [name, value] : *map) {
    if (!is_header_name(name) || !is_header_value(value)) {
      return fail(fmt::format("invalid header `{}` `{}`", name, value));
    }
    out.emplace_back(name, value);
  }
  return out;
}

}  // namespace

namespace {

// The members of a posted call or of a call's head; the payload only when `with_payload`.
Result<InvokeRequest> read_call(Json& message, support::Url frame_url, bool with_payload) {
  if (!message.is_object()) return conv::invalid_type(message, "struct Message");

  auto cmd = field<std::string>(message, "cmd");
  if (!cmd) return Unexpected{std::move(cmd).error()};
  auto callback = field<std::uint32_t>(message, "callback");
  if (!callback) return Unexpected{std::move(callback).error()};
  auto error = field<std::uint32_t>(message, "error");
  if (!error) return Unexpected{std::move(error).error()};
  InvokeBody body = Json();
  if (with_payload) {
    auto payload = message.find("payload");
    if (payload == message.end()) return fail("missing field `payload`");
    body = std::move(*payload);
  }
  Headers headers;
  if (auto options = message.find("options"); options != message.end() && !options->is_null()) {
    if (!options->is_object()) return conv::invalid_type(*options, "struct Options");
    auto read = read_headers(*options);
    if (!read) return Unexpected{std::move(read).error()};
    headers = std::move(*read);
  }
  auto key = field<std::string>(message, names::kInvokeKeyField);
  if (!key) return Unexpected{std::move(key).error()};

  return InvokeRequest{
      .command = std::move(*cmd),
      .callback = *callback,
      .error = *error,
      .url = std::move(frame_url),
      .body = std::move(body),
      .headers = std::move(headers),
      .invoke_key = std::move(*key),
  };
}

}  // namespace

Result<InvokeRequest> parse_post_message(std::string text, support::Url frame_url,
                                         std::size_t max_memory,
                                         std::optional<Bytes> payload_bytes) {
  // Read in place: the text is the call's own.
  auto parsed =
      conv::parse_bounded_in_place(text.data(), text.size(), support::json::kMaxDepth, max_memory);
  text = {};
  if (!parsed) return Unexpected{std::move(parsed).error()};
  auto request = read_call(*parsed, std::move(frame_url), true);
  if (request && payload_bytes) request->body = std::move(*payload_bytes);
  return request;
}

Result<InvokeRequest> parse_call_head(std::string_view text, support::Url frame_url) {
  auto parsed = conv::parse_bounded(text, support::json::kMaxDepth, kMaxCallHeadBytes);
  if (!parsed) return Unexpected{std::move(parsed).error()};
  return read_call(*parsed, std::move(frame_url), false);
}

std::string callback_script(std::uint32_t callback, std::uint32_t error_callback,
                            const InvokeResponse& response) {
  std::uint32_t id = callback;
  std::string value;
  if (auto* json = std::get_if<InvokeResponse::JsonText>(&response.value)) {
    value = json_value_expression(json->text);
  } else if (auto* bytes = std::get_if<Bytes>(&response.value)) {
    value = bytes_to_array_buffer(*bytes);
  } else {
    id = error_callback;
    const auto& error = std::get<InvokeResponse::Error>(response.value);
    value = json_value_expression(error.json_text());
  }
  return fmt::format("window.{}.runCallback({}, {})", names::kBridgeObject, id, value);
}

std::function<void(platform::PostedMessage)> post_message_handler(
    shell::App& app, std::shared_ptr<BridgeState> bridge, std::string webview_label) {
  auto order = std::make_shared<CallOrder>();
  return [&app, bridge = std::move(bridge), label = std::move(webview_label),
          order](platform::PostedMessage message) {
    // The webview that received the message.
    auto webview = app.webview(label);
    if (!webview) return;
    const auto console_error = [](shell::Webview& view, const std::string& text) {
      view.eval(fmt::format("console.error({})",
                            Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)));
    };
    // A message past the ceiling is not read: no callback can be told, the console is.
    const std::uint64_t max = bridge->max_payload_bytes();
    const std::size_t beside = message.payload_bytes ? message.payload_bytes->size() : 0;
    if (message.body.size() > max || beside > max - message.body.size()) {
      return console_error(*webview, payload_too_large(max));
    }
    // The call, parsed on a worker when large; a parse failure is reported in the page's console.
    const bool on_worker = message.body.size() > kParseOnWorkerBytes;
    const bool trim = message.body.size() >= support::kReturnHeapAfterBytes;
    const std::size_t max_memory = tree_memory_bound(max);
    auto posted = std::make_shared<platform::PostedMessage>(std::move(message));
    order->submit(
        app,
        [&app, bridge, label, posted, max_memory, console_error, trim]() -> CallOrder::Step {
          auto url = support::Url::parse(posted->frame_url);
          auto request = std::make_shared<Result<InvokeRequest>>(parse_post_message(
              std::move(posted->body), url ? *url : *support::Url::parse(kAppOrigin), max_memory,
              std::move(posted->payload_bytes)));
          return [&app, bridge, label, posted, url, request, console_error, large = trim] {
            auto webview = app.webview(label);
            if (!webview) return;
            if (!*request) return console_error(*webview, request->error().message);
            // The sending frame; one whose URL does not parse is dropped.
            if (!url) return;
            // The answer is evaluated in the page.
            const std::uint32_t callback = (*request)->callback, error = (*request)->error;
            Responder responder([webview, callback, error](const InvokeResponse& response) {
              webview->eval(callback_script(callback, error, response));
            });
            // The origin of the frame's document. The answer goes to the top frame, not to the
            // sender, so a refusal is given only to a call that holds the key, as dispatch would.
            if (auto refused = refuse_frame_origin(posted->frame_origin, *url)) {
              if (accept_invoke_key(app, (*request)->invoke_key)) {
                responder.respond(InvokeResponse::error_text(std::string(*refused)));
              }
              return;
            }
            dispatch(*bridge, webview, std::move(**request), responder);
            // What a command did not keep of a large call goes back to the system.
            if (large) shell::runtime::spawn(&support::return_free_heap_to_system);
          };
        },
        on_worker);
  };
}

}  // namespace halverd::bridge
