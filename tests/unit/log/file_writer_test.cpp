#include "log/file_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "log_test_util.h"

namespace halverd::log {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// A line of exactly `size` bytes, line feed included, filled with one letter.
std::string line_of(std::size_t size, char fill) {
  // The size counts the line feed, so line_of(50, 'a') is 49 letters and the end of the line. A
  // size of 0 would wrap round and is not allowed.
  return std::string(size - 1, fill) + '\n';
}

struct RotationCase {
  const char* name;
  std::size_t existing;            // bytes in Halverd.log before start
  std::vector<std::size_t> lines;  // sizes of the lines written after start
  bool keeps_existing;             // the old bytes are still at the front at the end
  std::size_t surviving_lines;     // how many of the last lines the file ends with
};

TEST(LogFileWriter, RotationBoundaries) {
  // The limit is treated differently at two moments. A line may fill the file to exactly 40000, as
  // 39950 + 50 does, but a file found with 40000 at start is replaced. Going past it starts a new
  // file: 39990 + 20 is 40010, so only the 20 bytes remain.
  const RotationCase cases[] = {
      {"39999 survives the start, the first line starts a new file", 39999, {50}, false, 1},
      {"a line that brings the file to exactly 40000 is appended", 39950, {50}, true, 1},
      {"exactly 40000 at start is replaced before the first line", 40000, {50}, false, 1},
      {"above 40000 at start is replaced before the first line", 65536, {50}, false, 1},
      {"from 39990 a line past 40000 starts a new file", 39990, {20}, false, 1},
      {"a line longer than the maximum is written whole into an empty file", 0, {50000}, false, 1},
      {"the record after an overlong line starts again", 0, {50000, 30}, false, 1},
      {"lines accumulate below the maximum", 0, {100, 200, 300}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "Halverd.log";
    const std::string existing(c.existing, 'x');
    if (c.existing > 0) write_file(path, existing);

    LogFileWriter writer(dir.path(), "Halverd");
    ASSERT_TRUE(writer.start().ok());
    // Strictly below the maximum is kept, so 39999 survives the start and 40000 leaves an empty
    // file.
    const std::size_t after_start = c.existing < kMaxLogFileSize ? c.existing : 0;
    EXPECT_EQ(read_file(path).size(), after_start);
    EXPECT_EQ(writer.current_size(), after_start);

    std::vector<std::string> lines;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // Each line has its own letter, a, b or c by position, so the comparison shows which lines
      // survived and not just how many bytes.
      lines.push_back(line_of(c.lines[i], static_cast<char>('a' + i)));
      writer.append(lines.back());
      // Flushing after each line makes the next one meet the size that this one left behind.
      ASSERT_TRUE(writer.flush().ok());
    }

    std::string expected = c.keeps_existing ? existing : std::string();
    // Starts at the first surviving line: with sizes 50000 and 30 and one survivor, i begins at 1
    // and only the short line is expected.
    for (std::size_t i = lines.size() - c.surviving_lines; i < lines.size(); ++i)
      expected += lines[i];
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(writer.current_size(), expected.size());
    EXPECT_TRUE(writer.pending().empty());
  }
}

TEST(LogFileWriter, Fields) {
  TempDir dir;
  LogFileWriter writer(dir.path(), "Halverd");
  ASSERT_TRUE(writer.start().ok());
  EXPECT_EQ(writer.directory(), dir.path());
  EXPECT_EQ(writer.base_name(), "Halverd");
  EXPECT_EQ(writer.path(), dir.path() / "Halverd.log");
  EXPECT_EQ(writer.max_size(), 40000u);
  EXPECT_TRUE(writer.is_open());
}

// Owner-only whatever the umask, for a new file, one found readable by others, and the file a
// rotation starts.
TEST(LogFileWriter, TheFileIsTheUsersAlone) {
  for (const mode_t existing : {0u, 0644u, 0666u}) {
    SCOPED_TRACE(existing);
    TempDir dir;
    const auto path = dir.path() / "Halverd.log";
    if (existing != 0) {
      write_file(path, "old\n");
      std::filesystem::permissions(path, std::filesystem::perms(existing));
    }
    const mode_t old_mask = ::umask(0);
    LogFileWriter writer(dir.path(), "Halverd", 10);
    const auto started = writer.start();
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
    ASSERT_TRUE(writer.write("a line past the maximum\n").ok());
    ASSERT_TRUE(writer.write("the next one rotates\n").ok());
    ::umask(old_mask);
    EXPECT_EQ(read_file(path), "the next one rotates\n");
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
  }
}

// A write(2) stand-in that lets `budget` bytes through and then fails with ENOSPC while
// `failing` is set.
struct FlakyDisk {
  bool failing = false;
  std::size_t budget = 0;
  LogFileWriter::WriteCall call() {
    // The callable keeps a pointer to this object, so the disk has to be declared before the
    // writer and outlive it.
    return [this](int fd, const void* data, std::size_t size) -> ssize_t {
      if (!failing) return ::write(fd, data, size);
      if (budget == 0) {
        errno = ENOSPC;
        return -1;
      }
      // A short write, as write(2) may return: with a budget of 5 the first call takes 5 bytes and
      // reports 5, and the next one fails with ENOSPC.
      const std::size_t n = std::min(size, budget);
      budget -= n;
      return ::write(fd, data, n);
    };
  }
};

TEST(LogFileWriter, FailedWriteKeepsItsBytesForTheNextFlush) {
  for (const std::size_t partial : {0u, 5u}) {
    SCOPED_TRACE(partial);
    TempDir dir;
    FlakyDisk disk{.failing = true, .budget = partial};
    LogFileWriter writer(dir.path(), "Halverd", kMaxLogFileSize, disk.call());
    ASSERT_TRUE(writer.start().ok());

    writer.append("first line\n");
    const auto failed = writer.flush();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "No space left on device");
    // With a budget of 5, "first" is in the file and " line" with its line feed is still pending.
    // Keeping the whole line would write its start twice at the next flush.
    EXPECT_EQ(writer.pending(), std::string("first line\n").substr(partial));
    EXPECT_EQ(writer.current_size(), partial);

    disk.failing = false;
    // The new line queues behind the remainder, so the file ends up with both lines whole and in
    // order: 11 + 12 = 23 bytes.
    writer.append("second line\n");
    ASSERT_TRUE(writer.flush().ok());
    EXPECT_EQ(read_file(writer.path()), "first line\nsecond line\n");
    EXPECT_EQ(writer.current_size(), 23u);
    EXPECT_TRUE(writer.pending().empty());
  }
}

