#pragma once

// Commands that act on windows, webviews or menus run as runtime tasks and hand the toolkit work
// to the main thread, which owns those objects; the call is answered once the loop has applied
// it. Calls are applied in the order the main thread receives them.

#include <type_traits>
#include <utility>

#include "bridge/invoke.h"
#include "shell/app.h"
#include "shell/runtime.h"

namespace halverd::bridge {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// Runs `work` (no arguments; returns a Result<T>, or a plain JSON-convertible value) on the main
// thread from a runtime task and answers the call with its outcome; an exception that escapes the
// work fails the call with its text.
template <class Work>
void answer_on_main(shell::App& app, const Resolver& resolver, Work work) {
  shell::runtime::spawn(
      [&app, resolver, work = std::move(work)]() mutable {
        auto outcome = app.run_on_main(std::move(work));
        if (!outcome) {
          resolver.reject(Json("the application is shutting down"));
          return;
        }
        using R = std::invoke_result_t<Work&>;
        if constexpr (IsResult<R>::value) {
          resolver.respond(*outcome);
        } else if constexpr (std::is_void_v<R>) {
          resolver.resolve_json(nullptr);
        } else {
          resolver.resolve(*outcome);
        }
      },
      [resolver](std::string_view fault) { resolver.reject(Json(std::string(fault))); });
}

}  // namespace halverd::bridge
