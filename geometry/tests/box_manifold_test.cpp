// A box pair's manifold updated from the half extents alone must be the
// one updated from the two cuboid shapes, bit for bit: the points, their
// data blocks (kept, carried to new places, renewed), the normals and the
// answer. Each run walks one pair through a sequence of poses (touching
// faces, edges and corners, apart within the prediction where the closest
// points are searched, far apart, and poses at the ends of the float
// range: huge, tiny and subnormal parts, signed zeros, NaN), the two
// manifolds carried along with the same data words written between steps.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kelvo/geometry/query/query_dispatcher.hpp"

namespace kelvo::geometry {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

bool same_bytes(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

::testing::AssertionResult same_manifold(const ContactManifold& got, const ContactManifold& want) {
  if (got.points.size() != want.points.size())
    return ::testing::AssertionFailure() << got.points.size() << " points against " << want.points.size();
  for (std::size_t i = 0; i < want.points.size(); ++i) {
    if (!same_bytes(&got.points[i], &want.points[i], sizeof(TrackedContact)))
      return ::testing::AssertionFailure() << "record " << i;
    const DataBlock g = got.points.block(i), w = want.points.block(i);
    if (!same_bytes(g.data(), w.data(), sizeof g)) return ::testing::AssertionFailure() << "data block " << i;
  }
  if (!same_bytes(&got.local_n1, &want.local_n1, sizeof(Vec3)) || !same_bytes(&got.local_n2, &want.local_n2, sizeof(Vec3)))
    return ::testing::AssertionFailure() << "normals";
  if (got.subshape1 != want.subshape1 || got.subshape2 != want.subshape2 || got.subshape_pos || want.subshape_pos)
    return ::testing::AssertionFailure() << "sub-shapes";
  return ::testing::AssertionSuccess();
}

std::vector<Isometry> pose_walk(Vec3 h1, Vec3 h2, std::uint32_t seed) {
  const float reach_y = h1.y + h2.y;
  std::vector<Isometry> out = {
      // Resting face on face, then slid and turned a little: kept features.
      Isometry::from_translation({0.f, reach_y - 0.01f, 0.f}),
      {Quat::from_axis_angle(Vec3::unit_y(), 0.01f), {0.02f, reach_y - 0.012f, 0.f}},
      {Quat::from_axis_angle(Vec3::unit_y(), 0.02f), {0.03f, reach_y - 0.011f, -0.01f}},
      // Slid half off the edge: features lost and gained.
      {Quat::from_axis_angle(Vec3::unit_y(), 0.02f), {h1.x, reach_y - 0.01f, 0.f}},
      // Tipped onto an edge, then a corner.
      {Quat::from_axis_angle(Vec3::unit_z(), 0.5f), {0.1f, reach_y + 0.1f, 0.f}},
      {Quat::from_axis_angle(normalize(Vec3{1.f, 0.f, 1.f}), 0.6f), {0.f, reach_y + 0.15f, 0.05f}},
      // Apart within the prediction, turned: the closest points searched.
      {Quat::from_axis_angle(normalize(Vec3{1.f, 2.f, 3.f}), 0.7f), {h1.x + h2.x + 0.05f, reach_y + 0.05f, 0.f}},
      // Far apart: no points.
      Isometry::from_translation({0.f, 10.f * reach_y, 0.f}),
      // Back to touching: all features new.
      {Quat::from_axis_angle(Vec3::unit_x(), 0.03f), {0.f, reach_y - 0.02f, 0.01f}},
      // Signed zeros and tiny, subnormal and huge parts.
      {{-0.f, -0.f, -0.f, 1.f}, {-0.f, reach_y - 0.005f, -0.f}},
      {{1e-20f, 3e-39f, -1e-45f, 1.f}, {1e-30f, reach_y - 0.005f, -3e-39f}},
      {{0.f, 0.f, 0.f, 1.f}, {1e30f, -1e30f, 1e20f}},
      {{NAN_F, 0.f, 0.f, 1.f}, {0.f, reach_y, 0.f}},
      {{0.f, 0.f, 0.f, 1.f}, {NAN_F, reach_y, 0.f}},
      Isometry::from_translation({0.f, reach_y - 0.01f, 0.f}),
  };
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (int k = 0; k < 40; ++k) {
    const float s = 0.6f * (h1.x + h2.x);
    out.push_back({Quat::from_scaled_axis({u(rng), u(rng), u(rng)}), {s * u(rng), reach_y * (1.f + 0.1f * u(rng)), s * u(rng)}});
  }
  return out;
}

// Walks pairs of boxes through their poses with two updates, want(pose,
// h1, h2, m) and got(…): the same answers and manifolds, bit for bit.
template <class Want, class Got>
void expect_same_walks(std::uint32_t seed, Want&& want, Got&& got) {
  const Vec3 halves[][2] = {{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
                            {{5.f, 0.5f, 5.f}, {0.5f, 0.5f, 0.5f}},
                            {{0.2f, 0.3f, 0.25f}, {0.5f, 0.4f, 0.3f}},
                            {{0.05f, 1.f, 0.7f}, {1e-3f, 0.2f, 2.f}}};
  for (const auto& h : halves) {
    ContactManifold wanted, gotten;
    int step = 0;
    for (const Isometry& pose : pose_walk(h[0], h[1], seed++)) {
      const std::string where = "halves " + std::to_string(h[0].x) + "/" + std::to_string(h[1].x) + " step " + std::to_string(step++);
      const bool w = want(pose, h[0], h[1], wanted);
      const bool g = got(pose, h[0], h[1], gotten);
      ASSERT_EQ(g, w) << where;
      ASSERT_TRUE(same_manifold(gotten, wanted)) << where;
      // The solver's words, different in every point and step, so a
      // block kept, carried or cleared the wrong way shows next step.
      for (std::size_t i = 0; i < wanted.points.size(); ++i)
        for (std::size_t k = 0; k < 16; ++k) {
          const float v = static_cast<float>(step * 100 + static_cast<int>(i) * 16 + static_cast<int>(k));
          wanted.points.word(i, k) = v;
          gotten.points.word(i, k) = v;
        }
    }
  }
}

TEST(BoxManifold, half_extents_alone_give_the_shapes_manifold_bit_for_bit) {
  expect_same_walks(
      47,
      [](const Isometry& pose, Vec3 h1, Vec3 h2, ContactManifold& m) {
        return update_convex_manifold(pose, Shape(Cuboid{h1}), Shape(Cuboid{h2}), 0.08f, m);
      },
      [](const Isometry& pose, Vec3 h1, Vec3 h2, ContactManifold& m) {
        return update_box_manifold(pose, h1, h2, 0.08f, m);
      });
}

}  // namespace
}  // namespace kelvo::geometry