// write() hands a line to the file without holding it as pending bytes first; what a failed
// write leaves behind must still be pending, in front of the next line.
TEST(LogFileWriter, WriteKeepsWhatDidNotReachTheFile) {
  for (const std::size_t partial : {0u, 5u}) {
    SCOPED_TRACE(partial);
    TempDir dir;
    FlakyDisk disk{.failing = true, .budget = partial};
    LogFileWriter writer(dir.path(), "Halverd", kMaxLogFileSize, disk.call());
    ASSERT_TRUE(writer.start().ok());

    const auto failed = writer.write("first line\n");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "No space left on device");
    EXPECT_EQ(writer.pending(), std::string("first line\n").substr(partial));
    EXPECT_EQ(writer.current_size(), partial);

    // Still failing: the second line queues behind the first.
    ASSERT_FALSE(writer.write("second line\n").ok());
    // The budget is used up by now, so the second attempt adds nothing to the file and the same
    // number of bytes is missing from the front.
    EXPECT_EQ(writer.pending(), std::string("first line\nsecond line\n").substr(partial));

    disk.failing = false;
    // The pending bytes go out before the new line. The total is 11 + 12 + 11 = 34 bytes, the same
    // whether or not part of the first line had been written.
    ASSERT_TRUE(writer.write("third line\n").ok());
    EXPECT_EQ(read_file(writer.path()), "first line\nsecond line\nthird line\n");
    EXPECT_EQ(writer.current_size(), 34u);
    EXPECT_TRUE(writer.pending().empty());
  }
}

const std::regex kLostNote(
    R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[halverd_desktop_lib\]\[WARN\] (\d+) log records were lost)");

