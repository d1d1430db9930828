/*
 * Checks ray casts on shapes through Shape: whether the ray hits, the time of impact, the normal,
 * and the feature or part hit. A table of hand-worked rays covers balls, cuboids and capsules,
 * then come a posed box, a closed mesh compared with its cuboid, and composites. Times count in
 * lengths of the ray's direction, which need not be a unit vector. From inside, a solid shape
 * answers 0 and a hollow one gives the exit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "kelvo/geometry/shape/shape.hpp"
#include "test_shapes.hpp"

namespace kelvo::geometry {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

void expect_near(Vec3 a, Vec3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// An empty toi means a miss is expected, and then normal and feature are not compared. A solid
// start inside the shape expects time 0 and a zero normal.
struct RayCase {
  const char* name;
  Shape shape;
  Ray ray;
  bool solid;
  std::optional<float> toi;
  Vec3 normal;
  FeatureId feature;
};

TEST(RayCast, analytic_answers_per_shape) {
  const float s2 = std::sqrt(2.f);
  // For the -z face the gap is 5 - 3 = 2 and the direction has length 2, so the time is 1. The box
  // at -15 would be reached at 14, past the limit of 10 used below. The diagonal ray reaches the
  // bottom cap's centre {0, -1, 0} at time 3; the radius 0.5 takes off 0.5 / s2, because the
  // direction has length s2.
  const std::vector<RayCase> cases = {
      {"ball front", Ball{1.f}, {{-3, 0, 0}, {1, 0, 0}}, true, 2.f, {-1, 0, 0}, FeatureId::face(0)},
      {"ball miss", Ball{1.f}, {{-3, 1.01f, 0}, {1, 0, 0}}, true, std::nullopt, {}, {}},
      {"ball away", Ball{1.f}, {{-3, 0, 0}, {-1, 0, 0}}, true, std::nullopt, {}, {}},
      {"ball solid inside", Ball{1.f}, {{0.2f, 0, 0}, {1, 0, 0}}, true, 0.f, {}, FeatureId::face(0)},
      {"ball hollow inside", Ball{1.f}, {{0, 0, 0}, {0, 2, 0}}, false, 0.5f, {0, 1, 0}, FeatureId::face(0)},
      {"cuboid +y face", Cuboid{{1, 2, 3}}, {{0, 10, 0}, {0, -1, 0}}, true, 8.f, {0, 1, 0}, FeatureId::face(2)},
      {"cuboid -z face", Cuboid{{1, 2, 3}}, {{0.5f, 0.5f, -5}, {0, 0, 2}}, true, 1.f, {0, 0, -1}, FeatureId::face(5)},
      {"cuboid hollow exit", Cuboid{{1, 2, 3}}, {{0, 0, 0}, {1, 0, 0}}, false, 1.f, {1, 0, 0}, FeatureId::face(0)},
      {"cuboid beyond max toi", Cuboid{{1, 1, 1}}, {{-15, 0, 0}, {1, 0, 0}}, true, std::nullopt, {}, {}},
      {"capsule side", Capsule::y_axis(1.f, 0.5f), {{-3, 0.5f, 0}, {1, 0, 0}}, true, 2.5f, {-1, 0, 0}, FeatureId::edge(0)},
      {"capsule top cap", Capsule::y_axis(1.f, 0.5f), {{0, 5, 0}, {0, -1, 0}}, true, 3.5f, {0, 1, 0}, FeatureId::vertex(1)},
      {"capsule bottom cap diagonal", Capsule::y_axis(1.f, 0.5f), {{-3, -4, 0}, {1, 1, 0}}, true, 3.f - 0.5f / s2, {-1 / s2, -1 / s2, 0}, FeatureId::vertex(0)},
      {"capsule hollow exit", Capsule::y_axis(1.f, 0.5f), {{0, 0, 0}, {0, 1, 0}}, false, 1.5f, {0, 1, 0}, FeatureId::vertex(1)},
      {"capsule solid inside", Capsule::y_axis(1.f, 0.5f), {{0, 1.2f, 0}, {0, 1, 0}}, true, 0.f, {}, FeatureId::edge(0)},
  };
  for (const RayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hit = c.shape.cast_local_ray(c.ray, 10.f, c.solid);
    // A mismatch ends the test here, so the reads of hit and c.toi below have a value.
    ASSERT_EQ(hit.has_value(), c.toi.has_value());
    if (!hit) continue;
    EXPECT_NEAR(hit->time_of_impact, *c.toi, 1e-5f);
    expect_near(hit->normal, c.normal, 1e-5f);
    EXPECT_EQ(hit->feature, c.feature);
  }
}

TEST(RayCast, posed_shapes_report_world_normals) {
  const Shape box(Cuboid{{1, 1, 1}});
  // A quarter turn about y brings a local z face round to meet the ray. A normal left in the box's
  // own frame would lie along z and fail the check.
  const Isometry pose{Quat::from_axis_angle(Vec3::unit_y(), std::numbers::pi_v<float> / 2.f), {10, 0, 0}};
  const auto hit = box.cast_ray(pose, Ray{{0, 0.5f, 0}, {1, 0, 0}}, 100.f, true);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->time_of_impact, 9.f, 1e-5f);
  expect_near(hit->normal, {-1, 0, 0}, 1e-5f);
}

TEST(RayCast, closed_mesh_matches_its_cuboid) {
  const Shape mesh(test::box_mesh({1, 2, 3}));
  const Shape box(Cuboid{{1, 2, 3}});
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-6.f, 6.f);
  int hits = 0;
  for (int i = 0; i < 300; ++i) {
    const Ray ray{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
    // From inside, both would answer 0 at once and there would be no surface normal to compare.
    if (box.contains_local_point(ray.origin)) continue;
    const auto a = mesh.cast_local_ray(ray, 10.f, true);
    const auto b = box.cast_local_ray(ray, 10.f, true);
    ASSERT_EQ(a.has_value(), b.has_value()) << i;
    if (!a) continue;
    ++hits;
    EXPECT_NEAR(a->time_of_impact, b->time_of_impact, 1e-4f);
    // Near an edge the two sides' normals are perpendicular, with a dot product of 0. That passes,
    // while the opposite side, at -1, does not.
    if (std::fabs(dot(a->normal, b->normal) - 1.f) > 1e-3f) {
      // Edge-grazing rays may land on the neighbouring face's triangle.
      EXPECT_GT(dot(a->normal, b->normal), -1e-3f);
    }
    EXPECT_EQ(a->feature.kind, FeatureKind::Face);
    // Six sides of two triangles each.
    EXPECT_LT(a->sub_shape, 12u);
  }
  // Keeps the loop from passing with hardly any hits compared.
  EXPECT_GT(hits, 20);
  // From inside: solid gives 0, hollow the exit through the triangle.
  EXPECT_EQ(mesh.cast_local_ray(Ray{{0, 0, 0}, {1, 0, 0}}, 10.f, true)->time_of_impact, 0.f);
  const auto out = mesh.cast_local_ray(Ray{{0, 0, 0}, {1, 0, 0}}, 10.f, false);
  ASSERT_TRUE(out);
  EXPECT_FLOAT_EQ(out->time_of_impact, 1.f);
}

TEST(RayCast, composite_shapes_name_the_part_hit) {
  // Compound: two balls; the nearer one along the ray wins.
  const Shape comp(Compound({{Isometry::from_translation({5, 0, 0}), make_ball(1.f)},
                             {Isometry::from_translation({2, 0, 0}), make_ball(0.5f)}}));
  // The ball listed second is entered at 2 - 0.5 = 1.5, the first at 4, so the order in the list
  // must not decide.
  auto hit = comp.cast_local_ray(Ray{{0, 0, 0}, {1, 0, 0}}, 10.f, true);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(hit->time_of_impact, 1.5f);
  EXPECT_EQ(hit->sub_shape, 1u);

  // Height field: flat at height 0.5 over 4 × 4 (scale y = 2 → y = 1).
  const Shape hf(HeightField(3, 3, std::vector<float>(9, 0.5f), {4, 2, 4}));
  hit = hf.cast_local_ray(Ray{{0.3f, 5, -1.2f}, {0, -1, 0}}, 10.f, true);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(hit->time_of_impact, 4.f);
  expect_near(hit->normal, {0, 1, 0}, 1e-6f);
  // Three samples a side make 2 × 2 cells of two triangles each.
  EXPECT_LT(hit->sub_shape, 8u);
  EXPECT_FALSE(hf.cast_local_ray(Ray{{3, 5, 0}, {0, -1, 0}}, 10.f, true));  // outside the footprint
  // The field is solid below its surface at y = 1.
  EXPECT_TRUE(hf.contains_local_point({0, 0, 0}));
  EXPECT_FALSE(hf.contains_local_point({0, 1.5f, 0}));

  // Polyline in the xy plane: a ray in that plane crosses segment 1.
  const Shape pl(Polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
  hit = pl.cast_local_ray(Ray{{3, 0.5f, 0}, {-1, 0, 0}}, 10.f, true);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(hit->time_of_impact, 2.f);
  EXPECT_EQ(hit->feature, FeatureId::edge(1));
  // The normal faces back towards the ray's origin.
  expect_near(hit->normal, {1, 0, 0}, 1e-6f);
  EXPECT_FALSE(pl.cast_local_ray(Ray{{3, 0.5f, 0.1f}, {-1, 0, 0}}, 10.f, true));  // off the plane

  // Voxels: a 3-long bar along x; hollow from inside exits the far end.
  const Shape vox(Voxels({1, 1, 1}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  hit = vox.cast_local_ray(Ray{{-2, 0.5f, 0.5f}, {1, 0, 0}}, 10.f, true);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(hit->time_of_impact, 2.f);
  EXPECT_EQ(hit->sub_shape, 0u);
  // The faces at x = 1 and 2 are shared between voxels and must not count as exits. The ray leaves
  // at x = 3, so 3 - 0.5 = 2.5, through voxel 2.
  hit = vox.cast_local_ray(Ray{{0.5f, 0.5f, 0.5f}, {1, 0, 0}}, 10.f, false);
  ASSERT_TRUE(hit);
  EXPECT_FLOAT_EQ(hit->time_of_impact, 2.5f);
  EXPECT_EQ(hit->sub_shape, 2u);
  expect_near(hit->normal, {1, 0, 0}, 0.f);
  EXPECT_EQ(vox.cast_local_ray(Ray{{0.5f, 0.5f, 0.5f}, {1, 0, 0}}, 10.f, true)->time_of_impact, 0.f);
}

}  // namespace
}  // namespace kelvo::geometry
