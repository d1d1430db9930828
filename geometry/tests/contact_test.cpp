#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "kelvo/geometry/query/query_dispatcher.hpp"
#include "test_shapes.hpp"

namespace kelvo::geometry {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

void expect_near(Vec3 a, Vec3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

std::size_t point_count(const std::vector<ContactManifold>& ms) {
  std::size_t n = 0;
  for (const auto& m : ms) n += m.points.size();
  return n;
}

TEST(ContactManifolds, box_resting_on_box_gives_four_points) {
  const Shape ground(Cuboid{{5, 0.5f, 5}});
  const Shape box(Cuboid{{0.5f, 0.5f, 0.5f}});
  // Box 0.02 into the ground.
  const Isometry pos12 = Isometry::from_translation({0.3f, 0.98f, -0.2f});
  const auto ms = compute_manifolds(pos12, ground, box, 0.1f);
  ASSERT_EQ(ms.size(), 1u);
  const ContactManifold& m = ms[0];
  ASSERT_EQ(m.points.size(), 4u);
  expect_near(m.local_n1, {0, 1, 0}, 1e-6f);
  expect_near(m.local_n2, {0, -1, 0}, 1e-6f);
  std::vector<std::pair<float, float>> corners;
  for (const TrackedContact& p : m.points) {
    EXPECT_NEAR(p.dist, -0.02f, 1e-5f);
    EXPECT_NEAR(p.local_p1.y, 0.5f, 1e-5f);
    EXPECT_NEAR(p.local_p2.y, -0.5f, 1e-5f);
    corners.push_back({p.local_p2.x, p.local_p2.z});
    // The two points of a pair coincide in the plane.
    const Point3 w2 = pos12.transform_point(p.local_p2);
    EXPECT_NEAR(w2.x, p.local_p1.x, 1e-5f);
    EXPECT_NEAR(w2.z, p.local_p1.z, 1e-5f);
  }
  std::sort(corners.begin(), corners.end());
  const std::vector<std::pair<float, float>> want = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(corners[i].first, want[i].first, 1e-5f);
    EXPECT_NEAR(corners[i].second, want[i].second, 1e-5f);
  }
  // Beyond the prediction distance: nothing.
  EXPECT_TRUE(compute_manifolds(Isometry::from_translation({0, 1.2f, 0}), ground, box, 0.1f).empty());
  // Within it: the same four points with positive distance.
  const auto near = compute_manifolds(Isometry::from_translation({0, 1.05f, 0}), ground, box, 0.1f);
  ASSERT_EQ(point_count(near), 4u);
  EXPECT_NEAR(near[0].points[0].dist, 0.05f, 1e-5f);
}

TEST(ContactManifolds, box_turned_45_degrees_on_box_clips_to_an_octagon) {
  // A unit box turned 45° about y on a wider box: the turned square lies
  // fully inside the ground's top face, so its four corners touch.
  const Shape ground(Cuboid{{5, 0.5f, 5}});
  const Shape box(Cuboid{{0.5f, 0.5f, 0.5f}});
  const Isometry pos12{Quat::from_axis_angle(Vec3::unit_y(), PI / 4.f), {0, 0.99f, 0}};
  auto ms = compute_manifolds(pos12, ground, box, 0.05f);
  ASSERT_EQ(point_count(ms), 4u);
  const float h = 0.5f * std::sqrt(2.f);
  for (const TrackedContact& p : ms[0].points) {
    EXPECT_NEAR(p.dist, -0.01f, 1e-5f);
    EXPECT_NEAR(std::fabs(p.local_p1.x) + std::fabs(p.local_p1.z), h, 1e-5f);
  }
  // Two equal boxes, the upper one turned 45°: the overlap of the two
  // squares is an octagon, eight points.
  const Shape lower(Cuboid{{0.5f, 0.5f, 0.5f}});
  ms = compute_manifolds(pos12, lower, box, 0.05f);
  ASSERT_EQ(point_count(ms), 8u);
  for (const TrackedContact& p : ms[0].points) {
    EXPECT_NEAR(p.local_p1.y, 0.5f, 1e-5f);
    EXPECT_LE(std::max(std::fabs(p.local_p1.x), std::fabs(p.local_p1.z)), 0.5f + 1e-5f);
  }
}

TEST(ContactManifolds, capsule_lying_on_a_triangle_mesh) {
  const Shape floor(test::box_mesh({4, 0.5f, 4}));
  const Shape cap(Capsule::x_axis(1.f, 0.25f));
  // Capsule axis along x, 0.01 into the top face (y = 0.5).
  const Isometry pos12 = Isometry::from_translation({0.3f, 0.74f, 0.2f});
  const auto ms = compute_manifolds(pos12, floor, cap, 0.05f);
  ASSERT_FALSE(ms.empty());
  std::size_t points = 0;
  for (const ContactManifold& m : ms) {
    expect_near(m.local_n1, {0, 1, 0}, 1e-5f);
    EXPECT_TRUE(m.subshape1 == 6u || m.subshape1 == 7u) << m.subshape1;  // top triangles
    for (const TrackedContact& p : m.points) {
      EXPECT_NEAR(p.dist, -0.01f, 1e-5f);
      EXPECT_NEAR(p.local_p1.y, 0.5f, 1e-5f);
      ++points;
    }
  }
  // The segment spans both top triangles: two ends plus the diagonal crossing.
  EXPECT_GE(points, 2u);
  EXPECT_EQ(contact(pos12, floor, cap, 0.05f)->dist, ms[0].points[0].dist);
}

// A triangle lying on a wide box's top face, closer to it than the
// rounding of the box's far corners: the closest-point direction is then
// noise (seen as normals 45 degrees off and depths of the box's width,
// 14 m). The points must still lie along the face normal, at depth ~0.
TEST(ContactManifolds, triangle_resting_on_a_wide_box_keeps_the_face_normal) {
  const Shape ground(Cuboid{{10.f, 0.5f, 10.f}});
  struct Case {
    float x, z, height;
  };
  const Case cases[] = {{-0.3f, 0.1f, 0.f},     {-0.3f, 0.1f, -1e-6f}, {-0.5f, 0.3f, 1e-6f},
                        {0.2f, -0.4f, 4e-6f},    {3.1f, 2.7f, -3e-6f},  {-6.f, 5.f, 8e-6f},
                        {-0.3f, 0.1f, 0.001f},   {1.f, 1.f, -0.002f}};
  for (const Case& c : cases) {
    const float y = 0.5f + c.height;
    std::vector<Point3> v = {{c.x, y, c.z}, {c.x + 0.2f, y, c.z}, {c.x, y, c.z + 0.2f}};
    const Shape tri(TriMesh::create(v, {{{0, 2, 1}}}).value());
    // Ground at the origin, the triangle mesh at the identity too.
    const auto ms = compute_manifolds(Isometry::identity(), ground, tri, 0.05f);
    ASSERT_FALSE(ms.empty()) << c.x << " " << c.z << " " << c.height;
    for (const ContactManifold& m : ms) {
      EXPECT_NEAR(norm(m.local_n1), 1.f, 1e-5f);
      EXPECT_GT(m.local_n1.y, 0.999f) << c.x << " " << c.z << " " << c.height;
      for (const TrackedContact& p : m.points) EXPECT_NEAR(p.dist, c.height, 1e-4f) << c.x << " " << c.z;
    }
  }
}

TEST(ContactManifolds, ball_in_a_height_field_dip) {
  // 3 × 3 samples over 2 × 2 m, the centre sample 1 m lower: a dip. Six
  // of the eight triangles share the centre sample (each cell is split
  // along the same diagonal), and a ball sitting low in the dip touches
  // exactly those six.
  const HeightField field(3, 3, {0, 0, 0, 0, -1, 0, 0, 0, 0}, {2, 1, 2});
  const Shape hf(field);
  const float r = 0.3f;
  const Point3 centre{0.05f, -1.f + 0.4f, -0.02f};
  const auto ms = compute_manifolds(Isometry::from_translation(centre), hf, Shape(Ball{r}), 0.f);
  std::size_t touching = 0;
  for (std::uint32_t t = 0; t < field.triangle_count(); ++t) {
    const Point3 q = project_point_on_triangle(field.triangle(t), centre).point;
    if (distance(q, centre) <= r) ++touching;
  }
  EXPECT_EQ(ms.size(), touching);
  EXPECT_GE(ms.size(), 4u);
  for (const ContactManifold& m : ms) {
    ASSERT_EQ(m.points.size(), 1u);
    // Depth = r − distance from the centre to that triangle; the normal
    // points up out of the surface, towards the ball centre.
    const Point3 q = project_point_on_triangle(field.triangle(m.subshape1), centre).point;
    EXPECT_NEAR(m.points[0].dist, distance(q, centre) - r, 1e-5f);
    EXPECT_GT(m.local_n1.y, 0.f);
    expect_near(m.local_n1, normalize(centre - q), 1e-4f);
    expect_near(m.points[0].local_p1, q, 1e-4f);
  }
}

TEST(ContactManifolds, ball_against_a_compound_names_the_part) {
  const Shape comp(Compound({{Isometry::from_translation({-2, 0, 0}), make_cuboid({0.5f, 0.5f, 0.5f})},
                             {Isometry{Quat::from_axis_angle(Vec3::unit_z(), 0.3f), {2, 0, 0}}, make_ball(0.5f)}}));
  const Shape ball(Ball{0.25f});
  const auto ms = compute_manifolds(Isometry::from_translation({2, 0.74f, 0}), comp, ball, 0.0f);
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].subshape1, 1u);
  ASSERT_TRUE(ms[0].subshape_pos && ms[0].subshape_pos->pose1);
  ASSERT_EQ(ms[0].points.size(), 1u);
  EXPECT_NEAR(ms[0].points[0].dist, -0.01f, 1e-5f);
  // The point on shape 1 is in the part's frame: 0.5 from its centre.
  EXPECT_NEAR(norm(ms[0].points[0].local_p1), 0.5f, 1e-5f);
  // Normal in the part's frame, turned by −0.3 rad from +y.
  EXPECT_NEAR(ms[0].local_n1.x, std::sin(0.3f), 1e-5f);
}

