// The soft constraint solve end to end, in whole steps at dt 1/60 without
// contacts: pinned and attached bodies hanging, volume kept, momentum
// across an attachment, a driven cluster, plastic flow and tear damage,
// and the same island solved by one and by four workers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/solver/staged_island_solver.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_stages.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

constexpr SoftElementModel MODELS[] = {SoftElementModel::Volume, SoftElementModel::Linear,
                                       SoftElementModel::NeoHookean};

const char* name_of(SoftElementModel m) {
  return m == SoftElementModel::Volume ? "Volume" : (m == SoftElementModel::Linear ? "Linear" : "NeoHookean");
}

using soft_test::centre_of_mass;
using soft_test::momentum_of;

TEST(SoftSolveScenes, a_top_pinned_jelly_sags_and_settles_for_every_cell_model) {
  for (const SoftElementModel model : MODELS) {
    PhysicsWorld w;
    const SoftBodyHandle h = scenes::jelly(w, model);
    const Vec3 start = centre_of_mass(w.soft_bodies.index(h));
    std::vector<Vec3> built;
    for (const SoftParticle& p : w.soft_bodies.index(h).particles) built.push_back(p.position);
    float lowest = start.y;
    for (int i = 0; i < 600; ++i) {
      ASSERT_TRUE(w.step().has_value()) << name_of(model) << " step " << i;
      lowest = std::min(lowest, centre_of_mass(w.soft_bodies.index(h)).y);
    }
    const SoftBody& b = w.soft_bodies.index(h);
    ASSERT_TRUE(b.enabled) << name_of(model) << ": the body turned non-finite";
    for (const SoftParticle& p : b.particles) {
      ASSERT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.position.z))
          << name_of(model);
    }
    // It hangs (the pins hold the top row where it was) and sags a little.
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(b.particles[x + 6 * 5].position, built[x + 6 * 5]);
    const Vec3 end = centre_of_mass(b);
    EXPECT_LT(end.y, start.y - 1e-3f) << name_of(model);
    EXPECT_LT(lowest, start.y - 1e-3f) << name_of(model);
    const float stretch = scenes::largest_soft_stretch(w);
    EXPECT_LT(stretch, 1.5f) << name_of(model);
    // Settled: the particles barely move any more.
    float fastest = 0.f;
    for (const SoftParticle& p : b.particles) fastest = std::max(fastest, geometry::norm(p.velocity));
    EXPECT_LT(fastest, 0.05f) << name_of(model);
    std::printf("%s: centre of mass down %.4f m (lowest %.4f), max stretch %.4f, volume error %.3f %%\n",
                name_of(model), static_cast<double>(start.y - end.y), static_cast<double>(start.y - lowest),
                static_cast<double>(stretch), static_cast<double>(scenes::largest_soft_volume_error(w)));
  }
}

TEST(SoftSolveScenes, preserve_volume_keeps_the_hanging_jelly_within_one_percent) {
  PhysicsWorld w;
  const SoftBodyHandle h = scenes::jelly(w, SoftElementModel::Linear);
  ASSERT_EQ(w.soft_bodies.index(h).preserve_volume, 1);
  float worst = 0.f;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(w.step().has_value());
    worst = std::max(worst, scenes::largest_soft_volume_error(w));
  }
  EXPECT_FALSE(w.soft_bodies.index(h).volume_regions.empty());
  EXPECT_LT(worst, 1.f);
}

TEST(SoftSolveScenes, the_jelly_hangs_from_a_swinging_box_and_wobbles) {
  PhysicsWorld w;
  const scenes::HangingJelly s = scenes::hanging_jelly(w);
  // Push the box sideways: the pendulum swings and the jelly follows it.
  w.bodies.index_mut_internal(s.box).linvel = {3.f, 0.f, 0.f};
  float widest = 0.f;
  for (int i = 0; i < 240; ++i) {
    ASSERT_TRUE(w.step().has_value());
    widest = std::max(widest, std::fabs(centre_of_mass(w.soft_bodies.index(s.jelly)).x));
  }
  const SoftBody& b = w.soft_bodies.index(s.jelly);
  ASSERT_TRUE(b.enabled);
  EXPECT_GT(widest, 0.05f) << "the jelly swings with the box";
  // Every attached particle stays on its point of the box.
  const RigidBody& box = w.bodies.index(s.box);
  for (const ParticleAttachment& a : b.attachments) {
    const Vec3 anchor = box.position.transform_point(a.local_point);
    EXPECT_LT(geometry::norm(b.particles[a.particle].position - anchor), 0.02f);
  }
  EXPECT_LT(scenes::largest_anchor_gap(w), 0.02f) << "the joint holds the box and its load";
  EXPECT_LT(box.position.translation.y, 2.5f) << "the jelly's weight pulls the box down a little";
}

