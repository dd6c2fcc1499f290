#include "log/outputs.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>

#include "log/line.h"

namespace halverd::log {
namespace {

bool is_socket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// write(2) with SIGPIPE held back for this thread; a SIGPIPE the write raised is consumed so
// that it is never delivered. Sockets have MSG_NOSIGNAL for the same purpose.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size, bool socket) {
  if (socket) return ::send(fd, data, size, MSG_NOSIGNAL);
  sigset_t sigpipe, previous, pending;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &sigpipe, &previous);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = ::write(fd, data, size);
  const int code = errno;
  if (n < 0 && code == EPIPE && !already_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = code;
  return n;
}

// The stamp shows whole seconds, so the coarse clock will do: it is read from memory the kernel
// updates every tick (a few milliseconds), without reading the clock device on each record.
std::chrono::sys_seconds now_in_seconds() {
#if defined(CLOCK_REALTIME_COARSE)
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0) {
    return std::chrono::sys_seconds{std::chrono::seconds{now.tv_sec}};
  }
#endif
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace

std::mutex& stdout_mutex() {
  static std::mutex mutex;
  return mutex;
}

StdoutOutput::StdoutOutput() {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) == 0) {
    if (S_ISFIFO(status.st_mode)) sink_ = Sink::Pipe;
    if (S_ISSOCK(status.st_mode)) sink_ = Sink::Socket;
  }
}

Result<void> StdoutOutput::write(std::string_view line) {
  std::lock_guard lock(stdout_mutex());
  while (!line.empty()) {
    const ssize_t n =
        sink_ == Sink::Plain
            ? ::write(STDOUT_FILENO, line.data(), line.size())
            : write_without_sigpipe(STDOUT_FILENO, line.data(), line.size(), sink_ == Sink::Socket);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::system_category().message(n < 0 ? errno : EIO));
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

FileOutput::FileOutput(std::unique_ptr<LogFileWriter> writer) : writer_(std::move(writer)) {}

Result<void> FileOutput::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  return writer_->write(line);
}

Dispatch::Dispatch(std::vector<std::unique_ptr<Output>> outputs)
    : outputs_(std::move(outputs)), failing_(outputs_.size()) {}

void Dispatch::log(const Record& record) {
  try {
    // One buffer per thread: its capacity stays, so a record allocates nothing once warm.
    thread_local std::string line;
    format_line_into(line, record, now_in_seconds());
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      auto written = outputs_[i]->write(line);
      // A full disk fails every record: one note for the whole episode, not one for each.
      if (!written) {
        if (!failing_[i].exchange(true)) report_output_failure(line, record, written.error());
      } else if (failing_[i].load(std::memory_order_relaxed)) {
        failing_[i].store(false);
      }
    }
  } catch (...) {
    // Out of memory while formatting: the record is lost, the caller is not told.
  }
}

void report_output_failure(std::string_view line, const Record& record, const Error& error) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  try {
    const std::string text = fmt::format(
        "Error performing logging.\n\tattempted to log: {}\n\trecord: {}\n\tlogging error: {}\n",
        line, describe(record), error.message);
    const bool socket = is_socket(STDERR_FILENO);
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = write_without_sigpipe(STDERR_FILENO, rest.data(), rest.size(), socket);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  } catch (...) {
  }
}

}  // namespace halverd::log
