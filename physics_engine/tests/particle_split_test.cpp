/*
 * Checks how a soft body is cut at one particle, on small bodies built by hand. The path runs from
 * plan to split: the elements around the particle are collected, gathered into groups, and then
 * split_particles gives a second group its own copy of the particle and rewrites the cells and
 * edges that used it. plan_particle_split produces a grouped plan from a plane, while tests that
 * call collect directly must call group_incident_elements before reading group_count or splitting.
 * The last test covers the measure, distance and lookup queries on lists of particles.
 */
#include <gtest/gtest.h>

#include "kelvo/physics/soft/soft_body_builder.hpp"
#include "kelvo/physics/soft/soft_tearing.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_test::particle_at;

// Particle i sits at points[i], so the indices in tets serve both as particle indices and as
// lookups for the rest data. No edges are made; a test that needs one adds it itself.
SoftBody body_of_cells(const std::vector<Vec3>& points, const std::vector<std::array<std::uint32_t, 4>>& tets) {
  SoftBody b;
  for (const Vec3 p : points) b.particles.push_back(particle_at(p));
  for (const auto& t : tets) b.cells.push_back(init_cell_record(points, t));
  return b;
}

// Two unit cubes of five cells each that touch only at corner (1,1,1),
// particle 7: the cut at 7 leaves a piece of exactly five cells per side.
SoftBody cubes_touching_at_a_corner() {
  std::vector<Vec3> points = soft_test::cube_corners();
  std::vector<std::uint32_t> second(8);
  // Maps the second cube's corners to particle indices. Corner 0 reuses particle 7 and the rest
  // are appended, so corner 1 becomes 8 and corner 7 becomes 14, giving 15 particles in total.
  // Appending corner 0 as well would leave two separate cubes with nothing to cut.
  for (std::uint32_t i = 0; i < 8; ++i) {
    if (i == 0) {
      second[i] = 7;
      continue;
    }
    second[i] = static_cast<std::uint32_t>(points.size());
    points.push_back(soft_test::cube_corners(1.f, {1, 1, 1})[i]);
  }
  const SoftBody block = soft_test::tetrahedral_block(1);
  std::vector<std::array<std::uint32_t, 4>> tets;
  for (const SoftBodyCell& c : block.cells) tets.push_back(c.particles);
  for (const SoftBodyCell& c : block.cells)
    tets.push_back({second[c.particles[0]], second[c.particles[1]], second[c.particles[2]], second[c.particles[3]]});
  return body_of_cells(points, tets);
}

const Vec3 CORNER{1, 1, 1};

TEST(ParticleSplit, pinned_particles_and_one_sided_planes_give_no_plan) {
  SoftBody b = cubes_touching_at_a_corner();
  EXPECT_TRUE(b.plan_particle_split(7, CORNER, {1, 1, 1}).has_value());
  // Every incident cell on one side of the plane.
  EXPECT_FALSE(b.plan_particle_split(7, {-5, -5, -5}, {1, 1, 1}).has_value());
  // Zero inverse mass pins the particle. The plane below is the one that gave a plan above, so the
  // pin alone accounts for the refusal.
  b.particles[7].inverse_mass = 0.f;
  EXPECT_FALSE(b.plan_particle_split(7, CORNER, {1, 1, 1}).has_value());
}

