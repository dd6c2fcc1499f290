#pragma once

// Encoders of the WHATWG Encoding Standard, used for URL query strings of documents in a legacy
// encoding. Built on ICU converters, with the standard's differences from ICU's tables applied.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halverd::support {

// An encoding's name as the Encoding Standard spells it ("UTF-8", "windows-1252", "Shift_JIS").
class TextEncoding {
 public:
  // "Get an encoding" from a label: trims ASCII whitespace and matches case-insensitively.
  static std::optional<TextEncoding> from_label(std::string_view label);
  static TextEncoding utf8() { return TextEncoding("UTF-8"); }

  const std::string& name() const { return name_; }
  bool is_utf8() const { return name_ == "UTF-8"; }
  // "Get an output encoding": replacement, UTF-16BE and UTF-16LE encode as UTF-8.
  TextEncoding output_encoding() const;

  bool operator==(const TextEncoding&) const = default;

 private:
  explicit TextEncoding(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// "Encode or fail", repeated until the input is used up: encoded bytes go to on_bytes, and every
// code point the encoding cannot represent goes to on_error (which the caller typically turns
// into an HTML numeric character reference). Input is UTF-8.
void encode_with_errors(const TextEncoding& encoding, std::string_view input,
                        const std::function<void(std::string_view bytes)>& on_bytes,
                        const std::function<void(char32_t code_point)>& on_error);

}  // namespace halverd::support
