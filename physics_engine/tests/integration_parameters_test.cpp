/*
 * Checks the simulation settings and the generic joint's data as plain values, without a world.
 * Lengths in the settings are stored per length unit and scaled when read, and validate names the
 * first bad field it finds. The joint test covers default limits, the limit mask and the
 * conversion of local frames into the space the solver works in.
 */
#include "kelvo/physics/dynamics/integration_parameters.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kelvo/physics/dynamics/joint/generic_joint.hpp"

namespace kelvo::physics {
namespace {

// Comparisons with NaN are false, so a plain "less than zero" test would let it through; several
// cases below rely on this value being refused.
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

TEST(IntegrationParameters, distances_scale_with_length_unit) {
  IntegrationParameters p;
  EXPECT_TRUE(p.validate());
  // The stored factors are 0.02 and 0.05 per unit, so a length unit of 100 gives 2 and 5.
  EXPECT_FLOAT_EQ(p.prediction_distance(), 0.02f);
  EXPECT_FLOAT_EQ(p.contact_recycle_distance(), 0.05f);
  p.length_unit = 100.f;
  EXPECT_FLOAT_EQ(p.prediction_distance(), 2.f);
  EXPECT_FLOAT_EQ(p.contact_recycle_distance(), 5.f);
  // Switching recycling off gives a distance of exactly 0, whatever the length unit and stored
  // factor are.
  p.contact_recycling = false;
  EXPECT_EQ(p.contact_recycle_distance(), 0.f);
  EXPECT_EQ(p.soft_bodies.recovery.overlap_patience, 240u);
  EXPECT_EQ(p.soft_bodies.recovery.overlap_patch_constraints, SoftPatchConstraints::AlongNormal);
}

TEST(IntegrationParameters, validate_refuses_each_bad_field) {
  struct Case {
    const char* field;
    void (*set)(IntegrationParameters&);
  };
  // Each entry spoils one field of otherwise default settings. Fields that appear more than once
  // are tried with different kinds of bad value, such as zero, negative, infinite or NaN.
  const Case cases[] = {
      {"dt", [](IntegrationParameters& p) { p.dt = QUIET_NAN; }},
      {"length_unit", [](IntegrationParameters& p) { p.length_unit = 0.f; }},
      {"length_unit", [](IntegrationParameters& p) { p.length_unit = -1.f; }},
      {"normalized_prediction_distance", [](IntegrationParameters& p) { p.normalized_prediction_distance = -0.1f; }},
      {"normalized_allowed_linear_error", [](IntegrationParameters& p) { p.normalized_allowed_linear_error = QUIET_NAN; }},
      {"normalized_max_linear_velocity", [](IntegrationParameters& p) { p.normalized_max_linear_velocity = -1.f; }},
      {"normalized_max_corrective_velocity", [](IntegrationParameters& p) { p.normalized_max_corrective_velocity = INFINITY; }},
      // The joint and contact clamps take [−v, v]: a negative or NaN v
      // would cross them.
      {"normalized_max_corrective_velocity", [](IntegrationParameters& p) { p.normalized_max_corrective_velocity = -1.f; }},
      {"normalized_max_corrective_velocity", [](IntegrationParameters& p) { p.normalized_max_corrective_velocity = QUIET_NAN; }},
      {"contact_softness.natural_frequency", [](IntegrationParameters& p) { p.contact_softness.natural_frequency = -30.f; }},
      {"static_contact_softness.damping_ratio", [](IntegrationParameters& p) { p.static_contact_softness.damping_ratio = QUIET_NAN; }},
      {"normalized_contact_recycle_distance", [](IntegrationParameters& p) { p.normalized_contact_recycle_distance = -1.f; }},
      {"min_ccd_dt", [](IntegrationParameters& p) { p.min_ccd_dt = -1.f; }},
      {"soft_bodies.resweep_strain", [](IntegrationParameters& p) { p.soft_bodies.resweep_strain = QUIET_NAN; }},
      // The soft volume and overlap solves bound their bias by these paces:
      // a negative or NaN pace would cross those clamps.
      {"soft_bodies.recovery.recovery_pace", [](IntegrationParameters& p) { p.soft_bodies.recovery.recovery_pace = -1.f; }},
      {"soft_bodies.recovery.overlap_constraint_pace",
       [](IntegrationParameters& p) { p.soft_bodies.recovery.overlap_constraint_pace = QUIET_NAN; }},
      {"soft_bodies.recovery.overlap_constraint_pace",
       [](IntegrationParameters& p) { p.soft_bodies.recovery.overlap_constraint_pace = -0.5f; }},
  };
  for (const Case& c : cases) {
    // Fresh defaults for each case keep an earlier bad value from being the one reported.
    IntegrationParameters p;
    c.set(p);
    const PhysicsResult r = p.validate();
    ASSERT_FALSE(r.has_value()) << c.field;
    EXPECT_EQ(r.error().field, c.field);
  }
  IntegrationParameters collision_only;
  // A zero time step is accepted, unlike a NaN one.
  collision_only.dt = 0.f;
  EXPECT_TRUE(collision_only.validate());
}

TEST(GenericJoint, defaults_limits_and_solver_frames) {
  GenericJoint j = GenericJoint::with_locked_axes(0x07);
  EXPECT_EQ(j.locked_axes, 0x07);
  // An axis starts with the largest finite float as its upper limit, so it is practically
  // unbounded until set_limits is called.
  EXPECT_EQ(j.limits[4].max, 3.4028235e38f);
  EXPECT_EQ(j.softness, (SpringCoefficients{1000000.f, 1.f}));
  // Stored before set_limits to show that changing the range leaves the accumulated impulse alone.
  j.limits[4].impulse = 2.f;
  j.set_limits(JointAxis::AngY, -1.f, 1.f);
  // AngY is axis 4, and 1 << 4 = 0x10; the locked axes are kept in a separate mask.
  EXPECT_EQ(j.limit_axes, 0x10);
  EXPECT_EQ(j.limits[4], (JointLimits{-1.f, 1.f, 2.f}));

  RigidBody fixed;
  fixed.kind = RigidBodyKind::Fixed;
  fixed.position = Isometry::from_translation({10, 0, 0});
  RigidBody dynamic;
  dynamic.local_mass_properties.local_com = {0, 1, 0};
  const Isometry f = Isometry::from_translation({1, 2, 3});
  // A fixed body's frame goes to world space: (10, 0, 0) + (1, 2, 3) = (11, 2, 3). A dynamic
  // body's frame is taken relative to its centre of mass: (1, 2, 3) − (0, 1, 0) = (1, 1, 3).
  const auto [a, b] = joint_frames_in_solver_space(f, f, fixed, dynamic);
  EXPECT_EQ(a.translation, Vec3(11, 2, 3));
  EXPECT_EQ(b.translation, Vec3(1, 1, 3));
}

}  // namespace
}  // namespace kelvo::physics
