// The element assembly of the soft constraint set: which bodies take
// part, the batch order by substep group, the colour layout, material
// conversions, and the shape-matching and volume constraints.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::physics {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Covers the first n island positions. The default substep length matches four substeps of a 1/60
// step; a test that passes another length keeps the count at 4, so only the length tells its
// groups apart.
SolverGroup group_over(std::size_t n, float h = 1.f / 240.f) {
  SolverGroup g;
  g.bodies = {0, n};
  g.substeps = 4;
  g.substep_dt = h;
  return g;
}

// Holds a world together with the inputs and output of one assembly. The order of use is add(),
// then settle(), then assemble(): settle() fills the island and, if needed, the groups that
// assemble() reads. Edits to bodies, materials or impulses go between the last two, so that
// assemble() sees them without another step in between. The set is public so that tests can read
// its lists directly.
struct Assembled {
  PhysicsWorld world;
  std::vector<RigidBodyHandle> island;
  std::vector<SolverGroup> groups;
  SoftConstraintsSet set;

  // Steps once so that the bodies' proxies form the awake island.
  void settle() {
    EXPECT_TRUE(world.step().has_value());
    // The list is copied, so a test can replace it afterwards without touching the world's own
    // islands.
    island.assign(world.islands.active_bodies().begin(), world.islands.active_bodies().end());
    // Groups set by a test beforehand are kept; otherwise one group spans the whole island.
    if (groups.empty()) groups.push_back(group_over(island.size()));
  }
  void assemble(float max_corrective_velocity = 3.f) {
    // The second argument is the particle base: solver indices below the island's size belong to
    // its rigid bodies, and particles are numbered from there on.
    set.assemble_elements(SoftAssemblyInput{island, groups, world.params.dt, max_corrective_velocity, &world.bodies,
                                            &world.soft_bodies},
                          island.size());
  }
  SoftBodyHandle add(const SoftBodyBuilder& d) {
    auto h = world.insert_soft_body(d);
    EXPECT_TRUE(h.has_value());
    return *h;
  }
};

// One cell division per side gives a unit cube of eight particles, which the index arithmetic in
// the tests below relies on.
SoftBodyBuilder cube(Vec3 at, SoftElementModel model = SoftElementModel::Linear) {
  SoftBodyBuilder d = scenes::tetrahedral_cube(1, 1.f, at);
  d.element_model = model;
  return d;
}

TEST(SoftElementAssembly, an_island_without_soft_bodies_leaves_every_soft_list_empty) {
  Assembled a;
  scenes::add_box(a.world, {0, 5, 0}, 1.f);
  a.settle();
  a.assemble();
  EXPECT_TRUE(a.set.batches.empty());
  EXPECT_TRUE(a.set.groups.empty());
  // Soft bodies of another island only: the same.
  Assembled b;
  const RigidBodyHandle box = scenes::add_box(b.world, {0, 5, 0}, 1.f);
  b.add(cube({5, 5, 5}));
  b.settle();
  // The island is cut down to the box by hand, so the box's stored position has to be set to 0 to
  // agree with its new place in the list. The soft body stays in the world, but its proxy is no
  // longer in the island.
  b.island = {box};
  b.groups = {group_over(1)};
  b.world.bodies.index_mut_internal(box).island_links.position = 0;
  b.assemble();
  EXPECT_TRUE(b.set.batches.empty());
  EXPECT_TRUE(b.set.groups.empty());
  EXPECT_TRUE(b.set.scalar_constraints.empty());
}

TEST(SoftElementAssembly, an_all_pinned_body_gets_a_batch_and_indices_but_no_constraints) {
  Assembled a;
  SoftBodyBuilder d = cube({0, 0, 0});
  // Pinning every particle makes the batch immobile. Volume preservation is switched on as well,
  // to show that even this whole-body constraint is left out when nothing can move.
  for (std::uint32_t i = 0; i < d.positions.size(); ++i) d.pinned.push_back(i);
  d.preserve_volume = true;
  a.add(d);
  a.settle();
  a.assemble();
  ASSERT_EQ(a.set.batches.size(), 1u);
  EXPECT_EQ(a.set.batches[0].immobile, 1);
  EXPECT_EQ(a.set.particle_solver_indices.size(), d.positions.size());
  // Pinned particles are still numbered after the rigid bodies, so the first one gets the index
  // just past the island.
  EXPECT_EQ(a.set.particle_solver_indices[0], a.island.size());
  EXPECT_TRUE(a.set.scalar_constraints.empty());
  EXPECT_TRUE(a.set.elastic_constraints.empty());
  EXPECT_TRUE(a.set.shape_matching_constraints.empty());
  EXPECT_TRUE(a.set.volume_constraints.empty());
  EXPECT_TRUE(a.set.element_batches.empty());
}

