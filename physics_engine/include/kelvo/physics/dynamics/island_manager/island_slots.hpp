#pragma once
// Slots of islands with a live count and a free list: a new island takes
// the last freed index, else the live count (which, with every free slot
// listed, is the first index past the end). Shared by the active set and
// the persistent islands.

#include <cstdint>
#include <optional>
#include <vector>

#include "fw/core/fatal.hpp"

namespace kelvo::physics {

template <class T>
class IslandSlots {
public:
  std::size_t slot_count() const { return slots_.size(); }
  std::size_t live_count() const { return live_; }
  const T* get(std::uint32_t i) const { return i < slots_.size() && slots_[i] ? &*slots_[i] : nullptr; }
  T* get_mut(std::uint32_t i) { return i < slots_.size() && slots_[i] ? &*slots_[i] : nullptr; }

  std::uint32_t create(T value) {
    std::uint32_t i;
    if (!free_.empty()) {
      i = free_.back();
      free_.pop_back();
    } else {
      i = static_cast<std::uint32_t>(live_);
    }
    if (i >= slots_.size()) slots_.resize(std::size_t{i} + 1);
    if (slots_[i]) fw::fatal("corrupt free list");
    slots_[i] = std::move(value);
    ++live_;
    return i;
  }
  // Frees an occupied slot ("key not present" otherwise).
  T release(std::uint32_t i) {
    if (get(i) == nullptr) fw::fatal("key not present");
    T out = std::move(*slots_[i]);
    slots_[i].reset();
    --live_;
    free_.push_back(i);
    return out;
  }
  void clear() {
    slots_.clear();
    free_.clear();
    live_ = 0;
  }

private:
  std::vector<std::optional<T>> slots_;
  std::size_t live_ = 0;
  std::vector<std::uint32_t> free_;
};

}  // namespace kelvo::physics
