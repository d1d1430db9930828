// Box 1 at the identity frame finds both boxes' nearest corners from box
// 2's own centre and axes instead of dot products with the unit axes. The
// same frame marked as not aligned takes the dot products: both must give
// the same closest points to the bit, and the same verdict, over the poses
// where the two could part (corners tied, coordinates that are zero or
// cancel exactly, sizes at the ends of the float range, infinities and
// NaNs in box 2's frame). The direction and distance handed out with the
// answer must be the ones a caller would recompute from the points.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "../src/contact/convex_core.hpp"
#include "box_frames.hpp"

namespace kelvo::geometry {
namespace {

using detail::BoxFrame;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

using test::identity_frame;
using test::placed_frame;

// Both searches on (fa, fb); the verdict when they agree to the bit.
bool expect_same_closest(const BoxFrame& fa, const BoxFrame& fb, detail::BoxEdgeAxis edge, const std::string& what) {
  BoxFrame general = fa;
  general.aligned = false;
  detail::BoxClosest fast;
  detail::BoxClosest slow;
  const bool found = detail::box_box_closest(fa, fb, edge, fast);
  EXPECT_EQ(found, detail::box_box_closest(general, fb, edge, slow)) << what;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(bits(fast.p1[k]), bits(slow.p1[k])) << what << " p1 " << k;
    EXPECT_EQ(bits(fast.p2[k]), bits(slow.p2[k])) << what << " p2 " << k;
  }
  if (found) {
    const float d = distance(fast.p1, fast.p2);
    const Vec3 n = (fast.p2 - fast.p1) / d;
    EXPECT_EQ(bits(fast.d), bits(d)) << what;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(fast.n[k]), bits(n[k])) << what << " n " << k;
  }
  Point3 p1, p2;
  EXPECT_EQ(detail::box_box_closest(fa, fb, edge, p1, p2), found) << what;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(p1[k]), bits(fast.p1[k])) << what << " points " << k;
  return found;
}

// The edge pair the axis test hands over, when it hands the pair over.
bool handed_over(const BoxFrame& fa, const BoxFrame& fb, float prediction, detail::BoxEdgeAxis& edge) {
  detail::CorePoint pts[8];
  Vec3 n;
  return detail::box_box_points(fa, fb, prediction, n, pts, &edge) == -1;
}

TEST(BoxClosestIdentity, near_apart_block_neighbours_give_the_dot_product_answer) {
  std::mt19937 rng(5021);
  const Vec3 h{0.5f, 0.5f, 0.5f};
  int handed = 0;
  int found = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const BoxFrame fa = identity_frame(h);
    const BoxFrame fb = placed_frame(test::block_neighbour_pose(trial, rng), h);
    detail::BoxEdgeAxis edge;
    if (!handed_over(fa, fb, 0.02f, edge)) continue;
    ++handed;
    if (expect_same_closest(fa, fb, edge, "trial " + std::to_string(trial))) ++found;
  }
  EXPECT_GT(handed, 500);
  EXPECT_GT(found, 500);
}

TEST(BoxClosestIdentity, any_pose_and_edge_pair_gives_the_dot_product_answer) {
  // Not only what the axis test hands over: any turn, any edge pair, boxes
  // overlapping or far apart, so every branch of the search is met.
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> u(-1.f, 1.f), sz(0.05f, 2.f), far(-6.f, 6.f);
  for (int trial = 0; trial < 4000; ++trial) {
    const Vec3 h1{sz(rng), sz(rng), sz(rng)};
    const Vec3 h2{sz(rng), sz(rng), sz(rng)};
    const Quat q = normalize(Quat{u(rng), u(rng), u(rng), u(rng)});
    const BoxFrame fa = identity_frame(h1);
    const BoxFrame fb = placed_frame({q, {far(rng), far(rng), far(rng)}}, h2);
    const detail::BoxEdgeAxis edge = trial % 4 == 0 ? detail::BoxEdgeAxis{} : detail::BoxEdgeAxis{trial % 3, (trial / 3) % 3};
    expect_same_closest(fa, fb, edge, "trial " + std::to_string(trial));
  }
}

struct PoseCase {
  const char* what;
  Vec3 h1;
  Vec3 h2;
  Isometry pose;
  detail::BoxEdgeAxis edge;
};

