#pragma once
// Waking a thread that waits on several sources at once (a channel and a
// main-thread executor, a scope and a pool). The waiter owns a Signal and
// registers it with each source's Watchers; every source event bumps the
// signal's epoch. The waiter reads the epoch before it checks its sources and
// sleeps only until the epoch moves, so no event between check and sleep is
// lost.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace fw::detail {

class Signal {
public:
  std::uint64_t epoch() {
    std::lock_guard lock(mutex_);
    return epoch_;
  }
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++epoch_;
    }
    cv_.notify_all();
  }
  void wait_change(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return epoch_ != seen; });
  }
  // False on timeout.
  bool wait_change_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] { return epoch_ != seen; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t epoch_ = 0;
};

class Watchers {
public:
  void add(Signal* s) {
    std::lock_guard lock(mutex_);
    list_.push_back(s);
    count_.fetch_add(1, std::memory_order_release);
  }
  void remove(Signal* s) {
    std::lock_guard lock(mutex_);
    auto it = std::find(list_.begin(), list_.end(), s);
    if (it != list_.end()) {
      list_.erase(it);
      count_.fetch_sub(1, std::memory_order_release);
    }
  }
  // Cheap when nobody watches: one atomic load.
  void notify_all() {
    if (count_.load(std::memory_order_acquire) == 0) return;
    std::lock_guard lock(mutex_);
    for (Signal* s : list_) s->notify();
  }

private:
  std::mutex mutex_;
  std::vector<Signal*> list_;
  std::atomic<std::size_t> count_{0};
};

// Registers a signal with a source for the lifetime of the object.
class Watching {
public:
  Watching(Watchers& w, Signal& s) : w_(w), s_(s) { w_.add(&s_); }
  ~Watching() { w_.remove(&s_); }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

private:
  Watchers& w_;
  Signal& s_;
};

}  // namespace fw::detail
