/*
 * Checks the procedural patterns from the bottom up: the lattice hash, the periodic noise built on
 * it, the pattern of each kind, and the finished samples with normals, alpha and roughness. The
 * common rule is that everything repeats over the unit square, so that a fabric tiles without
 * seams. Expected values are recomputed from the pattern grid where the formula is simple enough.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kelvo/digitaltwin/apparel/material/fabric_patterns.hpp"

namespace kelvo::apparel::material {
namespace {

TEST(FabricPatterns, lattice_hash_and_periodic_noise) {
  // h = 1 * 0x9E3779B9 ^ 0, mixed: a fixed value in 0..1.
  for (std::uint32_t x : {0u, 1u, 77u, 0xFFFFFFFFu}) {
    const float h = lattice_hash(x, 3);
    EXPECT_GE(h, 0.0f);
    EXPECT_LE(h, 1.0f);
  }
  EXPECT_EQ(lattice_hash(0, 0), 0.0f);
  // On lattice points the noise is the hash of the wrapped point.
  EXPECT_EQ(periodic_noise(2.0f, 3.0f, 5, 7), lattice_hash(2, 3));
  // Negative points must wrap upwards: -3 with period 5 is 2, and -4 with period 7 is 3. A bare %
  // would leave them negative.
  EXPECT_EQ(periodic_noise(-3.0f, -4.0f, 5, 7), lattice_hash(2, 3));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> at(-40.0f, 40.0f);
  std::uniform_int_distribution<int> period(1, 23);
  for (int i = 0; i < 400; ++i) {
    // Steps of 1/64 are exact in float at this size, so adding a whole period adds no rounding
    // error and the tolerance covers only the noise itself.
    const float x = std::round(at(rng) * 64.0f) / 64.0f, y = std::round(at(rng) * 64.0f) / 64.0f;
    const int px = period(rng), py = period(rng);
    const float a = periodic_noise(x, y, px, py);
    EXPECT_NEAR(a, periodic_noise(x + static_cast<float>(px), y, px, py), 1e-5f) << x << "," << y;
    EXPECT_NEAR(a, periodic_noise(x, y - static_cast<float>(py), px, py), 1e-5f) << x << "," << y;
    EXPECT_GE(a, 0.0f);
    EXPECT_LE(a, 1.0f);
  }
}

TEST(FabricPatterns, every_kind_repeats_over_the_unit_square) {
  for (std::uint8_t kind = 0; kind < FABRIC_KINDS; ++kind)
    for (float u : {0.03125f, 0.40625f, 0.90625f})
      for (float v : {0.0625f, 0.53125f}) {
        // The chosen u and v are multiples of 1/32, so a shift by 1 is exact and lands on the same
        // point of the pattern.
        const PatternSample a = pattern_at(kind, u, v);
        for (const auto& [du, dv] : {std::pair{1.0f, 0.0f}, std::pair{0.0f, 1.0f}, std::pair{-1.0f, -1.0f}}) {
          const PatternSample b = pattern_at(kind, u + du, v + dv);
          EXPECT_NEAR(a.height, b.height, 2e-4f) << int{kind} << " " << u << "," << v;
          EXPECT_NEAR(a.shade, b.shade, 2e-4f) << int{kind};
          EXPECT_NEAR(a.roughness_offset, b.roughness_offset, 2e-4f) << int{kind};
        }
      }
}

// The normal at the last column uses the first column's height: the same
// difference a grid shifted by one column sees inside it.
TEST(FabricPatterns, normals_wrap_around_the_edges) {
  constexpr std::uint32_t S = 32;
  for (std::uint8_t kind = 0; kind < FABRIC_KINDS; ++kind) {
    // These are the kinds that have a detail table.
    if (kind == 1 || kind == 4 || kind == 5 || kind == 8) continue;  // the detail normal mixes in
    const FabricParams params = fabric_params(kind);
    const std::vector<PatternSample> heights = pattern_grid(kind, S);
    const std::vector<FabricSample> samples = procedural_fabric_samples(kind, params, S, true);
    // Callers pass x + S - 1 for the left neighbour, since x - 1 would underflow at 0. Column 0
    // thus reads column 31.
    const auto h = [&](std::uint32_t x, std::uint32_t y) { return heights[((y + S) % S) * S + (x + S) % S].height; };
    for (std::uint32_t y : {0u, 13u, S - 1}) {
      for (std::uint32_t x : {0u, S - 1}) {
        // The height difference, left minus right, times the grid size gives a slope that does not
        // depend on resolution. At S = 32 the factor is just the relief.
        const float dx = (h(x + S - 1, y) - h(x + 1, y)) * S * params.relief / 32.0f;
        const float dy = (h(x, y + S - 1) - h(x, y + 1)) * S * params.relief / 32.0f;
        const float l = std::sqrt(dx * dx + dy * dy + 1.0f);
        const FabricSample& s = samples[y * S + x];
        EXPECT_NEAR(s.normal_x, dx / l, 1e-6f) << int{kind} << " " << x << "," << y;
        EXPECT_NEAR(s.normal_y, dy / l, 1e-6f) << int{kind} << " " << x << "," << y;
      }
    }
  }
}

TEST(FabricPatterns, openknit_alone_is_see_through) {
  for (std::uint8_t kind = 0; kind < FABRIC_KINDS; ++kind) {
    const std::vector<FabricSample> samples = procedural_fabric_samples(kind, fabric_params(kind), 32, false);
    // The limits start at opposite ends, so the first sample can replace either.
    float lo = 1.0f, hi = 0.0f;
    for (const FabricSample& s : samples) {
      lo = std::min(lo, s.alpha);
      hi = std::max(hi, s.alpha);
      ASSERT_GE(s.roughness, 0.12f);
      ASSERT_LE(s.roughness, 1.0f);
      ASSERT_GE(s.albedo, 0.0f);
      ASSERT_LE(s.albedo, 1.0f);
      ASSERT_EQ(s.normal_z, 1.0f);  // no maps: no normals
    }
    if (kind == OPENKNIT) {
      // The holes are thinned but never fully clear, while the yarn reaches an alpha of 1.
      EXPECT_GE(lo, 0.28f);
      EXPECT_LT(lo, 0.9f);
      EXPECT_EQ(hi, 1.0f);
    } else {
      EXPECT_EQ(lo, 1.0f) << int{kind};
    }
  }
}

TEST(FabricPatterns, without_maps_roughness_is_the_pattern_offset_plus_the_fabric) {
  const FabricParams wool = fabric_params(4);
  // Kind 4 has a detail table, so the match also shows that the detail leaves roughness alone when
  // no maps are asked for.
  const std::vector<PatternSample> pattern = pattern_grid(4, 32);
  const std::vector<FabricSample> samples = procedural_fabric_samples(4, wool, 32, false);
  // A step of 37 moves 5 columns on in each 32-wide row, so the checks do not stay in one column.
  for (std::size_t i = 0; i < samples.size(); i += 37)
    EXPECT_EQ(samples[i].roughness, std::min(1.0f, std::max(0.12f, pattern[i].roughness_offset + wool.roughness)));
}

}  // namespace
}  // namespace kelvo::apparel::material
