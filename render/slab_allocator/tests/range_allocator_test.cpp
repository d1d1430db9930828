/*
 * Checks the size classes and the range allocator through its public calls: rounding, first fit in
 * a fresh span, merging after frees, random traffic and the range limit. The random tests use
 * fixed seeds, so a failure can be repeated.
 */
#include "kelvo/render/slab_allocator/range_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kelvo::render {
namespace {

TEST(RangeAllocator, sizes_round_up_to_a_leading_bit_and_three_more) {
  struct Case {
    std::uint32_t n;
    std::uint64_t rounded;
  };
  // Values up to 15 are exact. 100 lies between 96 and 104 in steps of 8; 1000 carries into the
  // next power of two; the last case needs 64 bits.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{7, 7}, Case{8, 8}, Case{9, 9}, Case{15, 15}, Case{16, 16},
                       Case{17, 18}, Case{100, 104}, Case{1000, 1024}, Case{4097, 4608},
                       Case{0xFFFFFFFFu, 0x100000000ull}}) {
    EXPECT_EQ(round_up_to_class(c.n), c.rounded) << c.n;
  }
}

TEST(RangeAllocator, a_fresh_allocator_always_takes_a_first_request_up_to_its_rounded_size) {
  // A span whose size is itself a class size is filed under that very class, which is where the
  // request starts looking. For 17 the span is 18 and one slot stays free.
  for (std::uint32_t n : {1u, 9u, 17u, 100u, 257u, 1000u, 65537u}) {
    const auto rounded = static_cast<std::uint32_t>(round_up_to_class(n));
    RangeAllocator exact(rounded);
    const auto a = exact.allocate(n);
    ASSERT_TRUE(a) << n;
    EXPECT_EQ(a->offset, 0u);
    EXPECT_EQ(exact.free_slots(), rounded - n);
  }
  RangeAllocator small(16);
  EXPECT_FALSE(small.allocate(17));
}

TEST(RangeAllocator, freed_ranges_merge_back_into_one_whole) {
  RangeAllocator ranges(1024);
  std::vector<RangeAllocation> taken;
  for (int i = 0; i < 64; ++i) {
    auto a = ranges.allocate(16);
    ASSERT_TRUE(a);
    taken.push_back(*a);
  }
  // 64 ranges of 16 use up the 1024 slots, so even one slot is refused.
  EXPECT_FALSE(ranges.allocate(1));
  // Distinct, non-overlapping ranges.
  std::vector<std::uint32_t> offsets;
  for (auto a : taken) offsets.push_back(a.offset);
  std::sort(offsets.begin(), offsets.end());
  // After sorting, offsets exactly 16 apart show that the ranges neither overlap nor leave gaps.
  for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], i * 16);

  std::mt19937 rng(7);
  // A shuffled order makes frees meet free neighbours on either side, on both or on none.
  std::shuffle(taken.begin(), taken.end(), rng);
  for (auto a : taken) ranges.free(a.node);
  EXPECT_EQ(ranges.free_slots(), 1024u);
  // The free count alone would not show a missed merge; a request for the whole span does.
  auto whole = ranges.allocate(1024);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->offset, 0u);
}

TEST(RangeAllocator, random_traffic_never_overlaps_and_keeps_the_free_count) {
  RangeAllocator ranges(4096, 512);
  std::mt19937 rng(11);
  std::vector<std::pair<RangeAllocation, std::uint32_t>> live;
  // Holds for each slot the step that took it, or -1 when free.
  std::vector<int> owner(4096, -1);
  for (int step = 0; step < 4000; ++step) {
    if (!live.empty() && (rng() % 3 == 0)) {
      const std::size_t i = rng() % live.size();
      for (std::uint32_t s = 0; s < live[i].second; ++s) owner[live[i].first.offset + s] = -1;
      ranges.free(live[i].first.node);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const std::uint32_t n = 1 + rng() % 64;
    auto a = ranges.allocate(n);
    // A refusal is legal here, as the span may be too full or too split up, so the step is
    // skipped.
    if (!a) continue;
    for (std::uint32_t s = 0; s < n; ++s) {
      ASSERT_EQ(owner[a->offset + s], -1) << "overlap at step " << step;
      owner[a->offset + s] = step;
    }
    live.emplace_back(*a, n);
  }
  std::uint32_t used = 0;
  for (auto& [a, n] : live) used += n;
  EXPECT_EQ(ranges.free_slots(), 4096u - used);
}

TEST(RangeAllocator, the_range_limit_refuses_further_requests) {
  RangeAllocator ranges(100, 4);
  EXPECT_TRUE(ranges.allocate(1));
  EXPECT_TRUE(ranges.allocate(1));
  EXPECT_TRUE(ranges.allocate(1));  // three used ranges and the free rest
  // The free rest still holds 97 slots; it is the count of four ranges that refuses the request.
  EXPECT_FALSE(ranges.allocate(1));
}

}  // namespace
}  // namespace kelvo::render
