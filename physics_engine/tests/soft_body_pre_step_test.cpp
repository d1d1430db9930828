/*
 * Drives SoftBody::pre_step and reconcile_rest_positions directly on small hand-built bodies, with
 * no world or solver around them. pre_step takes the sleep state, the parameters and the step
 * length, and returns a request saying whether the body takes part, whether it is finite, how far
 * it moves and how many extra substeps it wants. It also leaves state on the body, such as the
 * load level, the last largest speed and the sleep latch, so several tests call it repeatedly on
 * one body and depend on the order of those calls. The later group checks the rest-shape pass by
 * itself and, at the end, through pre_step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

constexpr float LARGEST = std::numeric_limits<float>::max();

// The single cluster gives pre_step a target frame to copy. The allowance of 0.01 is the
// displacement that one substep may cover, and the substep counts expected below are worked out
// from it.
SoftBody moving_tetrahedron(Vec3 velocity) {
  SoftBody b = soft_test::single_tetrahedron();
  for (SoftParticle& p : b.particles) p.velocity = velocity;
  SoftCluster c;
  c.particles = {0, 1, 2, 3};
  c.proxy = RigidBodyHandle{0, 0};
  b.clusters.push_back(c);
  b.displacement_allowance = 0.01f;
  return b;
}

// The solver iteration count acts as the base number of substeps, which is taken off what the
// speed asks for. The cap limits the extra ones.
IntegrationParameters params_with(float dt, std::size_t base_substeps, std::size_t cap) {
  IntegrationParameters p;
  p.dt = dt;
  p.num_solver_iterations = base_substeps;
  p.soft_bodies.max_extra_substeps = cap;
  return p;
}

TEST(SoftPreStep, a_body_falling_asleep_is_stopped_once_and_still_copies_its_target_frames) {
  SoftBody b = moving_tetrahedron({1, 0, 0});
  b.may_sleep = 1;
  b.clusters[0].kinematic_target = Isometry::from_translation({1, 2, 3});
  const IntegrationParameters p = params_with(1.f / 60.f, 4, 4);
  const SoftPreStepRequest r = b.pre_step(true, p, p.dt);
  EXPECT_EQ(r.present, 0u);
  for (const SoftParticle& q : b.particles) EXPECT_EQ(q.velocity, Vec3{});
  EXPECT_EQ(b.clusters[0].previous_kinematic_target, b.clusters[0].kinematic_target);
  // A velocity written during the sleep must survive: the stop belongs to the change from awake to
  // asleep, not to each sleeping step.
  b.particles[0].velocity = {2, 0, 0};
  b.pre_step(true, p, p.dt);
  EXPECT_EQ(b.particles[0].velocity, (Vec3{2, 0, 0})) << "not again while it stays asleep";
  // An awake step ends the sleep; the next fall stops it again.
  EXPECT_EQ(b.pre_step(false, p, p.dt).present, 1u);
  b.pre_step(true, p, p.dt);
  EXPECT_EQ(b.particles[0].velocity, Vec3{});
}

TEST(SoftPreStep, speed_asks_for_substeps_only_with_a_solver_speed_report) {
  SoftBody b = moving_tetrahedron({30, 0, 0});
  // One base substep and a cap of 100 leave the speed's own request visible, since 49 is far below
  // the cap.
  const IntegrationParameters p = params_with(1.f / 60.f, 1, 100);
  SoftPreStepRequest r = b.pre_step(false, p, p.dt);
  EXPECT_EQ(r.present, 1u);
  EXPECT_TRUE(r.finite);
  EXPECT_NEAR(r.displacement, 0.5f, 1e-6f);
  EXPECT_EQ(r.extra_substeps, 0u) << "no report: however fast the particles move";
  EXPECT_EQ(b.last_max_speed, 30.f);
  // Even a peak of 0 counts as a report, so the same motion that asked for nothing above now asks
  // for substeps.
  b.contact_peak = 0.f;
  r = b.pre_step(false, p, p.dt);
  EXPECT_EQ(r.extra_substeps, 49u) << "ceil(0.5 / 0.01) less the one base substep";
  // An allowance of 0 counts as 1e-6.
  b.displacement_allowance = 0.f;
  // A step of 1/60 s at 6e-4 covers about 1e-5, ten times the smallest allowance. The quotient
  // lies so close to a whole number that rounding decides the ceil, so the expectation repeats the
  // float arithmetic instead of naming 9.
  for (SoftParticle& q : b.particles) q.velocity = {6e-4f, 0, 0};
  r = b.pre_step(false, p, p.dt);
  EXPECT_EQ(r.extra_substeps, static_cast<std::uint64_t>(std::ceil(p.dt * 6e-4f / 1e-6f)) - 1);
}

TEST(SoftPreStep, the_load_level_moves_with_hysteresis) {
  SoftBody b = moving_tetrahedron({});
  // With no base substeps and a body at rest the speed adds nothing, so the extra substeps equal
  // the load level.
  const IntegrationParameters p = params_with(1.f, 0, 10);
  // load = contact load / (1 s × 4 kg × 10 × 1 m)
  const struct {
    float load;
    std::uint8_t level;
  } steps[] = {{20.f, 0}, {20.5f, 1}, {15.f, 1}, {9.f, 0}, {61.f, 1}, {61.f, 2}, {31.f, 2}, {29.f, 1}};
  // Each row starts from the level the row before left. 20 is not enough to rise but 20.5 is; 15
  // holds level 1 and 9 drops it. 61 must come twice to reach level 2, because the level climbs
  // one at a time; 31 holds it and 29 falls back to 1.
  for (const auto& s : steps) {
    // The divisor is 1 × 4 × 10 × 1 = 40, so a load of 20.5 is stored as 820.
    b.contact_load = s.load * 40.f;
    const SoftPreStepRequest r = b.pre_step(false, p, 1.f);
    EXPECT_EQ(b.load_level, s.level) << "load " << s.load;
    EXPECT_EQ(r.extra_substeps, s.level);
  }
}

TEST(SoftPreStep, the_cap_beats_the_load_level_and_the_minimum_beats_the_cap) {
  SoftBody b = moving_tetrahedron({});
  b.load_level = 2;
  // 1e6 / 40 is a load of 25000, which keeps level 2 in force; the request of 1 can therefore only
  // come from the cap.
  b.contact_load = 1e6f;
  const IntegrationParameters p = params_with(1.f, 0, 1);
  EXPECT_EQ(b.pre_step(false, p, 1.f).extra_substeps, 1u);
  // The minimum is applied after the cap: 3 is returned although the cap is 1.
  b.settings.min_extra_substeps = 3;
  EXPECT_EQ(b.pre_step(false, p, 1.f).extra_substeps, 3u);
}

TEST(SoftPreStep, after_a_plastic_change_the_largest_speed_reads_the_largest_float_until_measured_again) {
  SoftBody b = moving_tetrahedron({2, 0, 0});
  const IntegrationParameters p = params_with(1.f / 60.f, 4, 4);
  // The flag works once. The first call consumes it and stores the largest float although the
  // particles move at 2; the second call finds it cleared and measures 2.
  b.rest_shape_changed = 1;
  b.pre_step(false, p, p.dt);
  EXPECT_EQ(b.last_max_speed, LARGEST);
  EXPECT_EQ(b.rest_shape_changed, 0);
  b.pre_step(false, p, p.dt);
  EXPECT_EQ(b.last_max_speed, 2.f);
}

TEST(SoftPreStep, a_non_finite_body_reports_so_without_a_displacement) {
  SoftBody b = moving_tetrahedron({1, 0, 0});
  // One bad component in one particle is enough to make the whole body non-finite. The
  // displacement then reads 0, so the NaN does not leak into the request.
  b.particles[2].velocity.y = std::numeric_limits<float>::quiet_NaN();
  const IntegrationParameters p = params_with(1.f / 60.f, 4, 4);
  const SoftPreStepRequest r = b.pre_step(false, p, p.dt);
  EXPECT_EQ(r.present, 1u);
  EXPECT_FALSE(r.finite);
  EXPECT_EQ(r.displacement, 0.f);
}

// A tetrahedron whose element plasticity is on; rest = reference shape.
SoftBody plastic_tetrahedron() {
  SoftBody b = soft_test::single_tetrahedron();
  // Both settings are needed: with the yield at 0 or the flag at 0 the pass leaves the rest
  // positions alone.
  b.material.plastic_yield = 0.1f;
  b.element_plasticity = 1;
  return b;
}

// The mass-weighted mean of the rest positions, the point that reconciliation moves to the origin.
// The total mass must not be zero, since the sum is divided by it.
Vec3 rest_centre(const SoftBody& b) {
  Vec3 s;
  float m = 0.f;
  for (const SoftParticle& p : b.particles) {
    s = s + p.rest_position * p.mass;
    m += p.mass;
  }
  return s / m;
}

TEST(RestReconciliation, without_plasticity_nothing_moves) {
  SoftBody b = plastic_tetrahedron();
  b.material.plastic_yield = 0.f;
  const std::vector<SoftParticle> before = b.particles;
  // True means settled, which includes having had nothing to do.
  EXPECT_TRUE(b.reconcile_rest_positions());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(b.particles[i].rest_position, before[i].rest_position);
  b.material.plastic_yield = 0.1f;
  b.element_plasticity = 0;
  EXPECT_TRUE(b.reconcile_rest_positions()) << "cells without element plasticity and no edges";
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(b.particles[i].rest_position, before[i].rest_position);
}

TEST(RestReconciliation, an_identity_plastic_matrix_settles_at_once_and_is_recentred) {
  SoftBody b = plastic_tetrahedron();
  // Moving all the particles by the same amount strains no cell, so only the re-centring acts, and
  // it must remove the 5 again.
  for (SoftParticle& p : b.particles) p.rest_position = p.rest_position + Vec3{5, 0, 0};
  EXPECT_TRUE(b.reconcile_rest_positions());
  const Vec3 c = rest_centre(b);
  EXPECT_NEAR(c.x, 0.f, 1e-6f);
  EXPECT_NEAR(c.y, 0.f, 1e-6f);
  EXPECT_NEAR(b.particles[1].rest_position.x - b.particles[0].rest_position.x, 1.f, 1e-6f) << "shape kept";
}

TEST(RestReconciliation, edges_with_coincident_ends_or_no_length_propose_nothing) {
  SoftBody b;
  for (const Vec3 x : {Vec3{0, 0, 0}, Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}})
    b.particles.push_back(soft_test::particle_at(x));
  b.material.edge_plastic_yield = 0.1f;
  SoftBodyEdge coincident;
  coincident.particles = {0, 1};
  coincident.rest_length = 1.f;
  SoftBodyEdge no_length;
  no_length.particles = {2, 3};
  no_length.rest_length = 0.f;
  b.edges = {coincident, no_length};
  // Without mass there is no centre to subtract, so the positions can be compared exactly. With
  // equal masses the centre would lie at (0 + 0 + 1 + 2) / 4 = 0.75 and particle 3 would end at
  // 1.25.
  b.particles[0].mass = 0.f;
  b.particles[1].mass = 0.f;
  b.particles[2].mass = 0.f;
  b.particles[3].mass = 0.f;
  EXPECT_TRUE(b.reconcile_rest_positions());
  EXPECT_EQ(b.particles[1].rest_position, Vec3{});
  EXPECT_EQ(b.particles[3].rest_position, (Vec3{2, 0, 0})) << "zero mass: not re-centred either";
}

TEST(RestReconciliation, a_long_chain_does_not_settle_in_eight_rounds_and_stays_pending) {
  // Every link asks for twice its length: the stretch travels along the
  // chain one link per Jacobi round.
  SoftBody b;
  for (int i = 0; i < 20; ++i) b.particles.push_back(soft_test::particle_at({float(i), 0.f, 0.f}));
  // Twenty particles make nineteen links, more than eight rounds can cross from end to end.
  for (std::uint32_t i = 0; i + 1 < 20; ++i) {
    SoftBodyEdge e;
    e.particles = {i, i + 1};
    e.rest_length = 2.f;
    b.edges.push_back(e);
  }
  b.material.edge_plastic_yield = 0.1f;
  EXPECT_FALSE(b.reconcile_rest_positions());
  EXPECT_NEAR(rest_centre(b).x, 0.f, 1e-4f) << "re-centred whatever the result";
  const IntegrationParameters p = params_with(1.f / 60.f, 4, 4);
  // Raising the flag makes pre_step run the reconciliation itself. It fails to settle again, and
  // pre_step keeps that result on the body because its request has no field for it.
  b.rest_shape_changed = 1;
  b.pre_step(false, p, p.dt);
  EXPECT_EQ(b.reconciliation_pending, 1) << "retried at the next step";
}

}  // namespace
}  // namespace kelvo::physics
