// Written by hand: no Debian-packaged C++ library implements Semantic Versioning 2.0.0 together
// with the build-metadata ordering the updater needs.
#include "support/semver.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "support/ascii.h"

namespace halverd::support {
namespace {

bool is_identifier_char(char c) {
  return ascii::is_alphanumeric(c) || c == '-';
}
// True for an empty string as well, so callers that need at least one digit must check the length
// themselves.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), ascii::is_digit<char>);
}

// Printable ASCII is quoted as is; control characters and bytes from 0x7F up are shown in hex, so
// a message never carries a broken piece of a UTF-8 sequence.
std::string describe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7F) return fmt::format("'{}'", c);
  if (byte == ' ') return "' '";
  return fmt::format("byte 0x{:02X}", byte);
}

// A single-use recursive-descent parser: run() walks the grammar from left to right, and the
// helpers advance pos_ past what they accept. The text is only viewed, so it must outlive the
// parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return fail("empty string, expected a semantic version");
    auto major = number("major version number");
    if (!major) return fail(std::move(major.error().message));
    if (auto dot = expect_dot("major version number"); !dot) return fail(dot.error().message);
    auto minor = number("minor version number");
    if (!minor) return fail(std::move(minor.error().message));
    if (auto dot = expect_dot("minor version number"); !dot) return fail(dot.error().message);
    auto patch = number("patch version number");
    if (!patch) return fail(std::move(patch.error().message));

    std::string pre, build;
    // The '-' test has to come before the '+' test. In "1.0.0+a-b" the hyphen is then part of the
    // build metadata, while in "1.0.0-a+b" each part is split off correctly.
    if (peek() == '-') {
      ++pos_;
      auto ids = identifiers("pre-release identifier", /*numeric_leading_zero_ok=*/false);
      if (!ids) return fail(std::move(ids.error().message));
      pre = std::move(*ids);
    }
    if (peek() == '+') {
      ++pos_;
      auto ids = identifiers("build metadata", /*numeric_leading_zero_ok=*/true);
      if (!ids) return fail(std::move(ids.error().message));
      build = std::move(*ids);
    }
    if (pos_ < text_.size()) {
      // identifiers() never succeeds with an empty string, so a non-empty build or pre tells which
      // part was parsed last. "1.0.0-a_b" reports '_' after the pre-release identifier.
      const char* after = !build.empty() ? "build metadata"
                          : !pre.empty() ? "pre-release identifier"
                                         : "patch version number";
      return fail(fmt::format("unexpected character {} after {}", describe(text_[pos_]), after));
    }
    return Version(*major, *minor, *patch, std::move(pre), std::move(build));
  }

 private:
  // '\0' at the end equals none of the separators tested. Where the end itself matters, the code
  // compares pos_ with the size instead, since the text may contain a NUL byte.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  Result<std::uint64_t> number(std::string_view what) {
    const size_t start = pos_;
    while (pos_ < text_.size() && ascii::is_digit(text_[pos_])) ++pos_;
    if (pos_ == start) {
      if (pos_ == text_.size())
        return fail(fmt::format("unexpected end of input while parsing {}", what));
      return fail(
          fmt::format("unexpected character {} while parsing {}", describe(text_[pos_]), what));
    }
    const std::string_view digits = text_.substr(start, pos_ - start);
    // A lone "0" is valid, but "01" is not.
    if (digits.size() > 1 && digits[0] == '0')
      return fail(fmt::format("invalid leading zero in {}", what));
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests for overflow before multiplying. With value 1844674407370955161, a next digit of 5
      // gives exactly the maximum, 18446744073709551615, and passes; a 6 lowers the limit by one
      // and fails.
      if (value > (kMax - digit) / 10)
        return fail(fmt::format("value of {} exceeds {}", what, kMax));
      value = value * 10 + digit;
    }
    return value;
  }

  Result<void> expect_dot(std::string_view after) {
    if (pos_ == text_.size()) return fail(fmt::format("unexpected end of input after {}", after));
    if (text_[pos_] != '.')
      return fail(fmt::format("unexpected character {} after {}", describe(text_[pos_]), after));
    ++pos_;
    return {};
  }

  // Dot-separated identifiers of [0-9A-Za-z-]; stops at "+" or at any other character.
  Result<std::string> identifiers(std::string_view what, bool numeric_leading_zero_ok) {
    const size_t start = pos_;
    while (true) {
      const size_t segment = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      const std::string_view id = text_.substr(segment, pos_ - segment);
      if (id.empty()) {
        // Catches "1.0.0-", "1.0.0-a..b" and "1.0.0-+b", where a separator or the end follows
        // directly. Any other character is named in the error below.
        if (pos_ == text_.size() || text_[pos_] == '.' || text_[pos_] == '+')
          return fail(fmt::format("empty identifier segment in {}", what));
        return fail(
            fmt::format("unexpected character {} while parsing {}", describe(text_[pos_]), what));
      }
      // Applies to purely numeric identifiers only: "01" fails as a pre-release, while "0", "0a"
      // and "01" in build metadata pass.
      if (!numeric_leading_zero_ok && id.size() > 1 && id[0] == '0' && all_digits(id))
        return fail(fmt::format("invalid leading zero in {}", what));
      // No error for a foreign character here; run() decides whether what follows is "+", the end
      // or unexpected text.
      if (peek() != '.') break;
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Digit strings of any length, by numeric value.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // An all-zero string finds no such digit, and min() turns npos into its full length, leaving it
  // empty. So "0" and "000" compare equal.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros the longer number is the larger, as 10 is above 9; at equal length, text
  // order is numeric order. Nothing is converted, so the length has no limit.
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  return a.compare(b) <=> 0;
}

// Compares two lists of "."-separated identifiers: numeric ones by value and below
// alphanumeric ones, alphanumeric ones in ASCII order, a prefix below the longer list. Used for
// pre-release identifiers (where numeric ones carry no leading zeros) and build metadata.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  while (true) {
    const size_t a_end = std::min(a.find('.'), a.size());
    const size_t b_end = std::min(b.find('.'), b.size());
    const std::string_view x = a.substr(0, a_end), y = b.substr(0, b_end);
    const bool x_numeric = all_digits(x), y_numeric = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (x_numeric && y_numeric)
      c = compare_numeric(x, y);
    else if (x_numeric)
      return std::strong_ordering::less;
    else if (y_numeric)
      return std::strong_ordering::greater;
    else
      c = x.compare(y) <=> 0;
    // The first differing pair decides, so "alpha.2" ranks below "alpha.10" whatever follows.
    if (c != 0) return c;
    const bool a_more = a_end < a.size(), b_more = b_end < b.size();
    // All shared identifiers were equal, so the list with some left ranks higher: "alpha" is below
    // "alpha.1". If both end here, the result is equal.
    if (!a_more || !b_more) return a_more <=> b_more;
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

}  // namespace

