#include "log/file_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "log/line.h"

namespace halverd::log {
namespace {

Unexpected<Error> os_error(int code) {
  return fail(std::system_category().message(code));
}

}  // namespace

LogFileWriter::LogFileWriter(std::filesystem::path directory, std::string base_name,
                             std::uint64_t max_size, WriteCall write_call)
    : directory_(std::move(directory)),
      base_name_(std::move(base_name)),
      path_(directory_ / (base_name_ + ".log")),
      max_size_(max_size),
      write_call_(std::move(write_call)) {}

LogFileWriter::~LogFileWriter() {
  close();
}

Result<void> LogFileWriter::start() {
  if (auto opened = open(); !opened) return opened;
  // Stricter than the test in flush_with: with a maximum of 40000, a file found at 40000 bytes is
  // replaced here, while 39900 plus 100 is still written without rotating.
  if (current_size_ >= max_size_) return rotate();
  return {};
}

void LogFileWriter::append(std::string_view line) {
  pending_.append(line);
  waiting_.push_back(Waiting{.size = line.size()});
  if (pending_.size() > kMaxPendingBytes) drop_oldest();
}

// Down to three quarters of the bound, so that the waiting bytes move once for many records
// rather than for each one. A record partly in the file stays: its rest completes its line there.
void LogFileWriter::drop_oldest() {
  const std::size_t first = front_started_ ? 1 : 0;
  const std::size_t offset = front_started_ ? waiting_.front().size : 0;
  std::size_t bytes = 0, end = first;
  while (end + 1 < waiting_.size() && pending_.size() - bytes > kMaxPendingBytes / 4 * 3) {
    bytes += waiting_[end].size;
    lost_ += waiting_[end].note_for != 0 ? waiting_[end].note_for : 1;
    ++end;
  }
  pending_.erase(offset, bytes);
  waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(first),
                 waiting_.begin() + static_cast<std::ptrdiff_t>(end));
}

// In front of the records that survived, which are newer than the lost ones; if this flush fails
// too, the note waits like a record and is dropped like one, its count going back to lost_.
void LogFileWriter::add_lost_note() {
  const std::string message = fmt::format("{} log records were lost", lost_);
  const std::string note =
      format_line(Record{.level = Level::Warn, .target = target::kShell, .message = message});
  const std::size_t first = front_started_ ? 1 : 0;
  const std::size_t offset = front_started_ ? waiting_.front().size : 0;
  pending_.insert(offset, note);
  waiting_.insert(waiting_.begin() + static_cast<std::ptrdiff_t>(first),
                  Waiting{.size = note.size(), .note_for = lost_});
  lost_ = 0;
}

std::uint64_t LogFileWriter::lost_records() const {
  std::uint64_t total = lost_;
  for (const Waiting& record : waiting_) total += record.note_for;
  return total;
}

void LogFileWriter::consume(std::size_t written) {
  pending_.erase(0, written);
  while (written > 0 && !waiting_.empty()) {
    Waiting& front = waiting_.front();
    if (written < front.size) {
      front.size -= written;
      front_started_ = true;
      return;
    }
    written -= front.size;
    waiting_.pop_front();
    front_started_ = false;
  }
}

Result<void> LogFileWriter::flush() {
  return flush_with({});
}

Result<void> LogFileWriter::write(std::string_view line) {
  if (!pending_.empty() || lost_ > 0) {
    append(line);
    return flush_with({});
  }
  return flush_with(line);
}

Result<void> LogFileWriter::flush_with(std::string_view more) {
  if (lost_ > 0) add_lost_note();
  // Either the pending bytes or `more` is empty (see write): one contiguous run goes out.
  const std::string_view data = pending_.empty() ? more : std::string_view(pending_);
  if (data.empty()) return {};
  const auto keep_unwritten = [&](std::size_t written) {
    if (pending_.empty()) {
      pending_.assign(data.substr(written));
      waiting_.assign(1, Waiting{.size = pending_.size()});
      front_started_ = written > 0;
    } else {
      consume(written);
    }
  };
  if (!is_open()) {
    if (auto opened = open(); !opened) {
      keep_unwritten(0);
      return opened;
    }
  }
  // Equality does not rotate, and an empty file never does, so a line longer than the maximum
  // is still written whole.
  if (current_size_ != 0 && current_size_ + data.size() > max_size_) {
    if (auto rotated = rotate(); !rotated) {
      keep_unwritten(0);
      return rotated;
    }
  }
  std::size_t written = 0;
  while (written < data.size()) {
    const char* rest = data.data() + written;
    const std::size_t size = data.size() - written;
    const ssize_t n = write_call_ ? write_call_(fd_, rest, size) : ::write(fd_, rest, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      // What did reach the file stays counted and is not written twice.
      current_size_ += written;
      keep_unwritten(written);
      return os_error(code);
    }
    written += static_cast<std::size_t>(n);
  }
  current_size_ += written;
  pending_.clear();
  waiting_.clear();
  front_started_ = false;
  return {};
}

Result<void> LogFileWriter::rotate() {
  close();
  std::error_code error;
  // A file that is already gone is not an error. After a real failure the descriptor stays closed,
  // and the next flush_with opens the path again.
  std::filesystem::remove(path_, error);
  if (error) return fail(error.message());
  return open();
}

Result<void> LogFileWriter::open() {
  close();
  // The log tells what the user did and where: for the user alone.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int code = errno;
    ::close(fd);
    return os_error(code);
  }
  // A file made before, by another version or by hand, is made private too; where that is not
  // allowed (not the user's file) logging still goes on.
  if (S_ISREG(status.st_mode) && (status.st_mode & 07777) != 0600) (void)::fchmod(fd, 0600);
  fd_ = fd;
  current_size_ = static_cast<std::uint64_t>(status.st_size);
  return {};
}

void LogFileWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace halverd::log