TEST(ContactManifolds, point_data_survives_small_motion_and_drops_on_feature_change) {
  const Shape ground(Cuboid{{5, 0.5f, 5}});
  const Shape box(Cuboid{{0.5f, 0.5f, 0.5f}});
  std::vector<ContactManifold> ms;
  std::unique_ptr<ContactManifoldsWorkspace> ws;
  contact_manifolds(Isometry::from_translation({0, 0.99f, 0}), ground, box, 0.1f, ms, ws);
  ASSERT_EQ(point_count(ms), 4u);
  for (std::size_t i = 0; i < 4; ++i) ms[0].points.word(i, 5) = 1.f + static_cast<float>(i);
  // A small slide: the same corners touch the same face.
  contact_manifolds(Isometry::from_translation({0.01f, 0.985f, 0.005f}), ground, box, 0.1f, ms, ws);
  ASSERT_EQ(point_count(ms), 4u);
  float total = 0.f;
  for (std::size_t i = 0; i < ms[0].points.size(); ++i) {
    EXPECT_NE(ms[0].points.word(i, 5), 0.f);
    total += ms[0].points.word(i, 5);
  }
  EXPECT_EQ(total, 1.f + 2.f + 3.f + 4.f);
  // Turned upside down: other corners touch, their data starts from zero.
  contact_manifolds(Isometry{Quat::from_axis_angle(Vec3::unit_z(), PI), {0, 0.99f, 0}}, ground, box, 0.1f, ms, ws);
  ASSERT_EQ(point_count(ms), 4u);
  for (std::size_t i = 0; i < ms[0].points.size(); ++i) EXPECT_EQ(ms[0].points.word(i, 5), 0.f);
  // A derived manifold type keeps its own fields across updates.
  struct PairManifold : ContactManifold {
    int solver_ref = -1;
  };
  std::vector<PairManifold> pm;
  contact_manifolds(Isometry::from_translation({0, 0.99f, 0}), ground, box, 0.1f, pm, ws);
  pm[0].solver_ref = 7;
  contact_manifolds(Isometry::from_translation({0, 0.98f, 0}), ground, box, 0.1f, pm, ws);
  EXPECT_EQ(pm[0].solver_ref, 7);
}

