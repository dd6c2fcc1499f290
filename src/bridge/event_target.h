#pragma once

// Which windows or webviews an event is meant for, as pages send and store it: a JSON object
// tagged by `kind`, with a `label` for the kinds that name one.

#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace halverd::bridge {

struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // empty for Any and App

  static EventTarget any() { return {Kind::Any, {}}; }
  static EventTarget any_label(std::string label) { return {Kind::AnyLabel, std::move(label)}; }
  static EventTarget app() { return {Kind::App, {}}; }
  static EventTarget window(std::string label) { return {Kind::Window, std::move(label)}; }
  static EventTarget webview(std::string label) { return {Kind::Webview, std::move(label)}; }
  static EventTarget webview_window(std::string label) {
    return {Kind::WebviewWindow, std::move(label)};
  }

  bool has_label() const { return kind != Kind::Any && kind != Kind::App; }
  // {"kind":"Window","label":"main"}, {"kind":"Any"}
  Json to_json() const;
  bool operator==(const EventTarget&) const = default;
};

std::string_view kind_name(EventTarget::Kind kind);

// The page's `target` argument. Unknown kinds and missing labels fail with the converter's
// texts ("unknown variant `{}`, expected one of …", "missing field `label`").
Result<EventTarget> event_target_from_json(const Json& value);

// Whether a listener registered with target `listener` receives an event emitted to `emitted`.
bool delivers(const EventTarget& emitted, const EventTarget& listener);

// Emits aimed at one window or one webview by the shell itself: listeners with target Any, or
// with a Window (Webview) or WebviewWindow target of that label. AnyLabel listeners are not
// among them.
bool delivers_to_window(std::string_view window, const EventTarget& listener);
bool delivers_to_webview(std::string_view webview, const EventTarget& listener);

}  // namespace halverd::bridge
