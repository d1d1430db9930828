// Boxes apart within the prediction distance take their contact features
// straight from the two boxes, making only the corners they look at; the
// general feature search on the two moved corner lists must give the same
// contact to the bit: the same points with the same feature ids in the
// same order and the same normal. Poses where features meet exactly (a
// packed block's coinciding face borders, parallel edges, thresholds) are
// where any difference in the last bits would show as another contact.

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
using detail::CorePoint;

using test::identity_frame;
using test::placed_frame;

// Both searches along n; the point count when they agree to the bit (a
// gtest failure names `what` otherwise).
int expect_same_features(const Isometry& pos12, Vec3 h1, Vec3 h2, Vec3 n, const std::string& what) {
  CorePoint general[8];
  Vec3 n_general;
  const int count = detail::snap_and_clip_features(detail::core_of_cuboid(h1), detail::core_of_cuboid(h2).transformed(pos12),
                                                   n, n_general, general, 8);
  CorePoint direct[8];
  Vec3 n_direct;
  const int direct_count = detail::box_snap_and_clip_features(h1, h2, pos12, n, n_direct, direct, 8);
  EXPECT_EQ(direct_count, count) << what;
  if (direct_count != count) return -1;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(n_direct[k], n_general[k]) << what;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(direct[i].fid1, general[i].fid1) << what << " point " << i;
    EXPECT_EQ(direct[i].fid2, general[i].fid2) << what << " point " << i;
    EXPECT_EQ(direct[i].dist, general[i].dist) << what << " point " << i;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(direct[i].p1[k], general[i].p1[k]) << what << " point " << i;
      EXPECT_EQ(direct[i].p2[k], general[i].p2[k]) << what << " point " << i;
    }
  }
  return count;
}

// Both searches along n, compared by their bits (infinite and NaN
// coordinates included, and the sign of a zero).
void expect_same_feature_bits(const Isometry& pos12, Vec3 h1, Vec3 h2, Vec3 n, const std::string& what) {
  auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  CorePoint general[8];
  Vec3 n_general;
  const detail::ConvexCore placed2 = detail::core_of_cuboid(h2).transformed(pos12);
  const int count = detail::snap_and_clip_features(detail::core_of_cuboid(h1), placed2, n, n_general, general, 8);
  CorePoint direct[8];
  Vec3 n_direct;
  const int direct_count = detail::box_snap_and_clip_features(h1, h2, pos12, n, n_direct, direct, 8);
  EXPECT_EQ(direct_count, count) << what;
  if (direct_count != count) return;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(n_direct[k]), bits(n_general[k])) << what;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(direct[i].fid1, general[i].fid1) << what << " point " << i;
    EXPECT_EQ(direct[i].fid2, general[i].fid2) << what << " point " << i;
    EXPECT_EQ(bits(direct[i].dist), bits(general[i].dist)) << what << " point " << i;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(bits(direct[i].p1[k]), bits(general[i].p1[k])) << what << " point " << i;
      EXPECT_EQ(bits(direct[i].p2[k]), bits(general[i].p2[k])) << what << " point " << i;
    }
  }
}

// When the axis test leaves the pair to the closest-point path: the
// closest direction it gives, else false.
bool closest_direction(const Isometry& pos12, Vec3 h1, Vec3 h2, float prediction, Vec3& n) {
  const BoxFrame fa = identity_frame(h1);
  const BoxFrame fb = placed_frame(pos12, h2);
  CorePoint pts[8];
  detail::BoxEdgeAxis edge;
  if (detail::box_box_points(fa, fb, prediction, n, pts, &edge) != -1) return false;
  Point3 p1, p2;
  if (!detail::box_box_closest(fa, fb, edge, p1, p2)) return false;
  n = (p2 - p1) / distance(p1, p2);
  return true;
}

