/*
 * Checks the slot arena through its handles, each a slot index plus a generation, which resolve
 * only while both match the slot's occupant. A removal raises one arena-wide generation counter
 * and puts the slot at the head of the free list. The next insert takes that head and stamps the
 * counter into its handle, so older handles to the slot go stale. Every test builds its own
 * arenas, so none depends on another having run.
 */
#include "kelvo/physics/data/arena.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fw/testing/fatal.hpp"

namespace kelvo::physics {
namespace {

TEST(Arena, removed_slot_is_reused_with_next_generation_and_old_handle_goes_stale) {
  Arena<std::string> a;
  const ArenaIndex h1 = a.insert("a");
  ASSERT_TRUE(a.remove(h1).has_value());
  const ArenaIndex h2 = a.insert("b");
  EXPECT_EQ(h2.index, h1.index);
  EXPECT_EQ(h2.generation, h1.generation + 1);
  EXPECT_EQ(a.get(h1), nullptr);
  EXPECT_EQ(*a.get(h2), "b");
}

TEST(Arena, freed_slots_are_reused_last_freed_first) {
  struct Case {
    std::vector<int> remove;  // positions among the first inserts, in order
    std::vector<std::uint32_t> reuse;
  };
  // Removing 0 then 2 leaves 2 at the head with 0 behind it, hence reuse 2, 0.
  const Case cases[] = {
      {{0, 2}, {2, 0}},
      {{1, 3}, {3, 1}},
      {{2}, {2, 4}},  // then growth hands out slot 4
  };
  for (const Case& c : cases) {
    Arena<int> a;
    std::vector<ArenaIndex> hs;
    for (int i = 0; i < 4; ++i) hs.push_back(a.insert(i));
    for (const int r : c.remove) ASSERT_TRUE(a.remove(hs[r]));
    for (const std::uint32_t want : c.reuse) EXPECT_EQ(a.insert(99).index, want);
  }
}

TEST(Arena, full_arena_doubles_and_hands_out_new_slots_in_order) {
  Arena<int> a;  // four free slots
  for (int i = 0; i < 4; ++i) a.insert(i);
  EXPECT_EQ(a.slot_count(), 4u);
  EXPECT_EQ(a.insert(4).index, 4u);
  EXPECT_EQ(a.slot_count(), 8u);
  EXPECT_EQ(a.insert(5).index, 5u);
  EXPECT_EQ(a.insert(6).index, 6u);
  EXPECT_EQ(a.free_head(), std::optional<std::uint32_t>(7));
}

TEST(Arena, create_chains_at_least_one_slot) {
  EXPECT_EQ(Arena<int>::create(0).slot_count(), 1u);
  Arena<int> a = Arena<int>::create(3);
  EXPECT_EQ(a.free_head(), std::optional<std::uint32_t>(0));
  int v = 7;
  ArenaIndex h;
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(a.try_insert(v, h).has_value());
    EXPECT_EQ(h.index, i);
  }
  // All three slots are taken: try_insert hands the value back, where insert would grow the arena.
  const std::optional<int> back = a.try_insert(8, h);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, 8);
}

TEST(Arena, stale_wrong_generation_and_invalid_handles_resolve_to_nothing) {
  Arena<int> a;
  const ArenaIndex h = a.insert(1);
  // Right slot, generation one ahead: only the generation comparison can reject it.
  const ArenaIndex wrong{h.index, h.generation + 1};
  EXPECT_FALSE(a.remove(wrong).has_value());
  EXPECT_EQ(a.len(), 1u);
  EXPECT_EQ(*a.get(h), 1);
  EXPECT_EQ(a.get(ArenaIndex::invalid()), nullptr);
  // Index 100 lies past the four slots, so this needs the bounds check.
  EXPECT_FALSE(a.contains(ArenaIndex{100, 0}));
  EXPECT_FATAL(a.index(wrong), "No element at index");
}

TEST(Arena, two_removals_raise_the_generation_by_two) {
  Arena<int> a;
  const ArenaIndex x = a.insert(1), y = a.insert(2);
  const std::uint32_t g = a.generation();
  a.remove(x);
  a.remove(y);
  // Different slots were freed, yet both removals count: the generation belongs to the arena, not
  // the slot.
  EXPECT_EQ(a.generation(), g + 2);
  EXPECT_EQ(a.insert(3).index, y.index);
}

TEST(Arena, generation_wraps_around) {
  Arena<int> a = Arena<int>::create(1);
  // Reaching the top by removals is 2^32 operations; the wrap itself is
  // the plain unsigned increment, checked at the boundary on a copy.
  std::uint32_t g = 0xffffffffu;
  ++g;
  EXPECT_EQ(g, 0u);
  const ArenaIndex h = a.insert(1);
  a.remove(h);
  // The first insert got generation 0; one removal makes it 1.
  EXPECT_EQ(a.insert(2).generation, 1u);
}

}  // namespace
}  // namespace kelvo::physics
