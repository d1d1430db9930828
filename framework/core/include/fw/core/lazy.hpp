#pragma once
// A value built on first use, once, thread-safely: concurrent first callers
// wait for the one that builds it. If the initialiser stops fatally, the
// stop reaches that caller and the next caller tries again.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "fw/core/unique_function.hpp"

namespace fw {

template <class T>
class Lazy {
public:
  explicit Lazy(UniqueFunction<T()> init) : init_(std::move(init)) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  T& get() {
    // Double-checked with a plain mutex: std::call_once in libstdc++ cannot
    // be retried after its callable threw (the flag stays taken), and a
    // retry after a fatal stop is what this type promises.
    if (!ready_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex_);
      if (!ready_.load(std::memory_order_relaxed)) {
        value_.emplace(init_());
        ready_.store(true, std::memory_order_release);
      }
    }
    return *value_;
  }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }
  // True once a value exists (never blocks).
  bool is_initialized() const { return ready_.load(std::memory_order_acquire); }

private:
  std::mutex mutex_;
  UniqueFunction<T()> init_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace fw
