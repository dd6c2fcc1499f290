#pragma once

// ASCII character classes and case mapping, as the WHATWG Infra standard defines them. Written
// out rather than taken from <cctype>: those follow the C locale, which GTK sets from the user's
// environment at start-up, and take an int that must not be a negative char.
//
// Each class and mapping takes a byte of UTF-8 text (char) or a code point (char32_t) alike: no
// byte of a multi-byte sequence and no code point above U+007F is ASCII, and none is ever
// narrowed to look like one.

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace halverd::support::ascii {

template <std::integral C>
constexpr bool is_digit(C c) {
  return c >= '0' && c <= '9';
}
template <std::integral C>
constexpr bool is_upper(C c) {
  return c >= 'A' && c <= 'Z';
}
template <std::integral C>
constexpr bool is_lower(C c) {
  return c >= 'a' && c <= 'z';
}
template <std::integral C>
constexpr bool is_alpha(C c) {
  return is_upper(c) || is_lower(c);
}
template <std::integral C>
constexpr bool is_alphanumeric(C c) {
  return is_alpha(c) || is_digit(c);
}
template <std::integral C>
constexpr bool is_hex_digit(C c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Tab, line feed, form feed, carriage return and space.
template <std::integral C>
constexpr bool is_whitespace(C c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The value of a hex digit; -1 for any other character.
template <std::integral C>
constexpr int hex_value(C c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

template <std::integral C>
constexpr C to_lower(C c) {
  return is_upper(c) ? static_cast<C>(c - 'A' + 'a') : c;
}
template <std::integral C>
constexpr C to_upper(C c) {
  return is_lower(c) ? static_cast<C>(c - 'a' + 'A') : c;
}
inline std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}
inline std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_upper(c);
  return out;
}

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// One digit or more, and nothing else.
constexpr bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// An HTTP token code point (RFC 9110 tchar): a letter, a digit or one of !#$%&'*+-.^_`|~.
constexpr bool is_token_char(char c) {
  return is_alphanumeric(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
// An HTTP token (RFC 9110): one token code point or more.
constexpr bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

}  // namespace halverd::support::ascii
