#pragma once

// Collects the records logged while a LogCapture lives. The capturing logger is installed as the
// process-wide logger on first use, so a test binary that uses this cannot also install the real
// one; tests of the real outputs run those in a child process or drive the outputs directly.

#include <ostream>
#include <string>
#include <vector>

#include "log/log.h"

namespace halverd::testing {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
  bool operator==(const CapturedRecord&) const = default;
  // Failed comparisons show the records, not their bytes.
  friend void PrintTo(const CapturedRecord& r, std::ostream* out) {
    *out << "{" << static_cast<int>(r.level) << ", " << r.target << ", \"" << r.message << "\"}";
  }
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const;
  // Only the records of one target, in order.
  std::vector<CapturedRecord> records(std::string_view target) const;
  std::vector<std::string> messages(std::string_view target) const;
};

}  // namespace halverd::testing
