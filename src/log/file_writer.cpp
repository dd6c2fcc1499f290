/*
 * Appends bytes to a single descriptor and keeps a running size, so the limit can be tested before
 * each write without a system call. write and flush both end in flush_with, which opens the file
 * if needed, rotates if the bytes would not fit, then loops until they are out. Bytes that fail to
 * go out lead the next attempt, so order survives an error.
 */
#include "log/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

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

void LogFileWriter::append(std::string_view bytes) {
  pending_.append(bytes);
}

Result<void> LogFileWriter::flush() {
  return flush_with({});
}

Result<void> LogFileWriter::write(std::string_view bytes) {
  if (!pending_.empty()) {
    pending_.append(bytes);
    return flush_with({});
  }
  return flush_with(bytes);
}

Result<void> LogFileWriter::flush_with(std::string_view more) {
  // Either the pending bytes or `more` is empty (see write): one contiguous run goes out.
  const std::string_view data = pending_.empty() ? more : std::string_view(pending_);
  if (data.empty()) return {};
  // With nothing pending, data views the caller's bytes, so the tail must be copied to outlive the
  // call. Otherwise data views pending_ itself, and it must not be read after the erase. If 30 of
  // 100 bytes went out, 70 stay either way.
  const auto keep_unwritten = [&](std::size_t written) {
    if (pending_.empty()) {
      pending_.assign(data.substr(written));
    } else {
      pending_.erase(0, written);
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
      // A zero return sets no errno, so it is reported as EIO instead of being retried forever.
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
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int code = errno;
    ::close(fd);
    return os_error(code);
  }
  fd_ = fd;
  // Bytes left by an earlier run count towards the maximum.
  current_size_ = static_cast<std::uint64_t>(status.st_size);
  return {};
}

void LogFileWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace halverd::log