TEST(BoxApartFeatures, random_poses_near_contact_give_the_general_search_contact) {
  std::mt19937 rng(9137);
  std::uniform_real_distribution<float> u(-1.f, 1.f), sz(0.05f, 1.f), gap(0.f, 0.02f), tilt(-0.05f, 0.05f);
  int compared = 0;
  int points = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const Vec3 h1{sz(rng), sz(rng), sz(rng)};
    const Vec3 h2{sz(rng), sz(rng), sz(rng)};
    const Quat q = trial % 2 != 0 ? normalize(Quat{u(rng), u(rng), u(rng), u(rng)})
                                  : Quat::from_scaled_axis({tilt(rng), tilt(rng), tilt(rng)});
    const Vec3 dir = normalize(Vec3{u(rng), u(rng), u(rng)});
    // Out along dir from deep overlap until the boxes are about `g` apart
    // (by the separation of their bounding spheres' reach along dir).
    const float g = gap(rng);
    float lo = 0.f;
    float hi = 4.f;
    for (int k = 0; k < 30; ++k) {
      const float mid = 0.5f * (lo + hi);
      const Isometry p{q, dir * mid};
      Vec3 n;
      CorePoint pts[8];
      detail::BoxEdgeAxis edge;
      const int c = detail::box_box_points(identity_frame(h1), placed_frame(p, h2), g, n, pts, &edge);
      (c != 0 ? lo : hi) = mid;
    }
    const Isometry pos12{q, dir * lo};
    Vec3 n;
    if (!closest_direction(pos12, h1, h2, 0.02f, n)) continue;
    const int count = expect_same_features(pos12, h1, h2, n, "trial " + std::to_string(trial));
    ASSERT_GE(count, 0) << trial;
    points += count;
    ++compared;
  }
  EXPECT_GT(compared, 1000);
  EXPECT_GT(points, compared);
}

// A packed block of unit boxes: near-aligned neighbours, moved a few
// centimetres, across faces, edges and corners.
TEST(BoxApartFeatures, near_aligned_block_neighbours_give_the_general_search_contact) {
  std::mt19937 rng(271);
  const Vec3 h{0.5f, 0.5f, 0.5f};
  int compared = 0;
  int pairs_of_points = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const Isometry pos12 = test::block_neighbour_pose(trial, rng);
    Vec3 n;
    if (!closest_direction(pos12, h, h, 0.02f, n)) continue;
    const int count = expect_same_features(pos12, h, h, n, "trial " + std::to_string(trial));
    ASSERT_GE(count, 0) << trial;
    if (count == 2) ++pairs_of_points;
    ++compared;
  }
  EXPECT_GT(compared, 1000);
  // Edge neighbours a little turned: parallel edges give two points.
  EXPECT_GT(pairs_of_points, 100);
}

// Directions at the feature thresholds, on boxes whose axes are exactly the
// unit axes (so both searches see the same cosines to the bit): a face at
// exactly the face cosine and not one step below, an edge at exactly the
// edge sine and not one step above, the face-normal snap either side.
TEST(BoxApartFeatures, directions_at_the_feature_thresholds_give_the_general_search_contact) {
  const Vec3 h1{0.5f, 0.4f, 0.3f};
  const Vec3 h2{0.3f, 0.2f, 0.25f};
  const Isometry beside = Isometry::from_translation({0.35f, 0.65f, 0.1f});
  // A direction with coordinate k exactly c that stays exactly as it is
  // when normalised (its float norm is 1), as both searches normalise it.
  auto unit_with = [](int k, float c) {
    const float rest = std::sqrt(1.f - c * c);
    Vec3 v;
    v[k] = c;
    v[(k + 1) % 3] = 0.6f * rest;
    float z = 0.8f * rest;
    for (int step = 0; step < 64 && norm(v + Vec3::unit((k + 2) % 3) * z) != 1.f; ++step)
      z = std::nextafter(z, norm(v + Vec3::unit((k + 2) % 3) * z) < 1.f ? 1.f : 0.f);
    v[(k + 2) % 3] = z;
    return v;
  };
  struct Case {
    const char* what;
    Vec3 n;
    int count;  // points the general search gives
  };
  const float below_face = std::nextafter(0.9998f, 0.f);
  const float above_edge = std::nextafter(0.02f, 1.f);
  const Case cases[] = {
      {"face cosine exactly: the faces", unit_with(1, 0.9998f), 4},
      // The other two cosines are below the edge sine there.
      {"one step below the face cosine: an edge", unit_with(1, below_face), 2},
      {"snap cosine", unit_with(1, 0.99995f), 4},
      {"above the snap cosine", unit_with(1, 0.99996f), 4},
      {"straight along y", Vec3::unit_y(), 4},
      {"edge sine exactly: an edge", unit_with(0, 0.02f), 2},
      {"one step above the edge sine: a corner", unit_with(0, above_edge), 1},
      {"a corner", unit_with(0, 0.5f), 1},
  };
  for (const Case& c : cases) ASSERT_EQ(norm(c.n), 1.f) << c.what;
  for (const Case& c : cases) EXPECT_EQ(expect_same_features(beside, h1, h2, c.n, c.what), c.count) << c.what;
}

