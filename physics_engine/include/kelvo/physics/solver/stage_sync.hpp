#pragma once
// The island solver's work board: hands out chunks of a stage's item
// range to workers, counts finished items and moves every worker from one
// stage to the next as a barrier.
//
// Each partition has one slot word on its own cache line: high 32 bits the
// stage tag the slot is valid for, low 32 bits the items already claimed.
// A slot whose tag differs from the asked stage means the board moved on,
// and the claim gets nothing. The advancer resets slots and the completed
// count before it publishes the new stage, so a worker that sees the new
// stage also sees fresh slots. Claims are lock-free; waiting spins on the
// pause hint and yields every 10000 rounds.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace kelvo::physics {

class StageSync {
public:
  // One partition, stage 0, nothing claimed.
  StageSync() { reset(1); }

  // Fresh board of `partitions` slots (at least 1) at stage 0.
  void reset(std::uint64_t partitions);

  // Up to `chunk` consecutive items of [start, end) for the caller,
  // starting in partition `start_slot`; nothing once every partition is
  // used up or the board has left `stage_tag`.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> claim_chunk(std::uint32_t stage_tag, std::uint64_t start,
                                                                     std::uint64_t end, std::uint64_t chunk,
                                                                     std::uint64_t start_slot);

  // Reports `count` finished items of `stage`; the caller whose report
  // reaches `total` advances the board.
  void complete_work(std::uint64_t stage, std::uint64_t count, std::uint64_t total);

  // Moves the board from `stage` to `stage + 1` (unless `wait_only`), or
  // waits until another caller has; returns stage + 1.
  std::uint64_t advance_stage(std::uint64_t stage, bool wait_only);

  // The end of a stage as every worker does it: report, then advance an
  // empty stage or wait for the others.
  std::uint64_t finish_stage(std::uint64_t stage, std::uint64_t processed, std::uint64_t total) {
    complete_work(stage, processed, total);
    return advance_stage(stage, total != 0);
  }

  std::uint64_t partitions() const { return partitions_; }
  std::uint64_t current_stage() const { return current_stage_.load(std::memory_order_acquire); }
  std::uint64_t slot_word(std::uint64_t i) const { return slots_[i].word.load(std::memory_order_acquire); }

  static constexpr std::uint64_t SPINS_BEFORE_YIELD = 10000;

private:
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> word{0};
  };

  void advance_to(std::uint64_t next);

  std::unique_ptr<Slot[]> slots_;
  std::uint64_t slot_capacity_ = 0;
  std::uint64_t partitions_ = 1;
  std::atomic<std::uint64_t> current_stage_{0};
  std::atomic<std::uint64_t> next_stage_{0};
  std::atomic<std::uint64_t> completed_{0};
};

// Chunk sizes of the worker's stages: per-body stages claim 256 items,
// constraint stages between 8 and 64 depending on the count.
inline constexpr std::uint64_t BODY_STAGE_CHUNK = 256;
inline std::uint64_t constraint_stage_chunk(std::uint64_t n, std::uint64_t partitions) {
  const std::uint64_t q = n / (8 * partitions);
  return q < 8 ? 8 : (q > 64 ? 64 : q);
}

}  // namespace kelvo::physics
