/*
 * Checks that interning equal strings, however they were built, yields one shared address and a
 * single stored entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw/core/interner.hpp"

namespace {

TEST(Interner, equal_values_share_one_address) {
  fw::Interner<std::string> interner;
  auto a = interner.intern("Core3d");
  auto b = interner.intern(std::string("Core") + "3d");
  auto c = interner.intern("Core2d");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a, c);
  EXPECT_EQ(*a, "Core3d");
  EXPECT_EQ(interner.size(), 2u);
}

}  // namespace
