#pragma once

// One page call as native code sees it: the request, the one-shot responder that answers it,
// and the Invoke handed to a plugin's on_command with its typed argument extractor.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/access.h"
#include "support/json.h"
#include "support/result.h"
#include "support/url.h"

namespace halverd::shell {
class App;
class Window;
class Webview;
}  // namespace halverd::shell

namespace halverd::bridge {

using Bytes = std::vector<std::uint8_t>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A call's arguments: a JSON value, or the raw bytes of a binary payload.
using InvokeBody = std::variant<Json, Bytes>;

struct InvokeRequest {
  std::string command;  // in full, as sent: "plugin:window|start_dragging"
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  support::Url url;  // the Origin header, or the URL of the frame that posted the call
  InvokeBody body;
  Headers headers;
  std::string invoke_key;

  // Case-insensitive; the first match.
  std::optional<std::string_view> header(std::string_view name) const;
};

// What a call ends with. A success carries JSON text (never re-parsed on its way to the page) or
// bytes; a failure carries a JSON value, as a rule a string.
struct InvokeResponse {
  struct JsonText {
    std::string text;
  };
  struct Error {
    Json value;
    // The value as every channel hands it to the page.
    std::string json_text() const;
  };
  std::variant<JsonText, Bytes, Error> value;

  static InvokeResponse json_text(std::string text) { return {JsonText{std::move(text)}}; }
  static InvokeResponse bytes(Bytes bytes) { return {std::move(bytes)}; }
  static InvokeResponse error(Json value) { return {Error{std::move(value)}}; }
  static InvokeResponse error_text(std::string message) { return error(Json(std::move(message))); }
  bool is_error() const { return std::holds_alternative<Error>(value); }
};

// Answers a call at most once. Copies share one slot behind a lock: the first answer takes the
// completion, later ones are dropped. A responder dropped unanswered leaves the call pending.
class Responder {
 public:
  using Deliver = std::function<void(InvokeResponse)>;
  explicit Responder(Deliver deliver);
  void respond(InvokeResponse response) const;
  bool answered() const;

 private:
  struct Slot {
    mutable std::mutex mutex;
    std::optional<Deliver> deliver;
  };
  std::shared_ptr<Slot> slot_;
};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// A handler's way to answer; copyable, usable from any thread. An answer larger than
// `max_answer_bytes` fails the call with answer_too_large().
class Resolver {
 public:
  explicit Resolver(Responder responder, std::uint64_t max_answer_bytes = UINT64_MAX)
      : responder_(std::move(responder)), max_answer_bytes_(max_answer_bytes) {}

  // A value nlohmann can convert to JSON. A value that does not serialise (invalid UTF-8) fails
  // the call with the serialiser's message.
  template <class T>
  void resolve(const T& value) const {
    resolve_json(Json(value));
  }
  // A small value is written out here; a larger one on a worker, so that the thread answering
  // (often the main one) is not held while a large text is made. Move a large value in.
  void resolve_json(Json value) const;
  void resolve_json_text(std::string text) const;
  void resolve_bytes(Bytes bytes) const;
  void reject(Json value) const;
  void reject(const Error& error) const { reject(Json(error.message)); }
  // Resolves with the value, or rejects with the error's message.
  template <class T>
  void respond(const Result<T>& result) const {
    if (!result) return reject(result.error());
    if constexpr (std::is_void_v<T>) {
      resolve_json(nullptr);
    } else {
      resolve(*result);
    }
  }

 private:
  Responder responder_;
  std::uint64_t max_answer_bytes_;
};

// The JSON text of a value, or the serialiser's message.
Result<std::string> to_json_text(const Json& value);

// The refusals of a payload past the ceiling, one for each direction.
std::string payload_too_large(std::uint64_t max_bytes);
std::string answer_too_large(std::uint64_t max_bytes);

class Channel;
class ChannelQueue;

// Argument declarations for Invoke::args. An argument read from the body is named after its JSON
// member; it is optional when T is std::optional<U> (a missing or null member is absent). The
// converter turns the member into the inner type; by default support::json::convert.
template <class T>
struct Optional : std::false_type {
  using Inner = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class T>
struct Arg {
  using Value = T;
  using Inner = typename Optional<T>::Inner;
  std::string_view name;
  Result<Inner> (*convert)(const Json&) = nullptr;  // null: support::json::convert<Inner>
};

// Arguments that describe the caller rather than come from the body.
struct CallerWebview {
  using Value = std::shared_ptr<shell::Webview>;
};
struct CallerWindow {
  using Value = std::shared_ptr<shell::Window>;
};
struct CallerApp {
  using Value = std::reference_wrapper<shell::App>;
};
struct RawRequest {
  using Value = std::reference_wrapper<const InvokeRequest>;
};

// One call handed to a plugin: the command name after the bar, the request, the caller and the
// grants that allowed it. Answer through the resolver, now or later from any thread.
class Invoke {
 public:
  // `grants` null: none (a call that needs no grant).
  Invoke(std::string command, InvokeRequest request, std::shared_ptr<shell::Webview> webview,
         std::shared_ptr<const Grants> grants, Responder responder,
         std::shared_ptr<ChannelQueue> channels, std::uint64_t max_answer_bytes = UINT64_MAX);

  // As dispatched: for plugin commands, the part after the bar.
  const std::string& command() const { return command_; }
  const InvokeRequest& request() const { return request_; }
  // Moves the body out, for a command that keeps or hands on a large payload without copying
  // it; the request's body is empty afterwards.
  InvokeBody take_body() { return std::exchange(request_.body, InvokeBody{Json()}); }
  const std::shared_ptr<shell::Webview>& webview() const { return webview_; }
  std::shared_ptr<shell::Window> window() const;
  shell::App& app() const;
  const Grants& grants() const;
  const Resolver& resolver() const { return resolver_; }

  template <class T>
  void resolve(const T& value) const {
    resolver_.resolve(value);
  }
  void reject(Json value) const { resolver_.reject(std::move(value)); }
  void reject(const Error& error) const { resolver_.reject(error); }

  // Reads the declared arguments in order; the first failure's text is the error.
  template <class... Params>
  Result<std::tuple<typename Params::Value...>> args(const Params&... params) const;
  // The same, rejecting the call on failure (then nullopt).
  template <class... Params>
  std::optional<std::tuple<typename Params::Value...>> take_args(const Params&... params) const {
    auto read = args(params...);
    if (!read) {
      reject(read.error());
      return std::nullopt;
    }
    return std::move(*read);
  }

  // Steps of argument extraction, public for the templates in args_impl.h: the body member
  // for an argument (null when an optional one is absent), and a channel from its member.
  Result<const Json*> lookup(std::string_view name, bool optional) const;
  Result<Channel> channel_from(const Json& value) const;
  Unexpected<Error> invalid_args(std::string_view name, std::string_view message) const;

 private:
  std::string command_;
  InvokeRequest request_;
  std::shared_ptr<shell::Webview> webview_;
  std::shared_ptr<const Grants> grants_;
  Resolver resolver_;
  std::shared_ptr<ChannelQueue> channels_;
};

}  // namespace halverd::bridge

#include "bridge/args_impl.h"
