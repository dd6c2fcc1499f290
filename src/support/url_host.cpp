#include "support/url_host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "support/ascii.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace halverd::support::url {
namespace {

// "Strictly split" on ".": empty items are kept.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Numbers past 2^32 all fail the same way; stop counting there so no input overflows.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 33;

struct Ipv4Number {
  std::uint64_t value;
  bool validation_error;
};

// The IPv4 number parser.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  // 2. Let validationError be false.
  bool validation_error = false;
  // 3. Let R be 10.
  int radix = 10;
  // 4. If input contains at least two code points and the first two code points are either "0X"
  // or "0x", then: set validationError to true, remove the first two code points from input,
  // and set R to 16.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // 5. Otherwise, if input contains at least two code points and the first code point is U+0030
    // (0), then: set validationError to true, remove the first code point from input, and set R
    // to 8.
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. If input is the empty string, then return (0, true).
  if (input.empty()) return Ipv4Number{0, true};
  // 7. If input contains a code point that is not a radix-R digit, then return failure.
  // 8. Let output be the mathematical integer value that is represented by input in radix-R
  // notation.
  std::uint64_t output = 0;
  for (char c : input) {
    int digit;
    if (radix == 16) {
      if (!ascii::is_hex_digit(c)) return std::nullopt;
      digit = ascii::hex_value(c);
    } else {
      if (!ascii::is_digit(c) || c - '0' >= radix) return std::nullopt;
      digit = c - '0';
    }
    if (output < kIpv4NumberCap) output = output * static_cast<std::uint64_t>(radix) + digit;
  }
  // 9. Return (output, validationError).
  return Ipv4Number{output, validation_error};
}

// The ends-in-a-number checker.
bool ends_in_a_number(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  // 2. If the last item in parts is the empty string, then: if parts's size is 1, return false;
  // remove the last item from parts.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  if (input.empty()) return false;
  // 3. Let last be the last item in parts.
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // 4. If last is non-empty and contains only ASCII digits, then return true.
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && ascii::is_digit(c);
    if (all_digits) return true;
  }
  // 5. If parsing last as an IPv4 number does not return failure, then return true.
  if (parse_ipv4_number(last)) return true;
  // 6. Return false.
  return false;
}

// The opaque-host parser.
HostResult parse_opaque_host(std::string_view input) {
  // 1. If input contains a forbidden host code point, host-invalid-code-point validation error,
  // return failure.
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return {std::nullopt, kInvalidDomainCharacter};
  }
  // 2.-3. Code points that are not URL code points, and stray "%", are only validation errors.
  // 4. Return the result of running UTF-8 percent-encode on input using the C0 control
  // percent-encode set.
  return {percent_encode(input, kC0ControlPercentEncodeSet), {}};
}

