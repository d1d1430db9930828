/*
 * Checks how a soft body's closed surface parts become volume regions, how their inversion state
 * changes as the body is squashed, and whether a particle state counts as finite. The volume tests
 * build a body from corner points and triangles, pass its current positions as the rest shape and
 * read the resulting regions. Those regions must be stored on the body before the flag update can
 * act on them. The flag has memory, so the order of the deformations in a test matters.
 */
#include "kelvo/physics/soft/soft_body_volume.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fw/testing/fatal.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_test::body_with_surface;
using soft_test::cube_corners;
using soft_test::cube_triangles;

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Entry i is the position of particle i, so triangle indices are valid in the result as well.
std::vector<Vec3> positions_of(const SoftBody& b) {
  std::vector<Vec3> p;
  for (const SoftParticle& s : b.particles) p.push_back(s.position);
  return p;
}

// Two unit cubes, the second shifted by 3 along x, as particles 0–7 and 8–15.
SoftBody two_cubes() {
  auto points = cube_corners();
  for (const Vec3 c : cube_corners(1.f, {3, 0, 0})) points.push_back(c);
  auto tris = cube_triangles();
  // The first cube has 8 corners, so adding 8 points each copied triangle at the second cube. No
  // corner is shared, which keeps the shells separate.
  for (MeshElement t : cube_triangles()) tris.push_back({t[0] + 8, t[1] + 8, t[2] + 8});
  return body_with_surface(points, tris);
}

TEST(BuildVolumeConstraints, closed_parts_get_one_region_each_and_open_ones_none) {
  auto open_cube = cube_triangles();
  // One missing triangle opens the surface, and an open surface encloses no volume to preserve.
  open_cube.pop_back();
  struct Case {
    const char* name;
    SoftBody body;
    std::vector<float> rest_volumes;
  };
  // The expected volumes follow from the shapes: edge 2 gives 2 × 2 × 2 = 8, and the tetrahedron
  // gives 1/6. An empty list means that no region may be built.
  const Case cases[] = {
      {"a closed cube", body_with_surface(cube_corners(2.f), cube_triangles()), {8.f}},
      {"a tetrahedron", soft_test::single_tetrahedron(), {1.f / 6.f}},
      {"two shells", two_cubes(), {1.f, 1.f}},
      {"a single triangle", body_with_surface(cube_corners(), {{0, 2, 1}}), {}},
      {"a cube with a face missing", body_with_surface(cube_corners(), open_cube), {}},
      {"no triangles", body_with_surface(cube_corners(), {}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto regions = build_volume_constraints(c.body, positions_of(c.body));
    ASSERT_EQ(regions.size(), c.rest_volumes.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      EXPECT_NEAR(regions[i].rest_volume, c.rest_volumes[i], 1e-5f);
      EXPECT_EQ(regions[i].warm_start, 0.f);
      EXPECT_EQ(regions[i].orientation_flipped, 0);
    }
  }
  const SoftBody two = two_cubes();
  const auto regions = build_volume_constraints(two, positions_of(two));
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].triangles.front(), 0u);
  // The first cube uses triangles 0–11, so the second region starts at triangle 12 and at particle
  // 8.
  EXPECT_EQ(regions[1].triangles.front(), 12u);
  EXPECT_EQ(regions[1].particles.front(), 8u);
  EXPECT_EQ(regions[1].particles.size(), 8u);
}

TEST(BuildVolumeConstraints, settings_carry_over_from_the_region_of_the_smallest_particle) {
  SoftBody b = two_cubes();
  SoftVolumeRegion old;
  // Particle 8 is the smallest of the second cube, so the new region there inherits from this one.
  // Particle 0 is in no old region, so the first cube starts with a warm start of 0.
  old.particles = {8, 9};
  old.warm_start = 0.75f;
  old.orientation_flipped = 1;
  b.volume_regions = {old};
  const auto regions = build_volume_constraints(b, positions_of(b));
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].warm_start, 0.f);
  EXPECT_EQ(regions[1].warm_start, 0.75f);
  EXPECT_EQ(regions[1].orientation_flipped, 1);
}

