/*
 * Gives native code checked access to the app's event bus. The emit functions differ only in the
 * filter they build from a target or label; all of them pass through one helper that validates the
 * name and then hands payload and filter to the bus. Listening makes the same name check before it
 * registers a handler.
 */
#include "bridge/events.h"

#include "bridge/names.h"

namespace halverd::bridge::events {
namespace {

// A bad name returns before the bus is touched. The targeted filters capture their callers'
// parameters by reference, so they must not be kept beyond this call.
Result<void> emit_filtered(shell::App& app, std::string_view name, const Json& payload,
                           const EventFilter& filter) {
  auto checked = EventName::parse(name);
  if (!checked) return Unexpected{std::move(checked).error()};
  return EventBus::of(app)->emit(*checked, payload, filter);
}

}  // namespace

Result<void> emit(shell::App& app, std::string_view name, const Json& payload) {
  return emit_filtered(app, name, payload, [](const EventTarget&) { return true; });
}

Result<void> emit_to(shell::App& app, const EventTarget& target, std::string_view name,
                     const Json& payload) {
  return emit_filtered(app, name, payload,
                       [&](const EventTarget& listener) { return delivers(target, listener); });
}

Result<void> emit_to_window(shell::App& app, std::string_view window, std::string_view name,
                            const Json& payload) {
  return emit_filtered(app, name, payload, [&](const EventTarget& listener) {
    return delivers_to_window(window, listener);
  });
}

Result<void> emit_to_webview(shell::App& app, std::string_view webview, std::string_view name,
                             const Json& payload) {
  return emit_filtered(app, name, payload, [&](const EventTarget& listener) {
    return delivers_to_webview(webview, listener);
  });
}

Result<EventId> listen(shell::App& app, std::string_view name, EventHandler handler,
                       EventTarget target) {
  auto checked = EventName::parse(name);
  if (!checked) return Unexpected{std::move(checked).error()};
  return EventBus::of(app)->listen_native(std::move(*checked), std::move(target),
                                          std::move(handler));
}

void unlisten(shell::App& app, EventId id) {
  EventBus::of(app)->unlisten_native(id);
}

std::string system_event(std::string_view suffix) {
  std::string name(names::kSystemEventPrefix);
  name += suffix;
  return name;
}

}  // namespace halverd::bridge::events
