// Written by hand: the standard library's chrono parsing cannot keep the written offset, and
// the grammar of RFC 3339 section 5.6 is small.
#include "support/rfc3339.h"

#include <fmt/format.h>

#include "support/ascii.h"

namespace halverd::support {
namespace {

// Years divisible by 100 are leap only when also divisible by 400: 2000 is, 1900 is not. Year 0
// counts as leap, since 0 % 400 == 0.
bool is_leap(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month indexes the table directly, so callers must have checked that it is 1..12 first.
int days_in_month(std::int32_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// A forward-only cursor over the text. A failed digits() or literal() fills `error` and returns
// false, so parse_rfc3339 can chain calls with || and stop at the first mismatch with its message
// intact.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` digits.
  bool digits(int count, int& out, std::string& error, std::string_view what) {
    // Cleared first, so the value never depends on what the caller's uninitialized variable held.
    out = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= text_.size() || !ascii::is_digit(text_[pos_])) {
        error = fmt::format("expected {} digits for the {} at position {}", count, what, pos_);
        return false;
      }
      out = out * 10 + (text_[pos_++] - '0');
    }
    return true;
  }

  // The comparison is exact. Places where lower case is also allowed go through peek() and skip()
  // instead.
  bool literal(char expected, std::string& error, std::string_view what) {
    if (pos_ >= text_.size() || text_[pos_] != expected) {
      error = fmt::format("expected '{}' {} at position {}", expected, what, pos_);
      return false;
    }
    ++pos_;
    return true;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // The '\0' at the end matches no letter, sign or digit tested by the parser, so callers need no
  // separate end check before comparing.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void skip() { ++pos_; }
  size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader in(text);
  std::string error;
  int year, month, day, hour, minute, second;
  if (!in.digits(4, year, error, "year") || !in.literal('-', error, "after the year") ||
      !in.digits(2, month, error, "month") || !in.literal('-', error, "after the month") ||
      !in.digits(2, day, error, "day"))
    return fail(error);
  if (month < 1 || month > 12) return fail(fmt::format("month {} is out of range", month));
  // Must follow the month check, because days_in_month indexes by month. For example, 2023-02-29
  // fails here and 2024-02-29 passes.
  if (day < 1 || day > days_in_month(year, month))
    return fail(fmt::format("day {} is out of range for {:04}-{:02}", day, year, month));

  if (in.peek() != 'T' && in.peek() != 't')
    return fail(fmt::format("expected 'T' between date and time at position {}", in.pos()));
  in.skip();

  if (!in.digits(2, hour, error, "hour") || !in.literal(':', error, "after the hour") ||
      !in.digits(2, minute, error, "minute") || !in.literal(':', error, "after the minute") ||
      !in.digits(2, second, error, "second"))
    return fail(error);
  if (hour > 23) return fail(fmt::format("hour {} is out of range", hour));
  if (minute > 59) return fail(fmt::format("minute {} is out of range", minute));
  // 60 is let through for now; whether it is a real leap second can only be decided once the
  // offset is known.
  if (second > 60) return fail(fmt::format("second {} is out of range", second));

  std::uint32_t nanosecond = 0;
  if (in.peek() == '.') {
    in.skip();
    int count = 0;
    while (ascii::is_digit(in.peek())) {
      // Only nine digits are accumulated, which keeps the value at 999999999 or less and within 32
      // bits. Later digits are still consumed, so they do not count as trailing text.
      if (count < 9) nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++count;
      in.skip();
    }
    if (count == 0) return fail(fmt::format("expected a digit after '.' at position {}", in.pos()));
    // Scales a short fraction up to nanoseconds: ".5" gives 5 with count 1, and eight
    // multiplications make it 500000000.
    for (; count < 9; ++count) nanosecond *= 10;
  }

  int offset = 0;
  if (in.peek() == 'Z' || in.peek() == 'z') {
    in.skip();
  } else if (in.peek() == '+' || in.peek() == '-') {
    const int sign = in.peek() == '-' ? -1 : 1;
    in.skip();
    int offset_hour, offset_minute;
    if (!in.digits(2, offset_hour, error, "offset hour") ||
        !in.literal(':', error, "in the offset") ||
        !in.digits(2, offset_minute, error, "offset minute"))
      return fail(error);
    if (offset_hour > 23 || offset_minute > 59)
      return fail(fmt::format("offset {:02}:{:02} is out of range", offset_hour, offset_minute));
    // The sign covers hours and minutes together, so "-05:30" becomes -330.
    offset = sign * (offset_hour * 60 + offset_minute);
  } else {
    return fail(fmt::format("expected 'Z' or a UTC offset at position {}", in.pos()));
  }
  if (!in.at_end()) return fail(fmt::format("unexpected text at position {}", in.pos()));

  if (second == 60) {
    // Section 5.7: a leap second can only be the last second of a UTC day.
    const int utc_minute_of_day = ((hour * 60 + minute - offset) % 1440 + 1440) % 1440;
    // The extra + 1440 keeps the remainder non-negative: 00:59:60+01:00 gives 59 - 60 = -1, which
    // wraps to 1439, the last minute of the UTC day.
    if (utc_minute_of_day != 23 * 60 + 59) return fail("second 60 is only valid at 23:59:60 UTC");
    second = 59;
    nanosecond = 999'999'999;
  }

  // The checks above bound each field, so the narrowing casts lose nothing; the offset is at most
  // 1439 in magnitude.
  return DateTime{.year = year,
                  .month = static_cast<std::uint8_t>(month),
                  .day = static_cast<std::uint8_t>(day),
                  .hour = static_cast<std::uint8_t>(hour),
                  .minute = static_cast<std::uint8_t>(minute),
                  .second = static_cast<std::uint8_t>(second),
                  .nanosecond = nanosecond,
                  .offset_minutes = static_cast<std::int16_t>(offset)};
}

Result<std::string> format_rfc3339(const DateTime& v) {
  if (v.year < 0 || v.year > 9999)
    return fail(fmt::format("year {} cannot be written in four digits", v.year));
  // The month test comes before days_in_month in the || chain and guards its table index. Second
  // 60 is refused, as the parser never stores it.
  if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > days_in_month(v.year, v.month) ||
      v.hour > 23 || v.minute > 59 || v.second > 59 || v.nanosecond > 999'999'999 ||
      v.offset_minutes <= -24 * 60 || v.offset_minutes >= 24 * 60)
    return fail("date-time field out of range");

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", v.year, v.month, v.day,
                                v.hour, v.minute, v.second);
  if (v.nanosecond != 0) {
    std::string fraction = fmt::format("{:09}", v.nanosecond);
    // The fraction is not zero here, so a non-zero digit is always found: 120000000 is written as
    // ".12" and 500 as ".0000005".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  if (v.offset_minutes == 0) {
    out += 'Z';
  } else {
    // Splitting the absolute value keeps the sign out of both parts: -330 gives 330, then 5 and
    // 30, written "-05:30".
    const int magnitude = v.offset_minutes < 0 ? -v.offset_minutes : v.offset_minutes;
    out += fmt::format("{}{:02}:{:02}", v.offset_minutes < 0 ? '-' : '+', magnitude / 60,
                       magnitude % 60);
  }
  return out;
}

}  // namespace halverd::support
