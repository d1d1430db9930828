// Preparation of the soft constraints: the particles' solver bodies, the
// clusters' goals and rigid velocities, deformation damping, and the
// shape-matching solve.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {
namespace {

// A body of `n` unit-mass particles along x, one batch over it and one
// shape-matching cluster holding every particle.
struct Prepared {
  SoftBody body;
  SoftConstraintsSet set;
  SolverBodies bodies;
  std::vector<SolverGroup> groups;

  // Position, rest position and target coincide at the start, so a test sees only the offsets it
  // adds itself.
  explicit Prepared(std::uint32_t n) {
    SoftCluster c;
    c.proxy = RigidBodyHandle{0, 0};
    c.shape_matching = 1;
    for (std::uint32_t i = 0; i < n; ++i) {
      SoftParticle p;
      p.position = p.rest_position = p.target = {static_cast<float>(i), 0, 0};
      p.mass = 1.f;
      p.inverse_mass = 1.f;
      body.particles.push_back(p);
      c.particles.push_back(i);
    }
    body.clusters.push_back(c);
    SolverGroup g;
    // The substep is deliberately separate from the `dt` given to `build`: the velocity increments
    // scale with 0.25, the velocities of kinematic particles with `dt`.
    g.substep_dt = 0.25f;
    groups.push_back(g);
  }
  // Batch, solver indices 0..n−1 and one constraint per cluster particle.
  void build(float dt = 1.f) {
    SoftBodyBatch b;
    // The batch points at this object's own body, so a Prepared must not be copied or moved once
    // it is built.
    b.body = &body;
    b.particle_count = body.particles.size();
    // A zero step gives an inverse step of 0 instead of a division by zero.
    body.cluster_states(dt == 0.f ? 0.f : 1.f / dt, b.clusters);
    set.batches.push_back(std::move(b));
    for (std::uint32_t i = 0; i < body.particles.size(); ++i) set.particle_solver_indices.push_back(i);
    for (std::uint32_t i = 0; i < body.particles.size(); ++i) {
      SoftShapeMatchingConstraint k;
      k.particle = i;
      k.solver_index = i;
      // The inverse mass is copied into the constraint here, so a test that pins a particle has to
      // do so before calling `build`.
      const float w = body.particles[i].inverse_mass;
      k.inverse_mass = {w, w, w};
      k.bias_rate = 4.f;
      k.compliance = 1.f;
      set.shape_matching_constraints.push_back(k);
    }
    set.batches[0].shape_matching_range = {0, body.particles.size()};
    // Two slots more than there are particles, so a test can watch a slot that belongs to no
    // particle.
    bodies.resize(body.particles.size() + 2);
    bodies.increments.assign(bodies.size(), SolverVel{});
    soft_constraint_prepare::prepare_particle_bodies(set, bodies, {0, -10, 0}, dt, groups);
  }
};

TEST(SoftParticlePreparation, particles_become_point_bodies_with_their_gravity_increment) {
  Prepared p(3);
  // With inverse mass 1 the force gives 2 and the halved gravity −5, so over the substep of 0.25
  // the increment is (0.5, −1.25, 0).
  p.body.particles[0].external_force = {2, 0, 0};
  p.body.particles[1].inverse_mass = 0.f;
  p.body.particles[1].kinematic = 1;
  // The target lies 0.5 above the particle, and the step of 0.5 makes that a velocity of 1 along
  // y.
  p.body.particles[1].target = {1, 0.5f, 0};
  p.body.particles[2].inverse_mass = 0.f;
  p.body.particles[2].velocity = {0, 0, 3};
  p.body.gravity_scale = 0.5f;
  p.build(0.5f);
  const SolverBodies& b = p.bodies;
  EXPECT_EQ(b.poses[0].rotation, Quat::identity());
  EXPECT_EQ(b.poses[0].center, (Vec3{0, 0, 0}));
  EXPECT_EQ(b.poses[0].inv_mass, (Vec3{1, 1, 1}));
  EXPECT_EQ(b.increments[0].linear, (Vec3{2 * 0.25f, -5 * 0.25f, 0})) << "(w f + s g) h";
  // A kinematic target: (target − x) / dt and no gravity.
  EXPECT_EQ(b.velocities[1].linear, (Vec3{0, 1, 0}));
  EXPECT_EQ(b.increments[1].linear, Vec3{});
  // Pinned without target: its own velocity, no gravity.
  EXPECT_EQ(b.velocities[2].linear, (Vec3{0, 0, 3}));
  EXPECT_EQ(b.increments[2].linear, Vec3{});
  // A zero step leaves a kinematic particle at rest.
  Prepared z(2);
  z.body.particles[1].inverse_mass = 0.f;
  z.body.particles[1].kinematic = 1;
  z.body.particles[1].target = {5, 5, 5};
  z.build(0.f);
  EXPECT_EQ(z.bodies.velocities[1].linear, Vec3{});
}

TEST(SoftParticlePreparation, a_batch_longer_than_its_body_prepares_only_the_body) {
  Prepared p(2);
  p.build(1.f);
  p.set.batches[0].particle_count = 3;
  // The index list grows with the batch, so the surplus entry points at a real solver slot. The
  // marker velocity in slot 2 would be overwritten if the loop followed the batch's count instead
  // of the body's.
  p.set.particle_solver_indices.push_back(2);
  p.bodies.velocities[2].linear = {7, 7, 7};
  soft_constraint_prepare::prepare_particle_bodies(p.set, p.bodies, {}, 1.f, p.groups);
  EXPECT_EQ(p.bodies.velocities[2].linear, (Vec3{7, 7, 7}));
}

TEST(SoftShapeMatching, a_driven_cluster_aims_at_its_target_pose) {
  Prepared p(3);
  const Quat q = Quat::from_axis_angle({0, 0, 1}, 0.5f);
  p.body.clusters[0].kinematic_target = Isometry{q, {0, 2, 0}};
  p.build();
  soft_constraint_prepare::prepare_batch(p.set, 0, p.bodies, true);
  for (const SoftShapeMatchingConstraint& k : p.set.shape_matching_constraints) {
    // The goal is the rest position rotated and then shifted. Particle 2, at rest at (2, 0, 0), is
    // turned by 0.5 rad to about (1.755, 0.959, 0) and ends at about (1.755, 2.959, 0).
    const Vec3 goal = q.rotate(p.body.particles[k.particle].rest_position) + Vec3{0, 2, 0};
    EXPECT_NEAR(geometry::norm(k.target_position - goal), 0.f, 1e-6f);
    EXPECT_EQ(k.target_velocity, Vec3{}) << "no previous target: no motion";
  }
  EXPECT_EQ(p.set.batches[0].clusters[0].rotation, q);
  // With a previous target half a step behind: the goals sit halfway.
  Prepared h(3);
  h.body.clusters[0].kinematic_target = Isometry{Quat::identity(), {0, 2, 0}};
  h.body.clusters[0].previous_kinematic_target = Isometry{Quat::identity(), {0, 0, 0}};
  h.build(1.f);
  soft_constraint_prepare::prepare_batch(h.set, 0, h.bodies, true);
  EXPECT_NEAR(h.set.shape_matching_constraints[2].target_position.y, 1.f, 1e-6f);
  // The velocity spans the whole way between the two targets, 2 over a step of 1, although the
  // position goal is only at the midpoint.
  EXPECT_NEAR(h.set.shape_matching_constraints[2].target_velocity.y, 2.f, 1e-6f);
  // Not in the first iteration a driven cluster is left alone.
  h.set.shape_matching_constraints[2].target_position = {9, 9, 9};
  // The last argument tells whether this is the first iteration. The marker goal written above
  // survives because it is false here.
  soft_constraint_prepare::prepare_batch(h.set, 0, h.bodies, false);
  EXPECT_EQ(h.set.shape_matching_constraints[2].target_position, (Vec3{9, 9, 9}));
}

TEST(SoftShapeMatching, nearly_equal_target_rotations_blend_linearly) {
  Prepared p(2);
  const Quat a = Quat::from_axis_angle({0, 1, 0}, 1e-4f);
  const Quat b = Quat::from_axis_angle({0, 1, 0}, 2e-4f);
  // This makes sure the rotations are close enough for the linear branch. Their half angles differ
  // by only 5e-5 rad, where a spherical blend would divide by a sine close to zero.
  ASSERT_GT(dot(a, b), 0.99999988f);
  p.body.clusters[0].kinematic_target = Isometry{b, {}};
  p.body.clusters[0].previous_kinematic_target = Isometry{a, {}};
  p.build();
  soft_constraint_prepare::prepare_batch(p.set, 0, p.bodies, true);
  // The expected rotation is the normalised average, a turn of about 1.5e-4 rad, which moves
  // particle 1 by about −1.5e-4 along z. The tolerance of 1e-7 is fine enough to tell it from
  // either target.
  const Quat mid = geometry::normalize(Quat{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f, (a.w + b.w) * 0.5f});
  const Vec3 goal = mid.rotate(p.body.particles[1].rest_position);
  EXPECT_NEAR(geometry::norm(p.set.shape_matching_constraints[1].target_position - goal), 0.f, 1e-7f);
  EXPECT_TRUE(std::isfinite(p.set.shape_matching_constraints[1].target_position.x));
}

TEST(SoftShapeMatching, a_free_cluster_follows_its_best_rigid_fit_and_velocity) {
  Prepared p(3);
  p.build();
  // Move the solver bodies rigidly: +1 in y, spinning about z.
  for (std::uint32_t i = 0; i < 3; ++i) {
    p.bodies.poses[i].center = {static_cast<float>(i), 1, 0};
    // The velocities along y are −1, 0 and 1. About the centre (1, 1, 0) the angular momentum is 1
    // + 1 = 2 and the inertia about z is also 2, so the fitted spin is 1 rad/s. The particles lie
    // on a line and have no inertia about it, which is why a pseudo-inverse is needed.
    p.bodies.velocities[i].linear = {0, static_cast<float>(i) - 1.f, 0};
  }
  soft_constraint_prepare::prepare_batch(p.set, 0, p.bodies, true);
  const SoftClusterState& s = p.set.batches[0].clusters[0];
  EXPECT_NEAR(geometry::norm(s.mass_centre - Vec3{1, 1, 0}), 0.f, 1e-6f);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const SoftShapeMatchingConstraint& k = p.set.shape_matching_constraints[i];
    EXPECT_NEAR(geometry::norm(k.target_position - p.bodies.poses[i].center), 0.f, 1e-5f);
    // ω = I⁺ L turns the line about z at 1 rad/s.
    EXPECT_NEAR(geometry::norm(k.target_velocity - p.bodies.velocities[i].linear), 0.f, 1e-5f);
  }
}

