#pragma once

// Percent encoding and decoding as the WHATWG URL Standard defines them, with its encode sets,
// and the application/x-www-form-urlencoded format built on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halverd::support {

// A percent-encode set: the ASCII bytes it names, plus every byte 0x80 and above (each set of the
// standard contains all code points above U+007E).
class PercentEncodeSet {
 public:
  constexpr bool contains(unsigned char byte) const {
    return byte >= 0x80 || ((bits_[byte >> 6] >> (byte & 63)) & 1) != 0;
  }
  // This set plus the given ASCII characters.
  constexpr PercentEncodeSet with(std::string_view characters) const {
    PercentEncodeSet out = *this;
    for (char c : characters) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) out.bits_[byte >> 6] |= std::uint64_t{1} << (byte & 63);
    }
    return out;
  }
  // The C0 controls (U+0000 to U+001F) and U+007F; every set starts from this one.
  static constexpr PercentEncodeSet c0_controls() {
    PercentEncodeSet out;
    out.bits_[0] = 0xFFFFFFFFu;
    out.bits_[1] = std::uint64_t{1} << (0x7F - 64);
    return out;
  }

 private:
  constexpr PercentEncodeSet() = default;
  std::uint64_t bits_[2] = {0, 0};
};

// The sets of the WHATWG URL Standard, by name.
inline constexpr PercentEncodeSet kC0ControlPercentEncodeSet = PercentEncodeSet::c0_controls();
inline constexpr PercentEncodeSet kFragmentPercentEncodeSet =
    kC0ControlPercentEncodeSet.with(" \"<>`");
inline constexpr PercentEncodeSet kQueryPercentEncodeSet =
    kC0ControlPercentEncodeSet.with(" \"#<>");
inline constexpr PercentEncodeSet kSpecialQueryPercentEncodeSet = kQueryPercentEncodeSet.with("'");
inline constexpr PercentEncodeSet kPathPercentEncodeSet = kQueryPercentEncodeSet.with("?^`{}");
inline constexpr PercentEncodeSet kUserinfoPercentEncodeSet =
    kPathPercentEncodeSet.with("/:;=@[\\]|");
inline constexpr PercentEncodeSet kComponentPercentEncodeSet =
    kUserinfoPercentEncodeSet.with("$%&+,");
inline constexpr PercentEncodeSet kApplicationXWwwFormUrlencodedPercentEncodeSet =
    kComponentPercentEncodeSet.with("!'()~");

enum class SpaceAsPlus { No, Yes };

// "UTF-8 percent-encode" a string: input is UTF-8 (bytes 0x80 and above are always encoded), each
// byte in the set becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view input, const PercentEncodeSet& set,
                           SpaceAsPlus space_as_plus = SpaceAsPlus::No);
void append_percent_encoded(std::string& out, std::string_view input, const PercentEncodeSet& set,
                            SpaceAsPlus space_as_plus = SpaceAsPlus::No);

// "Percent-encode after encoding": input (UTF-8) is first encoded with the named WHATWG encoding
// (a label such as "utf-8", "windows-1252", "shift_jis"); code points the encoding cannot
// represent become "%26%23" decimal "%3B". nullopt when the label names no supported encoding.
std::optional<std::string> percent_encode_after_encoding(
    std::string_view encoding_label, std::string_view input, const PercentEncodeSet& set,
    SpaceAsPlus space_as_plus = SpaceAsPlus::No);

// "Percent-decode" a byte sequence: every "%" followed by two hexadecimal digits becomes that
// byte, everything else is kept. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded parsing (name-value pairs as UTF-8, invalid sequences
// replaced) and serialising.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input);
std::string form_urlencoded_serialize(
    const std::vector<std::pair<std::string, std::string>>& tuples);

}  // namespace halverd::support
