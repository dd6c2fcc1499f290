#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/toolkit.h"

namespace halverd::shell {

// What the event loop hands to the application, with windows and webviews named by label.
namespace run_event {

struct Ready {};

struct ExitRequested {
  std::optional<int> code;
  // Any event hook may veto the exit.
  void prevent_exit() const { prevented = true; }
  mutable bool prevented = false;
};

struct Exit {};

struct Window {
  std::string label;
  decltype(platform::WindowEvent::kind) event;
};

struct Webview {
  std::string label;
  decltype(platform::WebviewEvent::kind) event;
};

// A window or a webview was created, by start-up or by a page's command.
struct WindowCreated {
  std::string label;
};

struct WebviewCreated {
  std::string label;
};

struct Menu {
  std::string id;
  std::uint64_t handle = 0;  // the activated menu object's (shell/menu.h)
};

struct Reopen {
  bool has_visible_windows = false;
};

struct Opened {
  std::vector<std::string> urls;
};

struct Resumed {};
struct MainEventsCleared {};

}  // namespace run_event

using RunEvent = std::variant<run_event::Ready, run_event::ExitRequested, run_event::Exit,
                              run_event::Window, run_event::Webview, run_event::WindowCreated,
                              run_event::WebviewCreated, run_event::Menu, run_event::Reopen,
                              run_event::Opened, run_event::Resumed, run_event::MainEventsCleared>;

}  // namespace halverd::shell
