/*
 * Carries messages from native code to a callback in a page. A small message is written straight
 * into a script the webview evaluates; a large one is parked in the ChannelQueue under a data id,
 * and the script has the page fetch it back by that id. Every message takes an index from its
 * channel, which tells its place even when a fetched one arrives after a later direct one. Parked
 * payloads belong to a page, a webview label with a number that goes up when the page ends, and
 * one mutex guards the queue's entries and pages together.
 */
#include "bridge/channel.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "bridge/invoke.h"
#include "bridge/js.h"
#include "bridge/names.h"
#include "log/log.h"
#include "shell/window.h"
#include "support/gcc_string_bounds.h"

namespace halverd::bridge {
namespace {

// One counter for the whole process, as data ids name parked payloads across applications.
std::atomic<std::uint32_t> next_data_id{0};

std::size_t size_of(const ChannelPayload& payload) {
  return std::visit([](const auto& p) { return p.size(); }, payload);
}

}  // namespace

PageKey ChannelQueue::current_page(std::string_view webview) const {
  std::lock_guard lock(mutex_);
  auto found = pages_.find(webview);
  // A label without an entry reads as page 0; the lookup does not create one.
  return {std::string(webview), found == pages_.end() ? 0 : found->second.current};
}

// The caller holds mutex_. Raising the number is what shuts out channels made for the old page:
// their key still carries the former number, so push() answers PageGone. The byte count can go
// straight to zero because every entry of the label has just been erased.
void ChannelQueue::end_page_locked(const std::string& webview, Page& page) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.owner.webview == webview; });
  ++page.current;
  page.waiting_bytes = 0;
}

void ChannelQueue::end_page(std::string_view webview) {
  std::lock_guard lock(mutex_);
  // Creates the entry when there is none, so that the end is recorded even for a webview that
  // never parked anything; otherwise a channel made before it would still count as current.
  auto page = pages_.try_emplace(std::string(webview)).first;
  end_page_locked(page->first, page->second);
}

void ChannelQueue::keep_only(const std::vector<std::string>& live_webviews) {
  std::lock_guard lock(mutex_);
  // Ended pages stay in the map. Erasing them would start the count again at 0, and an old key
  // could then match a new webview of the same label.
  for (auto& [webview, page] : pages_) {
    if (std::ranges::find(live_webviews, webview) == live_webviews.end()) {
      end_page_locked(webview, page);
    }
  }
}

Result<std::uint32_t, ChannelQueue::Refusal> ChannelQueue::push(const PageKey& owner,
                                                                ChannelPayload payload) {
  const std::size_t bytes = size_of(payload);
  std::lock_guard lock(mutex_);
  Page& page = pages_[owner.webview];
  if (page.current != owner.page) return Unexpected{Refusal::PageGone};
  // Tests what is already waiting, without the new payload: at one byte under the limit a payload
  // of whatever size is still accepted, and the next one is refused.
  if (page.waiting_bytes >= kMaxWaitingBytes) return Unexpected{Refusal::Full};
  const std::uint32_t id = next_data_id.fetch_add(1);
  page.waiting_bytes += bytes;
  // The size is stored with the entry so that take() subtracts exactly what was added here.
  entries_.insert_or_assign(id, Entry{owner, std::move(payload), bytes});
  return id;
}

std::optional<ChannelPayload> ChannelQueue::take(std::uint32_t id, const PageKey& page) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  // A fetch from the wrong page leaves the entry where it is, so its owner can still take it.
  if (found == entries_.end() || found->second.owner != page) return std::nullopt;
  pages_[page.webview].waiting_bytes -= found->second.bytes;
  // Moved out before the erase, which destroys the entry.
  ChannelPayload payload = std::move(found->second.payload);
  entries_.erase(found);
  return payload;
}

std::size_t ChannelQueue::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed first: "+7" gives 7, while "++7" and a
  // lone "+" are refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12a" stops at the letter and is refused, as is "4294967296",
  // which is out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<std::uint32_t> parse_channel_id(std::string_view text) {
  if (!text.starts_with(names::kChannelPrefix)) return fail("invalid channel string");
  auto id = parse_u32(text.substr(names::kChannelPrefix.size()));
  if (!id) return fail("invalid channel ID");
  return *id;
}

