/*
 * Checks the two halves of logging from a page: turning the page's numeric level into a log level,
 * and writing the record under a target built from the caller's location. The records are captured
 * in memory, so level, target and message can be compared exactly.
 */
#include "services/log_plugin.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace halverd::services {
namespace {

TEST(LogPlugin, PageLevels) {
  const struct {
    std::int64_t number;
    log::Level level;
  } valid[] = {{1, log::Level::Trace},
               {2, log::Level::Debug},
               {3, log::Level::Info},
               {4, log::Level::Warn},
               {5, log::Level::Error}};
  for (const auto& c : valid) {
    const auto level = page_log_level(c.number);
    ASSERT_TRUE(level.ok()) << c.number;
    EXPECT_EQ(*level, c.level);
  }
  // The neighbours of the valid range, a negative number, and 2^32. Cut to 32 bits, the last would
  // become 0, so the message shows that the full number was kept.
  for (const std::int64_t number : {0LL, 6LL, -1LL, 4294967296LL}) {
    const auto level = page_log_level(number);
    ASSERT_FALSE(level.ok()) << number;
    EXPECT_EQ(level.error().message,
              fmt::format("invalid value: {}, expected one of: 1, 2, 3, 4, 5", number));
  }
}

TEST(LogPlugin, CommandLogsUnderTheWebviewTarget) {
  // Has to exist before the first log call, or that record would be missed.
  halverd::testing::LogCapture capture;
  EXPECT_EQ(log_command({.level = log::Level::Info,
                         .message = "loaded",
                         .location = "main.js",
                         .file = "main.js",
                         .line = 10,
                         .key_values = {{"k", "v"}}}),
            Json(nullptr));
  // Without a location the target is plain `webview`, with no colon after it.
  EXPECT_EQ(log_command({.level = log::Level::Error, .message = "no location"}), Json(nullptr));
  EXPECT_EQ(capture.records(), (std::vector<halverd::testing::CapturedRecord>{
                                   {log::Level::Info, "webview:main.js", "loaded"},
                                   {log::Level::Error, "webview", "no location"},
                               }));
}

TEST(LogPlugin, Name) {
  EXPECT_EQ(LogPlugin().name(), "log");
}

}  // namespace
}  // namespace halverd::services
