#pragma once

// RFC 3339 date-times (section 5.6, "date-time"), keeping the local date, time and offset as
// written so that formatting gives the same instant in the same offset back.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace halverd::support {

struct DateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1..12
  std::uint8_t day = 1;    // 1..31
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  // Offset from UTC in minutes, east positive; "Z" and "-00:00" are both 0.
  std::int16_t offset_minutes = 0;

  bool operator==(const DateTime&) const = default;
};

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; "t" and "z" are accepted for "T"
// and "Z" (section 5.6 note). Fraction digits beyond nanoseconds are dropped. A leap second is
// accepted only at 23:59:60 UTC and kept as 23:59:59.999999999 in the written offset.
Result<DateTime> parse_rfc3339(std::string_view text);

// Date, "T", time to the second, "." and the fraction only when it is not zero (trailing zeros
// removed), then "Z" for a zero offset or "+hh:mm"/"-hh:mm". Fails when the fields are out of
// range, including a year outside 0..9999.
Result<std::string> format_rfc3339(const DateTime& value);

}  // namespace halverd::support
