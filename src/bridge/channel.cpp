#include "bridge/channel.h"

#include <fmt/format.h>

#include <charconv>

#include "bridge/invoke.h"
#include "bridge/js.h"
#include "bridge/names.h"
#include "shell/window.h"

namespace halverd::bridge {
namespace {

// One counter for the whole process, as data ids name parked payloads across applications.
std::atomic<std::uint32_t> next_data_id{0};


}  // namespace

std::uint32_t ChannelQueue::push(ChannelPayload payload) {
  const std::uint32_t id = next_data_id.fetch_add(1);
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, std::move(payload));
  return id;
}

std::optional<ChannelPayload> ChannelQueue::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  ChannelPayload payload = std::move(found->second);
  entries_.erase(found);
  return payload;
}

std::size_t ChannelQueue::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<std::uint32_t> parse_channel_id(std::string_view text) {
  if (!text.starts_with(names::kChannelPrefix)) return fail("invalid channel string");
  auto id = parse_u32(text.substr(names::kChannelPrefix.size()));
  if (!id) return fail("invalid channel ID");
  return *id;
}

struct Channel::State {
  std::shared_ptr<shell::Webview> webview;
  std::shared_ptr<ChannelQueue> queue;
  std::uint32_t callback = 0;
  std::atomic<std::uint32_t> next_index{0};

  void deliver(std::string_view message_expression, std::uint32_t index) const {
    webview->eval(fmt::format("window.{}.runCallback({}, {{ message: {}, index: {} }})",
                              names::kBridgeObject, callback, message_expression, index));
  }

  void park(ChannelPayload payload, std::uint32_t index) const {
    const std::uint32_t data_id = queue->push(std::move(payload));
    webview->eval(fmt::format(
        "window.{0}.invoke('{1}', null, {{ headers: {{ '{2}': '{3}' }} }})"
        ".then((message) => window.{0}.runCallback({4}, {{ message, index: {5} }}))"
        ".catch(console.error)",
        names::kBridgeObject, names::kChannelFetchCommand, names::kChannelIdHeader, data_id,
        callback, index));
  }

  ~State() {
    webview->eval(fmt::format("window.{}.runCallback({}, {{ end: true, index: {} }})",
                              names::kBridgeObject, callback, next_index.load()));
  }
};

Channel::Channel(std::shared_ptr<shell::Webview> webview, std::shared_ptr<ChannelQueue> queue,
                 std::uint32_t callback)
    : state_(std::make_shared<State>()) {
  state_->webview = std::move(webview);
  state_->queue = std::move(queue);
  state_->callback = callback;
}

std::uint32_t Channel::id() const { return state_->callback; }

Result<void> Channel::send(const Json& message) const {
  auto text = to_json_text(message);
  if (!text) return Unexpected{std::move(text).error()};
  send_json_text(std::move(*text));
  return {};
}

void Channel::send_json_text(std::string text) const {
  const std::uint32_t index = state_->next_index.fetch_add(1);
  if (text.size() < kChannelJsonDirectLimit) {
    state_->deliver(text, index);
  } else {
    state_->park(std::move(text), index);
  }
}

void Channel::send_bytes(std::vector<std::uint8_t> bytes) const {
  const std::uint32_t index = state_->next_index.fetch_add(1);
  if (bytes.size() < kChannelBytesDirectLimit) {
    state_->deliver(fmt::format("new Uint8Array({}).buffer", bytes_to_json_array(bytes)), index);
  } else {
    state_->park(std::move(bytes), index);
  }
}

}  // namespace halverd::bridge
