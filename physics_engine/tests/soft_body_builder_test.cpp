/*
 * Checks how a plain description of points, cells, masses and edges is turned into a soft body,
 * and which descriptions are refused. Most tests start from the unit tetrahedron, change one or
 * two fields and pass it through a helper that builds it and reports an unexpected refusal. The
 * results cover masses and centring, cell orientation, surface extraction, edge order, bend angles
 * and volume regions. The later tests feed faulty values, first one by one with their exact
 * messages and then at random, and end by checking that valid blocks hold no index out of range.
 */
#include "kelvo/physics/soft/soft_body_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/soft/mesh_topology.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

SoftBodyBuilder unit_tetrahedron() {
  // Cell (0, 1, 2, 3) has the three unit axes as its edges, hence a determinant of 1 and a volume
  // of 1/6, which later checks rely on.
  SoftBodyBuilder d;
  d.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  d.tetrahedra = {{0, 1, 2, 3}};
  return d;
}

// The fixture's block as a description: particles and cells only.
SoftBodyBuilder block_description(int n, float size = 1.f) {
  // Edges, surface and masses of the fixture are dropped on purpose, so the builder has to derive
  // them itself.
  const SoftBody b = soft_test::tetrahedral_block(n, size);
  SoftBodyBuilder d;
  for (const SoftParticle& p : b.particles) d.positions.push_back(p.position);
  for (const SoftBodyCell& c : b.cells) d.tetrahedra.push_back(c.particles);
  return d;
}

SoftBody built(const SoftBodyBuilder& d) {
  auto r = d.build();
  // A refusal is recorded as a non-fatal failure and an empty body is returned, so a caller that
  // indexes into the result should assert the sizes first.
  if (!r) ADD_FAILURE() << r.error();
  return r ? std::move(r).value() : SoftBody{};
}