// Hand-picked placements of aligned and turned boxes that the pair
// update sends down the closest-point path.
TEST(BoxApartFeatures, parallel_edges_touching_corners_and_flat_boxes_give_the_general_search_contact) {
  struct Case {
    const char* what;
    Vec3 h1, h2;
    Isometry pos12;
    int count;
  };
  const Vec3 unit{0.5f, 0.5f, 0.5f};
  const Case cases[] = {
      {"parallel edges overlapping", unit, unit, Isometry::from_translation({1.01f, 1.01f, 0.3f}), 2},
      {"parallel edges end to end", unit, unit, Isometry::from_translation({1.01f, 1.01f, 1.f}), 1},
      {"corners facing", unit, unit, Isometry::from_translation({1.01f, 1.01f, 1.01f}), 1},
      {"corners touching", unit, unit, Isometry::from_translation({1.f, 1.f, 1.f}), 0},
      {"flat plate beside a box edge", {0.5f, 0.f, 0.5f}, unit, Isometry::from_translation({1.01f, 0.51f, 0.2f}), 2},
      {"two flat plates corner to corner", {0.5f, 0.f, 0.5f}, {0.5f, 0.f, 0.5f},
       Isometry::from_translation({1.01f, 0.01f, 1.01f}), 1},
      {"a zero-size box near a corner", unit, {0.f, 0.f, 0.f}, Isometry::from_translation({0.51f, 0.51f, 0.51f}), 1},
  };
  for (const Case& c : cases) {
    Vec3 n;
    if (c.count == 0) {
      // Touching: the closest-point path refuses, the general search decides.
      EXPECT_FALSE(closest_direction(c.pos12, c.h1, c.h2, 0.02f, n)) << c.what;
      continue;
    }
    ASSERT_TRUE(closest_direction(c.pos12, c.h1, c.h2, 0.02f, n)) << c.what;
    EXPECT_EQ(expect_same_features(c.pos12, c.h1, c.h2, n, c.what), c.count) << c.what;
  }
}

// Box 1's axes come from its corner differences in the general search;
// sizes whose doubled edge squares to a subnormal, to zero or past the
// largest float, a negative size and a NaN size give other axes there (or
// none), and the direct search must take them the same way. Compared by
// their bits, as such sizes give infinite and NaN coordinates.
TEST(BoxApartFeatures, box_sizes_at_the_ends_of_the_float_range_give_the_general_search_features) {
  const Vec3 unit{0.5f, 0.5f, 0.5f};
  const float sizes[] = {1e-20f, 5e-20f, 1e-19f, 1e19f, 2e19f, -0.5f, std::nanf(""), 0.f};
  const Vec3 dirs[] = {normalize(Vec3{1.f, 0.2f, 0.1f}), normalize(Vec3{0.7f, 0.7f, 0.1f}), normalize(Vec3{0.6f, 0.6f, 0.6f}),
                       Vec3::unit_x(), -Vec3::unit_y()};
  int compared = 0;
  for (const float size : sizes)
    for (int axis = 0; axis < 3; ++axis)
      for (const Vec3 n : dirs) {
        Vec3 h1 = unit;
        (axis == 0 ? h1.x : axis == 1 ? h1.y : h1.z) = size;
        const Isometry pos12 = Isometry::from_translation(n * 1.2f);
        ++compared;
        expect_same_feature_bits(pos12, h1, unit, n, "size " + std::to_string(size) + " on axis " + std::to_string(axis));
      }
  EXPECT_EQ(compared, 8 * 3 * 5);
}

