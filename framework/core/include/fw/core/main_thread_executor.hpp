#pragma once
// A queue of closures that other threads post and one thread (the main
// thread) runs when it ticks. Copies share one queue; the render thread gets
// a copy to send work that must happen on the main thread. Waits that should
// keep the main thread useful (Receiver::recv_while,
// TaskPool::scope_with_external) tick it while they wait.

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "fw/core/signal.hpp"
#include "fw/core/unique_function.hpp"

namespace fw {

class MainThreadExecutor {
public:
  // Bound to the calling thread: that thread is the one expected to tick it.
  MainThreadExecutor() : state_(std::make_shared<State>()) {}
  // Copies share the queue. No move: a moved-from executor must still work.
  MainThreadExecutor(const MainThreadExecutor&) = default;
  MainThreadExecutor& operator=(const MainThreadExecutor&) = default;

  // Any thread.
  void spawn(UniqueFunction<void()> fn) {
    {
      std::lock_guard lock(state_->mutex);
      state_->queue.push_back(std::move(fn));
    }
    state_->watchers.notify_all();
  }

  // Runs one queued closure if there is one; the owning thread calls it.
  bool try_tick() {
    UniqueFunction<void()> fn;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->queue.empty()) return false;
      fn = std::move(state_->queue.front());
      state_->queue.pop_front();
    }
    fn();
    return true;
  }

  // Runs closures until the queue is empty; returns how many ran.
  std::size_t tick_all() {
    std::size_t n = 0;
    while (try_tick()) ++n;
    return n;
  }

  std::size_t pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  bool same_queue(const MainThreadExecutor& o) const { return state_ == o.state_; }
  // True on the thread that created the (first copy of the) executor.
  bool is_owner_thread() const { return std::this_thread::get_id() == state_->owner; }

  detail::Watchers& watchers() { return state_->watchers; }

private:
  struct State {
    std::mutex mutex;
    std::deque<UniqueFunction<void()>> queue;
    detail::Watchers watchers;
    const std::thread::id owner = std::this_thread::get_id();
  };
  std::shared_ptr<State> state_;
};

}  // namespace fw
