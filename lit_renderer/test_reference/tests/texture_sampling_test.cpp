/*
 * Samples a 2 x 2 texture through a table of filter, address mode and coordinate, each row with a
 * result worked out by hand. Texel centres lie at 0.25 and 0.75, so a linear lookup blends around
 * uv * 2 - 0.5, while a nearest lookup takes the texel whose cell holds the coordinate.
 */
#include "kelvo/lit_renderer/reference/texture_sampling.hpp"

#include <gtest/gtest.h>

namespace kelvo::lit_renderer::reference {
namespace {

// Two by two, one channel standing for all four: 0 1 / 2 3 (row 0 at v = 0).
Texture2d two_by_two() {
  Texture2d t{2, 2, {}};
  // Texels are stored row by row, so the push order fixes which value sits where.
  for (float v : {0.0f, 1.0f, 2.0f, 3.0f}) t.texels.push_back({v, v, v, v});
  return t;
}

TEST(TextureSamplingReference, filters_and_address_modes) {
  const Texture2d t = two_by_two();
  using F = TextureFilter;
  using A = TextureAddress;
  struct Case {
    const char* what;
    TextureSampling s;
    Vec2 uv;
    float want;
  };
  // In the seam row, u = 0 lies half a texel left of the first centre, so texels 1 and 0 mix
  // equally: (1 + 0) / 2 = 0.5.
  const Case cases[] = {
      {"texel centre, linear", {F::Linear, A::ClampToEdge}, {0.75f, 0.25f}, 1.0f},
      {"between all four", {F::Linear, A::ClampToEdge}, {0.5f, 0.5f}, 1.5f},
      {"corner clamps to the first texel", {F::Linear, A::ClampToEdge}, {0.0f, 0.0f}, 0.0f},
      {"far corner clamps to the last", {F::Linear, A::ClampToEdge}, {1.5f, 7.0f}, 3.0f},
      {"repeat mixes across the seam", {F::Linear, A::Repeat}, {0.0f, 0.25f}, 0.5f},
      {"repeat wraps a whole turn", {F::Linear, A::Repeat}, {1.75f, -0.75f}, 1.0f},
      {"nearest left of the edge", {F::Nearest, A::ClampToEdge}, {0.49f, 0.9f}, 2.0f},
      {"nearest right of the edge", {F::Nearest, A::ClampToEdge}, {0.51f, 0.9f}, 3.0f},
      {"nearest outside clamps", {F::Nearest, A::ClampToEdge}, {-3.0f, 0.1f}, 0.0f},
      {"nearest repeats", {F::Nearest, A::Repeat}, {-0.25f, 1.25f}, 1.0f},
  };
  for (const Case& c : cases) {
    const Vec4 got = sample_level0(t, c.s, c.uv);
    EXPECT_FLOAT_EQ(got.x, c.want) << c.what;
    // The channels hold equal values, so a channel filtered differently would show here.
    EXPECT_EQ(got.x, got.w) << c.what;
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