TEST(ParticleSplit, cells_group_through_a_shared_face_not_a_shared_edge) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}};
  struct Case {
    std::array<std::uint32_t, 4> second;
    std::uint64_t groups;
  };
  // The first case shares particles 0, 1 and 2 with cell {0, 1, 2, 3}, a whole face, so one group.
  // The second shares just 0 and 1, an edge, so two groups.
  for (const Case& c : {Case{{0, 2, 1, 4}, 1}, Case{{0, 1, 5, 4}, 2}}) {
    const SoftBody b = body_of_cells(pts, {{0, 1, 2, 3}, c.second});
    ParticleSplitPlan plan = ParticleSplitPlan::collect(b, ElementKind::Tetrahedra, 0);
    ASSERT_EQ(plan.elements.size(), 2u);
    group_incident_elements(plan, 0);
    EXPECT_EQ(plan.group_count, c.groups);
  }
  // Two free edges on one side always join.
  SoftBody rope;
  for (int i = 0; i < 3; ++i) rope.particles.push_back(particle_at({float(i), 0, 0}));
  for (std::uint32_t i = 0; i < 2; ++i) {
    SoftBodyEdge e;
    e.particles = {i, i + 1};
    e.structural = 0;
    rope.edges.push_back(e);
  }
  ParticleSplitPlan plan = ParticleSplitPlan::collect(rope, ElementKind::Edges, 1);
  group_incident_elements(plan, 1);
  EXPECT_EQ(plan.group_count, 1u);
}

TEST(ParticleSplit, a_piece_of_five_cells_is_refused_unless_min_piece_allows_five) {
  SoftBody b = cubes_touching_at_a_corner();
  const ParticleSplitPlan plan = *b.plan_particle_split(7, CORNER, {1, 1, 1});
  ASSERT_EQ(plan.group_count, 2u);
  EXPECT_FALSE(b.split_keeps_min_piece(7, plan));
  // The limit is inclusive: pieces of exactly five cells pass a minimum of 5.
  b.material.min_piece = 5;
  EXPECT_TRUE(b.split_keeps_min_piece(7, plan));
  b.material.min_piece = 0;  // counts as 1
  EXPECT_TRUE(b.split_keeps_min_piece(7, plan));
}

TEST(ParticleSplit, mass_is_shared_by_group_measure) {
  struct Case {
    float side0, side1, kept, copy;
  };
  // Shares follow the group sums: 3 and 1 give 3/4 and 1/4 of a mass of 1. With both sums zero
  // there is no ratio to use, and the mass is halved.
  for (const Case& c : {Case{3, 1, 0.75f, 0.25f}, Case{0, 0, 0.5f, 0.5f}}) {
    SoftBody b = cubes_touching_at_a_corner();
    ParticleSplitPlan plan = *b.plan_particle_split(7, CORNER, {1, 1, 1});
    float n0 = 0, n1 = 0;
    // Counts each group's elements so that the side's measure can be spread evenly over them and
    // add up to side0 or side1 again.
    for (std::size_t i = 0; i < plan.elements.size(); ++i) (plan.groups[i] == 0 ? n0 : n1) += 1;
    for (std::size_t i = 0; i < plan.elements.size(); ++i)
      plan.measures[i] = plan.groups[i] == 0 ? c.side0 / n0 : c.side1 / n1;
    SplitLog log;
    ASSERT_TRUE(b.split_particles(7, plan, log));
    ASSERT_EQ(log.copies.size(), 1u);
    const std::uint32_t copy = log.copies[0][0];
    EXPECT_FLOAT_EQ(b.particles[7].mass, c.kept);
    EXPECT_FLOAT_EQ(b.particles[copy].mass, c.copy);
    EXPECT_FLOAT_EQ(b.particles[copy].inverse_mass, 1.f / c.copy);
    EXPECT_EQ(b.particles[copy].source_particle, 7u);
    // Group 0 keeps particle 7 and the other group names the copy, exactly once per cell.
    for (std::size_t i = 0; i < plan.elements.size(); ++i) {
      const auto& cell = b.cells[plan.elements[i]].particles;
      EXPECT_EQ(std::count(cell.begin(), cell.end(), plan.groups[i] == 0 ? 7u : copy), 1);
    }
  }
}

