/*
 * Connects the event bus to the application in both directions. Window, webview and drag events
 * arrive in on_event and go out as system events, while the page commands listen, unlisten and
 * emit are read through the command table and passed to the bus in runtime tasks. The plugin also
 * tells the bus when records must end: at a page commit, when a webview closes and when a window
 * is destroyed. The close-request hook set in initialize is what lets a listening page keep its
 * window open.
 */
#include "bridge/event_plugin.h"

#include <optional>
#include <utility>
#include <variant>

#include "bridge/answer.h"
#include "bridge/command_table.h"
#include "bridge/event_bus.h"
#include "bridge/events.h"
#include "bridge/invoke.h"
#include "bridge/scripts.h"
#include "log/log.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "support/overloaded.h"

namespace halverd::bridge {
namespace {

using support::Overloaded;

using platform::DragDrop;
using platform::WindowEvent;

Json size_json(platform::PhysicalSize size) {
  return Json{{"width", size.width}, {"height", size.height}};
}

std::string_view drag_suffix(DragDrop::Phase phase) {
  switch (phase) {
    case DragDrop::Phase::Enter:
      return "drag-enter";
    case DragDrop::Phase::Over:
      return "drag-over";
    case DragDrop::Phase::Drop:
      return "drag-drop";
    case DragDrop::Phase::Leave:
      return "drag-leave";
  }
  // Reached only by a value outside the enumeration; it is treated as a leave, which matches the
  // null payload drag_payload gives it.
  return "drag-leave";
}

// The paths travel only with enter and drop. An over event carries just the position, so a page
// that needs the paths while dragging must keep them from the enter.
Json drag_payload(const DragDrop& drag) {
  const Json position{{"x", drag.position.x}, {"y", drag.position.y}};
  switch (drag.phase) {
    case DragDrop::Phase::Enter:
    case DragDrop::Phase::Drop:
      return Json{{"paths", drag.paths}, {"position", position}};
    case DragDrop::Phase::Over:
      return Json{{"position", position}};
    case DragDrop::Phase::Leave:
      return nullptr;
  }
  return nullptr;
}

// A missing payload is null; the payload itself is not copied.
const Json& or_null(const std::optional<Json>& payload) {
  // Static, so the returned reference stays valid after the call. In the other case it points into
  // the caller's optional, which must outlive its use.
  static const Json null;
  return payload ? *payload : null;
}

// A failed emit goes no further than a debug line, so event delivery cannot stop the handling of
// the event itself.
void report(const Result<void>& emitted, std::string_view suffix) {
  // Fails only once the loop has ended, when no page is left to tell.
  if (!emitted)
    log::debug(log::target::kShell, "{} not emitted: {}", suffix, emitted.error().message);
}

void emit_window_event(shell::App& app, const std::string& window,
                       const decltype(WindowEvent::kind)& kind) {
  auto to_window = [&](std::string_view suffix, const Json& payload) {
    report(events::emit_to_window(app, window, events::system_event(suffix), payload), suffix);
  };
  // There is no catch-all lambda, so a new kind of window event does not compile until it is given
  // a suffix and payload here.
  std::visit(
      Overloaded{
          [&](const WindowEvent::Resized& e) { to_window("resize", size_json(e.size)); },
          [&](const WindowEvent::Moved& e) {
            to_window("move", Json{{"x", e.position.x}, {"y", e.position.y}});
          },
          [&](const WindowEvent::CloseRequested&) { to_window("close-requested", nullptr); },
          [&](const WindowEvent::Destroyed&) { to_window("destroyed", nullptr); },
          [&](const WindowEvent::Focused& e) { to_window(e.focused ? "focus" : "blur", nullptr); },
          [&](const WindowEvent::ScaleFactorChanged& e) {
            to_window("scale-change",
                      Json{{"scaleFactor", e.scale_factor}, {"size", size_json(e.size)}});
          },
          [&](const WindowEvent::ThemeChanged& e) {
            // Whatever is not Dark is reported as "light".
            to_window("theme-changed", e.theme == platform::Theme::Dark ? "dark" : "light");
          },
          [&](const DragDrop& drag) {
            // A window that hosts a webview passes its drags on to everything of its label.
            const std::string_view suffix = drag_suffix(drag.phase);
            auto record = app.window(window);
            // With no such window registered, or one without webviews, the drag goes to the
            // window's own target instead.
            if (record && !app.webviews_of(*record).empty()) {
              report(events::emit_to(app, EventTarget::any_label(window),
                                     events::system_event(suffix), drag_payload(drag)),
                     suffix);
            } else {
              to_window(suffix, drag_payload(drag));
            }
          },
      },
      kind);
}

void emit_created(shell::App& app, std::string_view suffix, const std::string& label) {
  report(events::emit(app, events::system_event(suffix), Json{{"label", label}}), suffix);
}

}  // namespace

Result<void> EventPlugin::initialize(shell::App& app, const Json& config) {
  (void)config;
  // The hook below holds its own reference, so the bus lives at least as long as the hook does.
  auto bus = EventBus::of(app);
  // A page that listens for a window's close request keeps it open.
  app.set_close_request_hook([bus](shell::App&, const shell::Window& window) {
    return bus->vetoes_close(window.label());
  });
  return {};
}

void EventPlugin::on_page_load(const shell::Webview& webview, platform::PageLoad state,
                               const std::string& url) {
  (void)url;
  // At the commit, not at the start: a load that fails or turns into a download leaves the page
  // in place, and until the commit the old document still runs and may listen.
  if (state == platform::PageLoad::Committed)
    EventBus::of(webview.app())->end_page(webview.label());
}

// Prunes by what is still registered, not by the closed webview's label, so a live webview under
// the same label keeps its records.
void EventPlugin::on_webview_closed(const shell::Webview& webview) {
  auto& app = webview.app();
  std::vector<std::string> live;
  for (const auto& other : app.webviews()) live.push_back(other->label());
  EventBus::of(app)->keep_only(live);
}

void EventPlugin::on_event(shell::App& app, const shell::RunEvent& event) {
  namespace re = shell::run_event;
  if (const auto* window = std::get_if<re::Window>(&event)) {
    // The destroyed window's webviews are already out of the registry.
    if (std::holds_alternative<WindowEvent::Destroyed>(window->event)) {
      // Pruned before the destroyed event goes out. A row left behind could make vetoes_close hold
      // open a later window that has the same label.
      std::vector<std::string> live;
      for (const auto& webview : app.webviews()) live.push_back(webview->label());
      EventBus::of(app)->keep_only(live);
    }
    emit_window_event(app, window->label, window->event);
  } else if (const auto* webview = std::get_if<re::Webview>(&event)) {
    // Of a webview's own events only drags are passed on; the others end here.
    if (const auto* drag = std::get_if<DragDrop>(&webview->event)) {
      const std::string_view suffix = drag_suffix(drag->phase);
      report(events::emit_to_webview(app, webview->label, events::system_event(suffix),
                                     drag_payload(*drag)),
             suffix);
    }
  } else if (const auto* created = std::get_if<re::WindowCreated>(&event)) {
    emit_created(app, "window-created", created->label);
  } else if (const auto* created = std::get_if<re::WebviewCreated>(&event)) {
    emit_created(app, "webview-created", created->label);
  }
}

std::string EventPlugin::page_script() const {
  return scripts::event_plugin_script();
}

namespace {

// What the event plugin's handlers share. Each command runs as a task and answers when done; a
// fault inside it fails only this call.
struct EventCall {
  // The member must be called invoke, since with_args reads it. It refers to an object that lives
  // only for the dispatch, so the tasks below capture the bus and their arguments, not this
  // record.
  Invoke& invoke;
  std::shared_ptr<EventBus> bus;
};

// with_args takes these as reference template parameters, so they must be objects with static
// storage. The second member, where given, turns the page's JSON into the typed value, and its
// failure rejects the call before the handler runs.
const Arg<EventName> kEventName{"event", &EventName::from_page};
const Arg<EventTarget> kEventTarget{"target", &event_target_from_json};
const Arg<std::optional<Json>> kEventPayload{"payload"};
const Arg<std::uint32_t> kEventHandler{"handler"};
const Arg<EventId> kEventId{"eventId"};

void listen_command(const EventCall& c, EventName name, EventTarget target, std::uint32_t handler,
                    std::shared_ptr<shell::Webview> webview) {
  // The page that called, as it is now: by the time the task runs another may show.
  const PageId page = c.bus->current_page(webview->label());
  // If the call came from page 4 and a new document commits before the task runs, the webview is
  // at page 5 and listen_page fails, so the new page does not inherit the listener. On success the
  // call is answered with the listener's id.
  answer_on_runtime(c.invoke.resolver(),
                    [bus = c.bus, page, name = std::move(name), target = std::move(target), handler,
                     webview = std::move(webview)] {
                      return bus->listen_page(*webview, page, name, target, handler);
                    });
}

// The bus reports nothing back, so an unknown id is answered like a known one.
void unlisten_command(const EventCall& c, EventName name, EventId id) {
  answer_on_runtime(c.invoke.resolver(),
                    [bus = c.bus, name = std::move(name), id] { bus->unlisten_page(name, id); });
}

// The filter accepts every target, so the name alone selects the listeners, native ones included.
void emit_command(const EventCall& c, EventName name, std::optional<Json> payload) {
  answer_on_runtime(
      c.invoke.resolver(), [bus = c.bus, name = std::move(name), payload = std::move(payload)] {
        return bus->emit(name, or_null(payload), [](const EventTarget&) { return true; });
      });
}

void emit_to_command(const EventCall& c, EventTarget to, EventName name,
                     std::optional<Json> payload) {
  answer_on_runtime(c.invoke.resolver(), [bus = c.bus, to = std::move(to), name = std::move(name),
                                          payload = std::move(payload)] {
    // The payload reference and the captured target both live in the task's lambda, which outlasts
    // the emit that uses them.
    return bus->emit(name, or_null(payload),
                     [&to](const EventTarget& listener) { return delivers(to, listener); });
  });
}

// The arguments are listed in the order of the handler's parameters after the call record, because
// with_args passes them by position. They are also read in that order, so the first bad one
// decides the error.
constexpr Command<EventCall> kEventCommands[] = {
    {"listen",
     &with_args<&listen_command, kEventName, kEventTarget, kEventHandler, kCallerWebview>},
    {"unlisten", &with_args<&unlisten_command, kEventName, kEventId>},
    {"emit", &with_args<&emit_command, kEventName, kEventPayload>},
    {"emit_to", &with_args<&emit_to_command, kEventTarget, kEventName, kEventPayload>},
};
static_assert(names_are_unique(kEventCommands));

}  // namespace

// The record is built only once the name is found in the table. For any other name this returns
// false, and dispatch answers that the command was not found.
bool EventPlugin::on_command(Invoke& invoke) {
  return serve_command(kEventCommands, invoke, [](Invoke& i) {
    return EventCall{i, EventBus::of(i.app())};
  });
}

}  // namespace halverd::bridge
