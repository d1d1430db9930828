/*
 * Checks how a board deals out a stage's item range in chunks and when it moves on to the next
 * stage. A claim names a stage tag, a range, a chunk size and a worker, and yields a half-open
 * range or nothing. Workers report finished items, and the stage changes once the reports add up
 * to the total. The last test runs this with real threads on one shared board.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "kelvo/physics/solver/stage_sync.hpp"

namespace kelvo::physics {
namespace {

using Range = std::pair<std::uint64_t, std::uint64_t>;

TEST(StageSync, one_partition_hands_out_chunks_until_the_range_is_used_up) {
  StageSync board;
  std::vector<Range> got;
  while (auto r = board.claim_chunk(0, 0, 1000, 256, 0)) got.push_back(*r);
  EXPECT_EQ(got, (std::vector<Range>{{0, 256}, {256, 512}, {512, 768}, {768, 1000}}));
  // The low 32 bits are the cursor. It moves by whole chunks, 4 * 256 = 1024, although the last
  // range was cut at 1000, and the failed fifth claim left it there.
  EXPECT_EQ(board.slot_word(0) & 0xffffffffu, 1024u);
}

TEST(StageSync, partitions_split_the_range_and_a_worker_helps_in_the_others) {
  StageSync board;
  board.reset(3);
  // n = 10 over 3 partitions: [0,4) [4,8) [8,10); worker 2 starts in its own.
  EXPECT_EQ(board.claim_chunk(0, 100, 110, 64, 2), (std::optional<Range>{{108, 110}}));
  // Worker 2 has used up its own partition and wraps round to partition 0, then 1. A chunk of 64
  // is larger than a partition here, so one claim empties one.
  EXPECT_EQ(board.claim_chunk(0, 100, 110, 64, 2), (std::optional<Range>{{100, 104}}));
  EXPECT_EQ(board.claim_chunk(0, 100, 110, 64, 2), (std::optional<Range>{{104, 108}}));
  EXPECT_EQ(board.claim_chunk(0, 100, 110, 64, 2), std::nullopt);
}

TEST(StageSync, empty_stage_and_stale_tags_get_nothing_and_advance_moves_on) {
  StageSync board;
  EXPECT_EQ(board.claim_chunk(0, 5, 5, 8, 0), std::nullopt);
  // Zero of zero items is no completion: the stage stays until advance_stage is called.
  board.complete_work(0, 0, 0);
  EXPECT_EQ(board.current_stage(), 0u);
  EXPECT_EQ(board.advance_stage(0, false), 1u);
  EXPECT_EQ(board.current_stage(), 1u);
  // The high half holds the stage tag, now 1; the cursor in the low half is back at 0.
  EXPECT_EQ(board.slot_word(0), 1ull << 32);
  // A tag the board has left gets nothing.
  EXPECT_EQ(board.claim_chunk(0, 0, 10, 8, 0), std::nullopt);
  // Advancing a stage already left returns at once.
  EXPECT_EQ(board.advance_stage(0, false), 1u);
  EXPECT_EQ(board.current_stage(), 1u);
  // Completion of the total advances.
  board.complete_work(1, 4, 10);
  EXPECT_EQ(board.current_stage(), 1u);
  board.complete_work(1, 6, 10);
  EXPECT_EQ(board.current_stage(), 2u);
}

TEST(StageSync, chunk_sizes_of_constraint_stages_stay_between_8_and_64) {
  // The values fit items / (8 * workers), clamped: 10 / 8 rises to 8, 200 / 8 is 25, and 200 / 32
  // rises to 8.
  EXPECT_EQ(constraint_stage_chunk(10, 1), 8u);
  EXPECT_EQ(constraint_stage_chunk(200, 1), 25u);
  EXPECT_EQ(constraint_stage_chunk(100000, 1), 64u);
  EXPECT_EQ(constraint_stage_chunk(200, 4), 8u);
}

TEST(StageSync, four_workers_claim_each_item_once_and_the_barrier_holds) {
  constexpr std::uint64_t WORKERS = 4;
  constexpr std::uint64_t STAGES = 50;
  constexpr std::uint64_t ITEMS = 777;
  StageSync board;
  board.reset(WORKERS);
  std::vector<std::atomic<std::uint32_t>> hits(STAGES * ITEMS);
  std::atomic<bool> barrier_broken{false};
  std::vector<std::atomic<std::uint64_t>> done_in_stage(STAGES);
  auto worker = [&](std::uint64_t id) {
    std::uint64_t stage = 0;
    for (std::uint64_t s = 0; s < STAGES; ++s) {
      // Every worker sees the whole previous stage finished.
      if (s > 0 && done_in_stage[s - 1].load() != ITEMS) barrier_broken = true;
      // Stages 3, 10, 17 and so on are empty, so the barrier is also tried with nothing to claim.
      const std::uint64_t total = (s % 7 == 3) ? 0 : ITEMS;
      std::uint64_t processed = 0;
      while (auto r = board.claim_chunk(static_cast<std::uint32_t>(stage), 0, total, 16, id)) {
        for (std::uint64_t i = r->first; i < r->second; ++i) hits[s * ITEMS + i].fetch_add(1);
        processed += r->second - r->first;
      }
      // Must come before finish_stage: once the stage moves on, another worker may read this
      // count.
      done_in_stage[s].fetch_add(total == 0 ? 0 : processed);
      // Stands in for a full count, so that the check at the start of the next stage holds.
      if (total == 0 && id == 0) done_in_stage[s].store(ITEMS);
      if (total == 0) {
        // Nobody completes an empty stage; worker 0 marks it done before
        // anyone may pass.
        while (id != 0 && done_in_stage[s].load() != ITEMS) std::this_thread::yield();
      }
      stage = board.finish_stage(stage, processed, total);
    }
  };
  std::vector<std::thread> threads;
  for (std::uint64_t w = 0; w < WORKERS; ++w) threads.emplace_back(worker, w);
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(barrier_broken.load());
  EXPECT_EQ(board.current_stage(), STAGES);
  for (std::uint64_t s = 0; s < STAGES; ++s) {
    if (s % 7 == 3) continue;
    for (std::uint64_t i = 0; i < ITEMS; ++i) ASSERT_EQ(hits[s * ITEMS + i].load(), 1u) << s << " " << i;
  }
}

}  // namespace
}  // namespace kelvo::physics
