#include "fw/image_io/texel_packing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

TEST(TexelPacking, half_floats) {
  struct Row {
    float in;
    std::uint16_t bits;
  };
  const Row rows[] = {{0.0f, 0x0000},     {-0.0f, 0x8000},   {1.0f, 0x3C00},        {-2.0f, 0xC000},
                      {65504.0f, 0x7BFF}, {65520.0f, 0x7C00}, {5.9604645e-8f, 0x0001}, {6.1035156e-5f, 0x0400},
                      {1.0f + 1.0f / 2048, 0x3C00} /* tie to even */, {1.0f + 3.0f / 2048, 0x3C02}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(fw::f32_to_f16(r.in), r.bits);
  }
  EXPECT_TRUE(std::isnan(fw::f16_to_f32(fw::f32_to_f16(std::numeric_limits<float>::quiet_NaN()))));
  EXPECT_EQ(fw::f16_to_f32(0x7C00), std::numeric_limits<float>::infinity());
  // Every half value survives the trip through float.
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) continue;  // NaNs
    ASSERT_EQ(fw::f32_to_f16(fw::f16_to_f32(static_cast<std::uint16_t>(h))), h);
  }
}

TEST(TexelPacking, shared_exponent) {
  EXPECT_EQ(fw::pack_rgb9e5(0, 0, 0), 0u);
  // 1.0 is mantissa 256 at exponent 16.
  EXPECT_EQ(fw::pack_rgb9e5(1, 0, 0), 256u | 16u << 27);
  const auto max = fw::unpack_rgb9e5(fw::pack_rgb9e5(1e9f, -1, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(max[0], 65408.0f);
  EXPECT_EQ(max[1], 0.0f);
  EXPECT_EQ(max[2], 0.0f);
  // Random colours come back within half a step of the shared exponent
  // (one step of the largest channel, or two when it rounded up to 512).
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> stops(-14.0f, 15.0f);
  for (int i = 0; i < 10000; ++i) {
    const float c[3] = {std::exp2(stops(rng)), std::exp2(stops(rng)), std::exp2(stops(rng))};
    const std::uint32_t packed = fw::pack_rgb9e5(c[0], c[1], c[2]);
    const auto back = fw::unpack_rgb9e5(packed);
    const float largest = std::max(c[0], std::max(c[1], c[2]));
    const int exponent = static_cast<int>(packed >> 27);
    const float step = std::ldexp(1.0f, exponent - 24);
    ASSERT_LE(step, std::ldexp(1.0f, static_cast<int>(std::floor(std::log2(largest))) - 7));
    for (int k = 0; k < 3; ++k) ASSERT_LE(std::fabs(back[k] - c[k]), 0.5f * step * 1.0001f) << c[k];
  }
}

}  // namespace
