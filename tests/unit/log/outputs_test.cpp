#include "log/outputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/line.h"
#include "log_test_util.h"

namespace halverd::log {
namespace {

using test::read_file;
using test::Redirect;
using test::split_lines;
using test::TempDir;

// Group 1 is the target, group 2 the level and group 3 the message. The pattern has no newline, so
// it fits lines from split_lines.
const std::regex kLine(
    R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]]*)\]\[([A-Z]+)\] (.*))");

// Built with push_back because unique_ptr can't be copied out of an initializer list. A null
// second output is left out.
std::vector<std::unique_ptr<Output>> outputs(std::unique_ptr<Output> a,
                                             std::unique_ptr<Output> b = nullptr) {
  std::vector<std::unique_ptr<Output>> out;
  out.push_back(std::move(a));
  if (b) out.push_back(std::move(b));
  return out;
}

std::unique_ptr<Output> file_output(const std::filesystem::path& dir, std::uint64_t max_size,
                                    LogFileWriter::WriteCall call = {}) {
  // A test can pass its own write call here to make writes to the file fail.
  auto writer = std::make_unique<LogFileWriter>(dir, "Halverd", max_size, std::move(call));
  EXPECT_TRUE(writer->start().ok());
  return std::make_unique<FileOutput>(std::move(writer));
}

// Every line intact and each (thread, record) pair exactly once.
void expect_all_records(const std::string& text, int threads, int records) {
  const auto lines = split_lines(text);
  // The line count, the uniqueness check and the lookup below together rule out lost, doubled and
  // foreign records. For 8 threads with 400 records, that means exactly 3200 lines.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(threads * records));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    std::smatch match;
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    EXPECT_EQ(match[1], "worker");
    EXPECT_EQ(match[2], "DEBUG");
    EXPECT_TRUE(seen.insert(match[3]).second) << "twice: " << line;
  }
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < records; ++i) {
      // This text has to match the message built by the worker threads, down to the 150 dots.
      EXPECT_EQ(seen.count(fmt::format("thread {} record {} {}", t, i, std::string(150, '.'))), 1u);
    }
  }
}

TEST(LogOutputs, ConcurrentRecordsStayWholeLinesInBothOutputs) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 400;
  TempDir dir;
  {
    Redirect stdout_to_file(STDOUT_FILENO, dir.path() / "stdout.txt");
    // Declared after the redirection, so the logger is destroyed before standard output is
    // restored. The huge size limit keeps the file from reaching its maximum during the run, so
    // the records can all be found in one file.
    Dispatch logger(outputs(std::make_unique<StdoutOutput>(),
                            file_output(dir.path(), std::numeric_limits<std::uint64_t>::max())));
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&logger, t] {
        for (int i = 0; i < kRecords; ++i) {
          const std::string message =
              fmt::format("thread {} record {} {}", t, i, std::string(150, '.'));
          logger.log(Record{.level = Level::Debug, .target = "worker", .message = message});
        }
      });
    }
    // The workers hold a reference to logger, so they must finish before the scope ends.
    for (auto& worker : workers) worker.join();
  }
  expect_all_records(read_file(dir.path() / "stdout.txt"), kThreads, kRecords);
  expect_all_records(read_file(dir.path() / "Halverd.log"), kThreads, kRecords);
}

TEST(LogOutputs, RecordsAreStampedWithTheCurrentSecond) {
  using namespace std::chrono;
  TempDir dir;
  const Record record{.level = Level::Info, .target = "clock", .message = "now"};
  const auto before = floor<seconds>(system_clock::now());
  {
    Dispatch logger(outputs(file_output(dir.path(), kMaxLogFileSize)));
    logger.log(record);
  }
  const auto after = floor<seconds>(system_clock::now());
  const std::string line = read_file(dir.path() / "Halverd.log");
  // The stamp's clock may trail the precise one by a tick, across a second's boundary.
  bool matched = false;
  // Starting one second early allows for that lag. If before is 12:00:05, a line stamped 12:00:04
  // still passes.
  for (auto t = before - seconds{1}; t <= after; t += seconds{1}) {
    matched = matched || line == format_line(record, t);
  }
  EXPECT_TRUE(matched) << line;
}

