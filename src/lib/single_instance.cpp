#include "lib/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace halverd::lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kActivate = "activate";
constexpr std::size_t kMaxRequest = 1024;

std::string errno_text(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

bool address_of(const fs::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// A startup-notification id travels on one line: printable ASCII without blanks.
std::string clean_startup_id(std::string_view id) {
  if (id.size() > 256) return {};
  for (char c : id) {
    if (c <= ' ' || c > '~') return {};
  }
  return std::string(id);
}

// Writes all of `text`; false on an error.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the first line feed, the peer's end or `deadline`; nullopt on an error or time-out.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  char buffer[256];
  while (line.size() <= kMaxRequest) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return line;
    line.append(buffer, static_cast<std::size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// One attempt to hand the launch over; false when nobody listens (yet, or any more).
bool hand_over(const fs::path& socket_path, std::string_view startup_id,
               Clock::time_point deadline) {
  sockaddr_un address;
  if (!address_of(socket_path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      write_all(fd, fmt::format("{} {}\n", kActivate, startup_id))) {
    const auto reply = read_line(fd, deadline);
    answered = reply && *reply == "ok";
  }
  ::close(fd);
  return answered;
}

}  // namespace

PrimaryInstance::PrimaryInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  if (listen_fd_ < 0) return;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ >= 0) listener_ = std::thread([this] { listen_loop(); });
}

PrimaryInstance::~PrimaryInstance() {
  close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void PrimaryInstance::close() {
  if (listener_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    listener_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  listen_fd_ = -1;
}

void PrimaryInstance::on_activate(const std::function<void(const std::string&)>& handler) {
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(mutex_);
    handler_ = handler;
    waiting.swap(waiting_);
  }
  for (const auto& id : waiting) handler(id);
}

void PrimaryInstance::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

void PrimaryInstance::answer(int client) {
  // Only this user's own launches: the folder is private, and the peer's credentials say so too.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
    return;
  }
  const auto line = read_line(client, Clock::now() + std::chrono::seconds(1));
  if (!line || !line->starts_with(kActivate)) return;
  std::string_view rest = std::string_view(*line).substr(kActivate.size());
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const std::string startup_id = clean_startup_id(rest);
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (handler_) {
      handler = handler_;
    } else {
      waiting_.push_back(startup_id);
    }
  }
  if (handler) handler(startup_id);
  write_all(client, "ok\n");
}

Result<std::variant<std::unique_ptr<PrimaryInstance>, HandedOver, NotAnswering>> claim_instance(
    const fs::path& folder, std::string_view identifier, std::string_view startup_id,
    std::chrono::milliseconds timeout) {
  const fs::path lock_path = folder / fmt::format("{}.lock", identifier);
  const fs::path socket_path = folder / fmt::format("{}.socket", identifier);
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(errno_text(lock_path.string()));
  const std::string id = clean_startup_id(startup_id);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The lock is released only when its holder ends, so whoever holds it is the instance; the
    // socket of a holder that crashed is stale and is replaced.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      sockaddr_un address;
      int listen_fd = -1;
      if (address_of(socket_path, address)) {
        ::unlink(socket_path.c_str());
        listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd >= 0 &&
            (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
             ::listen(listen_fd, 8) != 0)) {
          ::close(listen_fd);
          listen_fd = -1;
        }
      }
      // Without a socket the lock still keeps a second instance out; it only cannot be shown.
      return std::unique_ptr<PrimaryInstance>(new PrimaryInstance(lock_fd, listen_fd, socket_path));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const std::string error = errno_text(lock_path.string());
      ::close(lock_fd);
      return fail(error);
    }
    if (hand_over(socket_path, id, deadline)) {
      ::close(lock_fd);
      return HandedOver{};
    }
    if (Clock::now() >= deadline) {
      ::close(lock_fd);
      return NotAnswering{
          fmt::format("it is running already (it holds {}) but does not answer on {}",
                      lock_path.string(), socket_path.string())};
    }
    // The holder is starting and not listening yet, or is ending.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<fs::path> instance_folder(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return fs::path(runtime);
  }
  const fs::path folder = fs::path("/tmp") / fmt::format("{}-{}", identifier, ::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(errno_text(folder.string()));
  }
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) return fail(errno_text(folder.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return fail(fmt::format("{} is not a private folder of this user", folder.string()));
  }
  return folder;
}

}  // namespace halverd::lib