// Box 1's face normal is known without normalising when its two sides'
// product squares to a finite normal float, and its cosines with a
// direction are the direction's coordinates when those are finite. Sizes
// where the product squares to a subnormal or past the largest float
// (each side's own square still normal), directions with infinite or NaN
// coordinates or negative zeros, and faces lying wholly inside the other,
// flush with its sides or hanging over them must give the general
// search's contact to the bit.
TEST(BoxApartFeatures, face_normals_and_cosines_at_their_limits_give_the_general_search_features) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vec3 unit{0.5f, 0.5f, 0.5f};
  // Sides u, v of the face normal to z.
  const float sides[][2] = {{1e-10f, 1e-10f}, {3e-10f, 1e-10f}, {2e-10f, 1e10f}, {5e18f, 5e18f}, {9e9f, 9e9f},
                            {1e9f, 1e9f},     {5e18f, 1e-18f},  {0.5f, 0.5f},   {0.2f, 3.f}};
  const Vec3 tilted = normalize(Vec3{0.004f, -0.003f, 1.f});
  const Vec3 dirs[] = {Vec3::unit_z(), -Vec3::unit_z(), tilted, -tilted, {-0.f, -0.f, 1.f}, {-0.f, 0.f, -1.f}};
  for (const auto& uv : sides)
    for (const Vec3 n : dirs) {
      const Vec3 h1{uv[0], uv[1], 0.5f};
      const Isometry pos12 = Isometry::from_translation(n * 1.01f);
      expect_same_feature_bits(pos12, h1, unit, n, "sides " + std::to_string(uv[0]) + ", " + std::to_string(uv[1]));
      expect_same_feature_bits(pos12, unit, {uv[0], uv[1], 0.5f}, n, "box 2's sides " + std::to_string(uv[0]));
    }
  const Vec3 odd_dirs[] = {{inf, 1.f, 0.f}, {0.f, -inf, 0.f}, {nan, 0.f, 1.f}, {0.f, 0.f, nan},
                           {1e30f, 1e30f, 0.f}, {inf, inf, inf}, {1e-30f, 0.f, 1e-30f}};
  for (const Vec3 n : odd_dirs)
    expect_same_feature_bits(Isometry::from_translation({0.2f, 0.1f, 1.01f}), unit, unit, n, "odd direction");
  // Box 2 a smaller box, and a larger one, on box 1's top face: its face
  // inside every side, flush with two of them, or over some.
  const struct {
    const char* what;
    Vec3 h2;
    Vec3 at;
  } stacks[] = {
      {"inside", {0.2f, 0.2f, 0.2f}, {0.1f, -0.1f, 0.71f}},
      {"flush with two sides", {0.25f, 0.25f, 0.2f}, {0.25f, 0.25f, 0.71f}},
      {"over one side", {0.25f, 0.25f, 0.2f}, {0.4f, 0.f, 0.71f}},
      {"over every side", {0.8f, 0.8f, 0.2f}, {0.f, 0.f, 0.71f}},
      {"the same face", unit, {0.f, 0.f, 1.01f}},
  };
  for (const auto& c : stacks)
    for (const Vec3 n : {Vec3::unit_z(), tilted})
      expect_same_feature_bits(Isometry::from_translation(c.at), unit, c.h2, n, c.what);
}

}  // namespace
}  // namespace kelvo::geometry