TEST(BuildVolumeConstraints, a_triangle_beyond_the_build_positions_stops) {
  const SoftBody b = body_with_surface(cube_corners(), cube_triangles());
  const auto short_positions = positions_of(b);
  // Five positions cover only particles 0–4, while the cube's triangles reach up to particle 7.
  EXPECT_FATAL(build_volume_constraints(b, std::span(short_positions).first(5)), "index out of bounds");
}

TEST(InversionFlags, the_band_of_a_quarter_holds_the_flag_between_its_edges) {
  SoftBody b = body_with_surface(cube_corners(), cube_triangles());
  b.volume_regions = build_volume_constraints(b, positions_of(b));
  ASSERT_EQ(b.volume_regions.size(), 1u);
  // Scaling z by s scales the enclosed volume by s.
  const auto squash = [&](float s) {
    // Each call scales the original corners, not the previous result, so only the flag carries
    // over between steps.
    for (std::uint32_t i = 0; i < 8; ++i) b.particles[i].position.z = cube_corners()[i].z * s;
    update_inversion_flags(b);
    return b.volume_regions[0].orientation_flipped;
  };
  // Between −0.25 and 0.25 the flag keeps its value: −0.2 leaves it at 0, −0.3 sets it, 0.2 and
  // the edge 0.25 itself keep it set, and 0.26 clears it. Reordering the steps changes the
  // expected flags.
  const std::pair<float, std::uint8_t> steps[] = {{1.f, 0}, {-0.2f, 0}, {-0.3f, 1}, {0.2f, 1}, {0.25f, 1}, {0.26f, 0}};
  for (const auto& [ratio, flag] : steps) EXPECT_EQ(squash(ratio), flag) << "ratio " << ratio;

  // With a rest volume of 0 there is no ratio to judge, so the flag stays at 1 even at full size.
  b.volume_regions[0].rest_volume = 0.f;
  b.volume_regions[0].orientation_flipped = 1;
  squash(1.f);
  EXPECT_EQ(b.volume_regions[0].orientation_flipped, 1);
}

TEST(InversionFlags, a_closed_mesh_at_a_tenth_of_its_volume_is_collapsed_whatever_its_flag) {
  for (const bool inverted : {false, true}) {
    SoftBody b = body_with_surface(cube_corners(), cube_triangles());
    b.clusters.emplace_back();
    b.clusters[0].meshes.push_back(CollisionMesh::from_own_surface(b, false, false));
    CollisionMesh& mesh = *b.clusters[0].meshes[0];
    ASSERT_TRUE(mesh.closed);
    mesh.inverted = inverted;
    for (SoftParticle& p : b.particles) p.position.z *= 0.1f;
    update_inversion_flags(b);
    // The mesh is fetched again through the cluster, so the checks see whatever the cluster holds
    // after the update.
    const CollisionMesh& after = *b.clusters[0].meshes[0];
    EXPECT_TRUE(after.collapsed);
    EXPECT_EQ(after.inverted, inverted);
  }
}

TEST(HasFiniteState, every_motion_field_counts_and_the_target_only_when_kinematic) {
  struct Case {
    const char* name;
    void (*edit)(SoftParticle&);
    bool finite;
  };
  const Case cases[] = {
      {"untouched", [](SoftParticle&) {}, true},
      {"NaN velocity", [](SoftParticle& p) { p.velocity.y = NAN_F; }, false},
      {"infinite position", [](SoftParticle& p) { p.position.x = std::numeric_limits<float>::infinity(); }, false},
      {"NaN force", [](SoftParticle& p) { p.external_force.z = NAN_F; }, false},
      {"NaN target, not kinematic", [](SoftParticle& p) { p.target.x = NAN_F; }, true},
      {"NaN target, kinematic", [](SoftParticle& p) { p.target.x = NAN_F; p.kinematic = 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoftBody b = soft_test::single_tetrahedron();
    // Editing particle 2 rather than the first shows that the check looks past the start of the
    // list.
    c.edit(b.particles[2]);
    EXPECT_EQ(has_finite_state(b), c.finite);
  }
  EXPECT_TRUE(has_finite_state(SoftBody{}));
}

}  // namespace
}  // namespace kelvo::physics
