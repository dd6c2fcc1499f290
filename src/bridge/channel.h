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
#include <string_view>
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

// One page load of one webview: parked messages belong to the page whose call opened their
// channel, and only that page may fetch them.
struct PageKey {
  std::string webview;
  std::uint64_t page = 0;
  bool operator==(const PageKey&) const = default;
};

// The application's parked channel messages, each under a data id from one process-wide counter.
class ChannelQueue {
 public:
  // The most a webview may have waiting. The page fetches a parked message at once, so a page
  // that keeps up holds a few; this only stops one that has stopped fetching (hung, or hostile)
  // from making the process hold ever more. A message that arrives while this much waits is
  // dropped; one larger than the bound is still parked when nothing waits.
  static constexpr std::size_t kMaxWaitingBytes = std::size_t{64} << 20;

  enum class Refusal {
    PageGone,  // the owner page is no longer shown
    Full,      // the owner page has kMaxWaitingBytes waiting
  };

  // The page the webview shows now.
  PageKey current_page(std::string_view webview) const;
  // The webview's page went away (a page load started, or the webview was destroyed): what it
  // left waiting is dropped, and a new page becomes current.
  void end_page(std::string_view webview);
  // Ends the current page of every webview not among these labels.
  void keep_only(const std::vector<std::string>& live_webviews);

  // Parks the payload for its owner page under the next data id.
  Result<std::uint32_t, Refusal> push(const PageKey& owner, ChannelPayload payload);
  // Removes and returns the payload parked under the id for this page; nullopt when none is.
  std::optional<ChannelPayload> take(std::uint32_t id, const PageKey& page);
  std::size_t size() const;

 private:
  struct Entry {
    PageKey owner;
    ChannelPayload payload;
    std::size_t bytes = 0;
  };
  struct Page {
    std::uint64_t current = 0;
    std::size_t waiting_bytes = 0;
  };
  void end_page_locked(const std::string& webview, Page& page);

  mutable std::mutex mutex_;
  std::map<std::uint32_t, Entry> entries_;
  std::map<std::string, Page, std::less<>> pages_;
};

// Parses "__CHANNEL__:<id>": "invalid channel string" without the prefix, "invalid channel ID"
// when the rest is not a decimal unsigned 32-bit number.
Result<std::uint32_t> parse_channel_id(std::string_view text);

// A decimal unsigned 32-bit number with an optional leading "+", as header values carry them.
std::optional<std::uint32_t> parse_u32(std::string_view text);

class Channel {
 public:
  // The webview's page must hold `callback` in its callback registry; `queue` is its
  // application's channel queue. Messages too large to write straight in are parked for the
  // page shown now, and dropped once it has gone.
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
