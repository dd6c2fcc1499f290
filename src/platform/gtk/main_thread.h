#pragma once

// The one way into the GTK main thread from elsewhere. Toolkit::post, scheme answers given on
// worker threads and drag-and-drop phases all go through it, so the hop is written once.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace halverd::platform::gtk {

class MainThread : public std::enable_shared_from_this<MainThread> {
 public:
  using Task = std::function<void()>;
  // Wraps the running of each task (the toolkit uses it to deliver events raised by the task).
  using Runner = std::function<void(Task&)>;

  // Construct on the main thread: it is remembered as the one tasks run on.
  static std::shared_ptr<MainThread> create();
  ~MainThread();

  bool is_current() const { return std::this_thread::get_id() == owner_; }
  void set_runner(Runner runner) { runner_ = std::move(runner); }

  // Any thread. Queues the task for a later turn of the main loop; false once closed.
  bool post(Task task);
  // Runs the task at once on the main thread, elsewhere posts it.
  bool run_or_post(Task task);
  // Main thread, once the loop has ended: later posts fail, queued tasks are dropped here.
  void close();

 private:
  MainThread() : owner_(std::this_thread::get_id()) {}
  static int dispatch(void* data);
  void drain();

  const std::thread::id owner_;
  Runner runner_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  unsigned source_ = 0;  // pending idle source, 0 when none
  bool closed_ = false;
};

}  // namespace halverd::platform::gtk