// Shared by the copies of a Channel; the destructor, which tells the page the channel has ended,
// runs when the last copy goes.
struct Channel::State {
  std::shared_ptr<shell::Webview> webview;
  std::shared_ptr<ChannelQueue> queue;
  PageKey page;
  std::uint32_t callback = 0;
  std::atomic<std::uint32_t> next_index{0};

  // `message_expression` goes into the script as it stands, so it must be one complete JavaScript
  // expression, such as JSON text. With callback 7, message [1] and index 0 the call reads
  // runCallback(7, { message: [1], index: 0 }).
  void deliver(std::string_view message_expression, std::uint32_t index) const {
    webview->eval(fmt::format("window.{}.runCallback({}, {{ message: {}, index: {} }})",
                              names::kBridgeObject, callback, message_expression, index));
  }

  void park(ChannelPayload payload, std::uint32_t index) const {
    auto parked = queue->push(page, std::move(payload));
    if (!parked) {
      // A page that has gone gets nothing; one that stopped fetching is told what it missed.
      if (parked.error() == ChannelQueue::Refusal::PageGone) return;
      const std::string message = fmt::format(
          "channel message {} dropped: the page has left at least {} bytes of channel messages "
          "unfetched",
          index, ChannelQueue::kMaxWaitingBytes);
      log::warn(log::target::kShell, "{}", message);
      // Placed unescaped between single quotes, so the wording above must stay free of
      // apostrophes, backslashes and line breaks.
      webview->eval(fmt::format("console.error('{}')", message));
      return;
    }
    // The data id travels in the header that the plugin's fetch command reads. Callback and index
    // are fixed now, so the fetched message keeps the place it had when it was sent.
    webview->eval(
        fmt::format("window.{0}.invoke('{1}', null, {{ headers: {{ '{2}': '{3}' }} }})"
                    ".then((message) => window.{0}.runCallback({4}, {{ message, index: {5} }}))"
                    ".catch(console.error)",
                    names::kBridgeObject, names::kChannelFetchCommand, names::kChannelIdHeader,
                    *parked, callback, index));
  }

  ~State() {
    // The end marker's index equals the number of indexes given out: after messages 0, 1 and 2 it
    // is 3, which shows how many came before it.
    webview->eval(fmt::format("window.{}.runCallback({}, {{ end: true, index: {} }})",
                              names::kBridgeObject, callback, next_index.load()));
  }
};

Channel::Channel(std::shared_ptr<shell::Webview> webview, std::shared_ptr<ChannelQueue> queue,
                 std::uint32_t callback)
    : state_(std::make_shared<State>()) {
  // Must precede the two moves below, which empty `queue` and `webview`. The channel stays tied to
  // the page current at this moment.
  state_->page = queue->current_page(webview->label());
  state_->webview = std::move(webview);
  state_->queue = std::move(queue);
  state_->callback = callback;
}

std::uint32_t Channel::id() const {
  return state_->callback;
}

Result<void> Channel::send(const Json& message) const {
  auto text = to_json_text(message);
  // A message that cannot be converted fails before an index is taken, so it leaves no gap in the
  // numbering.
  if (!text) return Unexpected{std::move(text).error()};
  send_json_text(std::move(*text));
  return {};
}

// GCC takes the move of the long text into the parked payload for a short-string copy.
HALVERD_GCC_STRING_BOUNDS_BEGIN
void Channel::send_json_text(std::string text) const {
  const std::uint32_t index = state_->next_index.fetch_add(1);
  // A text of exactly the limit is parked; only shorter ones go directly.
  if (text.size() < kChannelJsonDirectLimit) {
    state_->deliver(text, index);
  } else {
    state_->park(std::move(text), index);
  }
}
HALVERD_GCC_STRING_BOUNDS_END

void Channel::send_bytes(std::vector<std::uint8_t> bytes) const {
  const std::uint32_t index = state_->next_index.fetch_add(1);
  // The limit counts raw bytes, not the longer decimal text written into the script. Either way
  // the bytes are sent without becoming a JSON message; the direct path builds an ArrayBuffer in
  // the page.
  if (bytes.size() < kChannelBytesDirectLimit) {
    state_->deliver(fmt::format("new Uint8Array({}).buffer", bytes_to_json_array(bytes)), index);
  } else {
    state_->park(std::move(bytes), index);
  }
}

}  // namespace halverd::bridge
