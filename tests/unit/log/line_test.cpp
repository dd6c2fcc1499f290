/*
 * Pins down the exact text that format_line() and describe() produce for a record. Most checks
 * pass a fixed time to format_line(), so the expected line can be written out in full. The
 * overload without a time reads the clock, so its result is compared with the lines for the
 * seconds around the call, under several time zones.
 */
#include "log/line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace halverd::log {
namespace {

using namespace std::chrono;

struct LineCase {
  sys_seconds time;
  Level level;
  std::string_view target;
  std::string_view message;
  std::string expected;
};

TEST(LogLine, Format) {
  // Date and time fields are padded with zeros, so year 999 prints as 0999, while year 10000 keeps
  // its five digits. 10000 is divisible by 400, which makes February 29 a valid date. An empty
  // message still leaves the space after the level.
  const LineCase cases[] = {
      {sys_days{2025y / March / 4} + 9h + 5min + 7s, Level::Info, target::kShell, "started",
       "[2025-03-04][09:05:07][halverd_desktop_lib][INFO] started\n"},
      {sys_seconds{}, Level::Error, target::kUpdater, "",
       "[1970-01-01][00:00:00][cairn_updater][ERROR] \n"},
      {sys_days{2024y / December / 31} + 23h + 59min + 59s, Level::Warn, "webview:main.js",
       "a [b] c", "[2024-12-31][23:59:59][webview:main.js][WARN] a [b] c\n"},
      {sys_days{999y / January / 2} + 3h, Level::Debug, "t", "m",
       "[0999-01-02][03:00:00][t][DEBUG] m\n"},
      {sys_days{10000y / February / 29} + 12h, Level::Trace, "t", "m",
       "[10000-02-29][12:00:00][t][TRACE] m\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        format_line(Record{.level = c.level, .target = c.target, .message = c.message}, c.time),
        c.expected);
  }
}

TEST(LogLine, FileLineAndKeyValuesAreNotPrinted) {
  const KeyValue fields[] = {{"user", "42"}};
  const Record record{.level = Level::Info,
                      .target = "webview",
                      .message = "hi",
                      .file = "main.js",
                      .line = 7,
                      .key_values = fields};
  EXPECT_EQ(format_line(record, sys_seconds{}), "[1970-01-01][00:00:00][webview][INFO] hi\n");
}

// Changes TZ for the whole process and puts the earlier state back on destruction.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The value is copied because setenv may invalidate the pointer that getenv returned. An empty
    // optional means TZ was unset, which differs from set but empty.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    saved_ ? ::setenv("TZ", saved_->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The stamp of a record logged now is the UTC time, whatever offset the zone has.
TEST(LogLine, StampIsUtcWhateverTheTimeZone) {
  // POSIX zone strings count hours west of Greenwich, so XYZ-14 is 14 hours ahead of UTC and
  // ABC+12 is 12 hours behind.
  for (const char* zone : {"XYZ-14", "ABC+12", "UTC0"}) {
    ScopedTimeZone scoped(zone);
    const auto before = floor<seconds>(system_clock::now());
    const std::string line =
        format_line(Record{.level = Level::Info, .target = "t", .message = "m"});
    const auto after = floor<seconds>(system_clock::now());
    bool matched = false;
    // The clock may move to the next second during the call, so a stamp from any second between
    // the two readings is accepted.
    for (auto t = before; t <= after; t += 1s) {
      matched |=
          line == format_line(Record{.level = Level::Info, .target = "t", .message = "m"}, t);
    }
    EXPECT_TRUE(matched) << zone << ": " << line;

    // And it is not the local time, which differs by whole hours in these zones.
    const std::time_t now = system_clock::to_time_t(system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    // UTC0 has offset zero, where local and UTC hours agree, so the check would fail there.
    if (local.tm_gmtoff != 0) {
      char local_hour[8];
      // The leading brackets tie the match to the hour field after the date. At 10:30 UTC, XYZ-14
      // gives "][00:" while the line holds "][10:".
      std::strftime(local_hour, sizeof local_hour, "][%H:", &local);
      EXPECT_EQ(line.find(local_hour), std::string::npos) << zone << ": " << line;
    }
  }
}

TEST(LogLine, DescriptionNamesLevelTargetFileAndLine) {
  EXPECT_EQ(describe(Record{.level = Level::Warn,
                            .target = "webview",
                            .message = "m",
                            .file = "main.js",
                            .line = 12}),
            "Record { level: WARN, target: \"webview\", file: \"main.js\", line: 12 }");
  // A record without a file and line prints None for both, without quotes.
  EXPECT_EQ(describe(Record{.level = Level::Info, .target = target::kShell, .message = "m"}),
            "Record { level: INFO, target: \"halverd_desktop_lib\", file: None, line: None }");
}

}  // namespace
}  // namespace halverd::log