TEST(PairQueries, distance_intersection_and_contact) {
  const Shape a(Ball{1.f}), b(Cuboid{{1, 1, 1}}), c(Capsule::y_axis(1.f, 0.5f));
  EXPECT_NEAR(distance(Isometry::from_translation({4, 0, 0}), a, a), 2.f, 1e-5f);
  EXPECT_NEAR(distance(Isometry::from_translation({3, 3, 0}), b, b), std::sqrt(2.f), 1e-5f);
  EXPECT_NEAR(distance(Isometry::from_translation({3, 0, 0}), b, c), 1.5f, 1e-5f);
  EXPECT_EQ(distance(Isometry::from_translation({1, 0, 0}), a, b), 0.f);
  EXPECT_TRUE(intersection_test(Isometry::from_translation({1.9f, 0, 0}), a, a));
  EXPECT_FALSE(intersection_test(Isometry::from_translation({2.1f, 0, 0}), a, a));
  // Deep penetration of a ball into a box: out through the nearest face.
  const auto k = contact(Isometry::from_translation({0.8f, 0.1f, 0}), b, Shape(Ball{0.5f}), 0.f);
  ASSERT_TRUE(k);
  expect_near(k->normal1, {1, 0, 0}, 1e-6f);
  EXPECT_NEAR(k->dist, -0.7f, 1e-5f);
  // Concentric balls do not produce NaN.
  const auto cc = contact(Isometry::identity(), a, a, 0.f);
  ASSERT_TRUE(cc);
  EXPECT_TRUE(is_finite(cc->normal1));
  EXPECT_NEAR(cc->dist, -2.f, 1e-5f);
}

