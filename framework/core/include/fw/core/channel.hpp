#pragma once
// Multi-producer, single-consumer channels.
//   bounded<T>(cap)  send blocks while `cap` messages wait
//   unbounded<T>()   send never blocks
//   oneshot<T>()     one message; after it the channel is closed for sending
// Senders are copyable; the receiver is move-only. When every sender is gone
// the receiver drains what is left and then sees Disconnected; when the
// receiver is gone, sends fail at once and messages still queued are dropped.
//
// Each operation takes one mutex; blocked ends sleep on condition variables.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "fw/core/duration.hpp"
#include "fw/core/expected.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/main_thread_executor.hpp"
#include "fw/core/signal.hpp"
#include "fw/core/text.hpp"

namespace fw {

// ---------------------------------------------------------------- errors

// The receiver is gone; the message comes back.
template <class T>
struct SendError {
  T value;
};

template <class T>
class TrySendError {
public:
  enum class Kind { Full, Disconnected };

  static TrySendError full(T v) { return TrySendError(Kind::Full, std::move(v)); }
  static TrySendError disconnected(T v) { return TrySendError(Kind::Disconnected, std::move(v)); }

  Kind kind() const { return kind_; }
  bool is_full() const { return kind_ == Kind::Full; }
  bool is_disconnected() const { return kind_ == Kind::Disconnected; }
  T& value() { return value_; }
  T into_inner() && { return std::move(value_); }

private:
  TrySendError(Kind k, T v) : kind_(k), value_(std::move(v)) {}
  Kind kind_;
  T value_;
};

// Every sender is gone and nothing is left.
struct RecvError {
  friend bool operator==(RecvError, RecvError) { return true; }
};

enum class TryRecvError { Empty, Disconnected };
FW_ENUM_NAMES(TryRecvError, Empty, Disconnected)

enum class RecvTimeoutError { Timeout, Disconnected };
FW_ENUM_NAMES(RecvTimeoutError, Timeout, Disconnected)

template <class T>
void fw_display(std::string& out, const SendError<T>&) {
  out += "sending into a closed channel";
}
template <class T>
void fw_debug(std::string& out, const SendError<T>&) {
  out += "SendError(..)";
}
template <class T>
void fw_display(std::string& out, const TrySendError<T>& e) {
  out += e.is_full() ? "sending into a full channel" : "sending into a closed channel";
}
template <class T>
void fw_debug(std::string& out, const TrySendError<T>& e) {
  out += e.is_full() ? "Full(..)" : "Closed(..)";
}
inline void fw_display(std::string& out, RecvError) { out += "receiving from an empty and closed channel"; }
inline void fw_debug(std::string& out, RecvError) { out += "RecvError"; }
inline void fw_display(std::string& out, TryRecvError e) {
  out += e == TryRecvError::Empty ? "receiving from an empty channel" : "receiving from an empty and closed channel";
}
inline void fw_display(std::string& out, RecvTimeoutError e) {
  out += e == RecvTimeoutError::Timeout ? "timed out waiting on receive operation"
                                        : "channel is empty and disconnected";
}

// ---------------------------------------------------------------- state

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap, bool one) : capacity(cap), oneshot(one) {}

  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  const std::size_t capacity;
  const bool oneshot;
  bool oneshot_used = false;
  std::size_t senders = 1;
  bool receiver_alive = true;
  Watchers watchers;  // waiters that also watch other sources

  bool sending_closed() const { return !receiver_alive || (oneshot && oneshot_used); }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
  Sender(const Sender& o) : state_(o.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Blocks while the channel is full; fails when the receiver is gone (or a
  // oneshot has had its message).
  Expected<void, SendError<T>> send(T value) {
    auto& s = *state_;
    {
      std::unique_lock lock(s.mutex);
      s.not_full.wait(lock, [&] { return s.sending_closed() || s.queue.size() < s.capacity; });
      if (s.sending_closed()) return unexpected(SendError<T>{std::move(value)});
      push(s, std::move(value));
    }
    wake_receiver(s);
    return {};
  }

  Expected<void, TrySendError<T>> try_send(T value) {
    auto& s = *state_;
    {
      std::lock_guard lock(s.mutex);
      if (s.sending_closed()) return unexpected(TrySendError<T>::disconnected(std::move(value)));
      if (s.queue.size() >= s.capacity) return unexpected(TrySendError<T>::full(std::move(value)));
      push(s, std::move(value));
    }
    wake_receiver(s);
    return {};
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->sending_closed();
  }
  std::size_t len() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }
  bool is_full() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size() >= state_->capacity;
  }

