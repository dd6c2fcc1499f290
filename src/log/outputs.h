#pragma once

// The two places a record's line goes, and the logger that formats each record once and hands
// the line to every output in turn.

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "log/file_writer.h"
#include "log/log.h"
#include "support/result.h"

namespace halverd::log {

class Output {
 public:
  virtual ~Output() = default;
  // Writes one finished line (with its line feed). Called from any thread.
  virtual Result<void> write(std::string_view line) = 0;
};

// Standard output, one line per write under the process's standard-output lock so that lines
// from different threads never interleave.
class StdoutOutput final : public Output {
 public:
  StdoutOutput();
  Result<void> write(std::string_view line) override;

 private:
  // A pipe or socket whose reader has gone would raise SIGPIPE and end the process; on those,
  // the failure must come back as an error instead. Decided once: fd 1 is not expected to change.
  enum class Sink { Plain, Pipe, Socket };
  Sink sink_ = Sink::Plain;
};

// The log file; one mutex covers the whole append-flush-rotate sequence of a line.
class FileOutput final : public Output {
 public:
  explicit FileOutput(std::unique_ptr<LogFileWriter> writer);
  Result<void> write(std::string_view line) override;

 private:
  std::mutex mutex_;
  std::unique_ptr<LogFileWriter> writer_;
};

// Writes every record to every output. An output that starts failing reports once on standard
// error, and not again until it has written a line; the others still get every line. Nothing
// reaches the caller.
class Dispatch final : public Logger {
 public:
  explicit Dispatch(std::vector<std::unique_ptr<Output>> outputs);
  void log(const Record& record) override;

 private:
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<std::atomic<bool>> failing_;  // per output: its last write failed
};

// The standard-error diagnostic of a failed output. Its own failure is ignored: the record is
// lost either way, and logging must not stop the process.
void report_output_failure(std::string_view line, const Record& record, const Error& error);

// Serialises whole lines on standard output for everything in the process that writes there.
std::mutex& stdout_mutex();

}  // namespace halverd::log
