#include "support/percent.h"

#include "support/ascii.h"
#include "support/text_encoding.h"
#include "support/utf8.h"

namespace halverd::support {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_escaped(std::string& out, unsigned char byte) {
  const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(escaped, 3);
}

}  // namespace

void append_percent_encoded(std::string& out, std::string_view input, const PercentEncodeSet& set,
                            SpaceAsPlus space_as_plus) {
  const bool plus = space_as_plus == SpaceAsPlus::Yes;
  std::size_t i = 0;
  while (i < input.size()) {
    // Copy the run of bytes that stay as they are in one go.
    std::size_t end = i;
    while (end < input.size()) {
      const auto byte = static_cast<unsigned char>(input[end]);
      if (set.contains(byte) || (plus && byte == ' ')) break;
      ++end;
    }
    out.append(input.data() + i, end - i);
    if (end == input.size()) break;
    const auto byte = static_cast<unsigned char>(input[end]);
    if (plus && byte == ' ') {
      out += '+';
    } else {
      append_escaped(out, byte);
    }
    i = end + 1;
  }
}

std::string percent_encode(std::string_view input, const PercentEncodeSet& set,
                           SpaceAsPlus space_as_plus) {
  std::string out;
  out.reserve(input.size());
  append_percent_encoded(out, input, set, space_as_plus);
  return out;
}

std::optional<std::string> percent_encode_after_encoding(std::string_view encoding_label,
                                                         std::string_view input,
                                                         const PercentEncodeSet& set,
                                                         SpaceAsPlus space_as_plus) {
  // 1. Let encoder be the result of getting an encoder from encoding.
  const auto encoding = TextEncoding::from_label(encoding_label);
  if (!encoding) return std::nullopt;
  // 3. Let output be the empty string.
  std::string output;
  output.reserve(input.size());
  // 5. Encode, and for each byte of the output, append it as is or percent-encoded ...
  encode_with_errors(
      *encoding, input,
      [&](std::string_view bytes) { append_percent_encoded(output, bytes, set, space_as_plus); },
      // 5.4. ... and for an unencodable code point, "%26%23", its decimal value and "%3B".
      [&](char32_t code_point) {
        output += "%26%23";
        output += std::to_string(static_cast<std::uint32_t>(code_point));
        output += "%3B";
      });
  // 6. Return output.
  return output;
}

std::string percent_decode(std::string_view input) {
  // 1. Let output be an empty byte sequence.
  std::string output;
  output.reserve(input.size());
  // 2. For each byte byte in input:
  for (std::size_t i = 0; i < input.size(); ++i) {
    // 2.1. If byte is not 0x25 (%), then append byte to output.
    // 2.2. Otherwise, if byte is 0x25 (%) and the next two bytes after byte in input are not in
    // the ranges 0x30 (0) to 0x39 (9), 0x41 (A) to 0x46 (F), and 0x61 (a) to 0x66 (f), all
    // inclusive, append byte to output.
    if (input[i] != '%' || i + 2 >= input.size() || ascii::hex_value(input[i + 1]) < 0 ||
        ascii::hex_value(input[i + 2]) < 0) {
      output += input[i];
      continue;
    }
    // 2.3. Otherwise: append the byte the two hexadecimal digits name and skip them.
    output +=
        static_cast<char>(ascii::hex_value(input[i + 1]) * 16 + ascii::hex_value(input[i + 2]));
    i += 2;
  }
  // 3. Return output.
  return output;
}

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input) {
  // 1. Let sequences be the result of splitting input on 0x26 (&).
  // 2. Let output be an initially empty list of name-value tuples where both name and value
  // hold a string.
  std::vector<std::pair<std::string, std::string>> output;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view bytes = input.substr(start, end - start);
    start = end + 1;
    // 3.1. If bytes is the empty byte sequence, then continue.
    if (bytes.empty()) continue;
    // 3.2. If bytes contains a 0x3D (=), then let name be the bytes from the start of bytes up
    // to but excluding its first 0x3D (=), and let value be the bytes, if any, after the first
    // 0x3D (=) up to the end of bytes.
    // 3.3. Otherwise, let name have the value of bytes and let value be the empty byte sequence.
    const std::size_t equals = bytes.find('=');
    std::string name(bytes.substr(0, equals));
    std::string value(equals == std::string_view::npos ? std::string_view{}
                                                       : bytes.substr(equals + 1));
    // 3.4. Replace any 0x2B (+) in name and value with 0x20 (SP).
    for (char& c : name) {
      if (c == '+') c = ' ';
    }
    for (char& c : value) {
      if (c == '+') c = ' ';
    }
    // 3.5. Let nameString and valueString be the result of running UTF-8 decode without BOM on
    // the percent-decoding of name and value, respectively.
    // 3.6. Append (nameString, valueString) to output.
    output.emplace_back(utf8_lossy(percent_decode(name)), utf8_lossy(percent_decode(value)));
  }
  // 4. Return output.
  return output;
}

std::string form_urlencoded_serialize(
    const std::vector<std::pair<std::string, std::string>>& tuples) {
  // 2. Let output be the empty string.
  std::string output;
  // 3. For each tuple of tuples:
  for (const auto& [name, value] : tuples) {
    // 3.3. If output is not the empty string, then append U+0026 (&) to output.
    if (!output.empty()) output += '&';
    // 3.1. Let name be the result of running percent-encode after encoding with encoding,
    // tuple's name, the application/x-www-form-urlencoded percent-encode set, and true.
    // 3.4.-3.6. Append name, "=", and value.
    append_percent_encoded(output, utf8_lossy(name), kApplicationXWwwFormUrlencodedPercentEncodeSet,
                           SpaceAsPlus::Yes);
    output += '=';
    append_percent_encoded(output, utf8_lossy(value),
                           kApplicationXWwwFormUrlencodedPercentEncodeSet, SpaceAsPlus::Yes);
  }
  // 4. Return output.
  return output;
}

}  // namespace halverd::support
