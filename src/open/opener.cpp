/*
 * Looks up named programs and starts commands in one of two ways. A detached start goes through an
 * intermediate process, with a pipe telling the caller whether exec succeeded; a waited run uses
 * posix_spawn and turns the exit status into a result. Both refuse an empty command or a relative
 * path before creating anything, and both build their argument array from the caller's strings
 * without copying them.
 */
#include "open/opener.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "support/ascii.h"

extern char** environ;

namespace halverd::open {
namespace {

// The left column must stay lower case, because the lookup lower-cases only the name it is given.
// Several keys may share an application: "Chrome" becomes "chrome" and yields "Google Chrome", as
// "google chrome" does.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPrograms{{
    {"open", "open"},
    {"start", "start"},
    {"xdg-open", "xdg-open"},
    {"gio", "gio"},
    {"gnome-open", "gnome-open"},
    {"kde-open", "kde-open"},
    {"wslview", "wslview"},
    {"firefox", "Firefox"},
    {"chrome", "Google Chrome"},
    {"google chrome", "Google Chrome"},
    {"chromium", "Chromium"},
    {"safari", "Safari"},
}};

std::vector<char*> argv_of(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  // The array borrows each string's buffer, so the command must outlive it unchanged. The cast
  // only satisfies exec's signature, which does not write to the arguments.
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::string command_line(const std::vector<std::string>& command) {
  std::string line;
  for (const auto& part : command) {
    if (!line.empty()) line += ' ';
    // Debug formatting quotes and escapes each part, so an argument holding a space still reads as
    // one: "/bin/x" "a b".
    line += fmt::format("{:?}", part);
  }
  return line;
}

}  // namespace

std::optional<Program> find_program(std::string_view name) {
  const std::string lower = support::ascii::to_lower(name);
  for (const auto& [accepted, application] : kPrograms) {
    if (lower == accepted) return Program{std::string(accepted), std::string(application)};
  }
  return std::nullopt;
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  // The regular-file test is needed because X_OK on a directory means it may be searched, not run.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<void> start_detached(const std::vector<std::string>& command) {
  if (command.empty() || !command.front().starts_with('/')) return fail("not an absolute path");
  // Everything the children need is prepared before fork: after it, only async-signal-safe
  // calls are allowed in a multi-threaded process.
  auto argv = argv_of(command);
  // Close-on-exec drops this descriptor in the opener, while the copies dup2 puts on 0, 1 and 2 do
  // not inherit the flag and stay open.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(std::strerror(errno));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(null_fd);
    return fail(std::strerror(error));
  }

  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    const int error = errno;
    ::close(null_fd), ::close(report[0]), ::close(report[1]);
    return fail(std::strerror(error));
  }
  if (intermediate == 0) {
    // The opener is re-parented to init once this intermediate process exits, so the shell
    // never has to reap it and it outlives the shell.
    const pid_t opener = ::fork();
    if (opener != 0) ::_exit(opener < 0 ? 1 : 0);
    int error = 0;
    if (::setsid() < 0) error = errno;
    if (!error && (::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0)) {
      error = errno;
    }
    if (!error) {
      ::execv(argv[0], argv.data());
      error = errno;
    }
    // The report pipe closes on a successful exec; otherwise it carries the reason.
    [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }

  ::close(null_fd);
  ::close(report[1]);
  int status = 0;
  // This wait is short: the intermediate exits right after its own fork, whether or not the opener
  // has reached exec.
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  // Blocks until the opener execs or fails. End of file (n is 0) means exec closed the last write
  // end, which works only because the parent has closed its own copy.
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // Checked before the pipe's content: if the second fork failed, nothing was written, and the
  // empty pipe alone would look like a successful start.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("failed to fork the opener");
  if (n == static_cast<ssize_t>(sizeof error) && error != 0) return fail(std::strerror(error));
  return {};
}

Result<void> run_and_wait(const std::vector<std::string>& command) {
  if (command.empty() || !command.front().starts_with('/')) return fail("not an absolute path");
  auto argv = argv_of(command);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) return fail(std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const std::string how = WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                                            : fmt::format("signal {}", WTERMSIG(status));
  return fail(fmt::format("Launcher {} failed with {}", command_line(command), how));
}

}  // namespace halverd::open
