#pragma once

// The command kit of the window and webview plugins, on top of the command tables of
// bridge/command_table.h. A command names its window or webview with the "label" argument
// (absent or empty: the caller's); its work runs on the main loop against the native object and
// the call is answered there (bridge::answer_on_main). A target whose native object has gone by
// then fails the call with the toolkit's "destroyed" text.
//
//   using OnWindow = NativeCommands<WindowTarget>;
//   {"is_visible", OnWindow::query([](Window& w) { return w.is_visible(); })},
//   {"set_resizable", OnWindow::flag<&Window::set_resizable>()},

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/answer.h"
#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "platform/toolkit.h"
#include "shell/window.h"
#include "support/json.h"
#include "support/result.h"

namespace halverd::services {

// What the window plugin's commands act on.
struct WindowTarget {
  using Native = platform::Window;
  using Record = shell::Window;
  // The caller's window, or the one `label` names; "window not found" when there is none.
  static Result<std::shared_ptr<Record>> select(const bridge::Invoke& invoke,
                                                const std::optional<std::string>& label);
  static constexpr std::string_view kDestroyed = platform::kWindowDestroyed;
};

// What the webview plugin's commands act on.
struct WebviewTarget {
  using Native = platform::Webview;
  using Record = shell::Webview;
  // The caller, or the webview `label` names; "webview not found" when there is none.
  static Result<std::shared_ptr<Record>> select(const bridge::Invoke& invoke,
                                                const std::optional<std::string>& label);
  static constexpr std::string_view kDestroyed = platform::kWebviewDestroyed;
};

// What a command's work has on the main loop.
template <class Target>
struct Live {
  typename Target::Native& native;
  const std::shared_ptr<typename Target::Record>& record;
  shell::App& app;
};

inline constexpr bridge::Arg<std::optional<std::string>> kLabel{"label"};

// A work's outcome as the call's answer: an error, null for a Result<void>, or the value.
template <class R>
Result<Json> json_outcome(R&& outcome) {
  using V = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<V, Result<void>>) {
    if (!outcome) return Unexpected{std::forward<R>(outcome).error()};
    return Json(nullptr);
  } else if constexpr (bridge::IsResult<V>::value) {
    if (!outcome) return Unexpected{std::forward<R>(outcome).error()};
    return Json(*std::forward<R>(outcome));
  } else {
    return Json(std::forward<R>(outcome));
  }
}

// Handlers for a command table of Target's commands. Each takes a lambda without captures,
// which it calls on the main loop: the lambda's type is the handler's template argument, so the
// handler stays a plain function and the table a constant.
template <class Target>
class NativeCommands {
 public:
  using Handler = void (*)(const bridge::Call&);
  using Native = typename Target::Native;
  template <class T>
  using Converter = Result<typename bridge::Arg<T>::Inner> (*)(const Json&);

  // Runs work(const Live<Target>&) on the main loop for the target `label` names.
  template <class Work>
  static void run(bridge::Invoke& invoke, const std::optional<std::string>& label, Work work) {
    auto target = Target::select(invoke, label);
    if (!target) return invoke.reject(target.error());
    shell::App& app = invoke.app();
    bridge::answer_on_main(
        app, invoke.resolver(),
        [&app, target = std::move(*target), work = std::move(work)]() -> Result<Json> {
          Native* native = target->native();
          if (!native) return fail(std::string(Target::kDestroyed));
          return json_outcome(work(Live<Target>{*native, target, app}));
        });
  }

  // A command with the "label" argument alone: work(const Live<Target>&).
  template <class Work>
  static constexpr Handler labelled(Work) {
    return [](const bridge::Call& c) {
      auto args = c.invoke.take_args(kLabel);
      if (!args) return;
      run(c.invoke, std::get<0>(*args), Work{});
    };
  }

  // A command with "label" and "value" of type T (optional when T is std::optional<U>), read by
  // `convert` (null: support::json::convert): work(const Live<Target>&, const T&).
  template <class T, Converter<T> convert = nullptr, class Work>
  static constexpr Handler valued(Work) {
    return [](const bridge::Call& c) {
      auto args = c.invoke.take_args(kLabel, bridge::Arg<T>{"value", convert});
      if (!args) return;
      run(c.invoke, std::get<0>(*args),
          [value = std::move(std::get<1>(*args))](const Live<Target>& on) {
            return Work{}(on, value);
          });
    };
  }

  // A query: read(Native&) -> a JSON-convertible value.
  template <class Read>
  static constexpr Handler query(Read) {
    return labelled([](const Live<Target>& on) { return Read{}(on.native); });
  }

  // An action: act(Native&) -> Result<void>; answers null.
  template <class Act>
  static constexpr Handler action(Act) {
    return labelled([](const Live<Target>& on) { return Act{}(on.native); });
  }

  // A setter of "value": set(Native&, const T&) -> Result<void>; answers null.
  template <class T, Converter<T> convert = nullptr, class Set>
  static constexpr Handler setter(Set) {
    return valued<T, convert>(
        [](const Live<Target>& on, const T& value) { return Set{}(on.native, value); });
  }

  // A switch: the native object's setter of a bool.
  template <auto member>
  static constexpr Handler flag() {
    return setter<bool>([](Native& native, bool on) { return std::invoke(member, native, on); });
  }
};

// The window plugin's create and the webview plugin's create_webview_window: a window with a
// webview of its own, from a window configuration ("options"). Answers null.
void create_webview_window(const bridge::Call& c);

}  // namespace halverd::services
