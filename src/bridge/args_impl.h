/*
 * Builds one typed tuple from a call. Invoke::args passes its descriptors to extract_all, which
 * picks an extract overload for each: an Arg looks its member up by name and converts it, while
 * the caller and request descriptors read the call itself. An error from any step becomes the
 * result of the whole, so a handler sees either every value or none.
 */
#pragma once

// Invoke::args: the typed argument extractor. Included by invoke.h only.

#include <tuple>
#include <type_traits>

#include "bridge/channel.h"
#include "support/json_convert.h"

namespace halverd::bridge {
namespace detail {

template <class T>
Result<typename Arg<T>::Inner> convert_member(const Invoke& invoke, const Arg<T>& arg,
                                              const Json& value) {
  using Inner = typename Arg<T>::Inner;
  // A channel is made by the call itself, so this comes before the converters, and an Arg's own
  // convert is not consulted for it.
  if constexpr (std::is_same_v<Inner, Channel>) {
    return invoke.channel_from(value);
  } else {
    // A type without a support::json::Converter must name its converter in the Arg.
    Result<Inner> converted = fail(fmt::format("no converter for argument {}", arg.name));
    // The converter named in the Arg wins over the type's own. With neither, the error set above
    // stands and every value is refused.
    if (arg.convert) {
      converted = arg.convert(value);
    } else if constexpr (requires { support::json::Converter<Inner>::from(value); }) {
      converted = support::json::convert<Inner>(value);
    }
    if (!converted) return invoke.invalid_args(arg.name, converted.error().message);
    return converted;
  }
}

template <class T>
Result<T> extract(const Invoke& invoke, const Arg<T>& arg) {
  constexpr bool optional = Optional<T>::value;
  auto member = invoke.lookup(arg.name, optional);
  if (!member) return Unexpected{std::move(member).error()};
  // A null pointer from the lookup means an empty optional, returned before anything is converted.
  // For a required argument the dereference below relies on lookup() having reported a missing
  // member as an error.
  if constexpr (optional) {
    if (*member == nullptr) return T{};
  }
  auto value = convert_member(invoke, arg, **member);
  if (!value) return Unexpected{std::move(value).error()};
  return T(std::move(*value));
}

inline Result<CallerWebview::Value> extract(const Invoke& invoke, const CallerWebview&) {
  return invoke.webview();
}
inline Result<CallerWindow::Value> extract(const Invoke& invoke, const CallerWindow&) {
  return invoke.window();
}
inline Result<CallerApp::Value> extract(const Invoke& invoke, const CallerApp&) {
  return std::ref(invoke.app());
}
// The tuple holds a reference, not a copy, so it must not be used after the request is gone.
inline Result<RawRequest::Value> extract(const Invoke& invoke, const RawRequest&) {
  return std::cref(invoke.request());
}

// Reads the arguments in order, stopping at the first that fails.
template <class First, class... Rest>
Result<std::tuple<typename First::Value, typename Rest::Value...>> extract_all(
    const Invoke& invoke, const First& first, const Rest&... rest) {
  auto head = extract(invoke, first);
  if (!head) return Unexpected{std::move(head).error()};
  if constexpr (sizeof...(Rest) == 0) {
    return std::tuple<typename First::Value>(std::move(*head));
  } else {
    auto tail = extract_all(invoke, rest...);
    if (!tail) return Unexpected{std::move(tail).error()};
    // Joining the head in front of the tail keeps tuple positions equal to parameter positions:
    // for (a, b, c), a one-element tuple meets the (b, c) tuple.
    return std::tuple_cat(std::tuple<typename First::Value>(std::move(*head)), std::move(*tail));
  }
}

}  // namespace detail

template <class... Params>
Result<std::tuple<typename Params::Value...>> Invoke::args(const Params&... params) const {
  // extract_all needs at least one descriptor, so an empty list is answered here.
  if constexpr (sizeof...(Params) == 0) {
    return std::tuple<>();
  } else {
    return detail::extract_all(*this, params...);
  }
}

}  // namespace halverd::bridge
