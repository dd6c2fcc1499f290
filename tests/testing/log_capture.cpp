/*
 * Keeps log records in one process-wide logger that a LogCapture switches on and off. The
 * LogCapture objects hold no data of their own: they all read the same list under the same mutex.
 * Use one at a time, since a second one clears the list when it starts and stops the recording
 * when it ends.
 */
#include "testing/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace halverd::testing {
namespace {

class CapturingLogger : public log::Logger {
 public:
  void log(const log::Record& record) override {
    // Records may come from several threads. The target and message are copied into strings, so
    // they outlive the call.
    std::lock_guard lock(mutex);
    if (active)
      records.push_back({record.level, std::string(record.target), std::string(record.message)});
  }
  std::mutex mutex;
  bool active = false;
  std::vector<CapturedRecord> records;
};

CapturingLogger& logger() {
  // The static is initialised once, even with threads racing, so set_logger runs once per process.
  static auto* instance = [] {
    auto shared = std::make_shared<CapturingLogger>();
    auto* raw = shared.get();
    if (auto installed = log::set_logger(shared); !installed) {
      ADD_FAILURE() << "another logger is installed: " << installed.error().message;
    }
    log::set_max_level(log::LevelFilter::Trace);
    return raw;
  }();
  return *instance;
}

}  // namespace

LogCapture::LogCapture() {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  l.records.clear();
  l.active = true;
}

LogCapture::~LogCapture() {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  l.active = false;
  l.records.clear();
}

std::vector<CapturedRecord> LogCapture::records() const {
  auto& l = logger();
  std::lock_guard lock(l.mutex);
  return l.records;
}

std::vector<CapturedRecord> LogCapture::records(std::string_view target) const {
  std::vector<CapturedRecord> out;
  // Filters a copy with the lock already released; holding the mutex here would deadlock in
  // records(). The target must match exactly.
  for (auto& r : records())
    if (r.target == target) out.push_back(r);
  return out;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::vector<std::string> out;
  for (auto& r : records(target)) out.push_back(r.message);
  return out;
}

}  // namespace halverd::testing
