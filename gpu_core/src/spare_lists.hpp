#pragma once
// Emptied lists kept with their storage for the next user. A renderer's
// frame makes the same lists every frame (a submission's objects, a pass's
// clears, an encoder's commands, queue writes' bytes); taken from here they
// grow only while the run warms up.
// Not synchronised: the core's global lock guards every one.

#include <cstddef>
#include <vector>

namespace kelvo::gpu_core {

template <class T>
class SpareLists {
 public:
  // At most this many lists are kept, each of at most MAX_KEPT_BYTES of
  // storage: a burst must not pin its memory for the rest of the run.
  static constexpr std::size_t MAX_KEPT_LISTS = 64;
  static constexpr std::size_t MAX_KEPT_BYTES = std::size_t{1} << 20;

  // An empty list, with the storage of one given back earlier when any.
  std::vector<T> take() {
    if (lists_.empty()) return {};
    std::vector<T> out = std::move(lists_.back());
    lists_.pop_back();
    return out;
  }
  // An empty list with room for `count` elements: the smallest kept one
  // that has it, else the largest (lists of bytes differ in size from one
  // write to the next, and the last one given back is seldom the size
  // needed).
  std::vector<T> take(std::size_t count) {
    if (lists_.empty()) return {};
    std::size_t best = 0;
    for (std::size_t i = 1; i < lists_.size(); ++i) {
      const std::size_t have = lists_[i].capacity(), kept = lists_[best].capacity();
      if (kept >= count ? have >= count && have < kept : have > kept) best = i;
    }
    std::vector<T> out = std::move(lists_[best]);
    lists_[best] = std::move(lists_.back());
    lists_.pop_back();
    return out;
  }
  // Clears `list` (its elements go now) and keeps its storage within the limits.
  void give_back(std::vector<T>& list) {
    list.clear();
    if (list.capacity() == 0 || list.capacity() * sizeof(T) > MAX_KEPT_BYTES || lists_.size() >= MAX_KEPT_LISTS) return;
    lists_.push_back(std::move(list));
    list = std::vector<T>();
  }

 private:
  std::vector<std::vector<T>> lists_;
};

}  // namespace kelvo::gpu_core