TEST(SoftShapeMatching, a_cluster_of_pinned_particles_has_no_inertia_and_no_velocity) {
  Prepared p(3);
  // Pinning comes before `build`, because the cluster state is computed there.
  for (SoftParticle& q : p.body.particles) q.inverse_mass = 0.f;
  p.build();
  // The bodies do move, so a goal velocity of zero shows that pinned particles add nothing to the
  // cluster's motion.
  for (SolverVel& v : p.bodies.velocities) v.linear = {1, 2, 3};
  soft_constraint_prepare::prepare_batch(p.set, 0, p.bodies, true);
  EXPECT_EQ(p.set.batches[0].clusters[0].inverse_inertia, geometry::SymMat3::zeros());
  for (const SoftShapeMatchingConstraint& k : p.set.shape_matching_constraints) EXPECT_EQ(k.target_velocity, Vec3{});
}

TEST(SoftShapeMatching, a_batch_without_clusters_returns_at_once_after_the_first_iteration) {
  Prepared p(2);
  p.body.clusters[0].shape_matching = 0;
  p.build();
  ASSERT_TRUE(p.set.batches[0].clusters.empty());
  // Full damping with only one particle moving along the line between them would change its
  // velocity, so an unchanged value proves that the damping was skipped.
  p.set.batches[0].damping_factor = 1.f;
  p.bodies.velocities[0].linear = {1, 0, 0};
  soft_constraint_prepare::prepare_batch(p.set, 0, p.bodies, false);
  EXPECT_EQ(p.bodies.velocities[0].linear, (Vec3{1, 0, 0})) << "damping runs in the first iteration only";
}