private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> detail_make_channel(std::size_t, bool);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  static void push(detail::ChannelState<T>& s, T value) {
    s.queue.push_back(std::move(value));
    if (s.oneshot) s.oneshot_used = true;
  }
  static void wake_receiver(detail::ChannelState<T>& s) {
    s.not_empty.notify_one();
    s.watchers.notify_all();
  }

  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) {
      state_->not_empty.notify_all();
      state_->watchers.notify_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
  Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Blocks until a message arrives; fails once every sender is gone and the
  // channel is empty.
  Expected<T, RecvError> recv() {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.not_empty.wait(lock, [&] { return !s.queue.empty() || s.senders == 0; });
    if (s.queue.empty()) return unexpected(RecvError{});
    return pop(s, lock);
  }

  Expected<T, TryRecvError> try_recv() {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.queue.empty()) return unexpected(s.senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
    return pop(s, lock);
  }

  Expected<T, RecvTimeoutError> recv_timeout(Duration timeout) {
    auto& s = *state_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout.as_nanos());
    std::unique_lock lock(s.mutex);
    if (!s.not_empty.wait_until(lock, deadline, [&] { return !s.queue.empty() || s.senders == 0; }))
      return unexpected(RecvTimeoutError::Timeout);
    if (s.queue.empty()) return unexpected(RecvTimeoutError::Disconnected);
    return pop(s, lock);
  }

  // Like recv, but runs the executor's closures while it waits, so a thread
  // that owns main-thread work keeps serving it.
  Expected<T, RecvError> recv_while(MainThreadExecutor& executor) {
    return recv_while_working(executor.watchers(), [&] { return executor.try_tick(); });
  }
  // The same for any source of work: `work()` runs one item and says whether
  // there was one; `source` wakes this thread when new work arrives (a task
  // pool's watchers, for instance).
  template <class F>
  Expected<T, RecvError> recv_while_working(detail::Watchers& source, F&& work) {
    detail::Signal signal;
    detail::Watching on_channel(state_->watchers, signal);
    detail::Watching on_source(source, signal);
    for (;;) {
      const auto seen = signal.epoch();
      auto r = try_recv();
      if (r.has_value()) return std::move(r).value();
      if (r.error() == TryRecvError::Disconnected) return unexpected(RecvError{});
      if (work()) continue;
      signal.wait_change(seen);
    }
  }

  // True once every sender is gone (messages may still be queued).
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }
  std::size_t len() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }
  bool is_empty() const { return len() == 0; }

private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> detail_make_channel(std::size_t, bool);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  static T pop(detail::ChannelState<T>& s, std::unique_lock<std::mutex>& lock) {
    T v = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    s.not_full.notify_one();
    return v;
  }

  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_->not_full.notify_all();
    state_.reset();
    // `dropped` dies here, outside the lock: a message's destructor may send.
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> detail_make_channel(std::size_t cap, bool oneshot) {
  auto s = std::make_shared<detail::ChannelState<T>>(cap, oneshot);
  return {Sender<T>(s), Receiver<T>(s)};
}

// A zero capacity (rendezvous) channel is not offered: fatal.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  if (capacity == 0) fatal("bounded channel capacity must be at least 1");
  return detail_make_channel<T>(capacity, false);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  return detail_make_channel<T>(std::numeric_limits<std::size_t>::max(), false);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> oneshot() {
  return detail_make_channel<T>(1, true);
}

}  // namespace fw
