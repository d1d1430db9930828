// The two downsampler models against their naive definitions on random
// data: colour chains of square and oblong images with and without quad
// swaps (within float rounding, and the two paths against each other), and
// depth pyramids of single- and multisampled sources (exactly).

#include "kelvo/render_passes/reference/downsample_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace kelvo::render_passes::reference {
namespace {

ColorLevel random_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  ColorLevel l{w, h, std::vector<Texel>(std::size_t(w) * h)};
  for (Texel& t : l.texels) t = {d(rng), d(rng), d(rng), d(rng)};
  return l;
}

DepthSource random_depth(std::uint32_t w, std::uint32_t h, std::uint32_t samples, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  DepthSource s{w, h, samples, std::vector<float>(std::size_t(w) * h * samples)};
  for (float& v : s.depth) v = d(rng);
  return s;
}

// Levels from `first_unchecked` on are left out of the comparison.
void expect_chains_near(const std::vector<ColorLevel>& got, const std::vector<ColorLevel>& want, float tolerance,
                        std::size_t first_unchecked = SIZE_MAX) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t l = 0; l < got.size() && l < first_unchecked; ++l) {
    ASSERT_EQ(got[l].width, want[l].width) << "level " << l;
    ASSERT_EQ(got[l].height, want[l].height) << "level " << l;
    float worst = 0.0f;
    for (std::size_t i = 0; i < got[l].texels.size(); ++i) {
      for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(got[l].texels[i][k] - want[l].texels[i][k]));
    }
    EXPECT_LE(worst, tolerance) << "level " << l;
  }
}

// The single pass averages 2×2 blocks of its tile even where the level
// above is one texel thin, so an oblong chain's levels below that point
// weigh the edge row (or column) twice: those levels are compared between
// the two paths only.
TEST(SpdMipChain, equals_the_naive_average_chain_until_a_side_reaches_one_texel_with_and_without_quad_swaps) {
  struct Size {
    std::uint32_t w, h;
  };
  // Square and oblong, powers of two and not, one workgroup and many,
  // chains that stop in the first dispatch and ones that need the second.
  const Size sizes[] = {{1, 1}, {2, 2}, {37, 20}, {100, 100}, {64, 64}, {128, 32}, {200, 130}, {256, 256}, {1000, 3}, {1024, 512}};
  std::uint32_t seed = 1;
  for (const Size s : sizes) {
    const std::uint32_t mips = full_mip_count(s.w, s.h);
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + ", " + std::to_string(mips) + " levels");
    const ColorLevel image = random_image(s.w, s.h, seed++);
    const auto naive = naive_mip_chain(image, mips);
    const auto plain = spd_mip_chain(image, mips, false);
    const auto quads = spd_mip_chain(image, mips, true);
    std::size_t exact = 1;
    while (exact < naive.size() && naive[exact - 1].width >= 2 && naive[exact - 1].height >= 2) ++exact;
    if (s.w == s.h) {
      EXPECT_EQ(exact, naive.size());
    }
    expect_chains_near(plain, naive, 1e-6f, exact);
    expect_chains_near(quads, naive, 1e-6f, exact);
    expect_chains_near(quads, plain, 1e-6f);
  }
}

TEST(SpdMipChain, a_shorter_chain_leaves_the_levels_it_lacks_alone) {
  const ColorLevel image = random_image(256, 256, 7);
  const auto chain = spd_mip_chain(image, 3, false);
  ASSERT_EQ(chain.size(), 3u);
  expect_chains_near(chain, naive_mip_chain(image, 3), 1e-6f);
  EXPECT_EQ(spd_mip_chain(image, 1, true).size(), 1u);
}

TEST(DepthPyramidModel, virtual_sizes_and_previous_powers_of_two) {
  const std::pair<std::uint32_t, std::uint32_t> virtual_sides[] = {{0, 1}, {1, 2}, {1024, 2048}, {1080, 2048}, {1920, 2048}, {4095, 4096}};
  for (auto [side, want] : virtual_sides) EXPECT_EQ(virtual_side(side), want) << side;
  const std::pair<std::uint32_t, std::uint32_t> previous[] = {{0, 0}, {1, 1}, {1080, 1024}, {1440, 1024}, {2560, 2048}, {1024, 1024}};
  for (auto [side, want] : previous) EXPECT_EQ(previous_power_of_two(side), want) << side;
}

TEST(DepthPyramidModel, equals_the_naive_minimum_over_the_virtual_source) {
  struct Case {
    std::uint32_t w, h, samples;
  };
  const Case cases[] = {{50, 50, 1}, {100, 100, 1}, {64, 64, 4}, {300, 170, 1}, {300, 170, 4}, {640, 360, 1}, {1920, 1080, 1}};
  std::uint32_t seed = 11;
  for (const Case c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " × " + std::to_string(c.samples));
    const DepthSource source = random_depth(c.w, c.h, c.samples, seed++);
    const std::uint32_t pw = previous_power_of_two(c.w), ph = previous_power_of_two(c.h);
    const auto naive = naive_depth_pyramid(source, pw, ph);
    const auto spd = spd_depth_pyramid(source, pw, ph);
    ASSERT_EQ(spd.size(), naive.size());
    EXPECT_EQ(spd.size(), full_mip_count(pw, ph));
    for (std::size_t l = 0; l < spd.size(); ++l) {
      ASSERT_EQ(spd[l].width, naive[l].width);
      ASSERT_EQ(spd[l].height, naive[l].height);
      EXPECT_EQ(spd[l].texels, naive[l].texels) << "level " << l;
    }
  }
}

TEST(DepthPyramidModel, a_multisampled_texel_takes_the_smallest_depth_of_every_sample) {
  DepthSource s{2, 2, 4, std::vector<float>(16, 0.75f)};
  s.depth[3 * 4 + 1] = 0.125f;  // sample 3, texel (1, 0)
  const auto pyramid = spd_depth_pyramid(s, 2, 2);
  ASSERT_EQ(pyramid.size(), 2u);
  EXPECT_EQ(pyramid[1].texels[0], 0.125f);
  EXPECT_EQ(virtual_depth(s, 2, 0), 0.125f);
}

}  // namespace
}  // namespace kelvo::render_passes::reference
