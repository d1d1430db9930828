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
    std::call_once(once_, [this] {
      value_.emplace(init_());
      ready_.store(true, std::memory_order_release);
    });
    return *value_;
  }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }
  // True once a value exists (never blocks).
  bool is_initialized() const { return ready_.load(std::memory_order_acquire); }

private:
  std::once_flag once_;
  UniqueFunction<T()> init_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace fw
