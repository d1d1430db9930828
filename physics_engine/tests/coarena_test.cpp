/*
 * Checks a table addressed by slot number in which each slot also stores a generation, so that an
 * index with another generation finds nothing or gets a reset value.
 */
#include "kelvo/physics/data/coarena.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"

namespace kelvo::physics {
namespace {

// Inserting at index 5 grows the table to six slots.
TEST(Coarena, insert_far_index_leaves_earlier_slots_vacant) {
  Coarena<std::uint32_t> c;
  c.insert(ArenaIndex{5, 2}, 9u);
  EXPECT_EQ(c.size(), 6u);
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(c.slot_mut(i)->first, NO_INDEX);
    EXPECT_EQ(c.slot_mut(i)->second, 0u);
  }
  EXPECT_EQ(*c.get(ArenaIndex{5, 2}), 9u);
  EXPECT_EQ(c.get(ArenaIndex{5, 3}), nullptr);
}

TEST(Coarena, ensure_element_keeps_same_generation_and_resets_a_new_one) {
  Coarena<int> c;
  c.ensure_element_exists(ArenaIndex{2, 0}, 1) = 5;
  EXPECT_EQ(c.ensure_element_exists(ArenaIndex{2, 0}, 1), 5);
  EXPECT_EQ(c.ensure_element_exists(ArenaIndex{2, 1}, 1), 1);
}

TEST(Coarena, ensure_pair_resets_only_stale_slots_and_refuses_one_index_twice) {
  Coarena<int> c;
  auto [a, b] = c.ensure_pair_exists(ArenaIndex{0, 0}, ArenaIndex{3, 0}, 4);
  *a = 1;
  *b = 2;
  // Slot 3 is held at generation 0 and requested at 1, so it restarts from 4; slot 0 matches and
  // keeps 1.
  auto [a2, b2] = c.ensure_pair_exists(ArenaIndex{0, 0}, ArenaIndex{3, 1}, 4);
  EXPECT_EQ(*a2, 1);
  EXPECT_EQ(*b2, 4);
  EXPECT_FATAL(c.ensure_pair_exists(ArenaIndex{1, 0}, ArenaIndex{1, 1}, 0), "Cannot index the same object twice.");
}

}  // namespace
}  // namespace kelvo::physics
