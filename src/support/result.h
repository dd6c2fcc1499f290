#pragma once

#include <string>
#include <utility>
#include <variant>

namespace halverd {

// A plain error carrying the text that reaches the user, a page or the log.
struct Error {
  std::string message;
};

template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

inline Unexpected<Error> fail(std::string message) {
  return {Error{std::move(message)}};
}

// Errors are values: every fallible operation returns either its value or its error.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result() requires std::is_void_v<T> || std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}
  // The constraint keeps Result itself out; the check reads enable_if, not requires.
  // NOLINTBEGIN(bugprone-forwarding-reference-overload)
  template <class U = T>
  requires(!std::is_void_v<T> && std::is_constructible_v<T, U&&> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  // NOLINTEND(bugprone-forwarding-reference-overload)
  template <class G>
  requires std::is_constructible_v<E, G&&> Result(Unexpected<G> error)
      : state_(std::in_place_index<1>, std::move(error.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // `std::get` throws `std::bad_variant_access` when the Result holds an error.
  decltype(auto) value() & { return std::get<0>(state_); }
  decltype(auto) value() const& { return std::get<0>(state_); }
  decltype(auto) value() && { return std::move(std::get<0>(state_)); }
  decltype(auto) operator*() & { return value(); }
  decltype(auto) operator*() const& { return value(); }
  decltype(auto) operator*() && { return std::move(*this).value(); }
  auto operator->() { return &std::get<0>(state_); }
  auto operator->() const { return &std::get<0>(state_); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::move(std::get<1>(state_)); }

 private:
  // Takes the place of void, which a variant cannot hold.
  struct Empty {};
  using Stored = std::conditional_t<std::is_void_v<T>, Empty, T>;
  // Accessed by index, so T and E may be the same type.
  std::variant<Stored, E> state_;
};

}  // namespace halverd
