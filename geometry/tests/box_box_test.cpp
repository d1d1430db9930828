#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kelvo/geometry/query/query_dispatcher.hpp"

namespace kelvo::geometry {
namespace {

// Penetration depth of two boxes by brute force over the 15 axes (frame of
// box 1), for checking the deepest manifold point.
float sat_depth(const Isometry& pos12, Vec3 h1, Vec3 h2) {
  const Vec3 a[3] = {Vec3::unit_x(), Vec3::unit_y(), Vec3::unit_z()};
  const Vec3 b[3] = {pos12.rotation.rotate(Vec3::unit_x()), pos12.rotation.rotate(Vec3::unit_y()),
                     pos12.rotation.rotate(Vec3::unit_z())};
  std::vector<Vec3> axes(a, a + 3);
  axes.insert(axes.end(), b, b + 3);
  for (const Vec3& x : a)
    for (const Vec3& y : b) {
      const Vec3 c = cross(x, y);
      if (norm(c) > 1e-3f) axes.push_back(c / norm(c));
    }
  float depth = INFINITY;
  for (const Vec3& l : axes) {
    const float ra = h1.x * std::fabs(l.x) + h1.y * std::fabs(l.y) + h1.z * std::fabs(l.z);
    const float rb = h2.x * std::fabs(dot(l, b[0])) + h2.y * std::fabs(dot(l, b[1])) + h2.z * std::fabs(dot(l, b[2]));
    depth = std::min(depth, ra + rb - std::fabs(dot(pos12.translation, l)));
  }
  return depth;
}

TEST(BoxBoxContacts, overlapping_boxes_give_surface_points_as_deep_as_the_axis_test) {
  std::mt19937 rng(1729);
  std::uniform_real_distribution<float> u(-1.f, 1.f), sz(0.2f, 1.f);
  int checked = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const Vec3 h1{sz(rng), sz(rng), sz(rng)};
    const Vec3 h2{sz(rng), sz(rng), sz(rng)};
    const Shape s1(Cuboid{h1});
    const Shape s2(Cuboid{h2});
    const Quat q = normalize(Quat{u(rng), u(rng), u(rng), u(rng)});
    const Vec3 dir = normalize(Vec3{u(rng), u(rng), u(rng)});
    // Slide box 2 along dir until the boxes overlap by 0.01 to 0.1.
    const float target = 0.01f + 0.09f * (u(rng) * 0.5f + 0.5f);
    float lo = 0.f;
    float hi = 4.f;
    for (int k = 0; k < 40; ++k) {
      const float mid = 0.5f * (lo + hi);
      (sat_depth(Isometry{q, dir * mid}, h1, h2) > target ? lo : hi) = mid;
    }
    const Isometry pos12{q, dir * lo};
    const float depth = sat_depth(pos12, h1, h2);
    if (!(depth > 1e-3f)) continue;
    std::vector<ContactManifold> ms;
    std::unique_ptr<ContactManifoldsWorkspace> ws;
    contact_manifolds(pos12, s1, s2, 0.02f, ms, ws);
    ASSERT_EQ(ms.size(), 1u) << trial;
    const ContactManifold& m = ms[0];
    ASSERT_FALSE(m.points.empty()) << trial;
    EXPECT_NEAR(norm(m.local_n1), 1.f, 1e-5f);
    float deepest = INFINITY;
    for (const TrackedContact& p : m.points) {
      const Point3 w2 = pos12.transform_point(p.local_p2);
      EXPECT_NEAR(distance(s1.project_local_point(p.local_p1, false).point, p.local_p1), 0.f, 2e-3f) << trial;
      EXPECT_NEAR(distance(s2.project_local_point(p.local_p2, false).point, p.local_p2), 0.f, 2e-3f) << trial;
      EXPECT_NEAR(dot(w2 - p.local_p1, m.local_n1), p.dist, 1e-4f) << trial;
      EXPECT_LE(p.dist, 0.02f);
      deepest = std::min(deepest, p.dist);
    }
    // The normal is the axis of least overlap, so the deepest point is as
    // deep as that overlap (the clipped polygon reaches the deepest corner).
    EXPECT_NEAR(deepest, -depth, 2e-3f) << trial;
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

// Exact distance of two boxes (box 1 at the origin, box 2 at pos12) in
// double precision: the closest of every edge pair and of every corner
// against the other box.
double exact_box_distance(const Isometry& pos12, Vec3 h1, Vec3 h2) {
  struct D {
    double x, y, z;
  };
  auto sub = [](D a, D b) { return D{a.x - b.x, a.y - b.y, a.z - b.z}; };
  auto dotd = [](D a, D b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  auto corner = [](Vec3 h, int c) { return Vec3{(c & 1) ? h.x : -h.x, (c & 2) ? h.y : -h.y, (c & 4) ? h.z : -h.z}; };
  auto to_d = [](Vec3 v) { return D{v.x, v.y, v.z}; };
  D a[8], b[8];
  for (int c = 0; c < 8; ++c) {
    a[c] = to_d(corner(h1, c));
    b[c] = to_d(pos12.transform_point(corner(h2, c)));
  }
  auto segments = [&](D p, D q, D r, D t) {
    const D d1 = sub(q, p), d2 = sub(t, r), w = sub(p, r);
    const double aa = dotd(d1, d1), e = dotd(d2, d2), f = dotd(d2, w), c = dotd(d1, w), bb = dotd(d1, d2);
    const double den = aa * e - bb * bb;
    double u = den > 1e-18 ? std::clamp((bb * f - c * e) / den, 0.0, 1.0) : 0.0;
    double v = (bb * u + f) / e;
    if (v < 0.0) {
      v = 0.0;
      u = std::clamp(-c / aa, 0.0, 1.0);
    } else if (v > 1.0) {
      v = 1.0;
      u = std::clamp((bb - c) / aa, 0.0, 1.0);
    }
    const D x{p.x + d1.x * u, p.y + d1.y * u, p.z + d1.z * u}, y{r.x + d2.x * v, r.y + d2.y * v, r.z + d2.z * v};
    return std::sqrt(dotd(sub(x, y), sub(x, y)));
  };
  auto to_box = [](D p, Vec3 h) {
    const double dx = p.x - std::clamp(p.x, -double{h.x}, double{h.x});
    const double dy = p.y - std::clamp(p.y, -double{h.y}, double{h.y});
    const double dz = p.z - std::clamp(p.z, -double{h.z}, double{h.z});
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  double best = INFINITY;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k)
      if ((i & (1 << k)) == 0)
        for (int p = 0; p < 8; ++p)
          for (int m = 0; m < 3; ++m)
            if ((p & (1 << m)) == 0) best = std::min(best, segments(a[i], a[i | (1 << k)], b[p], b[p | (1 << m)]));
  const Isometry pos21 = pos12.inverse();
  for (int c = 0; c < 8; ++c) {
    best = std::min(best, to_box(b[c], h1));
    best = std::min(best, to_box(to_d(pos21.transform_point(corner(h1, c))), h2));
  }
  return best;
}

// Boxes a little apart (within the prediction distance), resting-like and
// arbitrarily turned, where the axis test alone cannot place the points:
// the closest points come straight from the corners and edges. Whenever
// the normal is the closest-point direction (not snapped to a face), the
// nearest point of the manifold is the exact distance to 1e-6.
TEST(BoxBoxContacts, apart_boxes_get_the_exact_distance_along_their_closest_direction) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<float> u(-1.f, 1.f), sz(0.2f, 1.f), gap(0.0005f, 0.02f), tilt(-0.05f, 0.05f);
  int checked = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const Vec3 h1{sz(rng), sz(rng), sz(rng)};
    const Vec3 h2{sz(rng), sz(rng), sz(rng)};
    const Quat q = trial % 2 != 0 ? normalize(Quat{u(rng), u(rng), u(rng), u(rng)})
                                  : Quat::from_scaled_axis({tilt(rng), tilt(rng), tilt(rng)});
    const Vec3 dir = normalize(Vec3{u(rng), u(rng), u(rng)});
    // Slide box 2 out along dir until the axis test separates by the gap.
    const float target = gap(rng);
    float lo = 0.f;
    float hi = 4.f;
    for (int k = 0; k < 40; ++k) {
      const float mid = 0.5f * (lo + hi);
      (-sat_depth(Isometry{q, dir * mid}, h1, h2) < target ? lo : hi) = mid;
    }
    const Isometry pos12{q, dir * hi};
    const double exact = exact_box_distance(pos12, h1, h2);
    if (!(exact > 1e-4 && exact < 0.0199)) continue;
    const Shape s1(Cuboid{h1});
    const Shape s2(Cuboid{h2});
    ContactManifold m;
    ASSERT_TRUE(update_convex_manifold(pos12, s1, s2, 0.02f, m)) << trial;
    ASSERT_FALSE(m.points.empty()) << trial;
    const Vec3 n = m.local_n1;
    bool snapped = false;
    for (int k = 0; k < 3; ++k) {
      snapped = snapped || std::fabs(std::fabs(n[k]) - 1.f) < 1e-6f;
      snapped = snapped || std::fabs(std::fabs(dot(n, pos12.rotation.rotate(Vec3::unit(k)))) - 1.f) < 1e-6f;
    }
    if (snapped) continue;
    float nearest = INFINITY;
    for (const TrackedContact& p : m.points) nearest = std::min(nearest, p.dist);
    EXPECT_NEAR(nearest, exact, 1e-6) << trial;
    ++checked;
  }
  EXPECT_GT(checked, 200);
}

// Face-to-face gaps on either side of the prediction distance, along each
// axis of box 1 and both ways: the pair keeps points exactly while the gap
// is within the prediction (the face axes are where apart pairs leave).
TEST(BoxBoxContacts, a_face_gap_keeps_points_only_within_the_prediction) {
  const Shape s1(Cuboid{{0.5f, 0.4f, 0.3f}});
  const Shape s2(Cuboid{{0.2f, 0.3f, 0.25f}});
  const float prediction = 0.02f;
  const float reach[3] = {0.7f, 0.7f, 0.55f};  // half of 1 plus half of 2, per axis
  struct Case {
    float gap;
    bool touching;
  };
  const Case cases[] = {{-0.01f, true}, {0.f, true}, {0.019f, true}, {0.021f, false}, {0.5f, false}};
  for (int axis = 0; axis < 3; ++axis)
    for (const float side : {1.f, -1.f})
      for (const Case& c : cases) {
        const Isometry pos12 = Isometry::from_translation(Vec3::unit(axis) * (side * (reach[axis] + c.gap)));
        ContactManifold m;
        const bool kept = update_convex_manifold(pos12, s1, s2, prediction, m);
        EXPECT_EQ(kept, c.touching) << axis << " " << side << " " << c.gap;
        if (!kept) continue;
        EXPECT_EQ(m.points.size(), 4u) << axis << " " << side << " " << c.gap;
        for (const TrackedContact& p : m.points) EXPECT_NEAR(p.dist, c.gap, 1e-5f) << axis << " " << side;
        EXPECT_FLOAT_EQ(m.local_n1[axis], side);
      }
}

TEST(BoxBoxContacts, steady_contact_keeps_point_data_in_place) {
  const Shape ground(Cuboid{{5, 0.5f, 5}});
  const Shape box(Cuboid{{0.5f, 0.5f, 0.5f}});
  std::vector<ContactManifold> ms;
  std::unique_ptr<ContactManifoldsWorkspace> ws;
  contact_manifolds(Isometry::from_translation({0, 0.99f, 0}), ground, box, 0.02f, ms, ws);
  ASSERT_EQ(ms[0].points.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) ms[0].points.word(i, 4) = static_cast<float>(i + 1);
  // Slightly turned and moved: the same corners on the same face.
  contact_manifolds(Isometry{Quat::from_axis_angle(Vec3::unit_y(), 0.01f), {0.02f, 0.985f, 0.f}}, ground, box, 0.02f, ms,
                    ws);
  ASSERT_EQ(ms[0].points.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ms[0].points.word(i, 4), static_cast<float>(i + 1));
}

// Points whose features persist keep their data blocks wherever they now
// sit in the list; new features start from zeros, and a list that shrinks
// or grows keeps this. The old list is rearranged by hand (shifted, one
// dropped, a stranger added) so the update must move, keep and clear.
// Every word of a block differs, so a word that stays behind or lands in
// another point's block (the block is kept in two places) shows.
TEST(BoxBoxContacts, changed_contact_carries_each_point_data_to_its_features_new_slot) {
  const Shape ground(Cuboid{{5, 0.5f, 5}});
  const Shape box(Cuboid{{0.5f, 0.5f, 0.5f}});
  const Isometry pose{Quat::from_axis_angle(Vec3::unit_y(), 0.01f), {0.02f, 0.985f, 0.f}};
  ContactManifold fresh;
  ASSERT_TRUE(update_convex_manifold(pose, ground, box, 0.02f, fresh));
  ASSERT_EQ(fresh.points.size(), 4u);
  auto tag = [](std::size_t i) {
    DataBlock b;
    for (std::size_t w = 0; w < b.size(); ++w) b[w] = 10.f + static_cast<float>(i) + static_cast<float>(w) / 32.f;
    return b;
  };
  DataBlock stranger;
  stranger.fill(-1.f);
  struct Layout {
    const char* what;
    std::vector<int> old_order;  // fresh point index per old slot; −1 a stranger
  };
  const Layout layouts[] = {
      {"shifted by one", {1, 2, 3, 0}},
      {"reversed", {3, 2, 1, 0}},
      {"first kept, one dropped", {0, 3, 2}},
      {"a stranger in front, one dropped", {-1, 0, 1, 2}},
      {"grown from two", {2, 1}},
      {"longer than the new list", {-1, 3, 2, -1, 1, 0, -1}},
  };
  for (const Layout& l : layouts) {
    ContactManifold m = fresh;
    m.points.clear();
    for (const int k : l.old_order) {
      TrackedContact t;
      if (k >= 0) {
        t = fresh.points[static_cast<std::size_t>(k)];
        m.points.push_back(t, tag(static_cast<std::size_t>(k)));
      } else {
        t.fid1 = t.fid2 = 0x7fffffffu;
        m.points.push_back(t, stranger);
      }
    }
    ASSERT_TRUE(update_convex_manifold(pose, ground, box, 0.02f, m)) << l.what;
    ASSERT_EQ(m.points.size(), 4u) << l.what;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(m.points[i].fid1, fresh.points[i].fid1) << l.what;
      const bool kept = std::find(l.old_order.begin(), l.old_order.end(), static_cast<int>(i)) != l.old_order.end();
      EXPECT_EQ(m.points.block(i), kept ? tag(i) : DataBlock{}) << l.what << " point " << i;
    }
  }
}

}  // namespace
}  // namespace kelvo::geometry
