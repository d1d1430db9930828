// The work board's claim, completion and advance protocol.

#include "kelvo/physics/solver/stage_sync.hpp"

#include <algorithm>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kelvo::physics {

namespace {

// On other architectures the body is empty and the wait loop in advance_stage spins without a
// pause.
void spin_hint() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void StageSync::reset(std::uint64_t partitions) {
  // At least one partition is kept, because claim_chunk divides by this number.
  partitions_ = std::max<std::uint64_t>(partitions, 1);
  // Storage is kept when it is large enough: the board is reset once per
  // island solve.
  if (slot_capacity_ < partitions_) {
    slots_ = std::make_unique<Slot[]>(partitions_);
    slot_capacity_ = partitions_;
  }
  for (std::uint64_t i = 0; i < partitions_; ++i) slots_[i].word.store(0, std::memory_order_relaxed);
  completed_.store(0, std::memory_order_relaxed);
  next_stage_.store(0, std::memory_order_relaxed);
  // The release store comes last, so a thread that loads the new stage with acquire also sees the
  // zeroed slots and counters.
  current_stage_.store(0, std::memory_order_release);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> StageSync::claim_chunk(std::uint32_t stage_tag,
                                                                              std::uint64_t start, std::uint64_t end,
                                                                              std::uint64_t chunk,
                                                                              std::uint64_t start_slot) {
  // An empty or reversed range gives 0 items; the loop then skips the slots and no chunk is
  // returned.
  const std::uint64_t n = end > start ? end - start : 0;
  // The share is rounded up, so the last partitions can be short or empty: 5 items over 4
  // partitions give shares of 2 and the ranges 0-2, 2-4, 4-5 and 5-5.
  const std::uint64_t per = (n + partitions_ - 1) / partitions_;
  for (std::uint64_t i = 0; i < partitions_; ++i) {
    const std::uint64_t h = (start_slot + i) % partitions_;
    const std::uint64_t lo = std::min(n, per * h);
    const std::uint64_t hi = std::min(n, per * (h + 1));
    if (lo == hi) continue;
    std::atomic<std::uint64_t>& word = slots_[h].word;
    std::uint64_t w = word.load(std::memory_order_acquire);
    for (;;) {
      // The upper half of a slot word is the stage tag, the lower half the items claimed. Another
      // tag means the board is at a different stage, so the search ends.
      if (static_cast<std::uint32_t>(w >> 32) != stage_tag) return std::nullopt;
      const std::uint64_t claimed = w & 0xffffffffu;
      if (claimed >= hi - lo) break;
      // The count grows by the whole chunk even past the partition's end;
      // the next reader then sees it used up.
      if (word.compare_exchange_weak(w, w + chunk, std::memory_order_acq_rel, std::memory_order_acquire))
        return std::pair{start + lo + claimed, start + std::min(hi, lo + claimed + chunk)};
    }
  }
  return std::nullopt;
}

void StageSync::advance_to(std::uint64_t next) {
  next_stage_.store(next, std::memory_order_relaxed);
  // One store sets the new tag and clears the claimed count.
  for (std::uint64_t i = 0; i < partitions_; ++i) slots_[i].word.store(next << 32, std::memory_order_relaxed);
  completed_.store(0, std::memory_order_relaxed);
  current_stage_.store(next, std::memory_order_release);
}

void StageSync::complete_work(std::uint64_t stage, std::uint64_t count, std::uint64_t total) {
  if (count == 0) return;
  // fetch_add returns the value before the addition, hence the second + count. The caller whose
  // share brings the sum to total advances the board.
  const std::uint64_t sum = completed_.fetch_add(count, std::memory_order_acq_rel) + count;
  if (sum == total) advance_to(stage + 1);
}

std::uint64_t StageSync::advance_stage(std::uint64_t stage, bool wait_only) {
  if (!wait_only && current_stage_.load(std::memory_order_acquire) == stage) {
    std::uint64_t expected = stage;
    // The exchange lets one thread through; the others fall to the wait loop below.
    if (next_stage_.compare_exchange_strong(expected, stage + 1, std::memory_order_acq_rel)) {
      advance_to(stage + 1);
      return stage + 1;
    }
  }
  std::uint64_t spins = 0;
  while (current_stage_.load(std::memory_order_acquire) == stage) {
    spin_hint();
    if (spins >= SPINS_BEFORE_YIELD) {
      std::this_thread::yield();
      spins = 0;
    } else {
      ++spins;
    }
  }
  return stage + 1;
}

}  // namespace kelvo::physics
