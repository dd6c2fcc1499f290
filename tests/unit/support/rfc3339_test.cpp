#include "support/rfc3339.h"

#include <gtest/gtest.h>

namespace halverd::support {
namespace {

TEST(Rfc3339, ParsesAndFormatsBackKeepingTheOffset) {
  struct Case {
    std::string_view input, formatted;
  };
  const Case cases[] = {
      {"2025-03-04T09:05:07Z", "2025-03-04T09:05:07Z"},
      {"2025-03-04T09:05:07+01:00", "2025-03-04T09:05:07+01:00"},
      {"2025-03-04T09:05:07+02:00", "2025-03-04T09:05:07+02:00"},
      {"2025-03-04T09:05:07-05:30", "2025-03-04T09:05:07-05:30"},
      {"2025-03-04T09:05:07+00:00", "2025-03-04T09:05:07Z"},
      {"2025-03-04T09:05:07-00:00", "2025-03-04T09:05:07Z"},
      {"2025-03-04t09:05:07z", "2025-03-04T09:05:07Z"},
      {"2025-03-04T09:05:07.000Z", "2025-03-04T09:05:07Z"},
      {"2025-03-04T09:05:07.5Z", "2025-03-04T09:05:07.5Z"},
      {"2025-03-04T09:05:07.123456789+01:00", "2025-03-04T09:05:07.123456789+01:00"},
      {"2025-03-04T09:05:07.1234567891Z", "2025-03-04T09:05:07.123456789Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z"},
      {"2017-01-01T00:59:60+01:00", "2017-01-01T00:59:59.999999999+01:00"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error().message;
    auto formatted = format_rfc3339(*parsed);
    ASSERT_TRUE(formatted.ok()) << c.input;
    EXPECT_EQ(*formatted, c.formatted);
  }
  auto offset = parse_rfc3339("2025-03-04T09:05:07-05:30");
  ASSERT_TRUE(offset.ok());
  EXPECT_EQ(offset->offset_minutes, -330);
  EXPECT_EQ(offset->hour, 9);
}

TEST(Rfc3339, RejectsMalformedDates) {
  struct Case {
    std::string_view input, message;
  };
  const Case cases[] = {
      {"", "expected 4 digits for the year at position 0"},
      {"2025-03-04", "expected 'T' between date and time at position 10"},
      {"2025-03-04 09:05:07Z", "expected 'T' between date and time at position 10"},
      {"2025-03-04T09:05:07", "expected 'Z' or a UTC offset at position 19"},
      {"2025-03-04T09:05Z", "expected ':' after the minute at position 16"},
      {"2025-13-04T09:05:07Z", "month 13 is out of range"},
      {"2025-02-29T09:05:07Z", "day 29 is out of range for 2025-02"},
      {"2025-03-04T24:05:07Z", "hour 24 is out of range"},
      {"2025-03-04T09:05:07.Z", "expected a digit after '.' at position 20"},
      {"2025-03-04T09:05:07+0100", "expected ':' in the offset at position 22"},
      {"2025-03-04T09:05:07+24:00", "offset 24:00 is out of range"},
      {"2025-03-04T09:05:07Zjunk", "unexpected text at position 20"},
      {"2025-03-04T12:00:60Z", "second 60 is only valid at 23:59:60 UTC"},
      {"yesterday", "expected 4 digits for the year at position 0"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.input);
    ASSERT_FALSE(parsed.ok()) << c.input;
    EXPECT_EQ(parsed.error().message, c.message) << c.input;
  }
}

TEST(Rfc3339, FormattingRefusesYearsOutsideFourDigits) {
  for (std::int32_t year : {-1, 10000}) {
    DateTime value;
    value.year = year;
    EXPECT_FALSE(format_rfc3339(value).ok()) << year;
  }
  DateTime last;
  last.year = 9999;
  EXPECT_EQ(*format_rfc3339(last), "9999-01-01T00:00:00Z");
}

}  // namespace
}  // namespace halverd::support