TEST(SoftBodyBuilder, masses_come_from_the_list_only_when_it_has_one_entry_per_particle) {
  struct Case {
    const char* name;
    std::vector<float> masses;
    float uniform;
    std::vector<float> expected;
  };
  // A complete list wins over the uniform mass of 7. A list of the wrong length is dropped as a
  // whole: its two entries are not used for the first two particles.
  const Case cases[] = {
      {"one per particle", {1, 2, 3, 4}, 7.f, {1, 2, 3, 4}},
      {"too few: uniform", {1, 2}, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"too few, uniform 0: all zero", {1, 2}, 0.f, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoftBodyBuilder d = unit_tetrahedron();
    d.masses = c.masses;
    d.uniform_mass = c.uniform;
    const SoftBody b = built(d);
    ASSERT_EQ(b.particles.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.particles[i].mass, c.expected[i]);
  }
  // With no mass there is no weighted mean to divide out. The centre falls back to the origin, not
  // to the plain average of the points, which would be (0.25, 0.25, 0.25).
  SoftBodyBuilder massless = unit_tetrahedron();
  massless.uniform_mass = 0.f;
  EXPECT_EQ(built(massless).build_centre, Vec3{});
}

TEST(SoftBodyBuilder, tiny_and_pinned_masses_get_zero_inverse_and_rest_positions_are_centred) {
  SoftBodyBuilder d = unit_tetrahedron();
  // A mass of 1e-21 gets a zero inverse even though 1e21 would fit in a float, so a nearly
  // massless particle cannot take on huge velocities.
  d.masses = {1e-21f, 2.f, 4.f, 1.f};
  d.pinned = {1, 99};  // 99 is beyond the particles and ignored
  const SoftBody b = built(d);
  EXPECT_EQ(b.particles[0].inverse_mass, 0.f);
  EXPECT_EQ(b.particles[1].inverse_mass, 0.f);
  // Particle 1 is pinned, so its inverse is 0 despite its mass of 2; the free ones get 1/4 and
  // 1/1.
  EXPECT_EQ(b.particles[2].inverse_mass, 0.25f);
  EXPECT_EQ(b.particles[3].inverse_mass, 1.f);
  Vec3 weighted;
  float total = 0.f;
  for (const SoftParticle& p : b.particles) {
    weighted = weighted + p.rest_position * p.mass;
    total += p.mass;
    EXPECT_EQ(p.reference_position, p.rest_position);
    EXPECT_EQ(p.source_particle, NO_INDEX);
  }
  EXPECT_NEAR(norm(weighted / total), 0.f, 1e-6f);
  // Only particle 2 has y = 1, with mass 4 out of a total of 7. The pinned mass still counts
  // towards the centre; without it the value would be 4/5.
  EXPECT_NEAR(b.build_centre.y, 4.f / 7.f, 1e-6f);
}

TEST(SoftBodyBuilder, cells_are_made_positive_and_flat_ones_keep_a_zero_inverse) {
  SoftBodyBuilder d = unit_tetrahedron();
  // A fifth point in the plane z = 0 makes it possible to list a cell with no volume.
  d.positions.push_back({1, 1, 0});
  d.tetrahedra = {{0, 2, 1, 3}, {0, 1, 2, 4}, {0, 1, 2, 3}};
  const SoftBody b = built(d);
  // The flat cell is not dropped, so a cell keeps the index it had in the description.
  ASSERT_EQ(b.cells.size(), 3u);
  // Listed negative: b and c swapped, positive volume.
  EXPECT_EQ(b.cells[0].particles, (std::array<std::uint32_t, 4>{0, 1, 2, 3}));
  EXPECT_FLOAT_EQ(b.cells[0].rest_volume, 1.f / 6.f);
  // Flat (all four in z = 0): kept, zero inverse.
  EXPECT_EQ(b.cells[1].inverse_rest, Mat3::zeros());
  EXPECT_EQ(b.cells[1].rest_volume, 0.f);
  // The unit cell's edge matrix is the identity.
  EXPECT_EQ(b.cells[2].inverse_rest, Mat3::identity());
  EXPECT_EQ(b.cells[2].plastic_matrix, Mat3::identity());
  EXPECT_EQ(b.cells[2].rotation, Quat::identity());
  EXPECT_EQ(b.cells[2].stiffness_scale, 1.f);
  EXPECT_EQ(b.cells[2].strength, 1.f);
}

TEST(SoftBodyBuilder, the_surface_is_the_faces_counted_once) {
  // Two cells sharing face (1, 2, 3).
  SoftBodyBuilder two = unit_tetrahedron();
  two.positions.push_back({1, 1, 1});
  // The second cell has a determinant of 2 and a volume of 1/3. Each cell has four faces, and the
  // shared one is counted twice and removed from both: 4 + 4 - 2 = 6 triangles.
  two.tetrahedra.push_back({1, 4, 2, 3});
  struct Case {
    const char* name;
    SoftBodyBuilder d;
    std::size_t triangles;
  };
  const Case cases[] = {{"one cell", unit_tetrahedron(), 4}, {"two cells sharing a face", two, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SoftBody b = built(c.d);
    EXPECT_EQ(b.surface_triangles.size(), c.triangles);
    EXPECT_TRUE(b.surface_closed);
    for (const SoftParticle& p : b.particles) EXPECT_EQ(p.on_surface, 1);
    // Outward: the enclosed volume is the cells' volume.
    float cells = 0.f, enclosed = 0.f;
    for (const SoftBodyCell& cell : b.cells) cells += cell.rest_volume;
    // Each triangle forms a signed tetrahedron with the origin. The sum equals the enclosed volume
    // only if the triangles all face outward; a flipped one would enter with the wrong sign.
    for (const auto& t : b.surface_triangles)
      enclosed += dot(c.d.positions[t[0]], cross(c.d.positions[t[1]], c.d.positions[t[2]])) / 6.f;
    EXPECT_NEAR(enclosed, cells, 1e-6f);
  }
  // Compares order and winding as well as content, one face opposite each corner, so code that
  // numbers triangles can rely on a stable result.
  EXPECT_EQ(built(unit_tetrahedron()).surface_triangles,
            (std::vector<std::array<std::uint32_t, 3>>{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}));
}

TEST(SoftBodyBuilder, keep_boundary_faces_stops_on_a_face_missing_from_the_counts) {
  const std::vector<std::array<std::uint32_t, 3>> faces = {{0, 1, 2}};
  // The count map is empty, so the lookup of the face fails. A caller has to count the very faces
  // it passes in; a mismatch stops the program instead of silently dropping a face.
  EXPECT_FATAL(keep_boundary_faces(faces, {}), "keep_boundary_faces: a face missing from its count map");
}

TEST(SoftBodyBuilder, edges_are_derived_in_first_seen_order_then_extra_edges_follow_as_bends) {
  SoftBodyBuilder d = unit_tetrahedron();
  // The pair {3, 0} repeats the derived edge {0, 3} with its ends swapped. It is not merged: it
  // becomes a seventh edge and keeps its own order of ends.
  d.extra_edges = {{3, 0}};
  // Entries index the finished edge list: 1 marks edge {0, 2} as a bend, while 50 is past the end
  // and has no effect.
  d.marked_edges = {1, 50};
  // The values become edge strengths. The -3 for edge 2 is raised to 0, 2.5 is stored as it is,
  // and index 70 is skipped.
  d.edge_values = {{2, -3.f}, {0, 2.5f}, {70, 1.f}};
  d.edge_overrides = {{3, {5.f, 0.5f}}};
  const SoftBody b = built(d);
  ASSERT_EQ(b.edges.size(), 7u);
  const std::array<std::array<std::uint32_t, 2>, 7> expected = {
      {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {3, 0}}};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(b.edges[i].particles, expected[i]);
    EXPECT_EQ(b.edges[i].structural, 1);
  }
  // Edge 3 joins (1, 0, 0) and (0, 1, 0), so its rest length is the square root of 2.
  EXPECT_FLOAT_EQ(b.edges[3].rest_length, std::sqrt(2.f));
  EXPECT_EQ(b.edges[6].bend, 1);
  EXPECT_EQ(b.edges[1].bend, 1);
  EXPECT_EQ(b.edges[0].bend, 0);
  EXPECT_EQ(b.edges[2].strength, 0.f);
  EXPECT_EQ(b.edges[0].strength, 2.5f);
  EXPECT_EQ(b.edges[3].softness, (SpringCoefficients{5.f, 0.5f}));
  EXPECT_FALSE(b.edges[4].softness.has_value());

  SoftBodyBuilder no_derive = unit_tetrahedron();
  no_derive.derive_edges = false;
  EXPECT_TRUE(built(no_derive).edges.empty());
  SoftBodyBuilder rope;
  rope.positions = {{0, 0, 0}, {1, 0, 0}};
  // This body has no cells, and its one listed edge comes out with structural 0, unlike the edges
  // of the tetrahedron above.
  rope.edges = std::vector<std::array<std::uint32_t, 2>>{{0, 1}};
  const SoftBody r = built(rope);
  ASSERT_EQ(r.edges.size(), 1u);
  EXPECT_EQ(r.edges[0].structural, 0);
}

TEST(SoftBodyBuilder, bend_rest_angles_are_pi_flat_and_zero_when_degenerate) {
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {2, 0, 0}};
  struct Case {
    const char* name;
    std::array<std::uint32_t, 4> quad;
    float angle;
  };
  // The first two indices are the hinge and the last two the wings. Wings on opposite sides give
  // PI, and coinciding wings give equal normals and 0. Point 4 at (2, 0, 0) lies on the hinge
  // line, so that triangle has no normal and the angle is set to 0.
  const Case cases[] = {
      {"flat", {0, 1, 2, 3}, 3.14159265f},
      {"both wings the same point", {0, 1, 2, 2}, 0.f},
      {"a wing on the hinge line", {0, 1, 4, 2}, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(init_bending_record(p, c.quad).rest_angle, c.angle, 1e-6f);
  }
  // Called directly, the record functions stop the program on a bad index; the builder returns an
  // error for the same mistake. Index 5 is the first one past the five points.
  EXPECT_FATAL(init_bending_record(p, {0, 1, 2, 9}), "index out of bounds");
  EXPECT_FATAL(init_edge_record(p, {0, 5}, true), "index out of bounds");
}

TEST(SoftBodyBuilder, volume_preservation_is_on_only_when_asked_and_a_region_exists) {
  SoftBodyBuilder d = unit_tetrahedron();
  EXPECT_EQ(built(d).preserve_volume, 0);
  // The flag is a request. It is kept here because the derived surface is closed and gives one
  // region, with the cell's volume of 1/6.
  d.preserve_volume = true;
  const SoftBody closed = built(d);
  EXPECT_EQ(closed.preserve_volume, 1);
  ASSERT_EQ(closed.volume_regions.size(), 1u);
  EXPECT_FLOAT_EQ(closed.volume_regions[0].rest_volume, 1.f / 6.f);
  // An explicit list replaces the derived surface. One lone triangle encloses nothing, so no
  // region exists and the flag comes back as 0 although it was requested.
  d.surface_triangles = std::vector<std::array<std::uint32_t, 3>>{{0, 2, 1}};
  EXPECT_EQ(built(d).preserve_volume, 0);
}

TEST(SoftBodyBuilder, a_faulty_description_is_refused_naming_field_element_and_value) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*edit)(SoftBodyBuilder&);
    const char* message;
  };
  // Several values sit right on a limit: index 4 with four particles, a ratio of 0.5 and a tear
  // strain of 0 are all refused. The bracketed number is the element's place in its list, and the
  // value after "got" is the offending entry inside that element.
  const Case cases[] = {
      {"tetrahedron index", [](SoftBodyBuilder& d) { d.tetrahedra.push_back({0, 1, 2, 4}); },
       "tetrahedra[1] must be below the particle count 4, got 4"},
      {"position", [](SoftBodyBuilder& d) { d.positions[2].y = NAN_F; }, "positions[2] must be finite, got NaN"},
      {"mass", [](SoftBodyBuilder& d) { d.masses = {1, 1, -2, 1}; },
       "masses[2] must be finite and non-negative, got -2"},
      {"uniform mass", [](SoftBodyBuilder& d) { d.uniform_mass = INF_F; },
       "uniform_mass must be finite and non-negative, got inf"},
      {"surface triangle", [](SoftBodyBuilder& d) { d.surface_triangles = {{{0, 1, 2}, {0, 7, 1}}}; },
       "surface_triangles[1] must be below the particle count 4, got 7"},
      {"edge", [](SoftBodyBuilder& d) { d.edges = {{{0, 9}}}; },
       "edges[0] must be below the particle count 4, got 9"},
      {"extra edge", [](SoftBodyBuilder& d) { d.extra_edges = {{0, 1}, {4294967295u, 0}}; },
       "extra_edges[1] must be below the particle count 4, got 4294967295"},
      {"edge value", [](SoftBodyBuilder& d) { d.edge_values = {{0, NAN_F}}; },
       "edge_values[0] must be finite, got NaN"},
      {"bend", [](SoftBodyBuilder& d) { d.bends = {{0, 1, 2, 5}}; },
       "bends[0] must be below the particle count 4, got 5"},
      {"attachment particle", [](SoftBodyBuilder& d) { d.attachments = {ParticleAttachment{{}, 8, {}, {}}}; },
       "attachments[0] must be below the particle count 4, got 8"},
      {"stiffness", [](SoftBodyBuilder& d) { d.material.edge_softness.natural_frequency = -1.f; },
       "material.edge_softness.natural_frequency must be finite and non-negative, got -1"},
      {"poisson ratio", [](SoftBodyBuilder& d) { d.material.poisson_ratio = 0.5f; },
       "material.poisson_ratio must be finite and in [0, 0.5), got 0.5"},
      {"strain limit", [](SoftBodyBuilder& d) { d.material.plastic_max = NAN_F; },
       "material.plastic_max must be finite and non-negative, got NaN"},
      {"tear threshold", [](SoftBodyBuilder& d) { d.material.tear_strain = 0.f; },
       "material.tear_strain must be finite and positive, got 0"},
      {"interior strength", [](SoftBodyBuilder& d) { d.material.interior_strength = 0.f; },
       "material.interior_strength must be finite and positive, got 0"},
      {"displacement allowance", [](SoftBodyBuilder& d) { d.displacement_allowance = -0.5f; },
       "displacement_allowance must be finite and non-negative, got -0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits a fresh description, so exactly one fault is present and the message cannot
    // come from an earlier case.
    SoftBodyBuilder d = unit_tetrahedron();
    c.edit(d);
    const auto v = d.validate();
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(to_string(v.error()), c.message);
    // Building must refuse with the same message as validating, so a caller may skip the separate
    // validation call.
    const auto b = d.build();
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(to_string(b.error()), c.message);
  }
}