TEST(LogOutputs, FailedFileWriteIsReportedAndWrittenWithTheNextLine) {
  TempDir dir;
  bool failing = true;
  // The flag is captured by reference, so the test can repair the writer later by clearing it. The
  // return type is spelled out because -1 and the result of write have different types.
  auto write_call = [&failing](int fd, const void* data, std::size_t size) -> ssize_t {
    if (failing) {
      errno = EIO;
      return -1;
    }
    return ::write(fd, data, size);
  };
  Dispatch logger(outputs(file_output(dir.path(), kMaxLogFileSize, write_call)));
  const Record first{
      .level = Level::Warn, .target = "t", .message = "first", .file = "src/a.cpp", .line = 3};
  std::string diagnostic;
  {
    Redirect stderr_to_file(STDERR_FILENO, dir.path() / "stderr.txt");
    logger.log(first);
    // Read while the redirection is active; the assertions come after it ends, so their own
    // messages go to the real standard error.
    diagnostic = stderr_to_file.text();
  }
  // The failed line did not reach the file, yet it must be kept for the next write.
  EXPECT_EQ(read_file(dir.path() / "Halverd.log"), "");
  // The report holds the formatted line, the record as describe() prints it and the system's text
  // for EIO. Date and time are matched by width only, 10 and 8 characters.
  const std::regex expected(
      R"(Error performing logging\.
	attempted to log: \[[-0-9]{10}\]\[[:0-9]{8}\]\[t\]\[WARN\] first
	record: Record \{ level: WARN, target: "t", file: "src/a\.cpp", line: 3 \}
	logging error: Input/output error
)");
  EXPECT_TRUE(std::regex_match(diagnostic, expected)) << diagnostic;

  failing = false;
  logger.log(Record{.level = Level::Info, .target = "t", .message = "second"});
  const auto lines = split_lines(read_file(dir.path() / "Halverd.log"));
  // One later record brings out both lines, in the order they were logged.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("[t][WARN] first"));
  EXPECT_TRUE(lines[1].ends_with("[t][INFO] second"));
}

// A disk that stays full fails every record; standard error hears of it once, and again only
// after the file has worked in between.
TEST(LogOutputs, OneNoteOnStandardErrorPerFailureEpisode) {
  TempDir dir;
  bool failing = true;
  auto write_call = [&failing](int fd, const void* data, std::size_t size) -> ssize_t {
    if (failing) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  };
  Dispatch logger(outputs(file_output(dir.path(), kMaxLogFileSize, write_call)));
  const auto log_many = [&](int count) {
    for (int i = 0; i < count; ++i) {
      logger.log(Record{.level = Level::Info, .target = "t", .message = fmt::format("r{}", i)});
    }
  };
  const auto notes = [](const std::string& text) {
    std::size_t count = 0;
    for (auto at = text.find("Error performing logging."); at != std::string::npos;
         at = text.find("Error performing logging.", at + 1)) {
      ++count;
    }
    return count;
  };
  Redirect stderr_to_file(STDERR_FILENO, dir.path() / "stderr.txt");
  log_many(300);
  EXPECT_EQ(notes(stderr_to_file.text()), 1u);
  EXPECT_NE(stderr_to_file.text().find("attempted to log: "), std::string::npos);
  failing = false;
  log_many(1);
  failing = true;
  log_many(300);
  EXPECT_EQ(notes(stderr_to_file.text()), 2u);
}

// A reader that has gone away must not end the process through SIGPIPE: standard output
// reports the failure and the file still gets the line.
TEST(LogOutputsDeathTest, ClosedStdoutPipeIsAnErrorNotASignal) {
  TempDir dir;
  // The child sets the default SIGPIPE action, so an unprotected write would kill it and the exit
  // code check would fail. With the read end closed, the pipe has no reader and the write fails
  // with EPIPE. Exit code 2 means the pipe could not be made, 3 that the file lacks the line.
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(2);
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        Dispatch logger(
            outputs(std::make_unique<StdoutOutput>(), file_output(dir.path(), kMaxLogFileSize)));
        logger.log(Record{.level = Level::Info, .target = "t", .message = "still here"});
        const bool written = read_file(dir.path() / "Halverd.log").ends_with("still here\n");
        std::_Exit(written ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "logging error: Broken pipe");
}

}  // namespace
}  // namespace halverd::log
