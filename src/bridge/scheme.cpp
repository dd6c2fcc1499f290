#include "bridge/scheme.h"

#include <fmt/format.h>

#include <algorithm>

#include "bridge/bridge.h"
#include "bridge/call_order.h"
#include "bridge/channel.h"
#include "bridge/dispatch.h"
#include "bridge/names.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "support/ascii.h"
#include "support/heap.h"
#include "support/json_parse.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace halverd::bridge {
namespace {

using platform::SchemeResponse;

SchemeResponse text_response(int status, std::string_view text) {
  SchemeResponse response{.status = status};
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body.assign(text.begin(), text.end());
  return response;
}

// Every answer may be read by any page, which sees the response-kind header.
SchemeResponse with_cors(SchemeResponse response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  // A script in a cross-origin page can read only safelisted response headers unless others are
  // exposed, and this one is how it tells "ok" from "error".
  response.headers.emplace_back("Access-Control-Expose-Headers",
                                std::string(names::kResponseHeader));
  return response;
}

bool is_http_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_http_whitespace(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_http_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

// Present and visible ASCII, or the header's own error texts.
Result<std::string> required_header(const platform::SchemeRequest& request, std::string_view name,
                                    std::string_view role) {
  auto value = request.header(name);
  if (!value) return fail(fmt::format("missing {} header", name));
  if (!is_visible_ascii(*value)) {
    return fail(fmt::format("{} {} header value must be a string", names::kHeaderWord, role));
  }
  return std::string(*value);
}

Result<std::uint32_t> callback_header(const platform::SchemeRequest& request, std::string_view name,
                                      std::string_view role) {
  auto value = required_header(request, name, role);
  if (!value) return Unexpected{std::move(value).error()};
  auto number = parse_u32(*value);
  if (!number) {
    return fail(
        fmt::format("{} {} header value must be a numeric string", names::kHeaderWord, role));
  }
  return *number;
}

}  // namespace

std::optional<std::string> media_type_essence(std::string_view text) {
  // WHATWG MIME Sniffing, "parse a MIME type"; parameters do not change the essence.
  // Remove leading and trailing HTTP whitespace.
  text = trim(text);
  // The type: up to "/", a non-empty token.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view type = text.substr(0, slash);
  if (!support::ascii::is_token(type)) return std::nullopt;
  // The subtype: up to ";", trailing whitespace removed, a non-empty token.
  std::string_view subtype = text.substr(slash + 1);
  subtype = subtype.substr(0, subtype.find(';'));
  while (!subtype.empty() && is_http_whitespace(subtype.back())) subtype.remove_suffix(1);
  if (!support::ascii::is_token(subtype)) return std::nullopt;
  return support::ascii::to_lower(type) + "/" + support::ascii::to_lower(subtype);
}

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

Result<SchemeCall> parse_scheme_head(platform::SchemeRequest request) {
  SchemeCall out{.request = {.url = *support::Url::parse(kAppOrigin)},
                 .content_type = "application/octet-stream"};

  // The command: the path without its leading "/", percent-decoded, UTF-8 with replacement.
  std::string_view path = request.url;
  if (auto scheme_end = path.find("://"); scheme_end != std::string_view::npos) {
    path.remove_prefix(scheme_end + 3);
    const std::size_t slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  if (path.starts_with('/')) path.remove_prefix(1);
  out.request.command = support::utf8_lossy(support::percent_decode(path));

  // The content type; none, or one that is not text, means bytes.
  if (auto header = request.header("Content-Type"); header && is_visible_ascii(*header)) {
    auto essence = media_type_essence(*header);
    if (!essence) return fail("unknown content type");
    out.content_type = std::move(*essence);
  }

  // The invoke key.
  auto key = required_header(request, names::kInvokeKeyHeader, "invoke key");
  if (!key) return Unexpected{std::move(key).error()};
  out.request.invoke_key = std::move(*key);

  // The origin of the calling page.
  auto origin = request.header("Origin");
  if (!origin) return fail("missing Origin header");
  if (!is_visible_ascii(*origin)) return fail("Origin header value must be a string");
  auto origin_url = support::Url::parse(*origin);
  if (!origin_url) return fail(std::string(kOriginNotAUrl));
  out.request.url = std::move(*origin_url);

  // The callback ids.
  auto callback = callback_header(request, names::kCallbackHeader, "callback");
  if (!callback) return Unexpected{std::move(callback).error()};
  out.request.callback = *callback;
  auto error = callback_header(request, names::kErrorHeader, "error");
  if (!error) return Unexpected{std::move(error).error()};
  out.request.error = *error;

  out.request.headers = std::move(request.headers);
  out.body = std::move(request.body);
  return out;
}

Result<InvokeRequest> parse_scheme_body(SchemeCall call, std::size_t max_memory) {
  InvokeRequest out = std::move(call.request);
  if (call.content_type == "application/octet-stream") {
    out.body = std::move(call.body);
  } else if (call.content_type == "application/json") {
    if (call.body.empty()) {
      out.body = Json::object();
    } else {
      // The body is ours: read in place, and gone once read.
      auto value = support::json::parse_bounded_in_place(reinterpret_cast<char*>(call.body.data()),
                                                         call.body.size(), support::json::kMaxDepth,
                                                         max_memory);
      call.body = {};
      if (!value) return Unexpected{std::move(value).error()};
      out.body = std::move(*value);
    }
  } else {
    return fail(fmt::format("content type {} is not implemented", call.content_type));
  }
  return out;
}

Result<InvokeRequest> parse_scheme_request(platform::SchemeRequest request) {
  // The invoke key is carried into the result but not compared here.
  auto head = parse_scheme_head(std::move(request));
  if (!head) return Unexpected{std::move(head).error()};
  return parse_scheme_body(std::move(*head));
}

SchemeResponse scheme_response(InvokeResponse response) {
  SchemeResponse out{.status = 200};
  std::visit(
      [&](auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, InvokeResponse::JsonText>) {
          out.headers.emplace_back("Content-Type", "application/json");
          out.headers.emplace_back(std::string(names::kResponseHeader), "ok");
          out.body = std::move(value.text);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          out.headers.emplace_back("Content-Type", "application/octet-stream");
          out.headers.emplace_back(std::string(names::kResponseHeader), "ok");
          out.body = std::move(value);
        } else {
          out.headers.emplace_back("Content-Type", "application/json");
          out.headers.emplace_back(std::string(names::kResponseHeader), "error");
          const std::string text = value.json_text();
          out.body.assign(text.begin(), text.end());
        }
      },
      response.value);
  return with_cors(std::move(out));
}

platform::SchemeHandler ipc_scheme_handler(shell::App& app, std::shared_ptr<BridgeState> bridge,
                                           std::string webview_label) {
  auto order = std::make_shared<CallOrder>();
  return [&app, bridge = std::move(bridge), label = std::move(webview_label), order](
             platform::SchemeRequest request, const platform::SchemeResponder& responder) {
    // Preflight and methods.
    if (request.method == "OPTIONS") {
      SchemeResponse response{.status = 200};
      response.headers.emplace_back("Access-Control-Allow-Headers", "*");
      // Kept by the engine, so that a page's calls are not each preceded by another preflight
      // (WebKit keeps one for at most ten minutes).
      response.headers.emplace_back("Access-Control-Max-Age", "600");
      return responder.respond(with_cors(std::move(response)));
    }
    if (request.method != "POST") {
      return responder.respond(with_cors(text_response(405, "only POST and OPTIONS are allowed")));
    }
    // The webview this scheme was registered for.
    if (!app.webview(label)) {
      return responder.respond(
          with_cors(text_response(500, "failed to acquire webview reference")));
    }
    // The call's headers, then the key: a call with a wrong one is dropped before its body is
    // read, and the toolkit finishes a request whose responder goes unanswered.
    const bool too_large = request.body_too_large;
    auto head = parse_scheme_head(std::move(request));
    if (!head) return responder.respond(with_cors(text_response(500, head.error().message)));
    if (!accept_invoke_key(app, head->request.invoke_key)) return;
    // A body past the ceiling is refused unread (the toolkit stopped reading it).
    const std::uint64_t max = bridge->max_payload_bytes();
    if (too_large || head->body.size() > max) {
      return responder.respond(scheme_response(InvokeResponse::error_text(payload_too_large(max))));
    }
    // The body; a large JSON one is parsed on a worker, and its tree may take at most about twice
    // the ceiling, whatever the shape of the text.
    const bool on_worker =
        head->content_type == "application/json" && head->body.size() > kParseOnWorkerBytes;
    const bool trim = on_worker && head->body.size() >= support::kReturnHeapAfterBytes;
    const std::size_t max_memory = tree_memory_bound(max);
    auto call = std::make_shared<SchemeCall>(std::move(*head));
    order->submit(
        app,
        [&app, bridge, label, responder, call, max_memory, trim]() -> CallOrder::Step {
          auto parsed = std::make_shared<Result<InvokeRequest>>(
              parse_scheme_body(std::move(*call), max_memory));
          return [&app, bridge, label, responder, parsed, large = trim] {
            if (!*parsed) {
              return responder.respond(with_cors(text_response(500, parsed->error().message)));
            }
            auto webview = app.webview(label);
            if (!webview) {
              return responder.respond(
                  with_cors(text_response(500, "failed to acquire webview reference")));
            }
            // Dispatch; the answer becomes one of the 200 responses.
            dispatch(*bridge, webview, std::move(**parsed),
                     Responder([responder](InvokeResponse response) {
                       responder.respond(scheme_response(std::move(response)));
                     }));
            // What a command did not keep of a large call goes back to the system.
            if (large) shell::runtime::spawn(&support::return_free_heap_to_system);
          };
        },
        on_worker);
  };
}

}  // namespace halverd::bridge