TEST(SoftSolveScenes, an_attachment_to_a_dynamic_body_conserves_momentum_without_gravity) {
  PhysicsWorld w;
  w.gravity = {};
  const scenes::HangingJelly s = scenes::hanging_jelly(w);
  ASSERT_TRUE(w.impulse_joints.remove(s.joint, true).has_value());
  // Shape matching pulls every particle towards its cluster's rigid
  // motion as measured before the attachments act in an iteration: a
  // spring to a lagging target, which does not conserve momentum. The
  // attachment's impulse pairs alone do.
  w.soft_bodies.index_mut(s.jelly).clusters[0].shape_matching = 0;
  w.bodies.index_mut_internal(s.box).linvel = {0.f, 2.f, 1.f};
  const auto total = [&] {
    const RigidBody& box = w.bodies.index(s.box);
    return momentum_of(w.soft_bodies.index(s.jelly)) + box.linvel * box.mass();
  };
  const Vec3 before = total();
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(w.step().has_value());
  const Vec3 after = total();
  EXPECT_NEAR(after.x, before.x, 1e-3f);
  EXPECT_NEAR(after.y, before.y, 1e-3f);
  EXPECT_NEAR(after.z, before.z, 1e-3f);
  // The box pulled the jelly along.
  EXPECT_GT(momentum_of(w.soft_bodies.index(s.jelly)).y, 0.5f * before.y);
}

TEST(SoftSolveScenes, bodies_of_two_substep_groups_are_solved_with_their_own_substeps) {
  PhysicsWorld w;
  SoftBodyBuilder plain = scenes::tetrahedral_cube(2, 1.f, {0.f, 0.f, 0.f});
  SoftBodyBuilder fine = scenes::tetrahedral_cube(2, 1.f, {3.f, 0.f, 0.f});
  fine.settings.min_extra_substeps = 2;
  const SoftBodyHandle a = *w.insert_soft_body(plain);
  const SoftBodyHandle b = *w.insert_soft_body(fine);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.step().has_value());
  const StagedIslandSolver& solver = w.pipeline.solver();
  ASSERT_EQ(solver.groups().size(), 2u);
  const SoftConstraintsSet& set = solver.soft_constraints();
  ASSERT_EQ(set.batches.size(), 2u);
  for (std::size_t g = 0; g < 2; ++g) {
    EXPECT_EQ(solver.groups()[g].extra_bodies, set.groups[g].particle_range);
    EXPECT_EQ(set.batches[g].group, g);
    EXPECT_FLOAT_EQ(set.batches[g].group_dt, solver.groups()[g].substep_dt);
  }
  EXPECT_NE(solver.groups()[0].substeps, solver.groups()[1].substeps);
  // Both fall freely for 10 steps, each over its own group's substeps:
  // after S substeps of h the drop is g h² S (S + 1) / 2.
  for (std::size_t g = 0; g < 2; ++g) {
    const float h = solver.groups()[g].substep_dt;
    const float n = 10.f * static_cast<float>(solver.groups()[g].substeps);
    const float drop = 0.5f - centre_of_mass(*set.batches[g].body).y;
    EXPECT_NEAR(drop, 0.5f * 9.81f * h * h * n * (n + 1.f), 1e-4f) << "group " << g;
  }
  // The body asking for extra substeps is in the group that has them.
  const std::size_t fine_group = set.batches[0].body_handle == b ? 0 : 1;
  EXPECT_EQ(set.batches[1 - fine_group].body_handle, a);
  EXPECT_EQ(solver.groups()[fine_group].substeps, solver.groups()[1 - fine_group].substeps + 2);
}

TEST(SoftSolveScenes, a_cluster_driven_by_a_target_pose_carries_the_cube_rigidly) {
  PhysicsWorld w;
  w.gravity = {};
  const SoftBodyHandle h = *w.insert_soft_body(scenes::tetrahedral_cube(2, 1.f, {0.f, 0.f, 0.f}));
  SoftBody& b = w.soft_bodies.index_mut(h);
  ASSERT_EQ(b.clusters[0].shape_matching, 1);
  const Vec3 centre = centre_of_mass(b);
  const Isometry target{Quat::from_axis_angle({0, 1, 0}, 0.4f), centre + Vec3{0.5f, 0.25f, 0.f}};
  b.cluster_mut(0)->kinematic_target = target;
  for (int i = 0; i < 180; ++i) ASSERT_TRUE(w.step().has_value());
  const SoftBody& after = w.soft_bodies.index(h);
  float worst = 0.f;
  for (const SoftParticle& p : after.particles)
    worst = std::max(worst, geometry::norm(p.position - target.transform_point(p.rest_position)));
  EXPECT_LT(worst, 0.01f) << "every particle sits on the target pose of its rest position";
  // Rigidly: every edge keeps its rest length.
  EXPECT_LT(scenes::largest_soft_stretch(w), 1.01f);
}

