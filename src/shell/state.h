#pragma once

// The shared-state store: one record per type, readable by any plugin or command.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace halverd::shell {

class StateStore {
 public:
  // Stores the record unless one of its type is already present; returns whether it was stored.
  template <class T>
  bool manage(std::shared_ptr<T> record) {
    std::lock_guard lock(mutex_);
    return records_.try_emplace(std::type_index(typeid(T)), std::move(record)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(std::type_index(typeid(T)));
    return it == records_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> records_;
};

// The process environment, taken once at start-up.
struct EnvironmentSnapshot {
  std::vector<std::string> arguments;
  std::map<std::string, std::string> variables;
  static EnvironmentSnapshot take();
};

// Paths the user handed to the application, such as files dropped onto a window.
class FileAccessScopes {
 public:
  void allow(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(std::move(path));
  }
  std::vector<std::filesystem::path> allowed() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace halverd::shell