TEST(SoftBodyBuilder, out_of_range_entries_of_the_per_edge_lists_are_not_faults) {
  SoftBodyBuilder d = unit_tetrahedron();
  // Indices in these lists only adjust something that already exists, so one without a match is
  // skipped. An index that defines an element, such as a cell corner, is refused instead.
  d.marked_edges = {1000};
  d.edge_values = {{1000, 1.f}};
  d.edge_overrides = {{1000, {1.f, 1.f}}};
  d.pinned = {1000};
  EXPECT_TRUE(d.validate().has_value());
}

// Every stored particle index below the particle count.
void expect_indices_in_range(const SoftBody& b) {
  // An ASSERT leaves only this helper, not the test that called it, so at most one bad index is
  // reported per body.
  const std::uint32_t n = b.particle_count();
  for (const SoftBodyCell& c : b.cells)
    for (const std::uint32_t p : c.particles) ASSERT_LT(p, n);
  for (const SoftBodyEdge& e : b.edges)
    for (const std::uint32_t p : e.particles) ASSERT_LT(p, n);
  for (const auto& t : b.surface_triangles)
    for (const std::uint32_t p : t) ASSERT_LT(p, n);
  for (const SoftVolumeRegion& r : b.volume_regions)
    for (const std::uint32_t p : r.particles) ASSERT_LT(p, n);
}

