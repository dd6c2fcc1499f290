/*
 * Keeps track of which pages and native handlers listen for which event names, and turns an emit
 * into at most one queued script per webview, followed by direct calls to the native handlers.
 * Everything lives in one guarded table, where each webview's row carries a page number that
 * changes when its document is replaced. A listen first reads that number with current_page and
 * later hands it to listen_page, which refuses it once the number has moved on. The same rows
 * decide whether a page holds back a window's close request.
 */
#include "bridge/event_bus.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "bridge/invoke.h"
#include "bridge/names.h"
#include "shell/app.h"
#include "shell/window.h"

namespace halverd::bridge {

// Builds the registry on first use and then adds one entry, so name "tick" with id 3 ends up at
// listeners['tick']['3']. The two containers are defined without configurable, so a page cannot
// delete or replace them, while the entry itself can be deleted.
std::string listen_script(const EventName& name, EventId id, const EventTarget& target,
                          std::uint32_t handler) {
  // A checked name holds no quote, backslash or line break, so it goes between quotes as it is.
  return fmt::format(
      R"((function () {{
  'use strict'
  const registry = '{0}'
  if (window[registry] === undefined) {{
    Object.defineProperty(window, registry, {{ value: Object.create(null) }})
  }}
  const listeners = window[registry]
  if (listeners['{1}'] === undefined) {{
    Object.defineProperty(listeners, '{1}', {{ value: Object.create(null) }})
  }}
  Object.defineProperty(listeners['{1}'], '{2}', {{
    value: {{ target: {3}, handlerId: {4} }},
    configurable: true
  }})
}})())",
      names::kListenersObject, name.str(), id, target.to_json().dump(), handler);
}

// The payload and the ids are pasted in as script source, so both must already be JSON text: name
// "tick", payload 5 and ids "[3,7]" give emit({ event: 'tick', payload: 5 }, [3,7]). A page
// without the emit function ignores the script.
std::string emit_script(const EventName& name, std::string_view payload_json,
                        std::string_view ids_json) {
  return fmt::format(
      "(function (emit) {{ 'use strict'; if (emit) emit({{ event: '{}', payload: {} }}, {}) }})"
      "(window['{}'])",
      name.str(), payload_json, ids_json, names::kEmitFunction);
}

std::shared_ptr<EventBus> EventBus::of(shell::App& app) {
  if (auto bus = app.state().get<EventBus>()) return bus;
  // Two first uses at once: the store keeps the first and both read it back.
  app.state().manage(std::make_shared<EventBus>(app));
  return app.state().get<EventBus>();
}

// Call with the table lock held. A webview asked about for the first time gets a row here, so even
// a plain lookup may change the table; page numbers start at 1.
EventBus::WebviewPage& EventBus::page_of(Tables& tables, std::string_view webview) {
  auto found = tables.pages.find(webview);
  if (found == tables.pages.end()) {
    found = tables.pages.emplace(std::string(webview), WebviewPage{++tables.last_page, {}}).first;
  }
  return found->second;
}

PageId EventBus::current_page(std::string_view webview) {
  return tables_.with([&](Tables& tables) { return page_of(tables, webview).page; });
}

void EventBus::end_page(std::string_view webview) {
  tables_.with([&](Tables& tables) {
    WebviewPage& page = page_of(tables, webview);
    // The counter is shared by all webviews and keep_only leaves it alone. A label whose row was
    // erased at page 4 therefore comes back with 5 or more, and a listen still holding 4 is
    // refused.
    page.page = ++tables.last_page;
    page.names.clear();
  });
}

void EventBus::keep_only(const std::vector<std::string>& live_webviews) {
  tables_.with([&](Tables& tables) {
    // A webview made later under a gone one's label starts with a page of its own.
    std::erase_if(tables.pages, [&](const auto& entry) {
      return std::ranges::find(live_webviews, entry.first) == live_webviews.end();
    });
  });
}

