/*
 * Turns a JSON value into a C++ type picked at compile time, or into an error that names what was
 * found and what was wanted. convert<T> hands the value to the Converter specialisation for T, and
 * the container ones call convert again for their contents, so types nest freely. The first
 * failure ends the whole conversion and travels up unchanged, without the index or key where it
 * arose. Reading [1, null, 300] as a vector of optional std::uint8_t accepts 1 and null, then
 * fails with "invalid value: integer `300`, expected u8".
 */
#pragma once

// Typed reading of JSON values with the error texts pages and callers see: "invalid type: {},
// expected {}", "invalid value: {}, expected {}", "unknown variant `{}`, expected {}". Used by
// the window-record reader and the bridge's argument extractor, so that no caller parses JSON
// by hand.

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace halverd::support::json {

// How a value is named in an error: `string "x"`, `integer `5``, `boolean `true``, `null`,
// `sequence`, `map`, `floating point `1.5``.
std::string unexpected(const Json& value);

inline std::string invalid_type_message(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}
inline Unexpected<Error> invalid_type(const Json& value, std::string_view expected) {
  return fail(invalid_type_message(value, expected));
}
// For a value of the right kind that is out of range; a wrong kind goes to invalid_type.
inline Unexpected<Error> invalid_value(const Json& value, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", unexpected(value), expected));
}
// "unknown variant `x`, expected one of `a`, `b`"
Unexpected<Error> unknown_variant(std::string_view variant,
                                  std::initializer_list<std::string_view> expected);

// Declared without a body, so converting to a type that has no specialisation is a compile error.
template <class T>
struct Converter;

template <class T>
Result<T> convert(const Json& value) {
  return Converter<T>::from(value);
}

template <>
struct Converter<bool> {
  static Result<bool> from(const Json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
  }
};

template <>
struct Converter<std::string> {
  static Result<std::string> from(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
  }
};

template <>
struct Converter<Json> {
  static Result<Json> from(const Json& v) { return v; }
};

template <>
struct Converter<double> {
  static Result<double> from(const Json& v) {
    // Integers pass too; beyond 2^53 they may be rounded to the nearest double.
    if (!v.is_number()) return invalid_type(v, "f64");
    return v.get<double>();
  }
};

// bool is an integral type in C++, so it is excluded here to keep true and false from being read
// as numbers.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Converter<T> {
  static constexpr std::string_view name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    return "i64";
  }
  static Result<T> from(const Json& v) {
    // This test must come first, because is_number_integer() is also true for unsigned values, and
    // those above the std::int64_t range would not survive the signed read below.
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      // The maximum is never negative, so widening it is exact: for std::int8_t, 200 > 127 is
      // refused.
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return invalid_value(v, name());
      }
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        // Has to precede the cast below, which would turn -1 into a huge positive number.
        if (n < 0) return invalid_value(v, name());
        if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) {
          return invalid_value(v, name());
        }
      } else {
        if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
          return invalid_value(v, name());
        }
      }
      return static_cast<T>(n);
    }
    // Floating point numbers end here as well, even whole ones such as 2.0: nothing is rounded or
    // truncated.
    return invalid_type(v, name());
  }
};

template <class T>
struct Converter<std::optional<T>> {
  static Result<std::optional<T>> from(const Json& v) {
    // Null is a success with an empty optional, decided before T is consulted, so an optional Json
    // never holds a JSON null.
    if (v.is_null()) return std::optional<T>();
    auto inner = convert<T>(v);
    if (!inner) return Unexpected{std::move(inner).error()};
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct Converter<std::vector<T>> {
  static Result<std::vector<T>> from(const Json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = convert<T>(element);
      if (!item) return Unexpected{std::move(item).error()};
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <class T>
struct Converter<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> from(const Json& v) {
    if (!v.is_object()) return invalid_type(v, "a map");
    std::map<std::string, T> out;
    for (const auto& [key, element] : v.items()) {
      auto item = convert<T>(element);
      if (!item) return Unexpected{std::move(item).error()};
      // The map sorts by key, so the member order of the JSON object is not kept.
      out.emplace(key, std::move(*item));
    }
    return out;
  }
};

}  // namespace halverd::support::json
