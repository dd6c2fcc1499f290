#pragma once

// A value behind a mutex that is poisoned when an exception escapes while it is held: any later
// use ends the process with the lock's message, since the value may be half-updated.

#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

#include "shell/fatal.h"

namespace halverd::shell {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(std::string_view poisoned_message, Args&&... args)
      : message_(poisoned_message), value_(std::forward<Args>(args)...) {}

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    if (poisoned_.load()) fatal(message_);
    try {
      return std::forward<F>(f)(value_);
    } catch (...) {
      poisoned_.store(true);
      throw;
    }
  }

  template <class F>
  decltype(auto) with(F&& f) const {
    return const_cast<Guarded*>(this)->with(
        [&](T& v) -> decltype(auto) { return std::forward<F>(f)(static_cast<const T&>(v)); });
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::string_view message_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace halverd::shell
