#pragma once

// Channels: a page callback that native code may call many times, with an index per message so
// the page can restore their order. Small messages are written straight into the page; large
// ones wait in the application's channel queue until the page fetches them.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace halverd::shell {
class Webview;
}

namespace halverd::bridge {

// Messages of at least these sizes travel through the channel queue.
inline constexpr std::size_t kChannelJsonDirectLimit = 8192;
inline constexpr std::size_t kChannelBytesDirectLimit = 1024;

// A parked message: JSON text or bytes.
using ChannelPayload = std::variant<std::string, std::vector<std::uint8_t>>;

class ChannelQueue {
 public:
  // Parks the payload under the next data id of the process-wide counter.
  std::uint32_t push(ChannelPayload payload);
  // Removes and returns the payload; nullopt when none is parked under the id.
  std::optional<ChannelPayload> take(std::uint32_t id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, ChannelPayload> entries_;
};

// Parses "__CHANNEL__:<id>": "invalid channel string" without the prefix, "invalid channel ID"
// when the rest is not a decimal unsigned 32-bit number.
Result<std::uint32_t> parse_channel_id(std::string_view text);

// A decimal unsigned 32-bit number with an optional leading "+", as header values carry them.
std::optional<std::uint32_t> parse_u32(std::string_view text);

class Channel {
 public:
  // The webview's page must hold `callback` in its callback registry; `queue` is its
  // application's channel queue.
  Channel(std::shared_ptr<shell::Webview> webview, std::shared_ptr<ChannelQueue> queue,
          std::uint32_t callback);

  std::uint32_t id() const;

  // Any thread. A value that does not serialise fails with the serialiser's message.
  Result<void> send(const Json& message) const;
  void send_json_text(std::string text) const;
  void send_bytes(std::vector<std::uint8_t> bytes) const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // the end marker goes out when the last copy is dropped
};


}  // namespace halverd::bridge