Result<EventId> EventBus::listen_page(const shell::Webview& webview, PageId page,
                                      const EventName& name, const EventTarget& target,
                                      std::uint32_t handler) {
  return tables_.with([&](Tables& tables) -> Result<EventId> {
    // Under the lock, so that the page cannot end between the check and the record.
    WebviewPage& current = page_of(tables, webview.label());
    if (current.page != page) return fail("the page that asked to listen has gone");
    const EventId id = next_id();
    // Queued before it is recorded, so a failure leaves no row behind, though the id is used up.
    // As emit needs the same lock, it cannot name this id before the listen script is queued.
    if (auto queued = webview.try_eval(listen_script(name, id, target, handler)); !queued) {
      return Unexpected{std::move(queued).error()};
    }
    current.names[name.str()].push_back(PageRecord{target, id});
    return id;
  });
}

void EventBus::unlisten_page(const EventName& name, EventId id) {
  tables_.with([&](Tables& tables) {
    for (auto& [label, page] : tables.pages) {
      Names& names = page.names;
      if (auto records = names.find(name.str()); records != names.end()) {
        // An id that is not recorded under this name changes nothing.
        std::erase_if(records->second, [&](const PageRecord& r) { return r.id == id; });
        if (records->second.empty()) names.erase(records);
      }
    }
  });
}

EventId EventBus::listen_native(EventName name, EventTarget target, EventHandler handler) {
  const EventId id = next_id();
  // Shared so that emit can copy the pointer under the lock and call the handler after releasing
  // it, even if the record has been removed by then.
  auto shared = std::make_shared<const EventHandler>(std::move(handler));
  tables_.with([&](Tables& tables) {
    tables.natives.push_back(
        NativeRecord{std::move(name), std::move(target), id, std::move(shared)});
  });
  return id;
}

// An emit that has already collected this handler may still call it after this returns.
void EventBus::unlisten_native(EventId id) {
  tables_.with([&](Tables& tables) {
    std::erase_if(tables.natives, [&](const NativeRecord& r) { return r.id == id; });
  });
}

Result<void> EventBus::emit(const EventName& name, const Json& payload, const EventFilter& filter) {
  // The payload's text, once for every webview.
  auto payload_json = to_json_text(payload);
  if (!payload_json) return Unexpected{std::move(payload_json).error()};

  std::vector<std::pair<EventId, std::shared_ptr<const EventHandler>>> natives;
  auto queued = app_.with_webviews([&](const shell::App::WebviewMap& webviews) {
    return tables_.with([&](Tables& tables) -> Result<void> {
      std::string ids;
      for (const auto& [label, page] : tables.pages) {
        auto records = page.names.find(name.str());
        if (records == page.names.end()) continue;
        auto webview = webviews.find(label);
        // A row can outlast its webview until keep_only runs; such a row is skipped and does not
        // fail the emit.
        if (webview == webviews.end()) continue;
        ids.clear();
        for (const PageRecord& record : records->second) {
          if (!filter(record.target)) continue;
          // The empty string doubles as "nothing passed yet": ids 3 and 7 grow as "[3", then
          // "[3,7", and the bracket is closed below.
          ids += ids.empty() ? '[' : ',';
          fmt::format_to(std::back_inserter(ids), "{}", record.id);
        }
        if (ids.empty()) continue;
        ids += ']';
        if (auto done = webview->second->try_eval(emit_script(name, *payload_json, ids)); !done) {
          return done;
        }
      }
      for (const NativeRecord& record : tables.natives) {
        if (record.name == name && filter(record.target))
          natives.emplace_back(record.id, record.handler);
      }
      return {};
    });
  });
  if (!queued) return queued;

  // Handlers run on the emitting thread in the order they were registered. The event only refers
  // to the name and payload, so a handler that needs them later must copy them.
  for (const auto& [id, handler] : natives) (*handler)(Event{name, id, payload});
  return {};
}

// Reads only the page rows: native listeners do not count, nor do page listeners with other kinds
// of target. It does not check that the webview still exists, so stale rows have to be pruned by
// keep_only.
bool EventBus::vetoes_close(std::string_view window) const {
  const std::string close_requested = fmt::format("{}close-requested", names::kSystemEventPrefix);
  return tables_.with([&](const Tables& tables) {
    for (const auto& [label, page] : tables.pages) {
      auto records = page.names.find(close_requested);
      if (records == page.names.end()) continue;
      for (const PageRecord& record : records->second) {
        const auto kind = record.target.kind;
        if ((kind == EventTarget::Kind::Window || kind == EventTarget::Kind::WebviewWindow) &&
            record.target.label == window) {
          return true;
        }
      }
    }
    return false;
  });
}

}  // namespace halverd::bridge
