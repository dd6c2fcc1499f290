/*
 * Implements the life of one page call: finding its arguments in the request body and delivering a
 * single answer. Handlers answer through a Resolver, which turns values into a response and passes
 * it to the Responder; copies of that share one slot, so whichever answers first wins. Argument
 * lookup reports failures as text that names the command and the key.
 */
#include "bridge/invoke.h"

#include <fmt/format.h>
#include <strings.h>

#include "bridge/channel.h"
#include "bridge/names.h"
#include "shell/app.h"
#include "shell/window.h"

namespace halverd::bridge {

std::optional<std::string_view> InvokeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Sizes are compared first because strncasecmp alone would accept a longer key that merely
    // starts with the name.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

Responder::Responder(Deliver deliver) : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
}

// The completion is swapped out under the lock but called after its release, so it may use this
// responder again without deadlock. An empty function is skipped, yet still counts as answered.
void Responder::respond(InvokeResponse response) const {
  std::optional<Deliver> deliver;
  {
    std::lock_guard lock(slot_->mutex);
    deliver.swap(slot_->deliver);
  }
  if (deliver && *deliver) (*deliver)(std::move(response));
}

// Turns true once the completion is taken, which can be before it has finished running.
bool Responder::answered() const {
  std::lock_guard lock(slot_->mutex);
  return !slot_->deliver;
}

Result<std::string> to_json_text(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

void Resolver::resolve_json(const Json& value) const {
  auto text = to_json_text(value);
  // A value that cannot be serialised still gets an answer; otherwise the page's call would stay
  // pending.
  if (!text) return reject(text.error());
  responder_.respond(InvokeResponse::json_text(std::move(*text)));
}

void Resolver::resolve_json_text(std::string text) const {
  responder_.respond(InvokeResponse::json_text(std::move(text)));
}

void Resolver::resolve_bytes(Bytes bytes) const {
  responder_.respond(InvokeResponse::bytes(std::move(bytes)));
}

void Resolver::reject(Json value) const {
  responder_.respond(InvokeResponse::error(std::move(value)));
}

Invoke::Invoke(std::string command, InvokeRequest request, std::shared_ptr<shell::Webview> webview,
               std::shared_ptr<const Grants> grants, Responder responder,
               std::shared_ptr<ChannelQueue> channels)
    : command_(std::move(command)),
      request_(std::move(request)),
      webview_(std::move(webview)),
      grants_(std::move(grants)),
      resolver_(std::move(responder)),
      channels_(std::move(channels)) {}

const Grants& Invoke::grants() const {
  static const Grants kNone;
  return grants_ ? *grants_ : kNone;
}

std::shared_ptr<shell::Window> Invoke::window() const {
  return webview_->window();
}

shell::App& Invoke::app() const {
  return webview_->app();
}

// Success can mean a null pointer, for an absent optional argument. Any other pointer refers into
// the request body and must not be used after take_body.
Result<const Json*> Invoke::lookup(std::string_view name, bool optional) const {
  // An argument must be named to be found in the body.
  if (name.empty()) {
    return fail(
        fmt::format("command {} has an argument with no name with a non-optional value", command_));
  }
  // Named arguments need a JSON body.
  const Json* body = std::get_if<Json>(&request_.body);
  // A bytes payload fails optional arguments too, as this check comes before the one for absence.
  if (!body) {
    return fail(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command_, name));
  }
  // The member; a missing or null optional one is absent.
  const Json* member = nullptr;
  if (body->is_object()) {
    auto found = body->find(name);
    if (found != body->end()) member = &*found;
  }
  // Only optional arguments treat null as absent; a required member that is null is returned for
  // its converter to judge. The cast makes this a successful result holding a null pointer.
  if (optional && (!member || member->is_null())) return static_cast<const Json*>(nullptr);
  if (!member) return fail(fmt::format("command {} missing required key {}", command_, name));
  return member;
}

Unexpected<Error> Invoke::invalid_args(std::string_view name, std::string_view message) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", name, command_, message));
}

Result<Channel> Invoke::channel_from(const Json& value) const {
  if (!value.is_string()) {
    // The replace handler keeps dump from throwing on invalid UTF-8 while the error text is built.
    return fail(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                            value.dump(-1, ' ', false, Json::error_handler_t::replace),
                            names::kChannelPrefix));
  }
  auto id = parse_channel_id(value.get_ref<const std::string&>());
  if (!id) return Unexpected{std::move(id).error()};
  return Channel(webview_, channels_, *id);
}

}  // namespace halverd::bridge