TEST(SoftElementAssembly, batches_sort_by_substep_group_and_their_particles_follow_that_order) {
  Assembled a;
  const SoftBodyHandle first = a.add(cube({0, 0, 0}));
  const SoftBodyHandle second = a.add(cube({3, 0, 0}));
  a.settle();
  ASSERT_EQ(a.island.size(), 2u);
  // The island may list the two proxies in either order, so the test looks the position up instead
  // of assuming it.
  const std::uint32_t p_first = a.world.bodies.index(a.world.soft_bodies.index(first).root_proxy).island_links.position;
  // The first body's proxy in group 1, the second's in group 0.
  SolverGroup g0 = group_over(0, 1.f / 120.f), g1 = group_over(0, 1.f / 360.f);
  // With two positions, 1 - p_first is the other body's place. If p_first is 0, group 0 covers [1,
  // 2) and group 1 covers [0, 1); if it is 1, the ranges swap. The body added first therefore
  // lands in the later group either way.
  g0.bodies = {1 - p_first, 2 - p_first};
  g1.bodies = {p_first, p_first + 1};
  a.groups = {g0, g1};
  a.assemble();
  ASSERT_EQ(a.set.batches.size(), 2u);
  EXPECT_EQ(a.set.batches[0].body_handle, second);
  EXPECT_EQ(a.set.batches[0].group, 0);
  EXPECT_EQ(a.set.batches[0].particle_start, 0u);
  EXPECT_EQ(a.set.particle_solver_indices[0], 2u) << "particles start at the particle base";
  EXPECT_EQ(a.set.batches[1].body_handle, first);
  EXPECT_FLOAT_EQ(a.set.batches[0].group_dt, 1.f / 120.f);
  EXPECT_FLOAT_EQ(a.set.batches[1].group_dt, 1.f / 360.f);
  EXPECT_EQ(a.set.groups[0].batch_range, (IndexRange{0, 1}));
  // Two rigid bodies come first, then the eight particles of the second body, whose batch sorts
  // ahead. The first body's particles therefore fill the range from 10 up to 18.
  EXPECT_EQ(a.set.groups[1].particle_range, (IndexRange{2 + 8, 2 + 16}));
}

TEST(SoftElementAssembly, colours_become_element_batches_and_colour_128_the_uncoloured_ranges) {
  Assembled a;
  const SoftBodyHandle h = a.add(cube({0, 0, 0}));
  SoftBody& b = a.world.soft_bodies.index_mut(h);
  b.edges[0].colour = UNCOLOURED;
  b.edges[1].colour = UNCOLOURED;
  a.settle();
  // The step recoloured nothing: colours stand until the topology changes.
  a.world.soft_bodies.index_mut(h).edges[0].colour = UNCOLOURED;
  a.world.soft_bodies.index_mut(h).edges[1].colour = UNCOLOURED;
  a.assemble();
  const SoftSubstepGroup& g = a.set.groups[0];
  // The group's own scalar range holds just the two uncoloured edges; the coloured rows are
  // reached through the element batches.
  EXPECT_EQ(g.scalar_range.size(), 2u);
  std::set<std::uint8_t> used;
  for (const SoftBodyEdge& e : b.edges) used.insert(e.colour);
  for (const SoftBodyCell& c : b.cells) used.insert(c.colour);
  // The uncoloured marker is removed before counting because it makes no batch of its own.
  used.erase(UNCOLOURED);
  EXPECT_EQ(a.set.element_batches.size(), used.size()) << "one batch per colour used, none for colour 128";
  // No two constraints of one batch share a particle.
  for (const SoftElementBatch& eb : a.set.element_batches) {
    // The set drops repeats while the counter does not, so the two agree only if no solver index
    // occurs twice. Scalar and elastic rows of a batch go into the same set, because an edge and a
    // cell of one colour must not share a particle either.
    std::set<std::uint32_t> seen;
    std::size_t count = 0;
    for (std::uint64_t i = eb.scalar_start; i < eb.scalar_end; ++i)
      for (int k = 0; k < a.set.scalar_constraints[i].particle_count; ++k, ++count)
        seen.insert(a.set.scalar_constraints[i].solver_indices[static_cast<std::size_t>(k)]);
    for (std::uint64_t i = eb.elastic_start; i < eb.elastic_end; ++i)
      for (int k = 0; k < 4; ++k, ++count) seen.insert(a.set.elastic_constraints[i].solver_indices[static_cast<std::size_t>(k)]);
    EXPECT_EQ(seen.size(), count);
  }
  EXPECT_EQ(a.set.resweep_flags.size(), a.set.element_count());
}