// Brute force over many directions: for convex A, B the distance is the
// largest separation min_b(b·d) − max_a(a·d), and the penetration depth is
// the smallest overlap.
float support(const Shape& s, const Isometry& pose, Vec3 d) {
  const Vec3 ld = pose.inverse_transform_vector(d);
  Point3 p;
  if (const Ball* b = s.as<Ball>()) p = ld * (b->radius / norm(ld));
  if (const Cuboid* c = s.as<Cuboid>())
    p = {std::copysign(c->half_extents.x, ld.x), std::copysign(c->half_extents.y, ld.y), std::copysign(c->half_extents.z, ld.z)};
  if (const Capsule* c = s.as<Capsule>())
    p = (dot(c->segment.a, ld) > dot(c->segment.b, ld) ? c->segment.a : c->segment.b) + ld * (c->radius / norm(ld));
  return dot(pose.transform_point(p), d);
}

TEST(PairQueries, convex_distance_and_depth_agree_with_a_support_search) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(-1.f, 1.f), sz(0.2f, 1.f);
  std::normal_distribution<float> g;
  std::vector<Vec3> dirs;
  for (int i = 0; i < 20000; ++i) dirs.push_back(normalize(Vec3{g(rng), g(rng), g(rng)}));
  auto random_shape = [&](int k) -> Shape {
    switch (k % 4) {
      case 0: return Ball{sz(rng)};
      case 1: return Cuboid{{sz(rng), sz(rng), sz(rng)}};
      // Thin plates: the two big faces lie closer than their width.
      case 2: return Cuboid{{sz(rng), 0.01f, sz(rng)}};
      default: return Capsule::y_axis(sz(rng), sz(rng) * 0.5f);
    }
  };
  int separated = 0, overlapping = 0;
  for (int trial = 0; trial < 80; ++trial) {
    const Shape s1 = random_shape(trial), s2 = random_shape(trial / 3 + 1);
    const Isometry p1{normalize(Quat{u(rng), u(rng), u(rng), u(rng)}), {}};
    const Isometry p2{normalize(Quat{u(rng), u(rng), u(rng), u(rng)}), Vec3{u(rng), u(rng), u(rng)} * 2.5f};
    float best_sep = -1e9f;
    for (const Vec3& d : dirs) best_sep = std::max(best_sep, -support(s2, p2, -d) - support(s1, p1, d));
    const Isometry pos12 = inv_mul(p1, p2);
    const auto c = contact(pos12, s1, s2, 100.f);
    ASSERT_TRUE(c);
    if (best_sep > 0.f) {
      ++separated;
      // The direction sampling only underestimates.
      EXPECT_GE(c->dist, best_sep - 1e-4f) << trial;
      EXPECT_NEAR(c->dist, best_sep, 2e-2f * (1.f + best_sep)) << trial;
      EXPECT_NEAR(distance(pos12, s1, s2), c->dist, 1e-4f);
    } else {
      ++overlapping;
      // Overlap: depth = smallest overlap over directions (−best_sep).
      EXPECT_NEAR(-c->dist, -best_sep, 2e-2f) << trial;
    }
    // The witness points lie on the shapes' surfaces and c->dist apart along the normal.
    const Point3 w1 = p1.transform_point(c->point1), w2 = p2.transform_point(c->point2);
    EXPECT_NEAR(dot(w2 - w1, p1.transform_vector(c->normal1)), c->dist, 1e-3f);
  }
  EXPECT_GT(separated, 10);
  EXPECT_GT(overlapping, 5);
}