TEST(SoftShapeMatching, the_solve_applies_a_softened_impulse_per_axis) {
  Prepared p(1);
  p.build();
  SoftShapeMatchingConstraint& k = p.set.shape_matching_constraints[0];
  k.target_position = {0, -0.5f, 0};
  k.target_velocity = {0, 0, 0};
  p.bodies.velocities[0].linear = {1, 0, 0};
  // Along x the velocity 1 times the effective mass 0.5 gives an impulse of 0.5, and along y the
  // bias 2 gives 1. Impulses are subtracted from the velocity: 1 − 0.5 = 0.5 and 0 − 1 = −1.
  soft_constraint_solve::solve_shape_matching(p.set, 0, p.bodies, true, false, 0.f);
  // compliance term w c = 1, effective mass 1 / 2, bias 4 × (0, 0.5, 0).
  EXPECT_EQ(k.effective_mass, (Vec3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(k.bias, (Vec3{0, 2, 0}));
  EXPECT_EQ(k.impulse, (Vec3{0.5f, 1.f, 0}));
  EXPECT_EQ(p.bodies.velocities[0].linear, (Vec3{0.5f, -1.f, 0}));
}

TEST(SoftDeformationDamping, pinned_particles_anchor_the_rigid_motion_and_are_never_changed) {
  Prepared p(3);
  p.body.particles[0].inverse_mass = 0.f;
  p.build();
  p.bodies.velocities[0].linear = {0, 0, 0};
  p.bodies.velocities[1].linear = {0, 1, 0};
  p.bodies.velocities[2].linear = {0, -1, 0};
  // About the pinned particle the angular momentum is 1 × 1 + 2 × (−1) = −1 and the inertia 1 + 4
  // = 5. The spin is thus about −0.2, and full damping leaves about −0.2 for particle 1 and −0.4
  // for particle 2.
  soft_constraint_prepare::damp_deformation(p.body, p.set.particle_solver_indices, p.bodies, 1.f);
  EXPECT_EQ(p.bodies.velocities[0].linear, Vec3{});
  // The pinned particle weighs 30000: the rigid motion is almost a turn
  // about it, which particles 1 and 2 cannot share (they move apart), so
  // full damping takes them near that turn's velocities.
  const Vec3 v1 = p.bodies.velocities[1].linear;
  const Vec3 v2 = p.bodies.velocities[2].linear;
  // Particle 2 is twice as far from the anchor, so in a pure turn it moves twice as fast.
  EXPECT_NEAR(v2.y, 2.f * v1.y, 1e-3f);
  EXPECT_LT(std::fabs(v1.y), 1.f);
  // Factor 0 changes nothing.
  Prepared q(2);
  q.build();
  q.bodies.velocities[1].linear = {0, 1, 0};
  soft_constraint_prepare::damp_deformation(q.body, q.set.particle_solver_indices, q.bodies, 0.f);
  EXPECT_EQ(q.bodies.velocities[1].linear, (Vec3{0, 1, 0}));
}

}  // namespace
}  // namespace kelvo::physics
