/*
 * Checks the random, noise, cube mapping, sampling and compositing helpers against fixed vectors,
 * ranges and round trips. The random helpers take a 32-bit state that the caller owns and they
 * advance, so one variable threads through successive draws. Seeds are fixed, so a failure repeats
 * on the next run.
 */
#include "kelvo/lit_renderer/reference/pbr_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kelvo::lit_renderer::reference {
namespace {

TEST(PbrUtilsReference, rand_u_follows_the_pcg_vectors) {
  std::uint32_t state = 0;
  EXPECT_EQ(rand_u(state), 129708002u);
  EXPECT_EQ(state, 2891336453u);
  EXPECT_EQ(rand_u(state), 582399676u);
  EXPECT_EQ(state, 1192405134u);
  // rand_f draws the same word, scaled into 0 .. ~1.0000005.
  std::uint32_t a = 0;
  EXPECT_EQ(rand_f(a), static_cast<float>(129708002u) * 2.3283075e-10f);
  std::uint32_t b = 0xFFFFFFFFu;
  for (int i = 0; i < 1000; ++i) {
    const float f = rand_f(b);
    EXPECT_GE(f, 0.0f);
    // Words near the top round to 2^32 as floats, and 2^32 * 2.3283075e-10 is just above 1, so the
    // bound cannot be a strict 1.
    EXPECT_LE(f, 1.0000005f);
  }
  std::uint32_t c = 5;
  EXPECT_LT(rand_range_u(7, c), 7u);
}

TEST(PbrUtilsReference, noise_repeats_every_64_frames) {
  const Vec2 pixels[] = {{0, 0}, {13.5f, 7.25f}, {1919, 1079}, {-3, 400}};
  for (const Vec2& p : pixels) {
    for (std::uint32_t frame : {0u, 5u, 63u}) {
      EXPECT_EQ(interleaved_gradient_noise(p, frame + 64), interleaved_gradient_noise(p, frame));
      const float n = interleaved_gradient_noise(p, frame);
      EXPECT_GE(n, 0.0f);
      EXPECT_LT(n, 1.0f);
    }
  }
}

TEST(PbrUtilsReference, cube_direction_and_uv_round_trip_on_every_face) {
  std::mt19937 rng(42);
  // Staying off 0 and 1 avoids face edges, where two components tie and the direction could come
  // back as a neighbouring face.
  std::uniform_real_distribution<float> inside(0.001f, 0.999f);
  for (int i = 0; i < 10000; ++i) {
    const std::uint32_t face = static_cast<std::uint32_t>(i % 6);
    const Vec2 uv{inside(rng), inside(rng)};
    const Vec3 dir = sample_cube_dir(uv, face);
    EXPECT_NEAR(std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z), 1.0f, 1e-6f);
    const CubeUV back = dir_to_cube_uv(dir);
    ASSERT_EQ(back.face, face) << uv.x << " " << uv.y;
    EXPECT_NEAR(back.uv.x, uv.x, 2e-6f);
    EXPECT_NEAR(back.uv.y, uv.y, 2e-6f);
  }
  // Equal components: ties go to x.
  EXPECT_EQ(dir_to_cube_uv({1, 1, 1}).face, 0u);
  EXPECT_EQ(dir_to_cube_uv({-1, 1, -1}).face, 1u);
  const Vec3 none = sample_cube_dir({0.5f, 0.5f}, 6);
  EXPECT_TRUE(std::isnan(none.x));  // the zero vector normalised, as the shader does
}

TEST(PbrUtilsReference, disk_and_hemispheres) {
  // Input (0, 0) maps to the rim, 2.5 along y, not to the middle of the disk.
  const Vec2 centre = square_to_disk({0, 0}, 2.5f);
  EXPECT_NEAR(centre.x, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(centre.y, 2.5f);
  std::uint32_t state = 99;
  for (int i = 0; i < 1000; ++i) {
    const Vec2 d = sample_disk(3.0f, state);
    EXPECT_LE(std::sqrt(d.x * d.x + d.y * d.y), 3.0f + 1e-5f);
    const Vec3 n{0, 1, 0};
    const Vec3 h = sample_cosine_hemisphere(n, state);
    EXPECT_GE(h.y, -1e-6f);
    const Vec3 u = sample_uniform_hemisphere(n, state);
    EXPECT_GE(u.y, -1e-6f);
    EXPECT_NEAR(u.x * u.x + u.y * u.y + u.z * u.z, 1.0f, 1e-5f);
  }
  EXPECT_FLOAT_EQ(uniform_hemisphere_inverse_pdf(), 6.2831855f);
  const Vec2 h = hammersley_2d(1, 4);
  // x is 1 / 4; y is the reversed index over 2^32, so 2^31 / 2^32 = 0.5.
  EXPECT_EQ(h.x, 0.25f);
  EXPECT_EQ(h.y, 0.5f);  // bit 0 reversed is bit 31
}

TEST(PbrUtilsReference, compositing_and_viewport) {
  // The second argument lies on top. Inputs have straight alpha, the result is premultiplied: z =
  // 1 * 0.5, x = 1 * 0.5 * (1 - 0.5) = 0.25, alpha = 0.5 + 0.25.
  const Vec4 over = porter_duff_over({1, 0, 0, 0.5f}, {0, 0, 1, 0.5f});
  EXPECT_FLOAT_EQ(over.x, 0.25f);
  EXPECT_FLOAT_EQ(over.z, 0.5f);
  EXPECT_FLOAT_EQ(over.w, 0.75f);
  // The viewport is origin then size: (110 - 10) / 200 and (70 - 20) / 100.
  const Vec2 uv = coords_to_viewport_uv({110, 70}, {10, 20, 200, 100});
  EXPECT_FLOAT_EQ(uv.x, 0.5f);
  EXPECT_FLOAT_EQ(uv.y, 0.5f);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
