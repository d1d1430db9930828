// The soft contact constraint: separated contacts, the bias bound, the
// conditioning of points that barely move, relaxation iterations, the
// friction cone, a zero step, the refused corrective-velocity limit, and
// the coupling between clusters and their proxies.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {
namespace {

// At this step, a gap of 0.01 closes in one step at 0.01 * 240 = 2.4 m/s. The expected speeds
// below follow from this value.
constexpr float DT = 1.f / 240.f;

// n particles of inverse mass 1 at rest at the origin, plus the rigid
// bodies the test adds.
SolverBodies particles(std::size_t n) {
  SolverBodies b;
  b.resize(n);
  // Rigid bodies a test adds are counted in n and get inverse mass 1 here too. Rotation and
  // pinning are left to the test, which sets inv_inertia or clears inv_mass on the pose.
  for (std::size_t i = 0; i < n; ++i) b.poses[i].inv_mass = {1.f, 1.f, 1.f};
  return b;
}

// A contact of particle 0 (weight 1) against fixed geometry below it, the
// normal up, at distance d.
SoftContactConstraint ground_contact(float d) {
  SoftContactConstraint c;
  c.soft_bodies[0] = 0;
  c.soft_particles[0] = 0;
  c.soft_weights[0] = 1.f;
  // The contact carries its own copy of the particle's inverse mass, so a test that pins a
  // particle changes it here and in the pose.
  c.soft_inv_masses[0] = 1.f;
  c.normal = {0.f, 1.f, 0.f};
  std::tie(c.tangent1, c.tangent2) = soft_contact_assembly::contact_tangents(c.normal);
  // Positive is a gap, negative a penetration depth.
  c.initial_distance = d;
  c.friction = 0.5f;
  c.bias_rate = 50.f;
  c.softness_factor = 0.8f;
  return c;
}

// The solver reaches a constraint through group 0, whose half-open range {0, 1} indexes
// contact_order. The set holds a copy of c, so results have to be read from
// contact_constraints[0], not from the argument.
SoftConstraintsSet set_of(const SoftContactConstraint& c) {
  SoftConstraintsSet s;
  s.contact_constraints = {c};
  s.contact_order = {0};
  s.contact_groups = {{0, 1}};
  return s;
}

IntegrationParameters params(float dt = DT) {
  IntegrationParameters p;
  p.dt = dt;
  return p;
}

TEST(SoftContactConstraint, a_separated_contact_pushes_nothing_below_its_closing_speed) {
  SoftConstraintsSet s = set_of(ground_contact(0.01f));
  SolverBodies b = particles(1);
  // Approaching at half the speed that would close the gap in one step.
  b.velocities[0].linear = {0.f, -0.5f * 0.01f / DT, 0.f};
  // The approach is 1.2 m/s and the right-hand side 2.4, so the sum stays positive. A contact can
  // only push, so the impulse stays at 0.
  soft_contact_chunks::solve_contact_group(s, 0, b, params(), false, true, false);
  const SoftContactConstraint& c = s.contact_constraints[0];
  EXPECT_EQ(c.normal_factor, 1.f);
  EXPECT_FLOAT_EQ(c.normal_rhs, 0.01f / DT) << "no bias while apart";
  EXPECT_EQ(c.normal_impulse, 0.f);
  EXPECT_FLOAT_EQ(b.velocities[0].linear.y, -0.5f * 0.01f / DT);
}

TEST(SoftContactConstraint, the_bias_of_a_deep_contact_stops_at_the_corrective_velocity_limit) {
  struct Case {
    float max_correction;
    float expected_limit;
  };
  // At bias rate 50, a depth of 0.5 asks for about 25 m/s, so the limit decides the result. The
  // largest float and NaN both leave the global limit in force; a smaller value of the contact's
  // own replaces it.
  const float global = params().max_corrective_velocity();
  const Case cases[] = {
      {SOFT_F32_MAX, global},
      {std::numeric_limits<float>::quiet_NaN(), global},
      {0.5f, 0.5f},
  };
  for (const Case& k : cases) {
    SoftContactConstraint c = ground_contact(-0.5f);
    c.max_correction = k.max_correction;
    SoftConstraintsSet s = set_of(c);
    SolverBodies b = particles(1);
    soft_contact_chunks::solve_contact_group(s, 0, b, params(), false, true, false);
    const SoftContactConstraint& r = s.contact_constraints[0];
    EXPECT_FLOAT_EQ(r.normal_rhs, -k.expected_limit) << k.max_correction;
    EXPECT_EQ(r.normal_factor, 0.8f) << "penetrating: the softness factor";
    // From rest with unit mass, the speed gained is the softness factor times the limit: 0.8 * 0.5
    // = 0.4 m/s in the last case.
    EXPECT_NEAR(b.velocities[0].linear.y, 0.8f * k.expected_limit, 1e-4f) << k.max_correction;
  }
}

TEST(SoftContactConstraint, a_negative_or_nan_corrective_limit_is_refused) {
  IntegrationParameters p = params();
  p.normalized_max_corrective_velocity = -1.f;
  EXPECT_FALSE(p.validate());
  SoftConstraintsSet s = set_of(ground_contact(-0.1f));
  SolverBodies b = particles(1);
  // This bypasses validate() and sets the limit on the contact itself. The bias is clamped between
  // minus the limit and 0, so a limit of -1 makes the lower bound 1, above the upper bound 0,
  // which is the message expected below.
  s.contact_constraints[0].max_correction = -1.f;
  EXPECT_FATAL(soft_contact_chunks::solve_contact_group(s, 0, b, params(), false, true, false),
               "min > max, or either was NaN. min = 1.000000, max = 0.000000");
}

TEST(SoftContactConstraint, a_point_mostly_on_a_pinned_particle_counts_as_immovable) {
  SoftContactConstraint c = ground_contact(-0.1f);
  c.soft_bodies[1] = 1;
  // Only a tenth of the point rides on the free particle, so giving the point a speed v would take
  // 10 v of that particle. The solver instead zeroes the contact's inverse mass, and with it the
  // normal mass.
  c.soft_weights = {0.1f, 0.9f, 0.f, 0.f};
  c.soft_inv_masses = {1.f, 0.f, 0.f, 0.f};
  SoftConstraintsSet s = set_of(c);
  SolverBodies b = particles(2);
  b.poses[1].inv_mass = {};
  soft_contact_chunks::solve_contact_group(s, 0, b, params(), false, true, false);
  const SoftContactConstraint& r = s.contact_constraints[0];
  EXPECT_EQ(r.soft_inv_masses[0], 0.f);
  EXPECT_EQ(r.normal_mass, 0.f);
  EXPECT_EQ(b.velocities[0].linear, Vec3{}) << "the free particle is not flung";
}

TEST(SoftContactConstraint, relaxation_skips_separated_mesh_contacts_and_drops_bias_and_anchoring) {
  // Mesh against mesh, started apart: skipped.
  SoftContactConstraint apart = ground_contact(0.01f);
  apart.edge_contact = 1;
  SoftConstraintsSet s = set_of(apart);
  SolverBodies b = particles(1);
  // 10 m/s is well above the 2.4 m/s that closes the gap, so a contact that was not skipped would
  // change this velocity.
  b.velocities[0].linear = {0.f, -10.f, 0.f};
  soft_contact_chunks::solve_contact_group(s, 0, b, params(), true, true, false);
  EXPECT_EQ(b.velocities[0].linear.y, -10.f);
  // Penetrating and slid sideways since assembly: no bias, no pull back.
  SoftContactConstraint deep = ground_contact(-0.1f);
  deep.soft_reference = {};
  SoftConstraintsSet s2 = set_of(deep);
  SolverBodies b2 = particles(1);
  // The particle now sits 0.05 from its reference point, an offset that friction anchoring would
  // otherwise act on.
  b2.poses[0].center = {0.05f, 0.f, 0.f};
  soft_contact_chunks::solve_contact_group(s2, 0, b2, params(), true, true, false);
  const SoftContactConstraint& r = s2.contact_constraints[0];
  EXPECT_EQ(r.normal_rhs, 0.f);
  EXPECT_EQ(r.normal_factor, 1.f);
  EXPECT_EQ(r.tangent1_rhs, 0.f);
  EXPECT_EQ(r.tangent2_rhs, 0.f);
  EXPECT_EQ(b2.velocities[0].linear, Vec3{});
}

TEST(SoftContactConstraint, friction_stays_inside_the_cone_of_the_new_normal_impulse) {
  SoftContactConstraint c = ground_contact(0.f);
  c.softness_factor = 1.f;
  SoftConstraintsSet s = set_of(c);
  SolverBodies b = particles(1);
  b.velocities[0].linear = {4.f, -1.f, 3.f};
  // The normal impulse has to be solved before friction: it starts at 0, and a cone taken from
  // that old value would allow no friction. Stopping -1 m/s gives 1, so the cone radius is 0.5 * 1
  // = 0.5, far less than the 5 needed to stop the slide of (4, 3). The impulse therefore points
  // along (0.8, 0.6) with length 0.5.
  soft_contact_chunks::solve_contact_group(s, 0, b, params(), false, true, false);
  const SoftContactConstraint& r = s.contact_constraints[0];
  EXPECT_NEAR(r.normal_impulse, 1.f, 1e-5f);
  const float t = std::hypot(r.tangent1_impulse, r.tangent2_impulse);
  EXPECT_NEAR(t, 0.5f * r.normal_impulse, 1e-5f) << "sliding: on the cone";
  // The friction acts against the sliding direction.
  EXPECT_NEAR(b.velocities[0].linear.x, 4.f - 0.5f * 0.8f, 1e-4f);
  EXPECT_NEAR(b.velocities[0].linear.z, 3.f - 0.5f * 0.6f, 1e-4f);
}

TEST(SoftContactConstraint, a_zero_step_gives_zero_right_hand_sides) {
  SoftContactConstraint c = ground_contact(0.2f);
  c.soft_reference = {};
  SoftConstraintsSet s = set_of(c);
  SolverBodies b = particles(1);
  // Both the gap and this sideways offset are nonzero, so dividing either by the zero step would
  // give infinity instead of 0.
  b.poses[0].center = {0.1f, 0.f, 0.f};
  soft_contact_chunks::solve_contact_group(s, 0, b, params(0.f), false, true, false);
  const SoftContactConstraint& r = s.contact_constraints[0];
  EXPECT_EQ(r.normal_rhs, 0.f);
  EXPECT_EQ(r.tangent1_rhs, 0.f);
  EXPECT_EQ(r.tangent2_rhs, 0.f);
}

TEST(SoftContactConstraint, a_rigid_other_side_takes_the_opposite_impulse_about_its_lever_arm) {
  SoftContactConstraint c = ground_contact(0.f);
  c.other_body = 1;
  c.lever_arm = {1.f, 0.f, 0.f};
  c.local_point = {1.f, 0.f, 0.f};
  c.other_reference = {1.f, 0.f, 0.f};
  // Without friction only the normal impulse acts, which keeps the sums below exact.
  c.friction = 0.f;
  c.softness_factor = 1.f;
  SoftConstraintsSet s = set_of(c);
  SolverBodies b = particles(2);
  b.poses[1].inv_inertia = geometry::SymMat3::identity();
  b.velocities[0].linear = {0.f, -1.f, 0.f};
  // The inverse masses add up to 1 + 1 + 1, the last from the unit lever arm and inertia, so the
  // impulse is 1/3. The particle slows to -2/3; the body gets -1/3 linear and -1/3 about z, which
  // together move its contact point at -2/3 as well.
  soft_contact_chunks::solve_contact_group(s, 0, b, params(), false, true, false);
  // Equal and opposite along the normal: momentum is kept.
  EXPECT_NEAR(b.velocities[0].linear.y + b.velocities[1].linear.y, -1.f, 1e-5f);
  // Pushed down at +x from its centre, the body turns about −z.
  EXPECT_LT(b.velocities[1].angular.z, 0.f);
  const float vn = soft_contact_chunks::relative_velocity(s.contact_constraints[0], b.velocities, c.normal,
                                                          s.contact_constraints[0].normal_arm);
  EXPECT_NEAR(vn, 0.f, 1e-5f) << "the contact point's velocities match along the normal";
}

}  // namespace
}  // namespace kelvo::physics
