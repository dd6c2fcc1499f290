#include "bridge/call_order.h"

#include "shell/app.h"
#include "shell/runtime.h"

namespace halverd::bridge {

void CallOrder::submit(shell::App& app, Prepare prepare, bool on_worker) {
  if (queue_.empty() && !on_worker) {
    prepare()();
    return;
  }
  auto entry = std::make_shared<Entry>();
  queue_.push_back(entry);
  if (!on_worker) {
    entry->step = prepare();
    entry->ready = true;
    drain();
    return;
  }
  std::weak_ptr<CallOrder> weak = weak_from_this();
  shell::runtime::spawn([&app, weak, entry, prepare = std::move(prepare)] {
    // A step that could not be made (out of memory) drops its call, whose responder then goes
    // unanswered; the calls behind it must not wait for it forever.
    Step step;
    try {
      step = prepare();
    } catch (...) {
    }
    app.post([weak, entry, step = std::move(step)]() mutable {
      auto order = weak.lock();
      if (!order) return;
      entry->step = std::move(step);
      entry->ready = true;
      order->drain();
    });
  });
}

void CallOrder::drain() {
  while (!queue_.empty() && queue_.front()->ready) {
    Step step = std::move(queue_.front()->step);
    queue_.pop_front();
    if (step) step();
  }
}

}  // namespace halverd::bridge
