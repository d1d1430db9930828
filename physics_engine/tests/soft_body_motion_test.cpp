/*
 * Exercises the calls that steer single particles of a soft body: pinning, target poses for a
 * cluster, and attachments to rigid bodies. Besides the particle data, the tests watch the changed
 * and attachments_changed flags, which are to be set by a real change and left alone by a refused
 * or empty one. The flags are reset by hand between steps so that each step is judged by itself.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

// Puts all four particles in cluster 0. The proxy handle is only a filler, as no rigid body set is
// created here.
SoftBody tetrahedron_in_one_cluster() {
  SoftBody b = soft_test::single_tetrahedron();
  SoftCluster c;
  c.particles = {0, 1, 2, 3};
  c.proxy = RigidBodyHandle{0, 0};
  b.clusters.push_back(c);
  return b;
}

TEST(ParticlePins, pinning_stops_a_moving_particle_and_freeing_restores_its_inverse_mass) {
  SoftBody b = tetrahedron_in_one_cluster();
  b.particles[1].velocity = {3, 0, 0};
  b.particles[1].mass = 2.f;
  b.particles[2].mass = 0.f;
  ASSERT_TRUE(b.set_particle_pinned(1, true));
  EXPECT_EQ(b.particles[1].velocity, Vec3{});
  // The target is set to where the particle stands, so pinning alone does not move it.
  EXPECT_EQ(b.particles[1].target, b.particles[1].position);
  EXPECT_EQ(b.particles[1].inverse_mass, 0.f);
  EXPECT_EQ(b.particles[1].kinematic, 1u);
  EXPECT_EQ(b.changed, 1);
  ASSERT_TRUE(b.set_particle_pinned(1, false));
  // The inverse mass is worked out again from the mass: 1 / 2 = 0.5. For particle 2 below, the
  // mass of 0 must give 0 and not a division by zero.
  EXPECT_EQ(b.particles[1].inverse_mass, 0.5f);
  EXPECT_EQ(b.particles[1].kinematic, 0u);
  ASSERT_TRUE(b.set_particle_pinned(2, false));
  EXPECT_EQ(b.particles[2].inverse_mass, 0.f) << "a massless particle stays immobile";
}

TEST(ParticlePins, a_particle_beyond_the_body_is_refused_and_nothing_is_written) {
  SoftBody b = tetrahedron_in_one_cluster();
  RigidBodySet bodies;
  const std::vector<SoftParticle> before = b.particles;
  EXPECT_FALSE(b.set_particle_pinned(4, true));
  EXPECT_FALSE(b.set_particle_pinned(NO_INDEX, false));
  EXPECT_FALSE(b.attach_particle(4, RigidBodyHandle{0, 0}, bodies));
  EXPECT_TRUE(b.attachments.empty());
  EXPECT_EQ(b.changed, 0);
  EXPECT_EQ(b.attachments_changed, 0);
  // Comparing the raw bytes covers all fields of the particles at once.
  EXPECT_EQ(std::memcmp(before.data(), b.particles.data(), before.size() * sizeof(SoftParticle)), 0);
}

TEST(ParticlePins, a_cluster_pins_and_frees_all_its_particles) {
  SoftBody b = tetrahedron_in_one_cluster();
  b.set_cluster_pinned(0, true);
  for (const SoftParticle& p : b.particles) EXPECT_EQ(p.inverse_mass, 0.f);
  b.changed = 0;
  b.set_cluster_pinned(1, false);
  EXPECT_EQ(b.changed, 0) << "a missing cluster";
  b.set_cluster_pinned(0, false);
  for (const SoftParticle& p : b.particles) EXPECT_EQ(p.inverse_mass, 1.f);
}

TEST(ClusterTargets, a_rest_pose_target_puts_pinned_particles_at_rest_and_changes_nothing_when_there) {
  SoftBody b = tetrahedron_in_one_cluster();
  b.set_cluster_pinned(0, true);
  // Particle 3 is made free by hand, and its odd target would show if the pose were applied to it.
  b.particles[3].inverse_mass = 1.f;  // one free particle is never moved
  b.particles[3].target = {9, 9, 9};
  b.changed = 0;
  // The mean of the four rest positions, one at the origin and one at distance 1 along each axis.
  // A pose placed there without rotation maps each particle to its rest position.
  const Vec3 rest_centre{0.25f, 0.25f, 0.25f};
  b.set_cluster_target_pose(0, Isometry::from_translation(rest_centre));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.particles[i].target, b.particles[i].rest_position) << i;
  EXPECT_EQ(b.particles[3].target, (Vec3{9, 9, 9}));
  EXPECT_EQ(b.changed, 0) << "the targets were already at the particles";
  // A moved pose is a change.
  b.set_cluster_target_pose(0, Isometry{Quat{0.f, 0.f, 1.f, 0.f}, {1, 0, 0}});
  EXPECT_EQ(b.changed, 1);
  // Particle 1 rests at x = 1, which is 0.75 from the centre. Half a turn makes that -0.75, and
  // the pose's own x of 1 brings the target to 0.25.
  EXPECT_NEAR(b.particles[1].target.x, 1.f - 0.75f, 1e-6f) << "the rest offset turned half a turn about z";
}

TEST(Attachments, a_stale_body_stores_the_world_point_and_a_live_one_its_local_point) {
  SoftBody b = tetrahedron_in_one_cluster();
  RigidBodySet bodies;
  RigidBody rb = RigidBodyBuilder::dynamic().build().value();
  rb.position = Isometry::from_translation({0, 0, 5});
  const RigidBodyHandle live = bodies.insert(rb);
  ASSERT_TRUE(b.attach_particle(3, live, bodies));
  ASSERT_TRUE(b.attach_particle(3, RigidBodyHandle{live.index, live.generation + 1}, bodies));
  ASSERT_TRUE(b.attach_particle(1, live, bodies));
  // Particle 3 is at z = 1 and the unrotated body at z = 5, so the local point is 1 - 5 = -4.
  EXPECT_EQ(b.attachments[0].local_point, (Vec3{0, 0, -4}));
  EXPECT_EQ(b.attachments[1].local_point, (Vec3{0, 0, 1})) << "the particle's world position";
  EXPECT_EQ(b.attachments[1].body.generation, live.generation + 1) << "the handle is kept";
  EXPECT_EQ(b.attachments_changed, 1);
  EXPECT_EQ(b.changed, 1);

  // Detaching: both attachments of particle 3 go, the other stays.
  b.changed = b.attachments_changed = 0;
  // Particle 2 has no attachment, so the call returns false and must leave both flags clear.
  EXPECT_FALSE(b.detach_particle(2));
  EXPECT_EQ(b.changed, 0);
  EXPECT_EQ(b.attachments_changed, 0);
  EXPECT_TRUE(b.detach_particle(3));
  ASSERT_EQ(b.attachments.size(), 1u);
  EXPECT_EQ(b.attachments[0].particle, 1u);
  EXPECT_EQ(b.attachments_changed, 1);
}

}  // namespace
}  // namespace kelvo::physics
