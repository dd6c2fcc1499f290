#pragma once

// The event bus of one application: the listener ids, the table of page listeners (webview label
// → event name → records) and the native listeners, and the emit that reaches them. Pages reach
// it through the plugin "event", native code through bridge/events.h.
//
// A page's records live as long as the page: when another document replaces it in its webview
// they end, so that no later page, whoever serves it, hears what an earlier one listened for
// or keeps a window open through its close-request listener. Native listeners stay.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_name.h"
#include "bridge/event_target.h"
#include "shell/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace halverd::shell {
class App;
class Webview;
}  // namespace halverd::shell

namespace halverd::bridge {

using EventId = std::uint32_t;
// One page load of one webview, as the bus tells them apart; never the same for two.
using PageId = std::uint64_t;

// What a native listener is called with.
struct Event {
  const EventName& name;
  EventId id;  // the listener's own id
  const Json& payload;
};
using EventHandler = std::function<void(const Event&)>;

// Which listener targets an emit reaches.
using EventFilter = std::function<bool(const EventTarget&)>;

class EventBus {
 public:
  explicit EventBus(shell::App& app) : app_(app) {}

  // The bus of an application, made on first use.
  static std::shared_ptr<EventBus> of(shell::App& app);

  // Ids of page and native listeners alike, from 0 on, one per listener.
  EventId next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  // The page the webview shows now, as a call from it finds it when it is dispatched.
  PageId current_page(std::string_view webview);
  // Another document replaced the webview's page: the page's records end.
  void end_page(std::string_view webview);
  // The records of every webview not among these labels end.
  void keep_only(const std::vector<std::string>& live_webviews);

  // A page listener of `webview` for its page `page`: registers it in the page, then records
  // it. Fails, recording nothing, when that page has gone or the page's script cannot be queued.
  Result<EventId> listen_page(const shell::Webview& webview, PageId page, const EventName& name,
                              const EventTarget& target, std::uint32_t handler);
  // Removes the records with this id under the name, whichever webview they belong to. The page
  // keeps its side of the listener; emits no longer name it.
  void unlisten_page(const EventName& name, EventId id);

  EventId listen_native(EventName name, EventTarget target, EventHandler handler);
  void unlisten_native(EventId id);

  // One script per webview whose records pass the filter, naming all of them; then the native
  // listeners that pass, outside the locks. The first script that cannot be queued ends the emit
  // with its error, before the native listeners.
  Result<void> emit(const EventName& name, const Json& payload, const EventFilter& filter);

  // Whether a page listens for the close request of this window with a Window or
  // WebviewWindow target.
  bool vetoes_close(std::string_view window) const;

 private:
  struct PageRecord {
    EventTarget target;
    EventId id;
  };
  struct NativeRecord {
    EventName name;
    EventTarget target;
    EventId id;
    std::shared_ptr<const EventHandler> handler;
  };
  using Names = std::map<std::string, std::vector<PageRecord>, std::less<>>;
  struct WebviewPage {
    PageId page = 0;
    Names names;
  };
  struct Tables {
    std::map<std::string, WebviewPage, std::less<>> pages;  // by webview label
    PageId last_page = 0;
    std::vector<NativeRecord> natives;
  };
  static WebviewPage& page_of(Tables& tables, std::string_view webview);

  shell::App& app_;
  std::atomic<EventId> next_id_{0};
  shell::Guarded<Tables> tables_{"poisoned listener table"};
};

// The scripts the bus evaluates in pages.
std::string listen_script(const EventName& name, EventId id, const EventTarget& target,
                          std::uint32_t handler);
std::string emit_script(const EventName& name, std::string_view payload_json,
                        std::string_view ids_json);

}  // namespace halverd::bridge
