#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.h"

namespace halverd::shell {
namespace {

// Waits for a value set by a task of the runtime.
template <class T>
class Mailbox {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    ready_.notify_all();
  }
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::seconds(30), [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

// A task that throws never ends the process: the fault goes to its caller when it has one, to the
// log when it has none, and the runtime goes on running tasks.
TEST(RuntimeTest, AThrowingTaskIsAFailureOfThatTask) {
  Mailbox<std::string> fault;
  runtime::spawn([] { throw std::runtime_error("the task broke"); },
                 [&](std::string_view text) { fault.put(std::string(text)); });
  EXPECT_EQ(fault.take(), "the task broke");

  Mailbox<std::string> unknown;
  runtime::spawn([] { throw 42; }, [&](std::string_view text) { unknown.put(std::string(text)); });
  EXPECT_EQ(unknown.take(), "unknown error");

  testing::LogCapture logs;
  Mailbox<bool> after;
  runtime::spawn([] { throw std::length_error("no caller to tell"); });
  runtime::spawn([] { throw std::runtime_error("neither"); },
                 [](std::string_view) { throw std::runtime_error("the caller broke too"); });
  // Tasks run in any order on the pool; wait for both records.
  runtime::spawn([&] {
    for (int i = 0; i < 3000 && logs.messages(log::target::kShell).size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    after.put(true);
  });
  EXPECT_EQ(after.take(), true);
  auto messages = logs.messages(log::target::kShell);
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"a background task failed: neither",
                                                "a background task failed: no caller to tell"}));
}

}  // namespace
}  // namespace halverd::shell
