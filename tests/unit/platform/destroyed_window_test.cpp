// The headless backend's answers for a window that is gone: those of every backend
// (testing/destroyed_window.h; the GTK backend runs the same table in tests/gtk).

#include "testing/destroyed_window.h"

#include <gtest/gtest.h>

#include "platform/headless/headless.h"

namespace halverd::platform::headless {
namespace {

TEST(HeadlessBackend, ADestroyedWindowAnswersAsEveryBackendDoes) {
  HeadlessToolkit toolkit;
  testing::expect_destroyed_window_answers(toolkit);
}

}  // namespace
}  // namespace halverd::platform::headless
