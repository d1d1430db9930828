/*
 * Compares FNV-1a with known results and checks that the fixed hasher separates near-identical
 * inputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw/core/hash.hpp"

namespace {

TEST(Hash, fnv1a64_known_vectors_and_fixed_hasher_is_stable) {
  EXPECT_EQ(fw::hash_fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fw::hash_fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fw::hash_fnv1a64("foobar"), 0x85944171f73967e8ull);
  fw::FixedHasher h;
  // Owned strings and views must hash alike for one to find the other.
  EXPECT_EQ(h(std::string("label")), h(std::string_view("label")));
  EXPECT_NE(h(std::string("label")), h(std::string("labem")));
  EXPECT_NE(h(1u), h(2u));
  // Tails shorter than 8, between 8 and 16, and longer inputs all differ.
  EXPECT_NE(h("abcdefghi"), h("abcdefghj"));
  // Seventeen characters that differ only in the last.
  EXPECT_NE(h("0123456789abcdefX"), h("0123456789abcdefY"));
}

}  // namespace