const UIDNA* uts46() {
  // CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength are off; ICU still reports what they
  // would find, and domain_to_ascii ignores those reports.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// The UTS #46 mapping table changed with Unicode 16: these code points, which ICU 72's Unicode
// 15.0 table disallows (or maps to "ss"), are now mapped (to the second value) or ignored (0).
// Applying them before ICU gives today's browsers' answers. Generated by comparing the
// IdnaMappingTable of Unicode 15.0 with that of Unicode 17, keeping code points that Unicode 15.0
// assigns; remove once the system ICU carries Unicode 16 data.
struct IdnaUpdate {
  char32_t from;
  char32_t to;
};
constexpr IdnaUpdate kIdnaUpdates[] = {
    {0x4C0, 0x4CF},   {0x10A0, 0x2D00},  {0x10A1, 0x2D01},  {0x10A2, 0x2D02},   {0x10A3, 0x2D03},
    {0x10A4, 0x2D04}, {0x10A5, 0x2D05},  {0x10A6, 0x2D06},  {0x10A7, 0x2D07},   {0x10A8, 0x2D08},
    {0x10A9, 0x2D09}, {0x10AA, 0x2D0A},  {0x10AB, 0x2D0B},  {0x10AC, 0x2D0C},   {0x10AD, 0x2D0D},
    {0x10AE, 0x2D0E}, {0x10AF, 0x2D0F},  {0x10B0, 0x2D10},  {0x10B1, 0x2D11},   {0x10B2, 0x2D12},
    {0x10B3, 0x2D13}, {0x10B4, 0x2D14},  {0x10B5, 0x2D15},  {0x10B6, 0x2D16},   {0x10B7, 0x2D17},
    {0x10B8, 0x2D18}, {0x10B9, 0x2D19},  {0x10BA, 0x2D1A},  {0x10BB, 0x2D1B},   {0x10BC, 0x2D1C},
    {0x10BD, 0x2D1D}, {0x10BE, 0x2D1E},  {0x10BF, 0x2D1F},  {0x10C0, 0x2D20},   {0x10C1, 0x2D21},
    {0x10C2, 0x2D22}, {0x10C3, 0x2D23},  {0x10C4, 0x2D24},  {0x10C5, 0x2D25},   {0x115F, 0x0},
    {0x1160, 0x0},    {0x17B4, 0x0},     {0x17B5, 0x0},     {0x180E, 0x0},      {0x1E9E, 0xDF},
    {0x2061, 0x0},    {0x2062, 0x0},     {0x2063, 0x0},     {0x206A, 0x0},      {0x206B, 0x0},
    {0x206C, 0x0},    {0x206D, 0x0},     {0x206E, 0x0},     {0x206F, 0x0},      {0x2132, 0x214E},
    {0x2183, 0x2184}, {0x3164, 0x0},     {0xFFA0, 0x0},     {0x1D173, 0x0},     {0x1D174, 0x0},
    {0x1D175, 0x0},   {0x1D176, 0x0},    {0x1D177, 0x0},    {0x1D178, 0x0},     {0x1D179, 0x0},
    {0x1D17A, 0x0},   {0x2F868, 0x36FC}, {0x2F874, 0x5F53}, {0x2F91F, 0x243AB}, {0x2F95F, 0x7AEE},
    {0x2F9BF, 0x45D7}};

std::string apply_idna_updates(std::string_view domain) {
  std::u32string code_points = utf8_to_code_points(domain);
  std::u32string updated;
  updated.reserve(code_points.size());
  for (char32_t cp : code_points) {
    const auto* it = std::lower_bound(std::begin(kIdnaUpdates), std::end(kIdnaUpdates), cp,
                                      [](const IdnaUpdate& u, char32_t v) { return u.from < v; });
    if (it == std::end(kIdnaUpdates) || it->from != cp) {
      updated += cp;
    } else if (it->to != 0) {
      updated += it->to;
    }
  }
  return code_points_to_utf8(updated);
}

constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

namespace {

struct CodePointTable {
  bool forbidden_host[256] = {};
  bool forbidden_domain[256] = {};
  constexpr CodePointTable() {
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
      forbidden_host[static_cast<unsigned char>(c)] = true;
    }
    for (int b = 0; b < 256; ++b) {
      forbidden_domain[b] = forbidden_host[b] || b <= 0x1F || b == '%' || b == 0x7F;
    }
  }
};
constexpr CodePointTable kCodePoints;

}  // namespace

bool is_forbidden_host_code_point(char c) {
  return kCodePoints.forbidden_host[static_cast<unsigned char>(c)];
}

bool is_forbidden_domain_code_point(char c) {
  return kCodePoints.forbidden_domain[static_cast<unsigned char>(c)];
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // An ASCII domain needs no IDNA processing beyond lowercasing; "xn--" labels in it are
    // taken as they are.
    result.assign(domain);
    for (char& c : result) c = ascii::to_lower(c);
  } else {
    // 1. Let result be the result of running Unicode ToASCII with domain_name set to domain,
    // CheckHyphens set to false, CheckBidi set to true, CheckJoiners set to true,
    // UseSTD3ASCIIRules set to false, Transitional_Processing set to false, VerifyDnsLength set to
    // false.
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > 0x7FFFFFF) return std::nullopt;
    const std::string updated = apply_idna_updates(domain);
    domain = updated;
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const auto length = static_cast<int32_t>(domain.size());
    const int32_t needed =
        uidna_nameToASCII_UTF8(idna, domain.data(), length, nullptr, 0, &info, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    result.resize(static_cast<std::size_t>(needed));
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    uidna_nameToASCII_UTF8(idna, domain.data(), length, result.data(), needed, &info, &status);
    // 3. If result is a failure value, domain-to-ASCII validation error, return failure.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
  }
  // 2. If result is the empty string, domain-to-ASCII validation error, return failure.
  if (result.empty()) return std::nullopt;
  return result;
}

