#pragma once

// Native code's way onto the event bus, from any thread. Names are checked; a bad one fails with
// "only alphanumeric, '-', '/', ':', '_' permitted for event names: {}". The payload becomes JSON
// text once per emit; a payload that cannot (a string that is not UTF-8) fails the emit, as does
// a page script that cannot be queued (the loop has ended), which also ends the emit there.

#include <string>
#include <string_view>

#include "bridge/event_bus.h"
#include "bridge/event_name.h"
#include "bridge/event_target.h"
#include "support/json.h"
#include "support/result.h"

namespace halverd::shell {
class App;
}

namespace halverd::bridge::events {

// To every listener of the name.
Result<void> emit(shell::App& app, std::string_view name, const Json& payload);
// To the listeners the target reaches by the delivery rule (see delivers()).
Result<void> emit_to(shell::App& app, const EventTarget& target, std::string_view name,
                     const Json& payload);
// To listeners whose target is Any, or Window or WebviewWindow with the window's label.
Result<void> emit_to_window(shell::App& app, std::string_view window, std::string_view name,
                            const Json& payload);
// To listeners whose target is Any, or Webview or WebviewWindow with the webview's label.
Result<void> emit_to_webview(shell::App& app, std::string_view webview, std::string_view name,
                             const Json& payload);

// A native listener: the handler runs on the emitting thread, after the bus has let go of its
// locks, for every emit of the name that reaches `target`. Its id comes from the same counter as
// the pages' listener ids.
Result<EventId> listen(shell::App& app, std::string_view name, EventHandler handler,
                       EventTarget target = EventTarget::any());
void unlisten(shell::App& app, EventId id);

// The full name of one of the shell's own events: "cairn://" + suffix.
std::string system_event(std::string_view suffix);

}  // namespace halverd::bridge::events