TEST(BoxClosestIdentity, poses_that_part_a_shortcut_give_the_dot_product_answer) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float small = std::numeric_limits<float>::min();
  const float big = 1e30f;
  const Quat flip = Quat::from_scaled_axis({0.f, 0.f, 3.14159265f});
  const Quat quarter = Quat::from_scaled_axis({0.f, 1.57079633f, 0.f});
  const Quat crossed = Quat::from_scaled_axis({0.f, 0.f, 0.785398163f});
  const Vec3 unit{0.5f, 0.5f, 0.5f};
  const PoseCase cases[] = {
      {"faces apart, on the grid", unit, unit, Isometry::from_translation({1.01f, 0.f, 0.f}), {}},
      {"faces apart, below", unit, unit, Isometry::from_translation({0.f, -1.01f, 0.f}), {0, 1}},
      {"edges apart, on the grid", unit, unit, Isometry::from_translation({1.01f, 1.01f, 0.f}), {0, 1}},
      {"corners apart, on the grid", unit, unit, Isometry::from_translation({-1.01f, 1.01f, -1.01f}), {2, 0}},
      {"turned half way round", unit, unit, {flip, {1.01f, 0.f, 0.f}}, {}},
      {"turned a quarter", unit, {0.5f, 0.25f, 0.125f}, {quarter, {0.f, 0.f, 0.9f}}, {1, 2}},
      {"crossed edges", unit, unit, {crossed, {0.f, 0.f, 1.05f}}, {0, 0}},
      {"crossed edges, other pair", unit, unit, {crossed, {0.f, 0.f, -1.05f}}, {1, 0}},
      {"centres at minus zero", unit, unit, Isometry::from_translation({-0.f, -0.f, 1.01f}), {}},
      {"coinciding centres", unit, unit, Isometry::from_translation({0.f, 0.f, 0.f}), {}},
      {"zero sizes of box 1", {0.f, 0.5f, 0.f}, unit, Isometry::from_translation({0.3f, 1.01f, -0.2f}), {}},
      {"zero sizes of box 1, its corner nearest", {0.f, 0.f, 0.f}, {2.f, 2.f, 2.f}, {crossed, {0.f, 0.f, 3.f}}, {0, 2}},
      {"box 2's corner on box 1's planes", unit, unit, Isometry::from_translation({0.f, 1.5f, -1.f}), {1, 1}},
      {"subnormal sizes", {tiny, tiny, tiny}, {tiny, tiny, tiny}, Isometry::from_translation({4.f * tiny, 0.f, 0.f}), {}},
      {"smallest normal sizes", {small, small, small}, unit, Isometry::from_translation({0.6f, 0.f, 0.f}), {0, 0}},
      {"huge sizes", {big, big, big}, {big, big, big}, Isometry::from_translation({2.01f * big, 0.f, 0.f}), {}},
      {"huge and unit", {big, 1.f, 1.f}, unit, {crossed, {0.f, 0.f, 1.6f}}, {0, 2}},
      {"infinite size", {inf, 0.5f, 0.5f}, unit, Isometry::from_translation({0.f, 1.1f, 0.f}), {}},
      {"infinite size of box 2", unit, {0.5f, inf, 0.5f}, Isometry::from_translation({1.1f, 0.f, 0.f}), {}},
      {"infinite distance", unit, unit, Isometry::from_translation({inf, 0.f, 0.f}), {}},
      {"infinite distance, edges", unit, unit, Isometry::from_translation({0.f, -inf, 1.f}), {0, 1}},
      {"NaN size", {nan, 0.5f, 0.5f}, unit, Isometry::from_translation({1.1f, 0.f, 0.f}), {}},
      {"NaN distance", unit, unit, Isometry::from_translation({1.1f, nan, 0.f}), {}},
      {"NaN distance, edges", unit, unit, Isometry::from_translation({nan, 0.f, 1.2f}), {2, 2}},
  };
  for (const PoseCase& c : cases) {
    const BoxFrame fa = identity_frame(c.h1);
    const BoxFrame fb = placed_frame(c.pose, c.h2);
    expect_same_closest(fa, fb, c.edge, c.what);
  }
}

TEST(BoxClosestIdentity, axes_that_are_not_numbers_give_the_dot_product_answer) {
  // Box 2's frame with an infinite or NaN axis coordinate: multiplied by
  // the unit axes' zeros it is a NaN, which the shortcut would lose.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vec3 unit{0.5f, 0.5f, 0.5f};
  for (const float bad : {inf, -inf, nan}) {
    for (int axis = 0; axis < 3; ++axis)
      for (int k = 0; k < 3; ++k) {
        BoxFrame fb = placed_frame(Isometry::from_translation({1.05f, 0.02f, -0.01f}), unit);
        fb.axis[axis][k] = bad;
        expect_same_closest(identity_frame(unit), fb, {}, "axis " + std::to_string(axis) + " coordinate " + std::to_string(k));
        expect_same_closest(identity_frame(unit), fb, {axis, k}, "edges, axis " + std::to_string(axis));
      }
    BoxFrame fc = placed_frame(Isometry::from_translation({1.05f, 0.f, 0.f}), unit);
    fc.centre.y = bad;
    expect_same_closest(identity_frame(unit), fc, {}, "centre");
  }
}

}  // namespace
}  // namespace kelvo::geometry
