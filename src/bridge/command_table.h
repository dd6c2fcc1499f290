#pragma once

// A plugin's commands as one constant table: each name listed once, beside the handler that
// serves it. A handler gets the plugin's call record: the invoke, and whatever the plugin's
// commands share. Arguments are declared as Arg<T> and read with Invoke::take_args, or by
// with_args before the handler runs, which then takes them as typed parameters.
//
//   constexpr bridge::Command<Call> kCommands[] = {
//       {"normalize", &bridge::with_args<&normalize, kPath>},
//       {"name", [](const Call& c) { c.invoke.resolve(c.app.package().name); }},
//   };
//   static_assert(bridge::names_are_unique(kCommands));

#include <cstddef>
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/invoke.h"
#include "shell/resource_table.h"

namespace halverd::bridge {

// The call record of a plugin whose commands share nothing: the invoke alone. A plugin's own
// record keeps the member `invoke`, which with_args reads.
struct Call {
  Invoke& invoke;
};

template <class CallRecord>
struct Command {
  std::string_view name;  // after the bar: "start_dragging"
  void (*serve)(const CallRecord&);
};

// The table's entry named `name`; null when it has none.
template <class CallRecord, std::size_t N>
constexpr const Command<CallRecord>* find_command(const Command<CallRecord> (&table)[N],
                                                  std::string_view name) {
  for (const auto& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// For a static_assert beside the table: a name listed twice would leave its second row unused.
template <class CallRecord, std::size_t N>
constexpr bool names_are_unique(const Command<CallRecord> (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (table[i].name == table[j].name) return false;
    }
  }
  return true;
}

// A plugin's on_command over its table: false when the table has no such command, else the
// handler serves the call with the record `make_record(invoke)` builds.
template <class CallRecord, std::size_t N, class MakeRecord>
bool serve_command(const Command<CallRecord> (&table)[N], Invoke& invoke, MakeRecord make_record) {
  const Command<CallRecord>* command = find_command(table, invoke.command());
  if (!command) return false;
  command->serve(make_record(invoke));
  return true;
}

template <std::size_t N>
bool serve_command(const Command<Call> (&table)[N], Invoke& invoke) {
  return serve_command(table, invoke, [](Invoke& i) { return Call{i}; });
}

// Arguments many commands take.
inline constexpr CallerWebview kCallerWebview{};
inline constexpr CallerWindow kCallerWindow{};
inline constexpr Arg<shell::ResourceId> kRid{"rid"};  // a resource of the caller's tables

namespace detail {

// Fn(record, values...), or Fn(values...) for a function that needs nothing of the call.
template <auto Fn, class CallRecord, class... Values>
decltype(auto) call_with(const CallRecord& record, Values&&... values) {
  if constexpr (std::is_invocable_v<decltype(Fn), const CallRecord&, Values&&...>) {
    return std::invoke(Fn, record, std::forward<Values>(values)...);
  } else {
    return std::invoke(Fn, std::forward<Values>(values)...);
  }
}

}  // namespace detail

// A handler that reads the declared arguments in order (the first failure rejects the call)
// and hands them to `Fn`, after the call record when `Fn` takes one. When `Fn` returns a value,
// the call is answered with it at once: a Result resolves or rejects, anything else resolves.
// When it returns nothing, `Fn` answers the call itself, now or later.
template <auto Fn, const auto&... Params, class CallRecord>
void with_args(const CallRecord& record) {
  auto args = record.invoke.take_args(Params...);
  if (!args) return;
  std::apply(
      [&record](auto&&... values) {
        using R = decltype(detail::call_with<Fn>(record, std::move(values)...));
        if constexpr (std::is_void_v<R>) {
          detail::call_with<Fn>(record, std::move(values)...);
        } else if constexpr (IsResult<std::remove_cvref_t<R>>::value) {
          record.invoke.resolver().respond(detail::call_with<Fn>(record, std::move(values)...));
        } else {
          record.invoke.resolve(detail::call_with<Fn>(record, std::move(values)...));
        }
      },
      std::move(*args));
}

}  // namespace halverd::bridge
