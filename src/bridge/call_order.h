#pragma once

// The calls of one webview reach dispatch on the main thread in the order they arrived, even when
// one of them is made ready on a worker (a large body being parsed, which would hold the main
// thread for seconds): the calls after it wait for it.

#include <deque>
#include <functional>
#include <memory>

namespace halverd::shell {
class App;
}

namespace halverd::bridge {

class CallOrder : public std::enable_shared_from_this<CallOrder> {
 public:
  using Step = std::function<void()>;     // runs on the main thread, in arrival order
  using Prepare = std::function<Step()>;  // makes the step; on a worker when asked

  // Main thread. Runs `prepare` now, or on a worker when `on_worker`, and its step once every
  // call that arrived before it has run its own. When the loop has ended before a worker's
  // result comes back, the step is dropped (its responder goes unanswered).
  void submit(shell::App& app, Prepare prepare, bool on_worker);

 private:
  struct Entry {
    Step step;
    bool ready = false;
  };
  void drain();

  std::deque<std::shared_ptr<Entry>> queue_;  // main thread only
};

}  // namespace halverd::bridge
