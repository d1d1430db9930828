// Boxes apart within the prediction distance take their contact features
// straight from the two box frames; the general feature search on the two
// corner lists must give the same contact: the same points with the same
// feature ids in the same order, the normal and distances within 1e-6.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include "../src/contact/convex_core.hpp"

namespace kelvo::geometry {
namespace {

using detail::BoxFrame;
using detail::CorePoint;

// Box 1 at the identity, box 2 placed by pos12, as the pair update frames them.
BoxFrame frame_of_box1(Vec3 h) { return {{}, {Vec3::unit_x(), Vec3::unit_y(), Vec3::unit_z()}, {h.x, h.y, h.z}, true}; }

BoxFrame frame_of_box2(const Isometry& pos12, Vec3 h) {
  return {pos12.translation,
          {pos12.rotation.rotate(Vec3::unit_x()), pos12.rotation.rotate(Vec3::unit_y()), pos12.rotation.rotate(Vec3::unit_z())},
          {h.x, h.y, h.z}};
}

struct Vec3d {
  double x, y, z;
};
Vec3d operator-(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d operator+(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d operator*(Vec3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Corner c of a box placed by `pose`, in double precision.
Vec3d exact_corner(const Isometry& pose, Vec3 h, int c) {
  const Quat& q = pose.rotation;
  const Vec3d v{(c & 1) != 0 ? h.x : -h.x, (c & 2) != 0 ? h.y : -h.y, (c & 4) != 0 ? h.z : -h.z};
  const Vec3d u{q.x, q.y, q.z};
  const double w = q.w;
  const double n2 = dot(u, u) + w * w;
  // v + 2w(u × v) + 2u × (u × v), for the quaternion scaled to unit length.
  const Vec3d uv{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const Vec3d uuv{u.y * uv.z - u.z * uv.y, u.z * uv.x - u.x * uv.z, u.x * uv.y - u.y * uv.x};
  const Vec3d r = v + (uv * (2.0 * w) + uuv * 2.0) * (1.0 / n2);
  return r + Vec3d{pose.translation.x, pose.translation.y, pose.translation.z};
}

// The corners at the ends of a box's packed edge id.
void edge_corners(std::uint32_t fid, int& lo, int& hi) {
  const int e = static_cast<int>(unpack_feature(fid).index);
  const int axis = e / 4;
  const int o1 = axis == 0 ? 1 : 0, o2 = axis == 2 ? 1 : 2;
  lo = (((e >> 1) & 1) << o1) | ((e & 1) << o2);
  hi = lo | (1 << axis);
}

// The closest points of two segments in double precision (not parallel).
void exact_segment_closest(Vec3d a0, Vec3d a1, Vec3d b0, Vec3d b1, Vec3d& pa, Vec3d& pb) {
  const Vec3d d1 = a1 - a0, d2 = b1 - b0, r = a0 - b0;
  const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r), c = dot(d1, r), b = dot(d1, d2);
  const double denom = a * e - b * b;
  double s = std::clamp((b * f - c * e) / denom, 0.0, 1.0);
  double t = (b * s + f) / e;
  if (t < 0.0) {
    t = 0.0;
    s = std::clamp(-c / a, 0.0, 1.0);
  } else if (t > 1.0) {
    t = 1.0;
    s = std::clamp((b - c) / a, 0.0, 1.0);
  }
  pa = a0 + d1 * s;
  pb = b0 + d2 * t;
}

// Both searches along n; the point count when they agree (a gtest failure
// names `what` otherwise).
int expect_same_features(const Isometry& pos12, Vec3 h1, Vec3 h2, Vec3 n, const std::string& what) {
  const detail::ConvexCore a = detail::core_of_cuboid(h1);
  const detail::ConvexCore b = detail::core_of_cuboid(h2).transformed(pos12);
  CorePoint general[8];
  Vec3 n_general;
  const int count = detail::snap_and_clip_features(a, b, n, n_general, general, 8);
  CorePoint direct[8];
  Vec3 n_direct;
  const int direct_count =
      detail::box_snap_and_clip_features(frame_of_box1(h1), frame_of_box2(pos12, h2), n, n_direct, direct, 8);
  EXPECT_EQ(direct_count, count) << what;
  if (direct_count != count) return -1;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(n_direct[k], n_general[k], 1e-6f) << what;
  // Where two features are nearly parallel, a point's place along them is
  // ill-conditioned: the general search itself moves it by more than 1e-6
  // when box 2 moves or turns by one float step. Points may differ by that
  // much (four times the largest such move), never by more.
  float spread[8] = {};
  for (int k = 0; k < 14; ++k) {
    Isometry nudged = pos12;
    const float to = k % 2 == 0 ? 10.f : -10.f;
    if (k < 6) {
      nudged.translation[k / 2] = std::nextafter(nudged.translation[k / 2], to);
    } else {
      float* q[4] = {&nudged.rotation.x, &nudged.rotation.y, &nudged.rotation.z, &nudged.rotation.w};
      *q[(k - 6) / 2] = std::nextafter(*q[(k - 6) / 2], to);
    }
    CorePoint moved[8];
    Vec3 n_moved;
    const int moved_count = detail::snap_and_clip_features(a, detail::core_of_cuboid(h2).transformed(nudged), n, n_moved, moved, 8);
    if (moved_count != count) continue;
    for (int i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c)
        spread[i] = std::max({spread[i], std::fabs(moved[i].p1[c] - general[i].p1[c]), std::fabs(moved[i].p2[c] - general[i].p2[c])});
  }
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(direct[i].fid1, general[i].fid1) << what << " point " << i;
    EXPECT_EQ(direct[i].fid2, general[i].fid2) << what << " point " << i;
    EXPECT_NEAR(direct[i].dist, general[i].dist, 1e-6f) << what << " point " << i;
    float tol = 2e-6f + 4.f * spread[i];
    if (count == 1 && unpack_feature(general[i].fid1).kind == FeatureKind::Edge &&
        unpack_feature(general[i].fid2).kind == FeatureKind::Edge) {
      // Two edges at a small angle θ: in floats their closest points slide
      // along them by about ε·L/sin²θ (the cancellation in the closest-point
      // formula's denominator), in either search. Each must lie that close
      // to the exact closest points of its two edges.
      int a0, a1, b0, b1;
      edge_corners(general[i].fid1, a0, a1);
      edge_corners(general[i].fid2, b0, b1);
      const Vec3d ea0 = exact_corner(Isometry::identity(), h1, a0), ea1 = exact_corner(Isometry::identity(), h1, a1);
      const Vec3d eb0 = exact_corner(pos12, h2, b0), eb1 = exact_corner(pos12, h2, b1);
      Vec3d pa, pb;
      exact_segment_closest(ea0, ea1, eb0, eb1, pa, pb);
      const Vec3d da = ea1 - ea0, db = eb1 - eb0;
      const double la2 = dot(da, da), lb2 = dot(db, db);
      const double sin2 = 1.0 - dot(da, db) * dot(da, db) / (la2 * lb2);
      const double bound = 2e-6 + 2.0 * FLT_EPSILON * std::sqrt(std::max(la2, lb2)) / sin2;
      auto off = [&](const CorePoint& p) {
        return std::max({std::fabs(p.p1.x - pa.x), std::fabs(p.p1.y - pa.y), std::fabs(p.p1.z - pa.z),
                         std::fabs(p.p2.x - pb.x), std::fabs(p.p2.y - pb.y), std::fabs(p.p2.z - pb.z)});
      };
      EXPECT_LE(off(general[i]), bound) << what;
      EXPECT_LE(off(direct[i]), bound) << what;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(direct[i].p1[k], general[i].p1[k], tol) << what << " point " << i << " features " << std::hex << general[i].fid1 << " " << general[i].fid2 << std::dec << " dist " << general[i].dist << " count " << count;
      EXPECT_NEAR(direct[i].p2[k], general[i].p2[k], tol) << what << " point " << i;
    }
  }
  return count;
}

// When the axis test leaves the pair to the closest-point path: the
// closest direction it gives, else false.
bool closest_direction(const Isometry& pos12, Vec3 h1, Vec3 h2, float prediction, Vec3& n) {
  const BoxFrame fa = frame_of_box1(h1);
  const BoxFrame fb = frame_of_box2(pos12, h2);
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
      const int c = detail::box_box_points(frame_of_box1(h1), frame_of_box2(p, h2), g, n, pts, &edge);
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
  std::uniform_real_distribution<float> shift(-0.08f, 0.08f), tilt(-0.03f, 0.03f), gap(0.f, 0.03f);
  const Vec3 h{0.5f, 0.5f, 0.5f};
  int compared = 0;
  int pairs_of_points = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    // A neighbour across a face (one offset), an edge (two) or a corner (three).
    const int kind = trial % 3;
    Vec3 t{shift(rng), shift(rng), shift(rng)};
    for (int k = 0; k <= kind; ++k) t[k] = (trial & (8 << k)) != 0 ? -(1.f + gap(rng)) : 1.f + gap(rng);
    const Isometry pos12{Quat::from_scaled_axis({tilt(rng), tilt(rng), tilt(rng)}), t};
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

}  // namespace
}  // namespace kelvo::geometry