TEST(ParticleSplit, an_edge_to_a_particle_of_both_groups_is_duplicated_and_copies_keep_the_first_origin) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}};
  SoftBody b = body_of_cells(pts, {{0, 1, 2, 3}, {0, 1, 5, 4}});
  b.edges.push_back(init_edge_record(pts, {0, 1}, true));
  // A nonzero impulse shows which edge is which after the split: the original keeps 3, the
  // duplicate starts from 0.
  b.edges[0].impulse = 3.f;
  ParticleSplitPlan plan = ParticleSplitPlan::collect(b, ElementKind::Tetrahedra, 0);
  group_incident_elements(plan, 0);
  SplitLog log;
  ASSERT_TRUE(b.split_particles(0, plan, log));
  const std::uint32_t copy = log.copies.at(0)[0];
  ASSERT_EQ(b.edges.size(), 2u);
  EXPECT_EQ(b.edges[0].particles, (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(b.edges[0].impulse, 3.f);
  EXPECT_EQ(b.edges[1].particles, (std::array<std::uint32_t, 2>{copy, 1}));
  EXPECT_EQ(b.edges[1].impulse, 0.f);
  EXPECT_FLOAT_EQ(b.edges[1].rest_length, b.edges[0].rest_length);

  // Split the copy again: the newest copy names particle 0 as its origin.
  std::vector<Vec3> now;
  // Rebuilt after the split because the new cell looks up its points by particle index, and that
  // now includes the copy.
  for (const SoftParticle& q : b.particles) now.push_back(q.rest_position);
  // The cell moved by the first split is now {copy, 1, 5, 4}. The new one shares just copy and 4
  // with it, an edge, so the copy has two groups and can be split again.
  b.cells.push_back(init_cell_record(now, {copy, 2, 4, 3}));
  ParticleSplitPlan again = ParticleSplitPlan::collect(b, ElementKind::Tetrahedra, copy);
  group_incident_elements(again, copy);
  ASSERT_GE(again.group_count, 2u);
  ASSERT_TRUE(b.split_particles(copy, again, log));
  EXPECT_EQ(log.copies.back()[1], copy);
  EXPECT_EQ(b.particles[log.copies.back()[0]].source_particle, 0u);
}

TEST(PieceMeasures, measures_distances_and_element_lookups) {
  SoftBody b = soft_test::single_tetrahedron();
  // A negative rest volume must count by its size, hence 2 below. A cell adds to the measure when
  // its four particles are all listed, so three of them give 0.
  b.cells[0].rest_volume = -2.f;
  const std::vector<std::uint32_t> all{0, 1, 2, 3}, three{1, 2, 3};
  EXPECT_FLOAT_EQ(b.piece_measure(all), 2.f);
  EXPECT_FLOAT_EQ(b.piece_measure(three), 0.f);
  EXPECT_FLOAT_EQ(b.piece_measure({}), 0.f);
  // Three particles of the cell: no element, nearest listed particle.
  EXPECT_FLOAT_EQ(b.rest_distance_to_piece(three, {3, 0, 0}), 2.f);
  EXPECT_FLOAT_EQ(b.rest_distance_to_piece(all, {0.1f, 0.1f, 0.1f}), 0.f);
  EXPECT_EQ(b.rest_distance_to_piece({}, {0, 0, 0}), std::numeric_limits<float>::max());

  SoftBody rope;
  for (int i = 0; i < 3; ++i) rope.particles.push_back(particle_at({float(i), 0, 0}));
  SoftBodyEdge free_edge;
  free_edge.particles = {0, 1};
  free_edge.structural = 0;
  // Keeps its default structural value, unlike free_edge, and so does not count as an element in
  // the lookups below.
  SoftBodyEdge extra;
  extra.particles = {1, 2};
  rope.edges = {free_edge, extra};
  const std::vector<std::uint32_t> joined{0, 1}, extra_only{1, 2};
  EXPECT_TRUE(body_has_element_with(rope, joined));
  EXPECT_FALSE(body_has_element_with(rope, extra_only));
  // An empty list asks nothing of an element, so having one is enough; a body without elements
  // still gives false.
  EXPECT_TRUE(body_has_element_with(rope, {}));
  EXPECT_FALSE(body_has_element_with(SoftBody{}, {}));
}

}  // namespace
}  // namespace kelvo::physics