TEST(SoftElementAssembly, material_settings_are_bounded_before_they_become_stiffness) {
  // Poisson 0.6 is taken as 0.499. (The builder refuses such values; the
  // material may still be edited into them afterwards.)
  Assembled a;
  const SoftBodyHandle h = a.add(cube({0, 0, 0}, SoftElementModel::NeoHookean));
  a.settle();
  // Edited after the body is built, which is the route by which such values can reach the
  // assembly.
  a.world.soft_bodies.index_mut(h).material.poisson_ratio = 0.6f;
  a.world.soft_bodies.index_mut(h).material.young_modulus = 1000.f;
  a.assemble();
  ASSERT_FALSE(a.set.elastic_constraints.empty());
  const SoftElasticConstraint& c = a.set.elastic_constraints[0];
  // The absolute value makes the expected stiffness independent of the sign of the cell's stored
  // rest volume.
  const float v = std::fabs(a.world.soft_bodies.index(h).cells[c.element].rest_volume);
  const float mu = 1000.f / (2.f * 1.499f);
  // At 0.499 the factor 1 - 2 * 0.499 is 0.002, so lambda is large but finite, about 166444. With
  // 0.6 taken as it stands, the factor would be -0.2 and lambda would come out negative, at -1875.
  const float lambda = 1000.f * 0.499f / ((1.f - 2.f * 0.499f) * 1.499f);
  EXPECT_FLOAT_EQ(c.shear_stiffness, mu * v);
  EXPECT_FLOAT_EQ(c.bulk_stiffness, (lambda + mu) * v);
  EXPECT_EQ(c.evaluated_strains[0], SOFT_F32_MAX);
  // Young's modulus −1: no Linear cell is eligible.
  Assembled b;
  const SoftBodyHandle e = b.add(cube({0, 0, 0}, SoftElementModel::Linear));
  b.settle();
  b.world.soft_bodies.index_mut(e).material.young_modulus = -1.f;
  b.assemble();
  EXPECT_TRUE(b.set.elastic_constraints.empty());
  EXPECT_FALSE(b.set.scalar_constraints.empty()) << "edges still hold";
}

TEST(SoftElementAssembly, a_cell_of_pinned_particles_is_a_volume_row_but_no_elastic_cell) {
  for (const SoftElementModel model : {SoftElementModel::Volume, SoftElementModel::Linear}) {
    Assembled a;
    SoftBodyBuilder d = cube({0, 0, 0}, model);
    const std::array<std::uint32_t, 4> first = d.tetrahedra[0];
    // All four corners of one cell are pinned, while each other cell keeps at least one free
    // corner.
    d.pinned.assign(first.begin(), first.end());
    a.add(d);
    a.settle();
    a.assemble();
    std::size_t volumes = 0;
    // The comparison adds 1 for each volume row and 0 for any other.
    for (const SoftScalarConstraint& q : a.set.scalar_constraints) volumes += q.kind == SOFT_VOLUME;
    if (model == SoftElementModel::Volume) {
      EXPECT_EQ(volumes, d.tetrahedra.size());
    } else {
      EXPECT_EQ(volumes, 0u);
      // Exactly the pinned cell is missing, whereas the volume model above keeps a row for it.
      EXPECT_EQ(a.set.elastic_constraints.size(), d.tetrahedra.size() - 1);
    }
  }
}

TEST(SoftElementAssembly, a_one_sided_edge_starts_at_a_non_negative_impulse) {
  Assembled a;
  const SoftBodyHandle h = a.add(cube({0, 0, 0}));
  a.settle();
  SoftBody& b = a.world.soft_bodies.index_mut(h);
  // Edges 3 and 4 start from the same negative impulse and differ only in the one-sided flag, so
  // the clamp to 0 can come from nothing else.
  b.edges[3].one_sided = 1;
  b.edges[3].impulse = -2.f;
  b.edges[4].impulse = -2.f;
  a.assemble();
  for (const SoftScalarConstraint& q : a.set.scalar_constraints) {
    // The kind is checked first because an element number stands for an edge only in a distance
    // row.
    if (q.kind != SOFT_DISTANCE) continue;
    if (q.element == 3) {
      EXPECT_EQ(q.impulse, 0.f);
      EXPECT_EQ(q.impulse_min, 0.f);
      EXPECT_EQ(q.impulse_max, SOFT_F32_MAX);
    } else if (q.element == 4) {
      EXPECT_EQ(q.impulse, -2.f);
      EXPECT_EQ(q.impulse_min, -SOFT_F32_MAX);
    }
  }
}