// A full disk: what waits stays under the bound however many records come, the oldest go, and
// once the file takes bytes again one line says how many were lost, in front of the survivors.
// With a line partly written when the disk filled, its rest still completes it.
TEST(LogFileWriter, WaitingBytesAreBoundedAndTheLossIsReported) {
  for (const std::size_t partial : {0u, 7u}) {
    SCOPED_TRACE(partial);
    TempDir dir;
    FlakyDisk disk{.failing = true, .budget = partial};
    LogFileWriter writer(dir.path(), "Halverd", kMaxLogFileSize, disk.call());
    ASSERT_TRUE(writer.start().ok());

    constexpr int kRecords = 5000;
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_FALSE(writer.write(fmt::format("record {:05} {}\n", i, std::string(80, '.'))).ok());
      // The bound, and the lost-records line in front of what waits.
      ASSERT_LE(writer.pending().size(), kMaxPendingBytes + 100);
    }
    EXPECT_GT(writer.lost_records(), 0u);

    disk.failing = false;
    ASSERT_TRUE(
        writer.write(fmt::format("record {:05} {}\n", kRecords, std::string(80, '.'))).ok());
    EXPECT_TRUE(writer.pending().empty());
    EXPECT_EQ(writer.lost_records(), 0u);

    const auto lines = test::split_lines(read_file(writer.path()));
    ASSERT_GE(lines.size(), 3u);
    std::size_t next = 0;
    if (partial > 0) {
      EXPECT_EQ(lines[next++], fmt::format("record 00000 {}", std::string(80, '.')));
    }
    std::smatch note;
    ASSERT_TRUE(std::regex_match(lines[next], note, kLostNote)) << lines[next];
    const std::size_t lost = std::stoul(note[1]);
    // The survivors are the newest records, in order, each whole, and every record is either
    // in the file or counted.
    const std::size_t first_survivor = kRecords + 1 - (lines.size() - next - 1);
    EXPECT_EQ(first_survivor, (partial > 0 ? 1 : 0) + lost);
    for (std::size_t i = next + 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], fmt::format("record {:05} {}", first_survivor + i - next - 1,
                                      std::string(80, '.')));
    }
  }
}

// The loss line itself may find the disk still full: it waits like a record, and when it is
// dropped in turn its count is not.
TEST(LogFileWriter, ALostLineThatCannotBeWrittenKeepsItsCount) {
  TempDir dir;
  FlakyDisk disk{.failing = true};
  LogFileWriter writer(dir.path(), "Halverd", kMaxLogFileSize, disk.call());
  ASSERT_TRUE(writer.start().ok());
  const std::string line = std::string(99, 'x') + '\n';
  std::uint64_t previous = 0;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_FALSE(writer.write(line).ok());
    // Every record ever written is waiting or counted as lost, never neither.
    const auto waiting = std::count(writer.pending().begin(), writer.pending().end(), 'x') / 99;
    EXPECT_EQ(static_cast<std::uint64_t>(waiting) + writer.lost_records(),
              static_cast<std::uint64_t>(i + 1));
    EXPECT_GE(writer.lost_records(), previous);
    previous = writer.lost_records();
  }
}

TEST(LogFileWriter, FailedRotationReopensAtTheNextFlush) {
  TempDir dir;
  const auto path = dir.path() / "Halverd.log";
  // At 39990 bytes the next line of 20 would make 40010, which forces the writer to start a new
  // file and so to delete this one.
  write_file(path, std::string(39990, 'x'));
  LogFileWriter writer(dir.path(), "Halverd");
  ASSERT_TRUE(writer.start().ok());

  // A non-empty directory where the file was cannot be deleted.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "blocker");
  writer.append(line_of(20, 'a'));
  const auto failed = writer.flush();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Directory not empty");
  // The old file is already closed when deleting fails, so the writer has nothing open. The line
  // is not lost but waits as pending.
  EXPECT_FALSE(writer.is_open());
  EXPECT_EQ(writer.pending(), line_of(20, 'a'));

  // With the obstacle gone, the next flush opens a new file by itself, without another start(),
  // and writes both waiting lines: 20 + 30 = 50 bytes.
  std::filesystem::remove_all(path);
  writer.append(line_of(30, 'b'));
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_TRUE(writer.is_open());
  EXPECT_EQ(read_file(path), line_of(20, 'a') + line_of(30, 'b'));
  EXPECT_EQ(writer.current_size(), 50u);
}

TEST(LogFileWriter, OpenFailureIsTheSystemMessage) {
  TempDir dir;
  // A directory cannot be opened for writing, so start() itself fails and its error carries the
  // system's text alone, with no path or prefix.
  std::filesystem::create_directory(dir.path() / "Halverd.log");
  LogFileWriter writer(dir.path(), "Halverd");
  const auto started = writer.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "Is a directory");
}

}  // namespace
}  // namespace halverd::log