TEST(ShapeCast, linear_casts_match_analytic_times) {
  const Shape ball(Ball{0.5f}), box(Cuboid{{1, 1, 1}});
  ShapeCastOptions o;
  o.max_time_of_impact = 10.f;
  // Ball from x = 5 towards the box at speed 2: touches at x = 1.5 → t = 1.75.
  auto h = cast_shapes(Isometry::from_translation({5, 0.3f, 0}), {-2, 0, 0}, box, ball, o);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->time_of_impact, 1.75f, 1e-4f);
  EXPECT_EQ(h->status, ShapeCastStatus::Converged);
  expect_near(h->normal1, {1, 0, 0}, 1e-4f);
  expect_near(h->witness1, {1, 0.3f, 0}, 1e-3f);
  expect_near(h->witness2, {-0.5f, 0, 0}, 1e-3f);
  // Target distance 0.25 stops earlier.
  o.target_distance = 0.25f;
  EXPECT_NEAR(cast_shapes(Isometry::from_translation({5, 0.3f, 0}), {-2, 0, 0}, box, ball, o)->time_of_impact, 1.625f, 1e-4f);
  o.target_distance = 0.f;
  // Moving away or passing beside: none; max time of impact too short: none.
  EXPECT_FALSE(cast_shapes(Isometry::from_translation({5, 0, 0}), {2, 0, 0}, box, ball, o));
  EXPECT_FALSE(cast_shapes(Isometry::from_translation({5, 3, 0}), {-2, 0, 0}, box, ball, o));
  o.max_time_of_impact = 1.f;
  EXPECT_FALSE(cast_shapes(Isometry::from_translation({5, 0, 0}), {-2, 0, 0}, box, ball, o));
  // Starting in overlap.
  o.max_time_of_impact = 10.f;
  h = cast_shapes(Isometry::from_translation({1.2f, 0, 0}), {1, 0, 0}, box, ball, o);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->time_of_impact, 0.f);
  EXPECT_EQ(h->status, ShapeCastStatus::PenetratingOrWithinTargetDist);
  o.stop_at_penetration = false;
  EXPECT_FALSE(cast_shapes(Isometry::from_translation({1.2f, 0, 0}), {1, 0, 0}, box, ball, o));
  EXPECT_TRUE(cast_shapes(Isometry::from_translation({1.2f, 0, 0}), {-1, 0, 0}, box, ball, o));
  // Against a mesh: the box mesh behaves like the box.
  o = {};
  o.max_time_of_impact = 10.f;
  h = cast_shapes(Isometry::from_translation({0.2f, 5, 0}), {0, -1, 0}, Shape(test::box_mesh({1, 1, 1})), ball, o);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->time_of_impact, 3.5f, 1e-4f);
}

