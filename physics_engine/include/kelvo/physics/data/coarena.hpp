#pragma once
// A dense array indexed in step with an arena's handles: slot i holds the
// value that belongs to the arena handle (i, generation). Owners keep
// per-object side data here (the broad phase's neighbour lists, the
// narrow phase's graph nodes) without touching the object records.
//
// Cost: O(1) per access; growth to a larger index is amortised. A vacant
// slot has generation all ones. Single-threaded like its arena.

#include <cstdint>
#include <utility>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

template <class T>
class Coarena {
public:
  std::size_t size() const { return slots_.size(); }

  template <class H>
  const T* get(H h) const {
    if (h.index >= slots_.size() || slots_[h.index].first != h.generation) return nullptr;
    return &slots_[h.index].second;
  }
  template <class H>
  T* get_mut(H h) {
    if (h.index >= slots_.size() || slots_[h.index].first != h.generation) return nullptr;
    return &slots_[h.index].second;
  }
  // The slot at an index, whatever generation it carries.
  std::pair<std::uint32_t, T>* slot_mut(std::uint32_t i) { return i < slots_.size() ? &slots_[i] : nullptr; }

  template <class H>
  void insert(H h, T value) {
    grow_to(h.index, T{});
    slots_[h.index] = {h.generation, std::move(value)};
  }

  // The value of the handle's slot; a slot of another generation is reset
  // to `def` first.
  template <class H>
  T& ensure_element_exists(H h, const T& def) {
    grow_to(h.index, def);
    auto& s = slots_[h.index];
    if (s.first != h.generation) s = {h.generation, def};
    return s.second;
  }

  template <class H>
  std::pair<T*, T*> ensure_pair_exists(H a, H b, const T& def) {
    if (a.index == b.index) fw::fatal("Cannot index the same object twice.");
    grow_to(a.index > b.index ? a.index : b.index, def);
    auto& sa = slots_[a.index];
    auto& sb = slots_[b.index];
    if (sa.first != a.generation) sa = {a.generation, def};
    if (sb.first != b.generation) sb = {b.generation, def};
    return {&sa.second, &sb.second};
  }

  // Frees the handle's slot (vacant again); false when it was not its own.
  template <class H>
  bool remove(H h, const T& def) {
    if (get(h) == nullptr) return false;
    slots_[h.index] = {NO_INDEX, def};
    return true;
  }

private:
  void grow_to(std::uint32_t index, const T& def) {
    if (index < slots_.size()) return;
    slots_.resize(std::size_t{index} + 1, {NO_INDEX, def});
  }

  std::vector<std::pair<std::uint32_t, T>> slots_;
};

}  // namespace kelvo::physics