// Stores the parts unchecked. Only parse() enforces the grammar, so direct callers must pass
// well-formed identifiers without the leading "-" or "+".
Version::Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                 std::string pre_release, std::string build)
    : major_(major),
      minor_(minor),
      patch_(patch),
      pre_release_(std::move(pre_release)),
      build_(std::move(build)) {}

Result<Version> Version::parse(std::string_view text) {
  return Parser(text).run();
}

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major_, minor_, patch_);
  if (!pre_release_.empty()) out += "-" + pre_release_;
  if (!build_.empty()) out += "+" + build_;
  return out;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major() <=> b.major(); c != 0) return c;
  if (auto c = a.minor() <=> b.minor(); c != 0) return c;
  if (auto c = a.patch() <=> b.patch(); c != 0) return c;
  // Section 11.3: a version without pre-release ranks above the same version with one.
  const bool a_pre = !a.pre_release().empty(), b_pre = !b.pre_release().empty();
  // The operands are swapped on purpose: when only a has a pre-release, false <=> true yields
  // less, which puts 1.0.0-rc below 1.0.0.
  if (a_pre != b_pre) return b_pre <=> a_pre;
  if (!a_pre) return std::strong_ordering::equal;
  return compare_identifiers(a.pre_release(), b.pre_release());
}

// Can return equal for versions that operator== tells apart: 1.0.0+1 and 1.0.0+01 have the same
// numeric value but different texts.
std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  const bool a_build = !a.build().empty(), b_build = !b.build().empty();
  // Not swapped, unlike the pre-release test: having build metadata ranks higher, so 1.0.0 is
  // below 1.0.0+1.
  if (a_build != b_build) return a_build <=> b_build;
  if (!a_build) return std::strong_ordering::equal;
  return compare_identifiers(a.build(), b.build());
}

}  // namespace halverd::support
