#pragma once

// Commands that act on windows, webviews or the application's toolkit state hand that work to
// the main loop, which owns those objects; the call is answered once the loop has applied it.
// Calls are applied in the order the main thread receives them.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/invoke.h"
#include "shell/app.h"
#include "shell/runtime.h"

namespace halverd::bridge {

// Runs `work` (no arguments; returns a Result<T>, or a plain JSON-convertible value) as a task
// of the main loop and answers the call there with its outcome; an exception that escapes the
// work fails the call with its text. One post, from whichever thread: even a handler already on
// the main thread posts rather than running the work at once, because it runs inside the
// webview's own request callback, where closing or destroying that webview is not safe.
template <class Work>
void answer_on_main(shell::App& app, const Resolver& resolver, Work work) {
  // Answers a call whose task the loop dropped unrun at shutdown; once the work has answered,
  // its rejection is ignored like any second answer.
  struct Unanswered {
    explicit Unanswered(Resolver r) : resolver(std::move(r)) {}
    Unanswered(const Unanswered&) = delete;
    Unanswered& operator=(const Unanswered&) = delete;
    ~Unanswered() { resolver.reject(Json("the application is shutting down")); }
    Resolver resolver;
  };
  auto unanswered = std::make_shared<Unanswered>(resolver);
  const bool queued = app.post([unanswered, work = std::move(work)]() mutable {
    const Resolver& resolver = unanswered->resolver;
    try {
      using R = std::invoke_result_t<Work&>;
      if constexpr (IsResult<R>::value) {
        resolver.respond(work());
      } else if constexpr (std::is_void_v<R>) {
        work();
        resolver.resolve_json(nullptr);
      } else {
        resolver.resolve(work());
      }
    } catch (const std::exception& e) {
      resolver.reject(Json(std::string(e.what())));
    } catch (...) {
      resolver.reject(Json("unknown error"));
    }
  });
  if (!queued) resolver.reject(Json("the application is shutting down"));
}

// Runs `work` (no arguments) as a task of the runtime, for commands that may block, and answers
// with its outcome as answer_on_main does; an exception that escapes the work fails the call
// with its text. The work and what it holds are let go of before the answer, so that a channel
// it holds sends its end marker before the page has the answer.
template <class Work>
void answer_on_runtime(const Resolver& resolver, Work work) {
  shell::runtime::spawn(
      [resolver, work = std::optional<Work>(std::move(work))]() mutable {
        using R = std::invoke_result_t<Work&>;
        if constexpr (std::is_void_v<R>) {
          (*work)();
          work.reset();
          resolver.resolve_json(nullptr);
        } else {
          R outcome = (*work)();
          work.reset();
          if constexpr (IsResult<R>::value) {
            resolver.respond(outcome);
          } else {
            resolver.resolve(outcome);
          }
        }
      },
      [resolver](std::string_view fault) { resolver.reject(Json(std::string(fault))); });
}

// A command table's handler (bridge/command_table.h) that reads the declared arguments, then
// runs Fn(app, values...) on the main loop and answers there with its outcome, as
// answer_on_main does.
template <auto Fn, const auto&... Params, class CallRecord>
void on_main(const CallRecord& record) {
  auto args = record.invoke.take_args(Params...);
  if (!args) return;
  shell::App& app = record.invoke.app();
  answer_on_main(app, record.invoke.resolver(), [&app, args = std::move(*args)]() mutable {
    return std::apply([&app](auto&... values) { return std::invoke(Fn, app, values...); }, args);
  });
}

}  // namespace halverd::bridge
