#include "bridge/invoke.h"

#include <fmt/format.h>
#include <strings.h>

#include <cstdint>
#include <vector>

#include "bridge/channel.h"
#include "bridge/names.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "support/heap.h"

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

namespace {

struct TooLarge {};

// Collects a value's text as the library's serialiser writes it, straight into the string, and
// stops (throwing TooLarge) past `max` bytes. Past its first 64 KiB the string takes address
// space for the whole ceiling at once, which the kernel backs only where text is written, so that
// a large text is never doubled and copied as it grows.
class BoundedText final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit BoundedText(std::uint64_t max) : max_(max) {}
  std::string take() { return std::move(text_); }

  void write_character(char c) override {
    if (text_.size() == text_.capacity()) make_room(1);
    text_.push_back(c);
  }
  void write_characters(const char* s, std::size_t n) override {
    if (text_.capacity() - text_.size() < n) make_room(n);
    text_.append(s, n);
  }

 private:
  void make_room(std::size_t n) {
    if (text_.size() + n > max_) throw TooLarge{};
    constexpr std::size_t kSmall = std::size_t{64} * 1024;
    if (text_.size() + n > kSmall && max_ <= SIZE_MAX / 2) {
      text_.reserve(static_cast<std::size_t>(max_));
    } else {
      text_.reserve(std::max(2 * text_.capacity(), text_.size() + n));
    }
  }

  std::uint64_t max_;
  std::string text_;
};

// The text, nullopt past `max` bytes, or the serialiser's message.
Result<std::optional<std::string>> bounded_json_text(const Json& value, std::uint64_t max) {
  if (max == UINT64_MAX) {
    auto text = to_json_text(value);
    if (!text) return Unexpected{std::move(text).error()};
    return std::optional<std::string>(std::move(*text));
  }
  auto text = std::make_shared<BoundedText>(max);
  try {
    nlohmann::detail::serializer<Json>(text, ' ', Json::error_handler_t::strict)
        .dump(value, false, false, 0);
    return std::optional<std::string>(text->take());
  } catch (const TooLarge&) {
    return std::optional<std::string>();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

// Written out where the answer is given: scalars, short strings, and a few of them in arrays
// and objects. Looks at no more than a few hundred nodes.
bool renders_quickly(const Json& value) {
  std::size_t budget = 256, text = 0;
  std::vector<const Json*> todo{&value};
  while (!todo.empty()) {
    const Json* next = todo.back();
    todo.pop_back();
    if (budget-- == 0) return false;
    if (next->is_string()) {
      text += next->get_ref<const std::string&>().size();
      if (text > std::size_t{16} * 1024) return false;
    } else if (next->is_object()) {
      if (next->size() > budget) return false;
      for (auto it = next->begin(); it != next->end(); ++it) {
        text += it.key().size();
        todo.push_back(&it.value());
      }
    } else if (next->is_array()) {
      if (next->size() > budget) return false;
      for (const Json& member : *next) todo.push_back(&member);
    }
  }
  return text <= std::size_t{16} * 1024;
}

}  // namespace

Result<std::string> to_json_text(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::string payload_too_large(std::uint64_t max_bytes) {
  return fmt::format("the call's payload is larger than the {} bytes a call may carry", max_bytes);
}

std::string answer_too_large(std::uint64_t max_bytes) {
  return fmt::format("the command's answer is larger than the {} bytes a call may carry",
                     max_bytes);
}

std::string InvokeResponse::Error::json_text() const {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Resolver::resolve_json(Json value) const {
  // Answers, and says how large the text was.
  const auto answer = [responder = responder_, max = max_answer_bytes_](const Json& value) {
    auto text = bounded_json_text(value, max);
    if (!text) {
      responder.respond(InvokeResponse::error_text(text.error().message));
      return std::size_t{0};
    }
    if (!*text) {
      responder.respond(InvokeResponse::error_text(answer_too_large(max)));
      return std::size_t(max);
    }
    const std::size_t size = (*text)->size();
    responder.respond(InvokeResponse::json_text(std::move(**text)));
    return size;
  };
  // A small text is made as usual and measured after.
  if (renders_quickly(value)) {
    auto text = to_json_text(value);
    if (!text) return reject(text.error());
    return resolve_json_text(std::move(*text));
  }
  auto shared = std::make_shared<Json>(std::move(value));
  shell::runtime::spawn(
      [answer, shared]() mutable {
        const std::size_t size = answer(*shared);
        // The tree's many pieces go back to the system before the engine copies the text out.
        shared.reset();
        if (size >= support::kReturnHeapAfterBytes) support::return_free_heap_to_system();
      },
      [responder = responder_](std::string_view fault) {
        responder.respond(InvokeResponse::error_text(std::string(fault)));
      });
}

void Resolver::resolve_json_text(std::string text) const {
  if (text.size() > max_answer_bytes_) return reject(Json(answer_too_large(max_answer_bytes_)));
  responder_.respond(InvokeResponse::json_text(std::move(text)));
}

void Resolver::resolve_bytes(Bytes bytes) const {
  if (bytes.size() > max_answer_bytes_) return reject(Json(answer_too_large(max_answer_bytes_)));
  responder_.respond(InvokeResponse::bytes(std::move(bytes)));
}

void Resolver::reject(Json value) const {
  responder_.respond(InvokeResponse::error(std::move(value)));
}

Invoke::Invoke(std::string command, InvokeRequest request, std::shared_ptr<shell::Webview> webview,
               std::shared_ptr<const Grants> grants, Responder responder,
               std::shared_ptr<ChannelQueue> channels, std::uint64_t max_answer_bytes)
    : command_(std::move(command)),
      request_(std::move(request)),
      webview_(std::move(webview)),
      grants_(std::move(grants)),
      resolver_(std::move(responder), max_answer_bytes),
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
