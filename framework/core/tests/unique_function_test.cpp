/*
 * Checks that UniqueFunction accepts a move-only capture, keeps its target through moves and stops
 * fatally when called empty.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fw/core/unique_function.hpp"
#include "fw/testing/fatal.hpp"

namespace {

TEST(UniqueFunction, inline_heap_move_and_empty) {
  auto owned = std::make_unique<int>(41);
  fw::UniqueFunction<int(int)> small = [p = std::move(owned)](int x) { return *p + x; };
  EXPECT_EQ(small(1), 42);
  std::vector<int> big(100, 1);
  std::array<long, 16> pad{};
  // `pad` alone is 16 longs, which makes this closure much larger than `small`. The result is 100
  // + 16 = 116.
  fw::UniqueFunction<int()> large = [big, pad] { return static_cast<int>(big.size() + pad.size()); };
  fw::UniqueFunction<int()> moved = std::move(large);
  EXPECT_FALSE(static_cast<bool>(large));
  EXPECT_EQ(moved(), 116);
  fw::UniqueFunction<void()> empty;
  EXPECT_FATAL(empty(), "called an empty UniqueFunction");
  moved = fw::UniqueFunction<int()>([] { return 7; });
  EXPECT_EQ(moved(), 7);
}

}  // namespace
