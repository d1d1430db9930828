// Procedural surface frames: the worked cases, then properties every frame
// must have for every kind and many random normals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "kelvo/game/render_assets/surface_frame.hpp"

namespace kelvo::game::render_assets {
namespace {

using fw::Vec3;

constexpr std::uint32_t PROJECTED_KINDS[] = {1, 2, 4, 6, 7, 8, 9, 10, 11, 19, 21, 22};

TEST(SurfaceFrame, kinds_without_projection_give_none) {
  for (std::uint32_t kind : {0u, 3u, 5u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 20u, 23u, 24u, 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(procedural_surface_frame(kind, {1, 2, 3}, {0, 1, 0}), std::nullopt) << kind;
  }
}

TEST(SurfaceFrame, kind_1_projects_from_above_whatever_the_normal) {
  for (Vec3 n : {Vec3{0, 1, 0}, Vec3{1, 0, 0}, Vec3{0.3f, -0.4f, 0.8f}, Vec3{0, 0, 0}}) {
    const auto f = procedural_surface_frame(1, {10, 5, 20}, n);
    ASSERT_TRUE(f);
    EXPECT_FLOAT_EQ(f->uv.x, 4.2f);
    EXPECT_FLOAT_EQ(f->uv.y, 8.4f);
  }
  // Flat ground: T = n x V = (0,1,0) x (0,0,0.42) = +x, facing U; n x T = -z
  // against V = +z gives w = -1.
  const auto up = procedural_surface_frame(1, {0, 0, 0}, {0, 1, 0});
  const fw::Vec4 want{1, 0, 0, -1};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(up->tangent[i], want[i], 1e-6f) << i;
}

struct FrameCase {
  const char* name;
  std::uint32_t kind;
  Vec3 position;
  Vec3 normal;
  fw::Vec2 uv;
  fw::Vec4 tangent;
};

TEST(SurfaceFrame, hand_computed_frames) {
  const FrameCase cases[] = {
      // Zero normal counts as up: kind 6 takes the slope frame, t = +x,
      // b = t x up = +z; U = 0.76 x, V = 0.76 z; T = up x V = +x, facing U;
      // n x T = -z, V . -z < 0: w = -1.
      {"zero normal is up", 6, {1, 2, 3}, {0, 0, 0}, {0.76f, 2.28f}, {1, 0, 0, -1}},
      {"NaN normal is up", 6, {1, 2, 3}, {std::nanf(""), 0, 0}, {0.76f, 2.28f}, {1, 0, 0, -1}},
      // A wall facing +x: side frame t = (0, 0, -1), V = (0, 0.95, 0);
      // T = x cross y = +z, U = 0.76 t points -z: T flips to -z;
      // n x T = x cross -z = +y, V . y > 0: w = +1.
      {"kind 6 wall", 6, {2, 3, 4}, {5, 0, 0}, {-3.04f, 2.85f}, {0, 0, -1, 1}},
      // Kind 2 on flat ground: fixed rotated projection. T = up x V with
      // V = (0.074, 0, 0.275): (0.275, 0, -0.074) normalised, U . T > 0;
      // n x T = (0, 0, -0.275)/|.| ... V . that < 0: w = -1.
      {"kind 2 ground", 2, {4, 0, 8}, {0, 2, 0}, {0.508f, 2.496f},
       {0.275f / std::sqrt(0.275f * 0.275f + 0.074f * 0.074f), 0, -0.074f / std::sqrt(0.275f * 0.275f + 0.074f * 0.074f),
        -1}},
      // Kind 22 on a downward face: n' = up, t'' falls back to +x;
      // U = 0.52 x, V = 0.23 (x cross y) = 0.23 z; T = n x V with n = -y:
      // (-1, 0, 0) flipped to +x; n x T = -y cross x = +z, V . z > 0: w = +1.
      {"kind 22 ceiling", 22, {1, 0, 1}, {0, -1, 0}, {0.52f, 0.23f}, {1, 0, 0, 1}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = procedural_surface_frame(c.kind, c.position, c.normal);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->uv.x, c.uv.x, 1e-5f);
    EXPECT_NEAR(f->uv.y, c.uv.y, 1e-5f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(f->tangent[i], c.tangent[i], 1e-6f) << i;
  }
}

// The projection vectors of a kind are recovered from the texture
// coordinates of the unit axes, so the U . T rule is checked against what
// the function really projects with.
Vec3 recover(std::uint32_t kind, Vec3 n, bool u) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) {
    Vec3 axis{};
    axis[i] = 1.0f;
    const auto f = procedural_surface_frame(kind, axis, n);
    out[i] = u ? f->uv.x : f->uv.y;
  }
  return out;
}

TEST(SurfaceFrame, every_kind_gives_a_unit_tangent_orthogonal_to_the_normal) {
  std::mt19937 rng(7);
  std::normal_distribution<float> gauss;
  for (std::uint32_t kind : PROJECTED_KINDS) {
    for (int i = 0; i < 4000; ++i) {
      Vec3 raw{gauss(rng), gauss(rng), gauss(rng)};
      // Include exact axes and normals close to the 0.6/0.65 thresholds.
      if (i < 6) {
        raw = Vec3{};
        raw[i % 3] = i < 3 ? 1.0f : -1.0f;
      }
      raw *= std::pow(10.0f, static_cast<float>(static_cast<int>(rng() % 9) - 4));
      const auto f = procedural_surface_frame(kind, {gauss(rng), gauss(rng), gauss(rng)}, raw);
      ASSERT_TRUE(f) << kind;
      const Vec3 n = raw.normalize();
      const Vec3 t = f->tangent.xyz();
      ASSERT_NEAR(t.length(), 1.0f, 1e-5f) << kind;
      ASSERT_NEAR(t.dot(n), 0.0f, 1e-5f) << kind;
      ASSERT_TRUE(f->tangent.w == 1.0f || f->tangent.w == -1.0f) << kind;
      ASSERT_GE(recover(kind, raw, true).dot(t), -1e-6f) << kind;
      ASSERT_TRUE(std::isfinite(f->uv.x) && std::isfinite(f->uv.y)) << kind;
    }
  }
}

TEST(SurfaceFrame, handedness_follows_the_v_direction) {
  // w says whether n x T runs with V; flipping V's sign in the data cannot
  // be done, so check the rule on the frames themselves.
  std::mt19937 rng(11);
  std::normal_distribution<float> gauss;
  for (std::uint32_t kind : PROJECTED_KINDS) {
    for (int i = 0; i < 500; ++i) {
      const Vec3 raw{gauss(rng), gauss(rng), gauss(rng)};
      const auto f = procedural_surface_frame(kind, {}, raw);
      const Vec3 n = raw.normalize();
      const float side = recover(kind, raw, false).dot(n.cross(f->tangent.xyz()));
      if (std::abs(side) > 1e-4f) {
        EXPECT_EQ(f->tangent.w, side < 0 ? -1.0f : 1.0f) << kind;
      }
    }
  }
}

}  // namespace
}  // namespace kelvo::game::render_assets
