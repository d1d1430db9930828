#pragma once
// One T per thread that asks, kept across frames: parallel extraction hands
// each worker its own list or queue without a lock per entity. A thread
// finds its slot through a thread-local cache stamped with the owner's
// serial number, so the lock is taken once per thread per owner.
//
// Threads: local() from any thread; all() and add_unowned() only while no
// thread calls local().

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kelvo::lit_renderer {

template <class T>
class PerThreadSlots {
public:
  PerThreadSlots() : state_(std::make_unique<State>()) { state_->serial = next_serial().fetch_add(1) + 1; }

  T& local() {
    thread_local std::uint64_t cached_serial = 0;
    thread_local T* cached = nullptr;
    if (cached_serial == state_->serial) return *cached;
    std::lock_guard guard(state_->lock);
    T*& slot = state_->by_thread[std::this_thread::get_id()];
    if (!slot) slot = &state_->slots.emplace_back();
    cached = slot;
    cached_serial = state_->serial;
    return *slot;
  }

  // In the order threads first asked (unowned slots where they were added).
  std::vector<T*> all() {
    std::lock_guard guard(state_->lock);
    std::vector<T*> out;
    out.reserve(state_->slots.size());
    for (T& s : state_->slots) out.push_back(&s);
    return out;
  }

  // A slot no thread owns (tests and benchmarks fill these by hand).
  T& add_unowned() {
    std::lock_guard guard(state_->lock);
    return state_->slots.emplace_back();
  }

private:
  struct State {
    std::mutex lock;
    std::list<T> slots;  // stable addresses
    std::unordered_map<std::thread::id, T*> by_thread;
    std::uint64_t serial = 0;
  };
  static std::atomic<std::uint64_t>& next_serial() {
    static std::atomic<std::uint64_t> s{0};
    return s;
  }
  std::unique_ptr<State> state_;
};

}  // namespace kelvo::lit_renderer