HostResult parse_host(std::string_view input, IsOpaque is_opaque) {
  // 1. If input starts with U+005B ([), then:
  if (!input.empty() && input.front() == '[') {
    // 1.1. If input does not end with U+005D (]), IPv6-unclosed validation error, return failure.
    if (input.size() < 2 || input.back() != ']') return {std::nullopt, kInvalidIpv6};
    // 1.2. Return the result of IPv6 parsing input with its leading U+005B ([) and trailing
    // U+005D (]) removed.
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return {std::nullopt, kInvalidIpv6};
    return {"[" + serialize_ipv6(*address) + "]", {}};
  }
  // 2. If isOpaque is true, then return the result of opaque-host parsing input.
  if (is_opaque == IsOpaque::Yes) return parse_opaque_host(input);
  // 3. Assert: input is not the empty string.
  if (input.empty()) return {std::nullopt, kEmptyHost};
  // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
  // input. (Input without "%" is already the domain.)
  // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
  // 6. If asciiDomain is failure, then return failure.
  auto ascii_domain = input.find('%') == std::string_view::npos
                          ? domain_to_ascii(input)
                          : domain_to_ascii(utf8_lossy(percent_decode(input)));
  if (!ascii_domain) return {std::nullopt, kInvalidDomain};
  // 7. If asciiDomain contains a forbidden domain code point, domain-invalid-code-point
  // validation error, return failure.
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(c)) return {std::nullopt, kInvalidDomainCharacter};
  }
  // 8. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return {std::nullopt, kInvalidIpv4};
    return {serialize_ipv4(*address), {}};
  }
  // 9. Return asciiDomain.
  return {std::move(ascii_domain), {}};
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  std::vector<std::string_view> parts = split_on_dots(input);
  // 2. If the last item in parts is the empty string, then: IPv4-empty-part validation error; if
  // parts's size is greater than 1, then remove the last item from parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // 3. If parts's size is greater than 4, IPv4-too-many-parts validation error, return failure.
  if (parts.size() > 4) return std::nullopt;
  // 4. Let numbers be an empty list.
  std::vector<std::uint64_t> numbers;
  // 5. For each part of parts: let result be the result of parsing part; if result is failure,
  // IPv4-non-numeric-part validation error, return failure; append result[0] to numbers.
  for (std::string_view part : parts) {
    const auto result = parse_ipv4_number(part);
    if (!result) return std::nullopt;
    numbers.push_back(result->value);
  }
  // 6. If any item in numbers is greater than 255, IPv4-out-of-range-part validation error.
  // 7. If any but the last item in numbers is greater than 255, then return failure.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // 8. If the last item in numbers is greater than or equal to 256^(5 − numbers's size), then
  // return failure.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  // 9. Let ipv4 be the last item in numbers.
  std::uint64_t ipv4 = numbers.back();
  // 10. Remove the last item from numbers.
  numbers.pop_back();
  // 11. Let counter be 0.
  // 12. For each n of numbers: increment ipv4 by n × 256^(3 − counter); increment counter by 1.
  for (std::size_t counter = 0; counter < numbers.size(); ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  // 13. Return ipv4.
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  // 1. Let output be the empty string.
  std::string output;
  // 2. Let n be the value of address.
  // 3. For each i in the range 1 to 4, inclusive: prepend n % 256, serialized, to output; if i
  // is not 4, then prepend U+002E (.) to output; set n to floor(n / 256).
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) output += '.';
  }
  // 4. Return output.
  return output;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // 1. Let address be a new IPv6 address whose IPv6 pieces are all 0.
  std::array<std::uint16_t, 8> address{};
  // 2. Let pieceIndex be 0.
  std::size_t piece_index = 0;
  // 3. Let compress be null.
  std::optional<std::size_t> compress;
  // 4. Let pointer be a pointer for input.
  std::size_t pointer = 0;
  // 5. If c is U+003A (:), then:
  if (at(pointer) == ':') {
    // 5.1. If remaining does not start with U+003A (:), IPv6-invalid-compression validation
    // error, return failure.
    if (at(pointer + 1) != ':') return std::nullopt;
    // 5.2. Increase pointer by 2.
    pointer += 2;
    // 5.3. Increase pieceIndex by 1 and then set compress to pieceIndex.
    compress = ++piece_index;
  }
  // 6. While c is not the EOF code point:
  while (at(pointer) != -1) {
    // 6.1. If pieceIndex is 8, IPv6-too-many-pieces validation error, return failure.
    if (piece_index == 8) return std::nullopt;
    // 6.2. If c is U+003A (:), then:
    if (at(pointer) == ':') {
      // 6.2.1. If compress is non-null, IPv6-multiple-compression validation error, return
      // failure.
      if (compress) return std::nullopt;
      // 6.2.2. Increase pointer and pieceIndex by 1, set compress to pieceIndex, and then
      // continue.
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    // 6.3. Let value and length be 0.
    std::uint32_t value = 0;
    std::size_t length = 0;
    // 6.4. While length is less than 4 and c is an ASCII hex digit, set value to value × 0x10 + c
    // interpreted as hexadecimal number, and increase pointer and length by 1.
    while (length < 4 && at(pointer) != -1 && ascii::is_hex_digit(input[pointer])) {
      value = value * 0x10 + static_cast<std::uint32_t>(ascii::hex_value(input[pointer]));
      ++pointer;
      ++length;
    }
    // 6.5. If c is U+002E (.), then:
    if (at(pointer) == '.') {
      // 6.5.1. If length is 0, IPv4-in-IPv6-invalid-code-point validation error, return failure.
      if (length == 0) return std::nullopt;
      // 6.5.2. Decrease pointer by length.
      pointer -= length;
      // 6.5.3. If pieceIndex is greater than 6, IPv4-in-IPv6-too-many-pieces validation error,
      // return failure.
      if (piece_index > 6) return std::nullopt;
      // 6.5.4. Let numbersSeen be 0.
      int numbers_seen = 0;
      // 6.5.5. While c is not the EOF code point:
      while (at(pointer) != -1) {
        // 6.5.5.1. Let ipv4Piece be null.
        std::optional<std::uint32_t> ipv4_piece;
        // 6.5.5.2. If numbersSeen is greater than 0, then: if c is a U+002E (.) and numbersSeen
        // is less than 4, then increase pointer by 1; otherwise, return failure.
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        // 6.5.5.3. If c is not an ASCII digit, return failure.
        if (at(pointer) == -1 || !ascii::is_digit(input[pointer])) return std::nullopt;
        // 6.5.5.4. While c is an ASCII digit:
        while (at(pointer) != -1 && ascii::is_digit(input[pointer])) {
          // 6.5.5.4.1. Let number be c interpreted as decimal number.
          const auto number = static_cast<std::uint32_t>(input[pointer] - '0');
          // 6.5.5.4.2. If ipv4Piece is null, then set ipv4Piece to number. Otherwise, if
          // ipv4Piece is 0, return failure. Otherwise, set ipv4Piece to ipv4Piece × 10 + number.
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          // 6.5.5.4.3. If ipv4Piece is greater than 255, return failure.
          if (*ipv4_piece > 255) return std::nullopt;
          // 6.5.5.4.4. Increase pointer by 1.
          ++pointer;
        }
        // 6.5.5.5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        // 6.5.5.6. Increase numbersSeen by 1.
        ++numbers_seen;
        // 6.5.5.7. If numbersSeen is 2 or 4, then increase pieceIndex by 1.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // 6.5.6. If numbersSeen is not 4, return failure.
      if (numbers_seen != 4) return std::nullopt;
      // 6.5.7. Break.
      break;
    }
    if (at(pointer) == ':') {
      // 6.6. Otherwise, if c is U+003A (:): increase pointer by 1; if c is the EOF code point,
      // return failure.
      ++pointer;
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      // 6.7. Otherwise, if c is not the EOF code point, return failure.
      return std::nullopt;
    }
    // 6.8. Set address[pieceIndex] to value.
    address[piece_index] = static_cast<std::uint16_t>(value);
    // 6.9. Increase pieceIndex by 1.
    ++piece_index;
  }
  if (compress) {
    // 7. If compress is non-null, then:
    // 7.1. Let swaps be pieceIndex − compress.
    std::size_t swaps = piece_index - *compress;
    // 7.2. Set pieceIndex to 7.
    piece_index = 7;
    // 7.3. While pieceIndex is not 0 and swaps is greater than 0, swap address[pieceIndex] with
    // address[compress + swaps − 1], and then decrease both pieceIndex and swaps by 1.
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Otherwise, if compress is null and pieceIndex is not 8, return failure.
    return std::nullopt;
  }
  // 9. Return address.
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // 1. Let output be the empty string.
  std::string output;
  // 2. Let compress be the index of the first piece of the first longest run of zero pieces,
  // if that run is longer than one piece; otherwise null.
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  // 3. Let ignore0 be false.
  bool ignore0 = false;
  // 4. For each pieceIndex in the range 0 to 7, inclusive:
  for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
    // 4.1. If ignore0 is true and address[pieceIndex] is 0, then continue.
    if (ignore0 && address[piece_index] == 0) continue;
    // 4.2. Otherwise, if ignore0 is true, set ignore0 to false.
    ignore0 = false;
    // 4.3. If compress is pieceIndex, then: let separator be "::" if pieceIndex is 0, and U+003A
    // (:) otherwise; append separator to output; set ignore0 to true and continue.
    if (compress == piece_index) {
      output += piece_index == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // 4.4. Append address[pieceIndex], represented as the shortest possible lowercase
    // hexadecimal number, to output.
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::uint16_t piece = address[piece_index];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        output += kDigits[digit];
        started = true;
      }
    }
    // 4.5. If pieceIndex is not 7, then append U+003A (:) to output.
    if (piece_index != 7) output += ':';
  }
  // 5. Return output.
  return output;
}

}  // namespace halverd::support::url