TEST(ShapeCast, rotating_bar_reaches_a_plane_within_the_allowed_error) {
  // A 2 m bar (thin cuboid) pivoting about its centre 0.5 m above a ground
  // box top, spinning at 1 rad/s about z: its end reaches the plane when
  // sin(θ) = 0.5 − 0.05 (half thickness) over the half length 1 → θ = asin(0.45).
  const Shape bar(Cuboid{{1.f, 0.05f, 0.05f}});
  const Shape ground(Cuboid{{5, 0.5f, 5}});
  const NonlinearRigidMotion m1{Isometry::from_translation({0, 1.0f, 0}), {}, {}, {0, 0, 1}};
  const NonlinearRigidMotion m2{Isometry::identity(), {}, {}, {}};
  const float err = 1e-3f;
  const auto h = cast_shapes_nonlinear(m1, bar, m2, ground, 0.f, 2.f, true, err);
  ASSERT_TRUE(h);
  // The corner (1, −0.05) turned by θ sits at height 1 + sin θ − 0.05 cos θ above... solve numerically.
  float lo = 0.f, hi = 1.5f;
  for (int i = 0; i < 60; ++i) {
    const float t = 0.5f * (lo + hi);
    // Lowest corner of the turned bar: centre y − (sin θ·1 + cos θ·0.05).
    const float y = 1.f - (std::sin(t) * 1.f + std::cos(t) * 0.05f);
    (y > 0.5f ? lo : hi) = t;
  }
  EXPECT_LE(h->time_of_impact, lo + 1e-4f);       // never past the true contact
  EXPECT_GE(h->time_of_impact, lo - 0.01f);        // within the allowed error (scaled by speed)
  EXPECT_EQ(h->status, ShapeCastStatus::Converged);
}

TEST(ShapeCast, thin_fast_body_against_a_thin_wall) {
  // A 2 cm plate at x = 0 and a 2 cm ball travelling 100 m/s: it would
  // jump over the wall between two 1/60 s poses; the time of impact finds it.
  const Shape wall(Cuboid{{0.01f, 2, 2}});
  const Shape pellet(Ball{0.01f});
  const NonlinearRigidMotion wall_m{Isometry::identity(), {}, {}, {}};
  const NonlinearRigidMotion pellet_m{Isometry::from_translation({-1, 0, 0}), {}, {100, 0, 0}, {0, 0, 30}};
  const auto h = cast_shapes_nonlinear(pellet_m, pellet, wall_m, wall, 0.f, 1.f / 30.f, true, 1e-4f);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->time_of_impact, 0.98f / 100.f, 1e-5f);
  // Between the end poses the two do not even overlap.
  EXPECT_FALSE(intersection_test(inv_mul(pellet_m.position_at_time(1.f / 30.f), Isometry::identity()), pellet, wall));
}

}  // namespace
}  // namespace kelvo::geometry

namespace kelvo::geometry {
namespace {

TEST(ContactManifolds, random_convex_pairs_give_points_on_both_surfaces) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> u(-1.f, 1.f), sz(0.2f, 1.f);
  auto random_shape = [&](int k) -> Shape {
    switch (k % 3) {
      case 0: return Ball{sz(rng)};
      case 1: return Cuboid{{sz(rng), sz(rng), sz(rng)}};
      default: return Capsule::y_axis(sz(rng), sz(rng) * 0.5f);
    }
  };
  int checked = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const Shape s1 = random_shape(trial), s2 = random_shape(trial / 3);
    const Isometry p1{normalize(Quat{u(rng), u(rng), u(rng), u(rng)}), {}};
    Isometry p2{normalize(Quat{u(rng), u(rng), u(rng), u(rng)}), normalize(Vec3{u(rng), u(rng), u(rng)})};
    // Slide shape 2 along its offset until it is just about touching.
    const Isometry pos12_far = inv_mul(p1, p2);
    const float d = distance(pos12_far, s1, s2);
    const Vec3 dir = normalize(p2.translation);
    p2.translation = p2.translation - dir * (d > 0.f ? d - 0.01f : 0.f);
    const Isometry pos12 = inv_mul(p1, p2);
    const auto ms = compute_manifolds(pos12, s1, s2, 0.05f);
    const auto deepest = contact(pos12, s1, s2, 0.05f);
    ASSERT_EQ(ms.empty(), !deepest.has_value());
    for (const ContactManifold& m : ms) {
      const Vec3 n = p1.transform_vector(m.local_n1);
      EXPECT_NEAR(norm(n), 1.f, 1e-5f);
      // The second normal is the first, seen from shape 2 and reversed.
      const Vec3 n2 = p2.transform_vector(m.local_n2);
      EXPECT_NEAR(dot(n, n2), -1.f, 1e-4f);
      for (const TrackedContact& pt : m.points) {
        const Point3 w1 = p1.transform_point(pt.local_p1), w2 = p2.transform_point(pt.local_p2);
        EXPECT_NEAR(distance(s1.project_point(p1, w1, false).point, w1), 0.f, 2e-3f) << trial;
        EXPECT_NEAR(distance(s2.project_point(p2, w2, false).point, w2), 0.f, 2e-3f) << trial;
        EXPECT_NEAR(dot(w2 - w1, n), pt.dist, 1e-4f) << trial;
        EXPECT_LE(deepest->dist, pt.dist + 1e-6f);
        EXPECT_LE(pt.dist, 0.05f);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 200);
}

}  // namespace
}  // namespace kelvo::geometry

