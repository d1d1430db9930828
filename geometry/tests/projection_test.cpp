/*
 * Checks closest-point queries against answers worked out by hand, fixed-seed random samples and
 * simpler shapes with a known answer. The first tests call the free functions on a triangle,
 * segments and a tetrahedron, whose projections return a point and its location: vertex, edge,
 * face or solid, with an index and barycentric weights. Later ones go through Shape, whose results
 * carry an inside flag, a feature and, for composites, the number of the part. The last two cover
 * inside tests on oriented meshes, and bounds, a ray and normals after vertices are rewritten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kelvo/geometry/query/closest_points.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "test_shapes.hpp"

namespace kelvo::geometry {
namespace {

// The tolerance holds per component, not for the distance. A tolerance of 0 demands equal values,
// and a NaN on either side fails.
void expect_near(Vec3 a, Vec3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(TriangleProjection, every_region_reports_its_location) {
  const Triangle t{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  // Edge indices are 0 for ab, 1 for bc and 2 for ca; the weights in bary follow the order a, b,
  // c.
  struct Case {
    Point3 p;
    Point3 expected;
    LocationKind kind;
    std::uint32_t index;
    std::array<float, 3> bary;
  };
  // The triangle lies in z = 0, so height drops out and x and y pick the region. For {2, 2, 0} the
  // nearest edge is bc, on the line x + y = 2, and the foot {1, 1, 0} is half b and half c. For
  // {0.5, -1, 1} the foot is a quarter of the way along ab, hence weights 0.75 and 0.25.
  const std::vector<Case> cases = {
      {{-1, -1, 3}, {0, 0, 0}, LocationKind::OnVertex, 0, {1, 0, 0}},
      {{3, -1, 0}, {2, 0, 0}, LocationKind::OnVertex, 1, {0, 1, 0}},
      {{-0.5f, 4, 0}, {0, 2, 0}, LocationKind::OnVertex, 2, {0, 0, 1}},
      {{0.5f, -1, 1}, {0.5f, 0, 0}, LocationKind::OnEdge, 0, {0.75f, 0.25f, 0}},
      {{2, 2, 0}, {1, 1, 0}, LocationKind::OnEdge, 1, {0, 0.5f, 0.5f}},
      {{-1, 1.5f, -2}, {0, 1.5f, 0}, LocationKind::OnEdge, 2, {0.25f, 0, 0.75f}},
      {{0.5f, 0.5f, 7}, {0.5f, 0.5f, 0}, LocationKind::OnFace, 0, {0.5f, 0.25f, 0.25f}},
  };
  for (const Case& c : cases) {
    const TriangleProjection r = project_point_on_triangle(t, c.p);
    expect_near(r.point, c.expected, 1e-6f);
    EXPECT_EQ(r.location.kind, c.kind);
    EXPECT_EQ(r.location.index, c.index);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.location.bary[static_cast<std::size_t>(k)], c.bary[static_cast<std::size_t>(k)], 1e-6f);
  }
  // A degenerate (flat) triangle projects onto its edges without NaN.
  const Triangle flat{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // With collinear corners the normal is zero, and dividing by the area would give NaN. The foot
  // lies on both bc and ca, so its location is left unchecked.
  const TriangleProjection r = project_point_on_triangle(flat, {1.5f, 1, 0});
  expect_near(r.point, {1.5f, 0, 0}, 1e-6f);
  EXPECT_TRUE(is_finite(r.point));
  // The height of 3 above the plane must not matter: b and c each weigh 0.5 / 2 = 0.25, which
  // leaves 0.5 for a.
  const auto bary = triangle_barycentric(t, {0.5f, 0.5f, 3});
  EXPECT_NEAR(bary[0], 0.5f, 1e-6f);
  EXPECT_NEAR(bary[1], 0.25f, 1e-6f);
}

TEST(TriangleProjection, random_points_are_no_farther_than_any_sample_of_the_triangle) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-2.f, 2.f), w(0.f, 1.f);
  for (int i = 0; i < 200; ++i) {
    const Triangle t{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
    const Point3 p{u(rng), u(rng), u(rng)};
    const TriangleProjection r = project_point_on_triangle(t, p);
    const auto& b = r.location.bary;
    // The weights must rebuild the reported point, which ties the location to the position.
    expect_near(t.a * b[0] + t.b * b[1] + t.c * b[2], r.point, 1e-4f);
    const float d = distance(r.point, p);
    for (int k = 0; k < 50; ++k) {
      float s = w(rng), v = w(rng);
      // Folds the unit square onto the triangle s + v <= 1, so q stays inside it: 0.8 and 0.6
      // become 0.2 and 0.4.
      if (s + v > 1.f) { s = 1.f - s; v = 1.f - v; }
      const Point3 q = t.a + (t.b - t.a) * s + (t.c - t.a) * v;
      EXPECT_LE(d, distance(q, p) + 1e-4f);
    }
  }
}

TEST(SegmentProjection, vertices_and_interior) {
  const Segment s{{0, 0, 0}, {4, 0, 0}};
  auto r = project_point_on_segment(s, {-1, 1, 0});
  EXPECT_EQ(r.location.kind, LocationKind::OnVertex);
  EXPECT_EQ(r.location.index, 0u);
  r = project_point_on_segment(s, {5, 1, 0});
  EXPECT_EQ(r.location.index, 1u);
  // The foot is at 1 of 4 along the segment, so the first end weighs 0.75. These values are exact
  // in float, which allows the tolerance of 0 below.
  r = project_point_on_segment(s, {1, 3, 0});
  EXPECT_EQ(r.location.kind, LocationKind::OnEdge);
  EXPECT_FLOAT_EQ(r.location.bary[0], 0.75f);
  expect_near(r.point, {1, 0, 0}, 0.f);
  // Degenerate segment: its single point.
  EXPECT_EQ(project_point_on_segment({{1, 1, 1}, {1, 1, 1}}, {0, 0, 0}).point, (Point3{1, 1, 1}));

  // The segments cross at right angles one unit apart in z, each at its middle.
  const auto cp = closest_points_segment_segment({{0, 0, 0}, {2, 0, 0}}, {{1, -1, 1}, {1, 1, 1}});
  EXPECT_FLOAT_EQ(cp.s, 0.5f);
  EXPECT_FLOAT_EQ(cp.t, 0.5f);
  expect_near(cp.p2 - cp.p1, {0, 0, 1}, 1e-6f);
  // Parallel directions make the usual two-by-two system singular. The spans 0 to 1 and 3 to 4 do
  // not overlap in x, so the facing ends are the one closest pair.
  const auto par = closest_points_segment_segment({{0, 0, 0}, {1, 0, 0}}, {{3, 1, 0}, {4, 1, 0}});
  expect_near(par.p1, {1, 0, 0}, 1e-6f);
  expect_near(par.p2, {3, 1, 0}, 1e-6f);
}

TEST(TetrahedronProjection, inside_and_outside) {
  const Tetrahedron t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The last three weights equal x, y and z on this tetrahedron, so the first is 1 - 0.3 = 0.7.
  auto r = project_point_on_tetrahedron(t, {0.1f, 0.1f, 0.1f});
  EXPECT_EQ(r.location.kind, LocationKind::OnSolid);
  EXPECT_NEAR(r.location.bary[0], 0.7f, 1e-6f);
  r = project_point_on_tetrahedron(t, {0.2f, 0.2f, -1.f});
  EXPECT_EQ(r.location.kind, LocationKind::OnFace);
  EXPECT_EQ(r.location.index, 0u);
  expect_near(r.point, {0.2f, 0.2f, 0.f}, 1e-6f);
  r = project_point_on_tetrahedron(t, {-1, -1, -1});
  EXPECT_EQ(r.location.kind, LocationKind::OnVertex);
  EXPECT_EQ(r.location.index, 0u);
  // The nearest point is {0.5, 0.5, 0}, the middle of bc.
  r = project_point_on_tetrahedron(t, {2, 2, -1});
  EXPECT_EQ(r.location.kind, LocationKind::OnEdge);
  EXPECT_EQ(r.location.index, 3u);  // bc
}

TEST(PointProjection, primitives) {
  const Shape ball(Ball{2.f});
  // The last argument says whether the shape is solid. It matters just for points inside: a solid
  // shape returns the point itself, a hollow one the nearest boundary point.
  auto r = ball.project_local_point({0, 4, 0}, true);
  expect_near(r.point, {0, 2, 0}, 1e-6f);
  EXPECT_FALSE(r.is_inside);
  r = ball.project_local_point({0, 1, 0}, false);
  expect_near(r.point, {0, 2, 0}, 1e-6f);
  EXPECT_TRUE(r.is_inside);
  EXPECT_EQ(ball.project_local_point({0, 1, 0}, true).point, (Point3{0, 1, 0}));

  const Shape box(Cuboid{{1, 2, 3}});
  struct Case {
    Point3 p;
    Point3 expected;
    bool inside;
    FeatureId feature;
  };
  // Face numbers put +x at 0, +y at 2, -y at 3 and -z at 5. The edge number is 4 times its axis (2
  // for z) plus one bit for each of the two positive sides, so 8 + 2 + 1 = 11. Vertex 0 has all
  // signs negative, vertex 7 all positive. Inside, the nearest face wins: {0.8, 0, 0} is 0.2 from
  // +x but 2 from the y faces.
  const std::vector<Case> cases = {
      {{5, 0, 0}, {1, 0, 0}, false, FeatureId::face(0)},
      {{0, -5, 0}, {0, -2, 0}, false, FeatureId::face(3)},
      {{5, 5, 0}, {1, 2, 0}, false, FeatureId::edge(4 * 2 + 2 * 1 + 1)},
      {{-5, -5, -5}, {-1, -2, -3}, false, FeatureId::vertex(0)},
      {{5, 5, 5}, {1, 2, 3}, false, FeatureId::vertex(7)},
      {{0.8f, 0, 0}, {1, 0, 0}, true, FeatureId::face(0)},
      {{0, 0, -2.5f}, {0, 0, -3}, true, FeatureId::face(5)},
  };
  for (const Case& c : cases) {
    // Hollow, so that the two inside cases move out to a face.
    const PointProjection pp = box.project_local_point(c.p, false);
    expect_near(pp.point, c.expected, 1e-6f);
    EXPECT_EQ(pp.is_inside, c.inside);
    EXPECT_EQ(pp.feature, c.feature);
  }

  // The axis runs from y = -1 to 1 with radius 0.5, which puts the top at 1.5. The side is edge 0
  // and the upper cap vertex 1.
  const Shape cap(Capsule::y_axis(1.f, 0.5f));
  r = cap.project_local_point({3, 0.5f, 0}, true);
  expect_near(r.point, {0.5f, 0.5f, 0}, 1e-6f);
  EXPECT_EQ(r.feature, FeatureId::edge(0));
  r = cap.project_local_point({0, 3, 0}, true);
  expect_near(r.point, {0, 1.5f, 0}, 1e-6f);
  EXPECT_EQ(r.feature, FeatureId::vertex(1));
  // No sideways direction is preferred here, so the check is on the distance from the centre, not
  // on the point.
  r = cap.project_local_point({0, 0, 0}, false);  // on the axis
  EXPECT_TRUE(r.is_inside);
  EXPECT_NEAR(norm(r.point), 0.5f, 1e-6f);

  // Posed: the projection comes back in world space.
  const Isometry pose = Isometry::from_translation({10, 0, 0});
  expect_near(ball.project_point(pose, {10, 0, 5}, true).point, {10, 0, 2}, 1e-6f);
}

TEST(PointProjection, meshes_and_composites) {
  const Shape mesh(test::box_mesh({1, 1, 1}));
  auto r = mesh.project_local_point({0.2f, 0.3f, 5}, true);
  expect_near(r.point, {0.2f, 0.3f, 1}, 1e-6f);
  EXPECT_FALSE(r.is_inside);
  EXPECT_EQ(r.feature.kind, FeatureKind::Face);
  // The +z side is made of triangles 2 and 3; either is accepted, so the test does not depend on
  // how the side is split.
  EXPECT_TRUE(r.sub_shape == 2u || r.sub_shape == 3u);
  r = mesh.project_local_point({5, 5, 5}, true);
  EXPECT_EQ(r.feature, FeatureId::vertex(7));
  r = mesh.project_local_point({0, 0, 0.9f}, false);
  EXPECT_TRUE(r.is_inside);
  expect_near(r.point, {0, 0, 1}, 1e-6f);
  EXPECT_TRUE(mesh.contains_local_point({0.99f, -0.99f, 0.5f}));
  EXPECT_FALSE(mesh.contains_local_point({1.001f, 0, 0}));
  // A NaN coordinate must count as outside.
  EXPECT_FALSE(mesh.contains_local_point({std::nanf(""), 0, 0}));

  const Shape pl(Polyline({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}}));
  r = pl.project_local_point({1, -1, 0}, true);
  expect_near(r.point, {1, 0, 0}, 1e-6f);
  EXPECT_EQ(r.feature, FeatureId::edge(0));
  // The corner {2, 0, 0} ends one segment and starts the next. It must be named by its index in
  // the polyline, not by its place within a segment.
  r = pl.project_local_point({3, -1, 0}, true);
  EXPECT_EQ(r.feature, FeatureId::vertex(1));

  const Shape hf(HeightField(2, 2, {0, 0, 0, 0}, {2, 1, 2}));
  // Points below the surface count as inside, and the hollow query lifts this one to y = 0.
  r = hf.project_local_point({0.2f, -0.5f, 0.1f}, false);
  expect_near(r.point, {0.2f, 0, 0.1f}, 1e-6f);
  EXPECT_TRUE(r.is_inside);

  const Shape vox(Voxels({1, 1, 1}, {{0, 0, 0}, {1, 0, 0}}));
  // The shared face is 0.1 away but is not on the boundary of the union. The y and z faces tie at
  // 0.5, so the distance is checked and not the point.
  r = vox.project_local_point({0.9f, 0.5f, 0.5f}, false);  // the +x face is shared: go to y or z
  EXPECT_TRUE(r.is_inside);
  EXPECT_NEAR(distance(r.point, {0.9f, 0.5f, 0.5f}), 0.5f, 1e-6f);
  r = vox.project_local_point({3, 0.5f, 0.5f}, true);
  expect_near(r.point, {2, 0.5f, 0.5f}, 1e-6f);
  EXPECT_EQ(r.sub_shape, 1u);

  const Shape comp(Compound({{Isometry::from_translation({5, 0, 0}), make_ball(1.f)},
                             {Isometry::from_translation({-5, 0, 0}), make_cuboid({1, 1, 1})}}));
  // Part 1 is the cuboid, whose near side is at -5 - 1 = -6.
  r = comp.project_local_point({-9, 0, 0}, true);
  expect_near(r.point, {-6, 0, 0}, 1e-6f);
  EXPECT_EQ(r.sub_shape, 1u);
  EXPECT_TRUE(comp.contains_local_point({5.5f, 0, 0}));
  r = comp.project_local_point({5.5f, 0, 0}, false);
  EXPECT_TRUE(r.is_inside);
  expect_near(r.point, {6, 0, 0}, 1e-6f);
}

}  // namespace
}  // namespace kelvo::geometry

namespace kelvo::geometry {
namespace {

TEST(OrientedMesh, pseudo_normal_inside_test_agrees_with_crossing_parity) {
  const Shape oriented(test::box_mesh({1, 2, 0.5f}, TriMeshFlags::ORIENTED));
  const Shape plain(test::box_mesh({1, 2, 0.5f}, 0));
  // These guards keep the comparison meaningful: one mesh has pseudo-normals and the other must
  // decide without them.
  ASSERT_NE(oriented.as<TriMesh>()->pseudo_normals(), nullptr);
  ASSERT_EQ(plain.as<TriMesh>()->pseudo_normals(), nullptr);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-2.5f, 2.5f);
  const Shape box(Cuboid{{1, 2, 0.5f}});
  // The box fills 8 of the 125 units of volume sampled, so about 32 of the 500 points should fall
  // inside.
  for (int i = 0; i < 500; ++i) {
    const Point3 p{u(rng), u(rng), u(rng)};
    const bool want = box.contains_local_point(p);
    EXPECT_EQ(oriented.contains_local_point(p), want) << p.x << " " << p.y << " " << p.z;
    EXPECT_EQ(plain.contains_local_point(p), want) << p.x << " " << p.y << " " << p.z;
  }
  // Near a corner and an edge, from outside: the closest feature is a
  // vertex or an edge, where a face normal alone would be ambiguous.
  EXPECT_FALSE(oriented.contains_local_point({1.01f, 2.01f, 0.51f}));
  EXPECT_FALSE(oriented.contains_local_point({1.01f, 2.01f, 0.f}));
  EXPECT_TRUE(oriented.contains_local_point({0.99f, 1.99f, 0.49f}));
}

TEST(DeformableMesh, vertex_rewrite_refits_and_keeps_pseudo_normals_current) {
  TriMesh mesh = test::box_mesh({1, 1, 1}, TriMeshFlags::ORIENTED | TriMeshFlags::DEFORMABLE);
  std::vector<Point3> v = mesh.vertices();
  // Shrink to half size and move: the tree must follow (boxes may shrink).
  for (Point3& p : v) p = p * 0.5f + Vec3{3, 0, 0};
  // The new list has as many vertices as the old one, and the triangles stay as they were.
  mesh.set_vertices_and_refit(v);
  const Shape s(mesh);
  EXPECT_EQ(s.local_aabb(), (Aabb{{2.5f, -0.5f, -0.5f}, {3.5f, 0.5f, 0.5f}}));
  EXPECT_TRUE(s.contains_local_point({3.4f, 0.4f, 0.f}));
  // The origin was inside the box before the move, so stale bounds or vertices would show here.
  EXPECT_FALSE(s.contains_local_point({0.f, 0.f, 0.f}));
  const auto hit = s.cast_local_ray(Ray{{0, 0, 0}, {1, 0, 0}}, 10.f, true);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(hit->time_of_impact, 2.5f);
  const auto& pn = *mesh.pseudo_normals();
  // Shrinking evenly and shifting leave directions alone, so the corner still points along {1, 1,
  // 1}. The three sides must count equally there, whether they bring one triangle or two.
  EXPECT_NEAR(norm(pn.vertices[7] - normalize(Vec3{1, 1, 1})), 0.f, 1e-5f);

  Polyline line({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}, Polyline::DEFORMABLE);
  // The bounds must follow the new vertices, and the flag must survive the rewrite.
  line.set_vertices_and_refit({{0, 1, 0}, {1, 1, 0}, {1, 2, 0}});
  EXPECT_EQ(line.local_aabb(), (Aabb{{0, 1, 0}, {1, 2, 0}}));
  EXPECT_EQ(line.flags(), Polyline::DEFORMABLE);
}

}  // namespace
}  // namespace kelvo::geometry