TEST(SoftElementAssembly, two_volume_regions_share_one_run_of_gradients) {
  Assembled a;
  SoftBodyBuilder d = cube({0, 0, 0});
  const SoftBodyBuilder other = cube({3, 0, 0});
  const std::uint32_t offset = static_cast<std::uint32_t>(d.positions.size());
  d.positions.insert(d.positions.end(), other.positions.begin(), other.positions.end());
  for (std::array<std::uint32_t, 4> t : other.tetrahedra) {
    // The second cube's indices are shifted past the first cube's eight particles, so its index 0
    // becomes 8. The cubes then share no particle, and the single body splits into two volume
    // regions.
    for (std::uint32_t& i : t) i += offset;
    d.tetrahedra.push_back(t);
  }
  d.preserve_volume = true;
  const SoftBodyHandle h = a.add(d);
  a.settle();
  a.assemble();
  ASSERT_EQ(a.world.soft_bodies.index(h).volume_regions.size(), 2u);
  ASSERT_EQ(a.set.volume_constraints.size(), 2u);
  const SoftBodyVolumeConstraint& v0 = a.set.volume_constraints[0];
  const SoftBodyVolumeConstraint& v1 = a.set.volume_constraints[1];
  EXPECT_EQ(v0.gradient_start, v1.gradient_start);
  EXPECT_EQ(v0.gradient_end, v1.gradient_end);
  // The run has one entry for each of the body's 16 particles, not one run of eight per region.
  EXPECT_EQ(v0.gradient_end - v0.gradient_start, d.positions.size());
  EXPECT_EQ(v0.region, 0u);
  EXPECT_EQ(v1.region, 1u);
  EXPECT_NEAR(v0.target_volume, 1.f, 1e-5f);
  EXPECT_EQ(a.set.groups[0].volume_range, (IndexRange{0, 2}));
}

TEST(SoftElementAssembly, shape_matching_constraints_take_their_warm_start_by_cluster_position) {
  Assembled a;
  const SoftBodyHandle h = a.add(cube({0, 0, 0}));
  a.settle();
  SoftCluster& c = a.world.soft_bodies.index_mut(h).clusters[0];
  ASSERT_EQ(c.shape_matching, 1);
  // Two entries for a cluster of eight particles: positions 0 and 1 find a stored impulse, and
  // position 2 and later ones find none and must start at zero rather than read past the end.
  c.shape_matching_warm_start.assign(2, Vec3{1, 2, 3});
  a.assemble();
  ASSERT_EQ(a.set.shape_matching_constraints.size(), 8u);
  EXPECT_EQ(a.set.shape_matching_constraints[1].impulse, (Vec3{1, 2, 3}));
  EXPECT_EQ(a.set.shape_matching_constraints[2].impulse, Vec3{}) << "no entry: a zero impulse";
  EXPECT_EQ(a.set.groups[0].has_clusters, 1);
}

TEST(SoftElementAssembly, cell_limits_are_stored_finite_and_non_negative) {
  // Each bound tests another way a limit could go bad: NaN carries through arithmetic, a negative
  // bound gives a negative limit, and a huge one can overflow to infinity when scaled up.
  for (const float bound : {NAN_F, -1.f, SOFT_F32_MAX}) {
    Assembled a;
    a.add(cube({0, 0, 0}, SoftElementModel::Linear));
    a.settle();
    a.assemble(bound);
    ASSERT_FALSE(a.set.elastic_constraints.empty());
    for (const SoftElasticConstraint& c : a.set.elastic_constraints) {
      for (const float l : c.correction_limits) {
        EXPECT_TRUE(std::isfinite(l)) << bound;
        EXPECT_GE(l, 0.f) << bound;
      }
      EXPECT_TRUE(std::isfinite(c.volumetric_limit));
      EXPECT_GE(c.volumetric_limit, 0.f);
    }
  }
}

}  // namespace
}  // namespace kelvo::physics
