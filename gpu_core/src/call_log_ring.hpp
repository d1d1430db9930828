#pragma once
// The call log's lines in a ring that keeps its slots. A frame logs a line
// per draw: a deque allocated a block every six lines and freed them all
// when the log was cleared, about 150 instructions a line. Slots are reused
// once the ring has grown to a frame's worth. Each slot has a side record
// in a second array (a text line's string buffer, kept with its capacity):
// a run of draw lines writes only the small slots, and after the host
// waited for the device every byte written is a cache miss.
// Not synchronised: the owner's log lock guards it.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace kelvo::gpu_core {

template <class Line, class Side>
class CallLogRing {
 public:
  std::size_t size() const noexcept { return size_; }
  void clear() noexcept { head_ = size_ = 0; }

  // Appends a line written by `fill(slot, side)` in place (a reused slot
  // and side hold an old line's, new ones default values); past `limit`
  // lines the oldest goes first. A zero limit keeps nothing.
  template <class Fill>
  void emplace(std::size_t limit, Fill&& fill) {
    if (limit == 0) return;
    while (size_ >= limit) drop_oldest();
    if (size_ == slots_.size()) {
      // Full: unwrap so the new slot lands after the newest line.
      std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
      std::rotate(sides_.begin(), sides_.begin() + static_cast<std::ptrdiff_t>(head_), sides_.end());
      head_ = 0;
      fill(slots_.emplace_back(), sides_.emplace_back());
    } else {
      std::size_t at = head_ + size_;
      if (at >= slots_.size()) at -= slots_.size();
      fill(slots_[at], sides_[at]);
    }
    ++size_;
  }

  // As `n` calls of emplace, with `fill(slot, i)` writing line i, which
  // needs no side record: lines that land in free slots are written in one
  // stretch, without the per-line bookkeeping (a frame's draws come as runs
  // of lines).
  template <class Fill>
  void emplace_run(std::size_t n, std::size_t limit, Fill&& fill) {
    if (limit == 0) return;
    std::size_t i = 0;
    while (i < n) {
      const std::size_t slots = slots_.size();
      const std::size_t room = std::min(slots, limit) - std::min(size_, std::min(slots, limit));
      if (room == 0) {
        emplace(limit, [&](Line& slot, Side&) { fill(slot, i); });
        ++i;
        continue;
      }
      const std::size_t stretch = std::min(room, n - i);
      std::size_t at = head_ + size_;
      if (at >= slots) at -= slots;
      for (std::size_t k = 0; k < stretch; ++k) {
        fill(slots_[at], i + k);
        if (++at == slots) at = 0;
      }
      size_ += stretch;
      i += stretch;
    }
  }

  // Keeps the newest `limit` lines; a zero limit also frees the slots.
  void trim(std::size_t limit) {
    while (size_ > limit) drop_oldest();
    if (limit == 0) {
      slots_ = std::vector<Line>();  // `= {}` would pick the list assignment, which copies
      sides_ = std::vector<Side>();
      head_ = 0;
    }
  }

  // Visits the lines oldest first, as f(line, side).
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < size_; ++i) {
      const std::size_t at = (head_ + i) % slots_.size();
      f(slots_[at], sides_[at]);
    }
  }

 private:
  void drop_oldest() noexcept {
    head_ = (head_ + 1) % slots_.size();
    --size_;
  }

  std::vector<Line> slots_;
  std::vector<Side> sides_;  // one a slot, same position
  std::size_t head_ = 0;  // slot of the oldest line
  std::size_t size_ = 0;
};

}  // namespace kelvo::gpu_core