namespace kelvo::geometry {
namespace {

TEST(ContactManifolds, voxels_polylines_and_compound_pairs) {
  // A ball on a 2 × 1 voxel floor, over the shared face: one manifold per
  // voxel it reaches, points in each voxel's frame.
  const Shape vox(Voxels({1, 1, 1}, {{0, 0, 0}, {1, 0, 0}}));
  const Shape ball(Ball{0.25f});
  auto ms = compute_manifolds(Isometry::from_translation({1.f, 1.24f, 0.5f}), vox, ball, 0.f);
  ASSERT_EQ(ms.size(), 2u);
  for (const ContactManifold& m : ms) {
    ASSERT_TRUE(m.subshape_pos && m.subshape_pos->pose1);
    expect_near(m.local_n1, {0, 1, 0}, 1e-5f);
    EXPECT_NEAR(m.points[0].dist, -0.01f, 1e-5f);
    // In the voxel's frame the top face is at y = 0.5.
    EXPECT_NEAR(m.points[0].local_p1.y, 0.5f, 1e-5f);
  }
  // A capsule lying across a polyline segment.
  const Shape line(Polyline({{-1, 0, 0}, {1, 0, 0}}));
  ms = compute_manifolds(Isometry::from_translation({0, 0.29f, 0}), line, Shape(Capsule::z_axis(1.f, 0.3f)), 0.f);
  ASSERT_EQ(ms.size(), 1u);
  ASSERT_EQ(ms[0].points.size(), 1u);
  EXPECT_NEAR(ms[0].points[0].dist, -0.01f, 1e-5f);
  expect_near(ms[0].local_n1, {0, 1, 0}, 1e-5f);
  // Compound against compound: the parts that touch are named on both sides.
  const Shape a(Compound({{Isometry::from_translation({0, 0, 0}), make_cuboid({0.5f, 0.5f, 0.5f})},
                          {Isometry::from_translation({3, 0, 0}), make_cuboid({0.5f, 0.5f, 0.5f})}}));
  const Shape b(Compound({{Isometry::from_translation({-10, 0, 0}), make_ball(0.5f)},
                          {Isometry::from_translation({0, 0, 0}), make_ball(0.5f)}}));
  ms = compute_manifolds(Isometry::from_translation({3, 0.99f, 0}), a, b, 0.f);
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].subshape1, 1u);
  EXPECT_EQ(ms[0].subshape2, 1u);
  EXPECT_NEAR(ms[0].points[0].dist, -0.01f, 1e-5f);
  // The point on shape 2 in its part's frame: straight below the ball centre.
  expect_near(ms[0].points[0].local_p2, {0, -0.5f, 0}, 1e-5f);
  EXPECT_TRUE(intersection_test(Isometry::from_translation({3, 0.99f, 0}), a, b));
  EXPECT_FALSE(intersection_test(Isometry::from_translation({1.5f, 0.99f, 0}), a, b));
  EXPECT_NEAR(distance(Isometry::from_translation({1.5f, 0.f, 0}), a, b), 0.5f, 1e-5f);
}

}  // namespace
}  // namespace kelvo::geometry
