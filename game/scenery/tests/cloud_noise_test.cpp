/*
 * Checks the cloud noise against a second implementation in doubles, then on hand-picked lattices,
 * and checks the palette's sRGB conversion. The reference blends one lattice trilinearly with
 * smoothed weights; the test fills two lattices from a fixed seed, weights them 0.77 and 0.23,
 * scales to 255 and allows a difference of one step.
 */
#include "kelvo/game/scenery/cloud_noise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kelvo/game/scenery/palette.hpp"

namespace kelvo::game::scenery {
namespace {

// The same texel in doubles with its own indexing.
double reference_octave(const std::vector<float>& l, int n, int cell_texels, int x, int y, int z) {
  // Indices wrap modulo n, so the last cell on an axis blends back to the first and the noise
  // tiles.
  auto at = [&](int xi, int yi, int zi) { return double(l[((zi % n) * n + (yi % n)) * n + (xi % n)]); };
  auto s = [](double f) { return f * f * (3 - 2 * f); };
  const int cx = x / cell_texels, cy = y / cell_texels, cz = z / cell_texels;
  const double fx = s(double(x % cell_texels) / cell_texels), fy = s(double(y % cell_texels) / cell_texels),
               fz = s(double(z % cell_texels) / cell_texels);
  double layers[2];
  for (int k = 0; k < 2; ++k) {
    const double a = at(cx, cy, cz + k), b = at(cx + 1, cy, cz + k), c = at(cx, cy + 1, cz + k), d = at(cx + 1, cy + 1, cz + k);
    const double top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    layers[k] = top + (bottom - top) * fy;
  }
  return layers[0] + (layers[1] - layers[0]) * fz;
}

TEST(CloudNoise, matches_a_double_reference) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> l1(16 * 16 * 16), l2(32 * 32 * 32);
  for (auto& v : l1) v = u(rng);
  for (auto& v : l2) v = u(rng);
  int off_by_one = 0;
  for (std::uint32_t i = 0; i < CLOUD_TEXELS; i += 97) {
    const int x = i & 127, y = (i >> 7) & 127, z = i >> 14;
    const double v = (reference_octave(l1, 16, 8, x, y, z) * 0.77 + reference_octave(l2, 32, 4, x, y, z) * 0.23) * 255;
    const int want = static_cast<int>(std::clamp(v, 0.0, 255.0));
    const int got = noise_texel(i, l1, l2);
    // Single precision may land on the other side of an integer boundary.
    ASSERT_LE(std::abs(got - want), 1) << i;
    off_by_one += got != want;
  }
  EXPECT_LT(off_by_one, 100);
}

TEST(CloudNoise, corners_wrap_and_clamp) {
  std::vector<float> ones1(4096, 1.0f), ones2(32768, 1.0f), twos2(32768, 2.0f), neg2(32768, -5.0f);
  EXPECT_EQ(noise_texel(0, ones1, ones2), 255);  // 255.0 exactly
  // 0.77 + 2 * 0.23 = 1.23 overshoots and must stop at 255; the next line's 0.77 - 1.15 = -0.38
  // must stop at 0.
  EXPECT_EQ(noise_texel(CLOUD_TEXELS - 1, ones1, twos2), 255);
  EXPECT_EQ(noise_texel(12345, ones1, neg2), 0);
  // The last texel on each axis blends toward lattice index 0.
  std::vector<float> l1(4096, 0.0f), l2(32768, 0.0f);
  l1[0] = 1.0f;
  EXPECT_EQ(noise_texel(0, l1, l2), static_cast<std::uint8_t>(0.77f * 255.0f));
  // x = 127 is 7/8 into the last cell of eight, which smooths to a weight of 0.957, so about 0.957
  // * 0.77 * 255 = 187.
  EXPECT_GT(noise_texel(127, l1, l2), 0);  // x = 127 reaches back to x = 0
  EXPECT_EQ(noise_texel(64, l1, l2), 0);
}

TEST(Palette, srgb_transfer_per_channel) {
  // 0.04045 is still on the straight part of the curve, and a negative channel passes through
  // unchanged.
  const fw::Vec3 out = palette_to_linear({0.04045f, 1.0f, -0.5f});
  EXPECT_FLOAT_EQ(out.x, 0.04045f / 12.92f);
  EXPECT_FLOAT_EQ(out.y, 1.0f);
  EXPECT_EQ(out.z, -0.5f);
  EXPECT_NEAR(palette_to_linear({0.5f, 0.0f, 0.2f}).x, 0.21404114f, 1e-6f);
  EXPECT_EQ(palette_to_linear({0.5f, 0.0f, 0.2f}).y, 0.0f);
}

}  // namespace
}  // namespace kelvo::game::scenery
