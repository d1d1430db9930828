/*
 * Pins down the edge cases of the float helpers: saturating conversion to integers, total
 * ordering, a NaN-tolerant ordered wrapper, and min, max and rounding. The inputs cluster around
 * NaN, infinities, signed zeros and integer limits, where plain casts and comparisons are
 * undefined or surprising. Where the sign of zero or NaN matters, results are compared as bit
 * patterns or by comparison sign.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fw/math/float.hpp"

namespace {

TEST(SaturatingCast, table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int32_t i32;
    std::uint32_t u32;
    std::int16_t i16;
    std::uint8_t u8;
  };
  // Each row gives one input and its expected result per target type. NaN becomes 0, out-of-range
  // values stop at the nearest limit and the rest truncate. -2147483904 is the next float below
  // -2^31, as floats there are 256 apart.
  const Case cases[] = {
      {nan, 0, 0, 0, 0},
      {-nan, 0, 0, 0, 0},
      {inf, INT32_MAX, UINT32_MAX, INT16_MAX, UINT8_MAX},
      {-inf, INT32_MIN, 0, INT16_MIN, 0},
      {2147483648.0f, INT32_MAX, 2147483648u, INT16_MAX, UINT8_MAX},  // i32 max + 1
      {-2147483648.0f, INT32_MIN, 0, INT16_MIN, 0},                   // exactly i32 min
      {-2147483904.0f, INT32_MIN, 0, INT16_MIN, 0},                   // below i32 min
      {4294967296.0f, INT32_MAX, UINT32_MAX, INT16_MAX, UINT8_MAX},   // u32 max + 1
      {32768.0f, 32768, 32768u, INT16_MAX, UINT8_MAX},                // i16 max + 1
      {-32769.0f, -32769, 0, INT16_MIN, 0},
      {256.0f, 256, 256u, 256, UINT8_MAX},
      {255.9f, 255, 255u, 255, 255},
      {-0.9f, 0, 0, 0, 0},                                            // truncation toward zero
      {-1.5f, -1, 0, -1, 0},
      {2.99f, 2, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fw::saturating_cast<std::int32_t>(c.in), c.i32);
    EXPECT_EQ(fw::saturating_cast<std::uint32_t>(c.in), c.u32);
    EXPECT_EQ(fw::saturating_cast<std::int16_t>(c.in), c.i16);
    EXPECT_EQ(fw::saturating_cast<std::uint8_t>(c.in), c.u8);
  }
  // 9.3e18 lies just above 2^63, about 9.22e18, so it must saturate.
  EXPECT_EQ(fw::saturating_cast<std::int64_t>(9.3e18f), INT64_MAX);
  EXPECT_EQ(fw::saturating_cast<std::int32_t>(std::nan("")), 0);
}

TEST(TotalCmp, sorts_nan_zeros_and_infinities) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Both signs of NaN and repeated zeros are included, so the sort has to separate values that
  // operator< treats as equal or unordered.
  std::vector<float> v = {nan, 1.0f, -0.0f, 0.0f, -inf, -nan, inf, -1.0f, 0.0f, -0.0f};
  std::stable_sort(v.begin(), v.end(), fw::TotalLess{});
  const std::vector<std::uint32_t> expected = {
      std::bit_cast<std::uint32_t>(-nan), std::bit_cast<std::uint32_t>(-inf), std::bit_cast<std::uint32_t>(-1.0f),
      std::bit_cast<std::uint32_t>(-0.0f), std::bit_cast<std::uint32_t>(-0.0f), std::bit_cast<std::uint32_t>(0.0f),
      std::bit_cast<std::uint32_t>(0.0f), std::bit_cast<std::uint32_t>(1.0f), std::bit_cast<std::uint32_t>(inf),
      std::bit_cast<std::uint32_t>(nan)};
  ASSERT_EQ(v.size(), expected.size());
  // Bits are compared because == would accept -0 for 0 and reject a correctly placed NaN.
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(v[i]), expected[i]) << i;
  EXPECT_TRUE(fw::total_cmp(-0.0f, 0.0f) < 0);
  EXPECT_TRUE(fw::total_cmp(-0.0, 0.0) < 0);
  EXPECT_TRUE(fw::total_cmp(nan, nan) == 0);
}

// Unlike total_cmp, this wrapper treats both NaN signs as one value below -infinity and merges the
// two zeros.
TEST(FloatOrd, nan_lowest_and_zeros_equal) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(fw::FloatOrd{nan} == fw::FloatOrd{-nan});
  EXPECT_TRUE(fw::FloatOrd{nan} < fw::FloatOrd{-inf});
  EXPECT_TRUE(fw::FloatOrd{-0.0f} == fw::FloatOrd{0.0f});
  EXPECT_TRUE(fw::FloatOrd{1.0f} < fw::FloatOrd{2.0f});
  // Equal keys must hash alike for unordered containers, so zeros and NaNs of either sign need one
  // hash each.
  EXPECT_EQ(std::hash<fw::FloatOrd>{}({-0.0f}), std::hash<fw::FloatOrd>{}({0.0f}));
  EXPECT_EQ(std::hash<fw::FloatOrd>{}({nan}), std::hash<fw::FloatOrd>{}({-nan}));
}

TEST(FloatHelpers, fmax_fmin_ignore_nan_and_round_half_away) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(fw::fmax(nan, 2.0f), 2.0f);
  EXPECT_EQ(fw::fmax(2.0f, nan), 2.0f);
  EXPECT_EQ(fw::fmin(nan, -2.0f), -2.0f);
  EXPECT_EQ(fw::fmin(3.0f, 1.0f), 1.0f);
  EXPECT_TRUE(std::isnan(fw::fmax(nan, nan)));
  EXPECT_EQ(fw::round_half_away(2.5f), 3.0f);
  EXPECT_EQ(fw::round_half_away(-2.5f), -3.0f);
  // Adding 0.5 to this value in float rounds up to 1, so flooring x + 0.5 would give the wrong
  // answer.
  EXPECT_EQ(fw::round_half_away(0.49999997f), 0.0f);
}

}  // namespace
