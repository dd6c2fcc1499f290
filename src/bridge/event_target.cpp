/*
 * Translates event targets to and from tagged JSON and decides which listeners an emit reaches.
 * One table of kinds and spellings serves both directions of the translation. The delivery checks
 * are pure comparisons of kind and label, so they can run for any listener in any order.
 */
#include "bridge/event_target.h"

#include <algorithm>
#include <array>
#include <utility>

#include "support/json_convert.h"

namespace halverd::bridge {
namespace {

using Kind = EventTarget::Kind;

// A new kind needs an entry here and in the list of expected names in event_target_from_json.
// Without an entry, kind_name falls back to "Any" and pages cannot send the kind.
constexpr std::array<std::pair<Kind, std::string_view>, 6> kKinds{{
    {Kind::Any, "Any"},
    {Kind::AnyLabel, "AnyLabel"},
    {Kind::App, "App"},
    {Kind::Window, "Window"},
    {Kind::Webview, "Webview"},
    {Kind::WebviewWindow, "WebviewWindow"},
}};

}  // namespace

std::string_view kind_name(Kind kind) {
  for (const auto& [k, name] : kKinds)
    if (k == kind) return name;
  return "Any";
}

Json EventTarget::to_json() const {
  Json out{{"kind", kind_name(kind)}};
  if (has_label()) out["label"] = label;
  return out;
}

Result<EventTarget> event_target_from_json(const Json& value) {
  if (!value.is_object()) {
    return support::json::invalid_type(value, "internally tagged enum EventTarget");
  }
  auto tag = value.find("kind");
  if (tag == value.end()) return fail("missing field `kind`");
  auto name = support::json::convert<std::string>(*tag);
  if (!name) return Unexpected{std::move(name).error()};
  const auto* found = std::find_if(kKinds.begin(), kKinds.end(),
                                   [&](const auto& entry) { return entry.second == *name; });
  if (found == kKinds.end()) {
    return support::json::unknown_variant(
        *name, {"Any", "AnyLabel", "App", "Window", "Webview", "WebviewWindow"});
  }
  EventTarget target{found->first, {}};
  // Any and App return before the label is looked up, so a stray label in the JSON is ignored and
  // stays empty.
  if (!target.has_label()) return target;
  auto label = value.find("label");
  if (label == value.end()) return fail("missing field `label`");
  auto text = support::json::convert<std::string>(*label);
  if (!text) return Unexpected{std::move(text).error()};
  target.label = std::move(*text);
  return target;
}

// An emit to Window "main" reaches Window "main", AnyLabel "main" and Any listeners, but not
// Webview "main" or WebviewWindow "main".
bool delivers(const EventTarget& emitted, const EventTarget& listener) {
  if (listener.kind == Kind::Any) return true;
  const bool same_label = listener.label == emitted.label;
  switch (emitted.kind) {
    case Kind::Any:
      return true;
    case Kind::AnyLabel:
      // The has_label check keeps App listeners out: their label is empty and would equal an empty
      // emitted label.
      return listener.has_label() && same_label;
    case Kind::App:
      return listener.kind == Kind::App;
    case Kind::Window:
    case Kind::Webview:
    case Kind::WebviewWindow:
      return (listener.kind == Kind::AnyLabel || listener.kind == emitted.kind) && same_label;
  }
  return false;
}

// Unlike delivers() with a Window target, this also accepts WebviewWindow listeners of the label.
bool delivers_to_window(std::string_view window, const EventTarget& listener) {
  return listener.kind == Kind::Any ||
         ((listener.kind == Kind::Window || listener.kind == Kind::WebviewWindow) &&
          listener.label == window);
}

bool delivers_to_webview(std::string_view webview, const EventTarget& listener) {
  return listener.kind == Kind::Any ||
         ((listener.kind == Kind::Webview || listener.kind == Kind::WebviewWindow) &&
          listener.label == webview);
}

}  // namespace halverd::bridge
