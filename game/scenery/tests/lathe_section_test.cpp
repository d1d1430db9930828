#include "kelvo/game/scenery/lathe_section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kelvo::game::scenery {
namespace {

using fw::Vec2;
using fw::Vec3;

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST(LatheSection, counts) {
  struct Case {
    std::vector<Vec2> profile;
    std::uint32_t segments;
    std::size_t vertices, indices;
  };
  const Case cases[] = {
      {{{1, 0}}, 8, 0, 0},
      {{}, 8, 0, 0},
      {{{1, 0}, {1, 1}, {0.5f, 2}}, 8, 36, 96},
      {{{1, 0}, {1, 1}}, 1, 4, 6},
      {{{1, 0}, {1, 1}, {0.5f, 2}}, 0, 0, 0},  // no segments: nothing, never NaN
  };
  for (const auto& c : cases) {
    LatheMesh m;
    append_lathe_section(m, c.profile, c.segments, fw::Quat::IDENTITY, {0, 0, 0});
    EXPECT_EQ(m.positions.size(), c.vertices);
    EXPECT_EQ(m.normals.size(), c.vertices);
    EXPECT_EQ(m.indices.size(), c.indices);
    for (const Vec3& p : m.positions) EXPECT_TRUE(finite(p));
  }
}

TEST(LatheSection, indices_and_seam) {
  LatheMesh m;
  m.positions.resize(5);  // an earlier section
  m.normals.resize(5);
  const std::vector<Vec2> profile = {{1, 0}, {1, 1}};
  append_lathe_section(m, profile, 4, fw::Quat::IDENTITY, {10, 0, 0});
  EXPECT_EQ(std::vector<std::uint32_t>(m.indices.begin(), m.indices.begin() + 6),
            (std::vector<std::uint32_t>{5, 7, 6, 7, 8, 6}));
  // Angle 0 points along +z; the last ring repeats the first.
  EXPECT_NEAR(m.positions[5].x, 10.0f, 1e-6f);
  EXPECT_NEAR(m.positions[5].z, 1.0f, 1e-6f);
  EXPECT_NEAR(m.positions[7].x, 11.0f, 1e-6f);  // 90 degrees: +x
  EXPECT_NEAR(m.positions[13].x, m.positions[5].x, 1e-5f);
  EXPECT_NEAR(m.positions[13].z, m.positions[5].z, 1e-5f);
}

TEST(LatheSection, normals) {
  // Upward vertical side: horizontal normals away from the axis.
  LatheMesh side;
  append_lathe_section(side, std::vector<Vec2>{{1, 0}, {1, 2}}, 4, fw::Quat::IDENTITY, {0, 0, 0});
  EXPECT_NEAR(side.normals[0].z, 1.0f, 1e-6f);
  EXPECT_NEAR(side.normals[0].y, 0.0f, 1e-6f);
  EXPECT_NEAR(side.normals[2].x, 1.0f, 1e-6f);
  // A flat ring going inward faces +y.
  LatheMesh ring;
  append_lathe_section(ring, std::vector<Vec2>{{2, 1}, {1, 1}}, 4, fw::Quat::IDENTITY, {0, 0, 0});
  for (const Vec3& n : ring.normals) EXPECT_EQ(n, (Vec3{0, 1, 0}));
  // Rotated: a quarter turn about x takes +y to +z.
  LatheMesh turned;
  const fw::Quat q = fw::Quat::from_rotation_x(std::numbers::pi_v<float> / 2);
  append_lathe_section(turned, std::vector<Vec2>{{2, 1}, {1, 1}}, 4, q, {0, 0, 0});
  EXPECT_NEAR(turned.normals[0].z, 1.0f, 1e-6f);
  // A zero-length segment: the rotated +y, vertex count kept.
  LatheMesh flat;
  append_lathe_section(flat, std::vector<Vec2>{{1, 1}, {1, 1}, {1, 2}}, 3, q, {0, 0, 0});
  ASSERT_EQ(flat.positions.size(), 16u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(finite(flat.normals[i]));
    EXPECT_NEAR(flat.normals[i].z, 1.0f, 1e-6f);
  }
}

}  // namespace
}  // namespace kelvo::game::scenery
