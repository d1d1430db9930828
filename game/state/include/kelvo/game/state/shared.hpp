#pragma once
// A process-wide slot: one value behind its own lock, through which the HUD
// command handlers (on the bridge's thread) hand requests to the game
// systems (on whatever worker runs them), and a few read-outs go the other
// way. Every operation is lock, act, unlock; none holds two slots, so there
// is no lock order and no deadlock.
//
// Failure: a lock poisoned by a stop while it was held makes every later
// operation on that slot fatal ("shared slot poisoned"); an operation that
// re-enters a slot from inside its own visit/apply/update step is fatal
// ("shared slot already borrowed") instead of deadlocking.
//
// Cost: one uncontended user-space lock per operation; the values are
// small (the largest, the frontage queue, holds at most 12 pictures).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/core/mutex.hpp"

namespace kelvo::game {

// A bounded list value: push refuses entries past CAPACITY without a report.
template <class Entry, std::size_t Capacity>
struct BoundedList {
  static constexpr std::size_t CAPACITY = Capacity;
  std::vector<Entry> entries;
  friend bool operator==(const BoundedList&, const BoundedList&) = default;
};

template <class T>
class Shared {
public:
  Shared() = default;
  explicit Shared(T initial) : value_(std::move(initial)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Runs f(value) under the lock and returns its result. Every operation
  // below is one call of this.
  template <class F>
  decltype(auto) with(F&& f) {
    const std::thread::id me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_acquire) == me) fw::fatal("shared slot already borrowed");
    auto guard = value_.lock().expect("shared slot poisoned");
    owner_.store(me, std::memory_order_release);
    struct Release {
      std::atomic<std::thread::id>& owner;
      ~Release() { owner.store(std::thread::id(), std::memory_order_release); }
    } release{owner_};
    return std::forward<F>(f)(*guard);
  }

  T get() {
    return with([](T& v) { return v; });
  }
  void set(T v) {
    // The old value is moved out under the lock and dropped after it, so a
    // large value never lengthens the time the lock is held by its free.
    [[maybe_unused]] T old = with([&](T& cur) { return std::exchange(cur, std::move(v)); });
  }
  // The value, leaving the empty state (the value type's default).
  T take() {
    return with([](T& cur) { return std::exchange(cur, T{}); });
  }
  // Stores v and returns the previous value (for a flag: false means it was
  // clear before the store).
  T replace(T v) {
    return with([&](T& cur) { return std::exchange(cur, std::move(v)); });
  }

  // Bit bytes.
  void add_bits(std::uint8_t bits)
    requires std::is_same_v<T, std::uint8_t>
  {
    with([&](T& cur) { cur = static_cast<std::uint8_t>(cur | bits); });
  }
  std::uint8_t take_bits()
    requires std::is_same_v<T, std::uint8_t>
  {
    return take();
  }

  // Bounded lists: appends unless full; a refused entry is dropped.
  template <class E>
  void push(E&& entry)
    requires requires { T::CAPACITY; }
  {
    with([&](T& cur) {
      if (cur.entries.size() < T::CAPACITY) cur.entries.push_back(std::forward<E>(entry));
    });
  }

  // Seconds counted down, not below 0.
  void count_down(float seconds)
    requires std::is_same_v<T, float>
  {
    with([&](float& cur) {
      const float next = cur - seconds;
      cur = next > 0.0f ? next : 0.0f;
    });
  }

  // Read, change, store back under one lock.
  template <class F>
  void update(F&& f) {
    with([&](T& cur) { std::forward<F>(f)(cur); });
  }

private:
  fw::Mutex<T> value_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace kelvo::game