TEST(SoftBodyBuilder, random_invalid_descriptions_are_always_refused) {
  // The fixed seed makes the draws repeatable, so a failing round can be reproduced.
  std::mt19937 rng(100);
  std::uniform_int_distribution<int> pick(0, 6);
  for (int round = 0; round < 300; ++round) {
    SoftBodyBuilder d = block_description(1 + round % 3);
    const auto n = static_cast<std::uint32_t>(d.positions.size());
    std::uniform_int_distribution<std::uint32_t> any(0, n - 1);
    // Ranges from n, the first invalid index, up to n + 2^31, which still fits in 32 bits for
    // these small blocks.
    const std::uint32_t beyond = n + std::uniform_int_distribution<std::uint32_t>(0, 1u << 31)(rng);
    switch (pick(rng)) {
      case 0: d.tetrahedra[any(rng) % d.tetrahedra.size()][any(rng) % 4] = beyond; break;
      case 1: d.positions[any(rng)].z = (round & 1) ? NAN_F : -INF_F; break;
      // Even -1e-30 has to be refused: a negative mass is a fault and is not rounded to zero.
      case 2: d.masses.assign(n, 1.f); d.masses[any(rng)] = (round & 1) ? -1e-30f : NAN_F; break;
      case 3: d.surface_triangles = {{{0, 1, beyond}}}; break;
      case 4: d.extra_edges = {{beyond, 0}}; break;
      case 5: d.material.poisson_ratio = (round & 1) ? -0.1f : INF_F; break;
      default: d.material.tear_force = (round & 1) ? -1.f : NAN_F; break;
    }
    EXPECT_FALSE(d.build().has_value());
  }
  // And valid ones build with every index in range.
  for (int k = 1; k <= 3; ++k) expect_indices_in_range(built(block_description(k)));
}

}  // namespace
}  // namespace kelvo::physics
