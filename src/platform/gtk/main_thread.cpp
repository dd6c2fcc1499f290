/*
 * Queues tasks from any thread under a mutex and runs them in order from a GLib idle source. One
 * pending source serves the whole queue until drain() or close() empties it.
 */
#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <utility>

namespace halverd::platform::gtk {

namespace {
using Holder = std::shared_ptr<MainThread>;
// GLib calls this when the source is destroyed, whether it ran or was removed.
void release_holder(void* data) {
  delete static_cast<Holder*>(data);
}
}  // namespace

std::shared_ptr<MainThread> MainThread::create() {
  // std::make_shared could not reach the private constructor.
  return std::shared_ptr<MainThread>(new MainThread());
}

MainThread::~MainThread() = default;

bool MainThread::post(Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  // Three posts before the loop turns make one source and one drain.
  if (source_ == 0) {
    // The source keeps this object alive until it has run or been removed.
    source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::dispatch,
                              new Holder(shared_from_this()), &release_holder);
  }
  return true;
}

bool MainThread::run_or_post(Task task) {
  if (!is_current()) return post(std::move(task));
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
  }
  if (runner_) {
    runner_(task);
  } else {
    task();
  }
  return true;
}

int MainThread::dispatch(void* data) {
  (*static_cast<Holder*>(data))->drain();
  return G_SOURCE_REMOVE;
}

void MainThread::drain() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    // Reset together with the swap, so a task posted while the batch runs gets a new source.
    source_ = 0;
    batch.swap(tasks_);
  }
  // Runs unlocked, since a task may call post(), which takes the same non-recursive mutex.
  for (auto& task : batch) {
    if (runner_) {
      runner_(task);
    } else {
      task();
    }
  }
}

void MainThread::close() {
  // Outlives the lock below, so a dropped task's destructor can call post() without deadlock.
  std::deque<Task> dropped;
  unsigned source = 0;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
    source = std::exchange(source_, 0);
  }
  if (source != 0) g_source_remove(source);
  // Tasks may own main-thread objects; they are released here, on the main thread.
  dropped.clear();
}

}  // namespace halverd::platform::gtk
