#pragma once
// The generational arena behind every handle-giving set (bodies, colliders,
// soft bodies, multibodies). Values never move between slots, so a slot
// number is stable for a value's lifetime; freed slots are reused
// last-freed-first and an arena-wide generation, raised by every removal,
// keeps old handles from reaching newer values.
//
// Cost: lookup is a bound check, a state check and a generation compare.
// Insert and remove are O(1); growth doubles the slot count (amortised) and
// lives in a separate non-inlined routine so call sites stay small.
// Single-threaded: the owning set is changed by one thread at a time.
//
// Failure: indexing (`index`) with a handle that does not resolve stops
// with "No element at index"; a free list that names an occupied slot stops
// with "corrupt free list" (a broken invariant, not an input error).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

template <class T, class H = ArenaIndex>
class Arena {
public:
  struct Slot {
    std::optional<T> value;
    std::uint32_t generation = 0;
    // Next free slot while free; NO_INDEX ends the chain.
    std::uint32_t next_free = NO_INDEX;
  };

  // Four free slots, enough for small sets without a growth.
  Arena() : Arena(create(4)) {}

  // max(n, 1) free slots chained in index order.
  static Arena create(std::size_t n) {
    Arena a(Empty{});
    a.append_free_slots(n == 0 ? 1 : n);
    return a;
  }

  std::size_t len() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::size_t slot_count() const { return slots_.size(); }
  std::uint32_t generation() const { return generation_; }
  std::optional<std::uint32_t> free_head() const {
    return free_head_ == NO_INDEX ? std::nullopt : std::optional<std::uint32_t>(free_head_);
  }

  // Asks the cache for the slot's lines without reading them: hot loops
  // that walk records in an order unrelated to the slots issue this a few
  // records ahead, so the miss overlaps other work.
  void prefetch(H h) const {
    if (h.index >= slots_.size()) return;
    const char* p = reinterpret_cast<const char*>(&slots_[h.index]);
    for (std::size_t off = 0; off < sizeof(Slot); off += 64) __builtin_prefetch(p + off);
  }

  const T* get(H h) const {
    if (h.index >= slots_.size()) return nullptr;
    const Slot& s = slots_[h.index];
    return s.value && s.generation == h.generation ? &*s.value : nullptr;
  }
  T* get_mut(H h) {
    if (h.index >= slots_.size()) return nullptr;
    Slot& s = slots_[h.index];
    return s.value && s.generation == h.generation ? &*s.value : nullptr;
  }
  bool contains(H h) const { return get(h) != nullptr; }

  const T& index(H h) const {
    const T* v = get(h);
    if (v == nullptr) fw::fatal("No element at index");
    return *v;
  }
  T& index_mut(H h) {
    T* v = get_mut(h);
    if (v == nullptr) fw::fatal("No element at index");
    return *v;
  }

  // The value in slot `i` whatever its generation, with its current
  // handle; none for a free or missing slot. Turns tree leaves (slot
  // numbers) back into handles.
  std::optional<std::pair<H, const T*>> get_unknown_gen(std::uint32_t i) const {
    if (i >= slots_.size() || !slots_[i].value) return std::nullopt;
    return std::pair<H, const T*>{H{i, slots_[i].generation}, &*slots_[i].value};
  }

  // Stores the value in the free head; the value comes back when there is
  // no free slot.
  std::optional<T> try_insert(T value, H& out) {
    if (free_head_ == NO_INDEX) return std::optional<T>(std::move(value));
    const std::uint32_t i = free_head_;
    Slot& s = slots_.at(i);
    if (s.value) fw::fatal("corrupt free list");
    free_head_ = s.next_free;
    ++len_;
    s.value.emplace(std::move(value));
    s.generation = generation_;
    s.next_free = NO_INDEX;
    out = H{i, generation_};
    return std::nullopt;
  }

  H insert(T value) {
    H h;
    std::optional<T> back = try_insert(std::move(value), h);
    if (!back) return h;
    grow();
    back = try_insert(std::move(*back), h);
    if (back) fw::fatal("inserting will always succeed after reserving additional space");
    return h;
  }

  // Frees the slot and hands the value back; none and no change for a
  // handle that does not resolve.
  std::optional<T> remove(H h) {
    if (!contains(h)) return std::nullopt;
    Slot& s = slots_[h.index];
    std::optional<T> out = std::move(s.value);
    s.value.reset();
    s.next_free = free_head_;
    ++generation_;  // wraps: uniqueness is the (slot, generation) pair
    free_head_ = h.index;
    --len_;
    return out;
  }

  // Occupied slots in slot order: f(handle, value).
  template <class F>
  void for_each(F&& f) const {
    for (std::uint32_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].value) f(H{i, slots_[i].generation}, *slots_[i].value);
  }
  template <class F>
  void for_each_mut(F&& f) {
    for (std::uint32_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].value) f(H{i, slots_[i].generation}, *slots_[i].value);
  }

  const std::vector<Slot>& slots() const { return slots_; }

private:
  struct Empty {};
  explicit Arena(Empty) {}

  // Appends n free slots chained upwards, the last linking to the old head.
  void append_free_slots(std::size_t n) {
    const std::size_t first = slots_.size();
    slots_.reserve(first + n);
    for (std::size_t k = 0; k < n; ++k) {
      Slot s;
      s.next_free = k + 1 < n ? static_cast<std::uint32_t>(first + k + 1) : free_head_;
      slots_.push_back(std::move(s));
    }
    free_head_ = static_cast<std::uint32_t>(first);
  }
  [[gnu::noinline]] void grow() { append_free_slots(slots_.empty() ? 1 : slots_.size()); }

  std::vector<Slot> slots_;
  std::uint32_t free_head_ = NO_INDEX;
  std::size_t len_ = 0;
  std::uint32_t generation_ = 0;
};

}  // namespace kelvo::physics