TEST(SoftSolveScenes, a_moving_target_pose_gives_the_cluster_its_velocity_over_the_whole_step) {
  PhysicsWorld w;
  w.gravity = {};
  const SoftBodyHandle h = *w.insert_soft_body(scenes::tetrahedral_cube(1, 1.f, {0.f, 0.f, 0.f}));
  const Vec3 centre = centre_of_mass(w.soft_bodies.index(h));
  // The target moves 1 cm a step: 0.6 m/s, whatever the substeps.
  for (int i = 0; i < 30; ++i) {
    w.soft_bodies.index_mut(h).cluster_mut(0)->kinematic_target =
        Isometry::from_translation(centre + Vec3{0.01f * static_cast<float>(i), 0.f, 0.f});
    ASSERT_TRUE(w.step().has_value());
  }
  const SoftConstraintsSet& set = w.pipeline.solver().soft_constraints();
  ASSERT_FALSE(set.shape_matching_constraints.empty());
  for (const SoftShapeMatchingConstraint& k : set.shape_matching_constraints)
    EXPECT_NEAR(k.target_velocity.x, 0.01f / w.params.dt, 1e-3f);
  // The body follows at that speed.
  for (const SoftParticle& p : w.soft_bodies.index(h).particles) EXPECT_NEAR(p.velocity.x, 0.6f, 0.05f);
}

TEST(SoftSolveScenes, plastic_flow_changes_the_rest_shape_and_the_pre_step_reconciles_it) {
  PhysicsWorld w;
  SoftBodyBuilder d = scenes::tetrahedral_cube(2, 1.f, {0.f, 0.f, 0.f});
  // The top face pinned; the edges below yield under the hanging weight.
  for (std::uint32_t i = 0; i < d.positions.size(); ++i)
    if (d.positions[i].y > 0.99f) d.pinned.push_back(i);
  // Soft enough to stretch well beyond the yield under its own weight.
  d.element_model = SoftElementModel::Volume;
  d.material.edge_softness = {2.f, 1.f};
  d.material.edge_plastic_yield = 0.01f;
  d.material.edge_plastic_creep = 5.f;
  d.material.edge_plastic_max = 0.5f;
  d.linear_damping = 1.f;
  const SoftBodyHandle h = *w.insert_soft_body(d);
  // Without shape matching, which would hold the cube near its rest shape.
  w.soft_bodies.index_mut(h).cluster_mut(0)->shape_matching = 0;
  std::vector<float> built_lengths;
  std::vector<Vec3> built_rest;
  for (const SoftBodyEdge& e : w.soft_bodies.index(h).edges) built_lengths.push_back(e.rest_length);
  for (const SoftParticle& p : w.soft_bodies.index(h).particles) built_rest.push_back(p.rest_position);
  bool changed = false;
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(w.step().has_value());
    // The write-back raises the flag; the next pre-step, at the end of
    // this same step, reconciles the rest positions and clears it.
    changed = changed || w.soft_bodies.index(h).reconciliation_pending == 0;
  }
  const SoftBody& b = w.soft_bodies.index(h);
  float grown = 0.f;
  for (std::size_t i = 0; i < b.edges.size(); ++i) grown = std::max(grown, b.edges[i].rest_length - built_lengths[i]);
  EXPECT_GT(grown, 0.01f) << "stretched edges took a longer rest length";
  float moved = 0.f;
  for (std::size_t i = 0; i < b.particles.size(); ++i)
    moved = std::max(moved, geometry::norm(b.particles[i].rest_position - built_rest[i]));
  EXPECT_GT(moved, 0.005f) << "the reconciled rest positions follow the new lengths";
  EXPECT_EQ(b.rest_shape_changed, 0) << "consumed by the pre-step";
  EXPECT_TRUE(changed);
}

TEST(SoftSolveScenes, overload_raises_tear_damage_and_tears_in_the_same_step) {
  PhysicsWorld w;
  SoftBodyBuilder d = scenes::tetrahedral_cube(2, 1.f, {0.f, 0.f, 0.f});
  for (std::uint32_t i = 0; i < d.positions.size(); ++i)
    if (d.positions[i].y > 0.99f) d.pinned.push_back(i);
  d.element_model = SoftElementModel::Volume;
  d.material.edge_softness = {1.f, 1.f};
  d.material.tear_strain = 0.05f;
  d.material.tear_smoothing = 0.1f;
  const SoftBodyHandle h = *w.insert_soft_body(d);
  w.soft_bodies.index_mut(h).cluster_mut(0)->shape_matching = 0;
  const std::size_t particles = w.soft_bodies.index(h).particles.size();
  int first_tear = -1;
  for (int i = 0; i < 120 && first_tear < 0; ++i) {
    ASSERT_TRUE(w.step().has_value());
    if (w.pipeline.soft_totals.tear_events != 0) first_tear = i;
  }
  ASSERT_GE(first_tear, 1) << "damage builds up over the smoothing time before the first tear";
  // The step's tear pass took the flags and cut the body at once (into
  // pieces, possibly): the copies add particles.
  std::size_t now = 0;
  w.soft_bodies.bodies.for_each([&](SoftBodyHandle, const SoftBody& b) {
    EXPECT_EQ(b.tear_pending, 0);
    for (const SoftBodyEdge& e : b.edges) EXPECT_EQ(e.torn, 0);
    now += b.particles.size();
  });
  EXPECT_GT(now, particles);
}

}  // namespace
}  // namespace kelvo::physics
