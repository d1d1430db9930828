#pragma once
// Locks that own their data and remember a fatal stop that happened while
// they were held ("poisoning"): the data may be half-updated, so the next
// user must decide explicitly what to do. lock() returns a LockResult:
//   .unwrap()        fatal UNWRAP_FAILED with detail "PoisonError { .. }" if poisoned
//   .ignore_poison() the guard anyway
//   .is_poisoned()
// A guard poisons its lock when it is destroyed by unwinding that began after
// it was taken (the std::uncaught_exceptions() counts are compared, so a
// guard taken inside a catch block or a destructor during unwinding does not
// poison by accident).
//
// RwLock read guards never poison: a reader cannot leave the data half
// written.

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>

#include "fw/core/fatal.hpp"
#include "fw/core/unwrap.hpp"

namespace fw {

inline constexpr std::string_view POISON_ERROR_DEBUG = "PoisonError { .. }";

template <class Guard>
class [[nodiscard]] LockResult {
public:
  LockResult(Guard guard, bool poisoned) : guard_(std::move(guard)), poisoned_(poisoned) {}

  bool is_poisoned() const { return poisoned_; }
  Guard unwrap(std::source_location loc = std::source_location::current()) && {
    if (poisoned_) fatal_with_detail(std::string(UNWRAP_FAILED), std::string(POISON_ERROR_DEBUG), loc);
    return std::move(guard_);
  }
  Guard expect(std::string_view text, std::source_location loc = std::source_location::current()) && {
    if (poisoned_) fatal_with_detail(std::string(text), std::string(POISON_ERROR_DEBUG), loc);
    return std::move(guard_);
  }
  Guard ignore_poison() && { return std::move(guard_); }

private:
  Guard guard_;
  bool poisoned_;
};

enum class TryLockError { WouldBlock, Poisoned };
FW_ENUM_NAMES(TryLockError, WouldBlock, Poisoned)

// The outcome of try_lock: a guard, WouldBlock, or Poisoned (with a guard).
template <class Guard>
class [[nodiscard]] TryLockResult {
public:
  static TryLockResult blocked() { return TryLockResult(); }
  TryLockResult(Guard guard, bool poisoned) : guard_(std::move(guard)), poisoned_(poisoned), has_guard_(true) {}

  bool is_ok() const { return has_guard_ && !poisoned_; }
  bool would_block() const { return !has_guard_; }
  bool is_poisoned() const { return has_guard_ && poisoned_; }
  std::optional<TryLockError> error() const {
    if (!has_guard_) return TryLockError::WouldBlock;
    if (poisoned_) return TryLockError::Poisoned;
    return std::nullopt;
  }
  // Fatal UNWRAP_FAILED with detail "WouldBlock" or "Poisoned(..)".
  Guard unwrap(std::source_location loc = std::source_location::current()) && {
    if (!has_guard_) fatal_with_detail(std::string(UNWRAP_FAILED), "WouldBlock", loc);
    if (poisoned_) fatal_with_detail(std::string(UNWRAP_FAILED), "Poisoned(..)", loc);
    return std::move(*guard_);
  }
  // The guard whether or not the lock is poisoned; nothing when it would block.
  std::optional<Guard> ignore_poison() && { return std::move(guard_); }

private:
  TryLockResult() = default;
  std::optional<Guard> guard_;
  bool poisoned_ = false;
  bool has_guard_ = false;
};

namespace detail {

// Tracks the unwinding count at acquisition and poisons on a new unwind.
class PoisonFlag {
public:
  bool get() const { return flag_.load(std::memory_order_acquire); }
  void set() { flag_.store(true, std::memory_order_release); }
  void clear() { flag_.store(false, std::memory_order_release); }

private:
  std::atomic<bool> flag_{false};
};

}  // namespace detail

template <class T>
class Mutex {
public:
  class Guard {
  public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), unwinding_at_take_(o.unwinding_at_take_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > unwinding_at_take_) owner_->poison_.set();
    }
    T& operator*() const { return owner_->data_; }
    T* operator->() const { return &owner_->data_; }

  private:
    friend class Mutex;
    Guard(Mutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), unwinding_at_take_(std::uncaught_exceptions()) {}
    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_at_take_;
  };

  Mutex() = default;
  explicit Mutex(T value) : data_(std::move(value)) {}
  template <class... A>
  explicit Mutex(std::in_place_t, A&&... args) : data_(std::forward<A>(args)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  LockResult<Guard> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    return LockResult<Guard>(Guard(this, std::move(l)), poison_.get());
  }
  TryLockResult<Guard> try_lock() {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return TryLockResult<Guard>::blocked();
    return TryLockResult<Guard>(Guard(this, std::move(l)), poison_.get());
  }
  bool is_poisoned() const { return poison_.get(); }
  void clear_poison() { poison_.clear(); }
  // Exclusive access without locking: the caller owns the mutex uniquely.
  LockResult<T*> get_mut() { return LockResult<T*>(&data_, poison_.get()); }

private:
  std::mutex mutex_;
  detail::PoisonFlag poison_;
  T data_{};
};

template <class T>
class RwLock {
public:
  class ReadGuard {
  public:
    ReadGuard(ReadGuard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    const T& operator*() const { return owner_->data_; }
    const T* operator->() const { return &owner_->data_; }

  private:
    friend class RwLock;
    ReadGuard(const RwLock* owner, std::shared_lock<std::shared_mutex> lock) : owner_(owner), lock_(std::move(lock)) {}
    const RwLock* owner_;
    std::shared_lock<std::shared_mutex> lock_;
  };

  class WriteGuard {
  public:
    WriteGuard(WriteGuard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), unwinding_at_take_(o.unwinding_at_take_) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (owner_ && std::uncaught_exceptions() > unwinding_at_take_) owner_->poison_.set();
    }
    T& operator*() const { return owner_->data_; }
    T* operator->() const { return &owner_->data_; }

  private:
    friend class RwLock;
    WriteGuard(RwLock* owner, std::unique_lock<std::shared_mutex> lock)
        : owner_(owner), lock_(std::move(lock)), unwinding_at_take_(std::uncaught_exceptions()) {}
    RwLock* owner_;
    std::unique_lock<std::shared_mutex> lock_;
    int unwinding_at_take_;
  };

  RwLock() = default;
  explicit RwLock(T value) : data_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  LockResult<ReadGuard> read() const {
    std::shared_lock<std::shared_mutex> l(mutex_);
    return LockResult<ReadGuard>(ReadGuard(this, std::move(l)), poison_.get());
  }
  LockResult<WriteGuard> write() {
    std::unique_lock<std::shared_mutex> l(mutex_);
    return LockResult<WriteGuard>(WriteGuard(this, std::move(l)), poison_.get());
  }
  TryLockResult<ReadGuard> try_read() const {
    std::shared_lock<std::shared_mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return TryLockResult<ReadGuard>::blocked();
    return TryLockResult<ReadGuard>(ReadGuard(this, std::move(l)), poison_.get());
  }
  TryLockResult<WriteGuard> try_write() {
    std::unique_lock<std::shared_mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return TryLockResult<WriteGuard>::blocked();
    return TryLockResult<WriteGuard>(WriteGuard(this, std::move(l)), poison_.get());
  }
  bool is_poisoned() const { return poison_.get(); }
  void clear_poison() { poison_.clear(); }
  LockResult<T*> get_mut() { return LockResult<T*>(&data_, poison_.get()); }

private:
  mutable std::shared_mutex mutex_;
  mutable detail::PoisonFlag poison_;
  T data_{};
};

}  // namespace fw
