#pragma once

// One running instance per user and application identifier. The first process takes a lock
// file in the user's runtime folder and listens on a Unix socket beside it; a later launch finds
// the lock taken, asks the first process over the socket to show its window, and ends. Nothing
// here needs a session bus.
//
// Written with plain POSIX calls: GApplication does this over D-Bus only, and this layer may not
// use GLib.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "support/result.h"

namespace halverd::lib {

class PrimaryInstance {
 public:
  // Made by claim_instance: owns the locked file and the listening socket (-1 for none).
  PrimaryInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // Called on the listening thread for every later launch, with that launch's
  // startup-notification id (empty when it had none). Launches that arrive before it is set are
  // answered and kept until it is.
  void on_activate(const std::function<void(const std::string& startup_id)>& handler);

  // Stops listening and removes the socket; the lock is held until the process ends.
  void close();

 private:
  void listen_loop();
  void answer(int client);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::filesystem::path socket_path_;
  std::thread listener_;
  std::mutex mutex_;
  std::function<void(const std::string&)> handler_;
  std::vector<std::string> waiting_;
};

// The launch was handed to the process that runs already.
struct HandedOver {};
// Another process holds the instance but did not answer within the time-out.
struct NotAnswering {
  std::string message;
};

// Takes the instance of `identifier` in `folder`, or, when another process holds it, hands this
// launch to that process: HandedOver means it has been asked to show its window. Gives up after
// `timeout` when the other process does not answer. An error means the lock cannot be used at
// all (the folder is missing or not writable).
Result<std::variant<std::unique_ptr<PrimaryInstance>, HandedOver, NotAnswering>> claim_instance(
    const std::filesystem::path& folder, std::string_view identifier, std::string_view startup_id,
    std::chrono::milliseconds timeout);

// Where the lock and the socket live: $XDG_RUNTIME_DIR, else a folder of this user's own in
// /tmp (made with mode 0700, refused when another user owns it or others may write it).
Result<std::filesystem::path> instance_folder(std::string_view identifier);

}  // namespace halverd::lib
