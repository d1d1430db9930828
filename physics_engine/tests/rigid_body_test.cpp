/*
 * Checks the rules a single rigid body keeps without a world around it: what the builder and
 * setters refuse, which bits of the change mask they raise, and how velocity, pose, mass, sleep
 * and fast-motion calculations depend on the body kind. Tests that look for newly raised bits
 * clear the mask first, because a new body starts with bits already set. Effective mass values are
 * derived, so a test that sets local mass properties calls update_world_mass before relying on
 * them.
 */
#include "kelvo/physics/dynamics/rigid_body.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "fw/testing/fatal.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using test::at;
using test::body_of;
using test::expect_near;

constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

TEST(RigidBody, default_state_matches_a_fresh_dynamic_body) {
  const RigidBody b;
  EXPECT_EQ(b.kind, RigidBodyKind::Dynamic);
  // All eight low bits are set, so a new body counts as changed in every respect they cover.
  EXPECT_EQ(b.changes, 0xffu);
  EXPECT_EQ(b.normalized_linear_threshold, 0.05f);
  EXPECT_EQ(b.angular_threshold, 0.5f);
  EXPECT_EQ(b.time_until_sleep, 0.5f);
  EXPECT_EQ(b.island_links, IslandLinks{});
  EXPECT_TRUE(b.soft_body.is_invalid());
  EXPECT_EQ(b.cluster_index, NO_INDEX);
  // This is the largest finite float, not infinity.
  EXPECT_EQ(b.ccd_thickness, 3.4028235e38f);
  EXPECT_EQ(b.gravity_scale, 1.f);
  EXPECT_TRUE(b.enabled);
}

TEST(RigidBodyBuilder, sleep_settings_and_zero_additional_mass) {
  RigidBodyBuilder no_sleep = RigidBodyBuilder::dynamic();
  no_sleep.can_sleep = false;
  const RigidBody a = body_of(no_sleep);
  // There is no separate flag to test: refusing sleep is stored as thresholds of -1, which no real
  // speed can be below.
  EXPECT_EQ(a.normalized_linear_threshold, -1.f);
  EXPECT_EQ(a.angular_threshold, -1.f);

  RigidBodyBuilder asleep = RigidBodyBuilder::dynamic();
  asleep.sleeping = true;
  asleep.linvel = {1, 2, 3};
  asleep.angvel = {1, 0, 0};
  const RigidBody s = body_of(asleep);
  EXPECT_TRUE(s.sleeping);
  // The timer starts at the full time_until_sleep, as if the body had already been still that
  // long, and the requested velocities are dropped because a sleeping body is at rest.
  EXPECT_EQ(s.sleep_timer, 0.5f);
  EXPECT_EQ(s.linvel, Vec3{});
  EXPECT_EQ(s.angvel, Vec3{});

  RigidBodyBuilder zero = RigidBodyBuilder::dynamic();
  zero.additional_mass_properties = AdditionalMassProperties{0.f};
  // A plain additional mass of 0 adds nothing and is stored as no value at all, while 2 is kept.
  EXPECT_FALSE(body_of(zero).additional_mass_properties.has_value());
  zero.additional_mass_properties = AdditionalMassProperties{2.f};
  EXPECT_TRUE(body_of(zero).additional_mass_properties.has_value());
}

TEST(RigidBodyBuilder, refuses_values_nothing_downstream_could_catch) {
  struct Case {
    const char* field;
    // The setters capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    void (*set)(RigidBodyBuilder&);
    float value;
  };
  const Case cases[] = {
      {"linear_damping", [](RigidBodyBuilder& b) { b.linear_damping = -1.f; }, -1.f},
      {"angular_damping", [](RigidBodyBuilder& b) { b.angular_damping = QUIET_NAN; }, QUIET_NAN},
      {"gravity_scale", [](RigidBodyBuilder& b) { b.gravity_scale = INFINITY; }, INFINITY},
      {"soft_ccd_prediction", [](RigidBodyBuilder& b) { b.soft_ccd_prediction = -0.5f; }, -0.5f},
      {"extra_aabb_margin", [](RigidBodyBuilder& b) { b.extra_aabb_margin = QUIET_NAN; }, QUIET_NAN},
      {"additional_mass", [](RigidBodyBuilder& b) { b.additional_mass_properties = AdditionalMassProperties{-2.f}; },
       -2.f},
      {"additional_mass", [](RigidBodyBuilder& b) { b.additional_mass_properties = AdditionalMassProperties{QUIET_NAN}; },
       QUIET_NAN},
  };
  for (const Case& c : cases) {
    // Each case starts from a new builder, so the named field is the only bad value and the error
    // has to point at it.
    RigidBodyBuilder b;
    c.set(b);
    const auto r = b.build();
    ASSERT_FALSE(r.has_value()) << c.field;
    EXPECT_EQ(r.error().field, c.field);
    EXPECT_EQ(r.error().kind, PhysicsErrorKind::InvalidValue);
    // NaN does not equal itself, so the echoed value needs isnan here; an equality check would
    // fail even on a correct error.
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(r.error().value));
    else EXPECT_EQ(r.error().value, c.value);
  }
  RigidBodyBuilder b;
  b.linear_damping = -1.f;
  // Pins the whole message, including that the value is printed as -1 without trailing zeros.
  EXPECT_EQ(to_string(b.build().error()), "linear_damping must be finite and non-negative, got -1");
}

TEST(RigidBody, setters_refuse_and_leave_the_record_unchanged) {
  RigidBody b;
  // Cleared so that a refused setter which still raised a bit would show up in the check below.
  b.changes = 0;
  const RigidBody before = b;
  EXPECT_FALSE(b.set_linear_damping(-0.1f));
  EXPECT_FALSE(b.set_angular_damping(QUIET_NAN));
  EXPECT_FALSE(b.set_soft_ccd_prediction(-1.f));
  EXPECT_FALSE(b.set_extra_aabb_margin(INFINITY));
  EXPECT_FALSE(b.set_additional_mass_properties(AdditionalMassProperties{QUIET_NAN}, true));
  MassProperties bad;
  // Additional mass can also be given as full mass properties, and a negative inverse mass inside
  // them is refused just like a bad plain mass.
  bad.inv_mass = -1.f;
  EXPECT_FALSE(b.set_additional_mass_properties(AdditionalMassProperties{bad}, true));
  EXPECT_EQ(b.changes, 0u);
  EXPECT_EQ(b.linear_damping, before.linear_damping);
  EXPECT_FALSE(b.additional_mass_properties.has_value());
}

TEST(RigidBody, same_pose_twice_flags_once_and_na_n_pose_always_flags) {
  RigidBody b;
  b.changes = 0;
  b.set_position(at(1, 2, 3), true);
  EXPECT_EQ(b.changes & body_changes::POSE_CHANGED, body_changes::POSE_CHANGED);
  b.changes = 0;
  b.set_position(at(1, 2, 3), true);
  // The pose equals the stored one, so the setter raises nothing, which spares later stages
  // needless work.
  EXPECT_EQ(b.changes, 0u);
  b.set_position(at(QUIET_NAN, 0, 0), false);
  EXPECT_NE(b.changes & body_changes::POSE_CHANGED, 0u);
  b.changes = 0;
  // The stored pose already holds this NaN, but NaN compares unequal to itself, so the setter sees
  // a change on every call.
  b.set_position(at(QUIET_NAN, 0, 0), false);
  EXPECT_NE(b.changes & body_changes::POSE_CHANGED, 0u);

  RigidBody proxy;
  proxy.kind = RigidBodyKind::ClusterProxy;
  proxy.changes = 0;
  // A cluster proxy ignores the call completely: neither the pose nor the mask moves.
  proxy.set_position(at(1, 0, 0), true);
  EXPECT_EQ(proxy.changes, 0u);
  EXPECT_EQ(proxy.position, Isometry{});
}

TEST(RigidBody, kind_switches) {
  struct Case {
    RigidBodyKind from, to;
    bool changes;
    bool keeps_velocity;
  };
  // Only the switch to Fixed drops the velocity. Switching to the same kind does nothing, and
  // ClusterProxy can be neither entered nor left through set_body_type, so those rows expect the
  // old kind and an untouched mask.
  const Case cases[] = {
      {RigidBodyKind::Dynamic, RigidBodyKind::Fixed, true, false},
      {RigidBodyKind::Dynamic, RigidBodyKind::KinematicVelocityBased, true, true},
      {RigidBodyKind::Dynamic, RigidBodyKind::Dynamic, false, true},
      {RigidBodyKind::Dynamic, RigidBodyKind::ClusterProxy, false, true},
      {RigidBodyKind::ClusterProxy, RigidBodyKind::Dynamic, false, true},
  };
  for (const Case& c : cases) {
    RigidBody b;
    b.kind = c.from;
    b.linvel = {1, 0, 0};
    // Starting asleep makes waking visible: a refused switch must leave the body sleeping.
    b.sleeping = true;
    b.changes = 0;
    b.set_body_type(c.to, true);
    EXPECT_EQ((b.changes & body_changes::KIND_CHANGED) != 0, c.changes);
    EXPECT_EQ(b.kind, c.changes ? c.to : c.from);
    EXPECT_EQ(b.linvel == Vec3(1, 0, 0), c.keeps_velocity);
    // Switching to Fixed does not wake; other switches do.
    EXPECT_EQ(b.sleeping, !c.changes || c.to == RigidBodyKind::Fixed);
  }
}

TEST(RigidBody, velocities_of_fixed_kinematic_position_and_proxy_bodies_are_ignored) {
  for (const RigidBodyKind k : {RigidBodyKind::Fixed, RigidBodyKind::KinematicPositionBased, RigidBodyKind::ClusterProxy}) {
    RigidBody b;
    b.kind = k;
    // The velocities are dropped rather than stored for later, so both stay zero for these kinds.
    b.set_velocities({1, 2, 3}, {4, 5, 6}, true);
    EXPECT_EQ(b.linvel, Vec3{});
    EXPECT_EQ(b.angvel, Vec3{});
  }
  RigidBody d;
  d.sleeping = true;
  d.set_velocities({1, 0, 0}, {}, true);
  EXPECT_EQ(d.linvel, Vec3(1, 0, 0));
  EXPECT_FALSE(d.sleeping);
  EXPECT_NE(d.changes & body_changes::SLEEP_CHANGED, 0u);
}

TEST(RigidBody, impulse_on_non_dynamic_changes_nothing_through_centre_only_linear) {
  RigidBody b;
  b.local_mass_properties = MassProperties::from_principal({}, 2.f, {1, 1, 1});
  // Needed because impulses act through the effective inverse mass and inertia, which are derived
  // from the local properties here.
  b.update_world_mass();
  // An impulse of 2 on a mass of 2 gives speed 1, and acting through the centre it has no lever
  // arm, so no spin.
  b.apply_impulse_at_point({2, 0, 0}, b.world_center_of_mass, true);
  expect_near(b.linvel, {1, 0, 0});
  EXPECT_EQ(b.angvel, Vec3{});
  // The lever arm (1, 0, 0) crossed with (0, 2, 0) is (0, 0, 2), and with an inertia of 1 that is
  // also the spin gained.
  b.apply_impulse_at_point({0, 2, 0}, {1, 0, 0}, true);
  expect_near(b.angvel, {0, 0, 2});
  for (const RigidBodyKind k : {RigidBodyKind::Fixed, RigidBodyKind::KinematicVelocityBased}) {
    // The copy keeps the effective masses of the dynamic body, as they are not recomputed after
    // the kind changes. It is therefore the kind check, not a zero mass, that has to stop the
    // impulse.
    RigidBody f = b;
    f.kind = k;
    f.apply_impulse_at_point({5, 5, 5}, {1, 1, 1}, true);
    EXPECT_EQ(f.linvel, b.linvel);
    EXPECT_EQ(f.angvel, b.angvel);
  }
}

TEST(RigidBody, pose_change_velocity_of_half_turn_is_pi) {
  RigidBody b;
  b.next_position = Isometry{Quat::from_axis_angle({0, 0, 1}, std::numbers::pi_v<float>), {1, 0, 0}};
  // No time step is passed: the result is the whole change from position to next_position, as if
  // made in one unit of time.
  const auto [lin, ang] = b.pose_change_velocity();
  expect_near(lin, {1, 0, 0});
  expect_near(ang, {0, 0, std::numbers::pi_v<float>});
  // w exactly 0: the quaternion (0, 0, 1, 0).
  b.next_position = Isometry{Quat{0, 0, 1, 0}, {}};
  // Taking the angle from the ratio of the vector part to w would divide by zero here; the half
  // turn must still come out as π.
  EXPECT_FLOAT_EQ(b.pose_change_velocity().second.z, std::numbers::pi_v<float>);
}

TEST(RigidBody, integrate_pose_limits_travel) {
  RigidBody b;
  b.linvel = {6, 8, 0};  // speed 10
  // A full second would move the body by 10, but travel is capped at 2, so the motion is scaled by
  // 0.2 to (1.2, 1.6, 0) and its direction is kept.
  const Isometry p = b.integrate_pose(1.f, 2.f);
  expect_near(p.translation, {1.2f, 1.6f, 0});
  EXPECT_EQ(b.integrate_pose(0.f, 2.f), b.position);
  // Spinning only: h is 0, no motion at all.
  RigidBody spin;
  spin.angvel = {0, 0, 3};
  EXPECT_EQ(spin.integrate_pose(1.f, 10.f), spin.position);
}

TEST(RigidBody, update_world_mass_zeroes_non_dynamic_and_locked_axes) {
  RigidBody b;
  // The arguments are mass 2 and inertias 1, 2 and 4, so the unlocked inverses are 0.5 and 1, 0.5,
  // 0.25. With no rotation the principal axes are the world axes.
  b.local_mass_properties = MassProperties::from_principal({}, 2.f, {1, 2, 4});
  b.kind = RigidBodyKind::Fixed;
  b.update_world_mass();
  EXPECT_EQ(b.effective_inv_mass, Vec3{});
  EXPECT_EQ(b.effective_world_inv_inertia, SymMat3{});
  b.kind = RigidBodyKind::Dynamic;
  b.locked_axes = locked_axes::TRANSLATION_Y | locked_axes::ROTATION_X;
  // Leaving Fixed brings the mass back, since it is computed again from the local properties. The
  // locks then zero the y entry of the inverse mass and the x row of the inertia, m11.
  b.update_world_mass();
  EXPECT_EQ(b.effective_inv_mass, Vec3(0.5f, 0.f, 0.5f));
  EXPECT_EQ(b.effective_world_inv_inertia.m11, 0.f);
  EXPECT_EQ(b.effective_world_inv_inertia.m22, 0.5f);
  EXPECT_EQ(b.effective_world_inv_inertia.m33, 0.25f);
}

TEST(RigidBody, sleep_timer) {
  struct Case {
    const char* name;
    RigidBodyKind kind;
    float radius;
    // Both speeds are squared, and moved is the offset between the body's pose and the one passed
    // in.
    float lin_sq, ang_sq;
    Vec3 moved;
    bool quiet;
  };
  // Without a radius, a dynamic body's spin is judged against the angular threshold: 0.5 squared
  // is 0.25, which lies between 0.2 and 0.3. A dynamic body that was displaced is not quiet even
  // at zero speed, a kinematic one is disturbed by the slightest speed, and a fixed one is quiet
  // at any speed.
  const Case cases[] = {
      {"dynamic still", RigidBodyKind::Dynamic, 1.f, 0.f, 0.f, {}, true},
      {"dynamic spinning fast", RigidBodyKind::Dynamic, 1.f, 0.f, 2.4674013f, {}, false},
      {"dynamic moved", RigidBodyKind::Dynamic, 1.f, 0.f, 0.f, {0.1f, 0, 0}, false},
      {"dynamic no radius slow spin", RigidBodyKind::Dynamic, 0.f, 0.f, 0.2f, {}, true},
      {"dynamic no radius spin", RigidBodyKind::Dynamic, 0.f, 0.f, 0.3f, {}, false},
      {"kinematic moving", RigidBodyKind::KinematicVelocityBased, 1.f, 1e-6f, 0.f, {}, false},
      {"kinematic still", RigidBodyKind::KinematicPositionBased, 1.f, 0.f, 0.f, {}, true},
      {"fixed", RigidBodyKind::Fixed, 1.f, 100.f, 100.f, {}, true},
      {"proxy slow", RigidBodyKind::ClusterProxy, 1.f, 0.009f, 0.f, {}, true},
      {"proxy fast", RigidBodyKind::ClusterProxy, 1.f, 0.011f, 0.f, {}, false},
  };
  for (const Case& c : cases) {
    RigidBody b;
    b.kind = c.kind;
    b.bounding_radius = c.radius;
    b.sleep_timer = 0.25f;
    const float r = b.update_sleep_timer(1.f, c.lin_sq, c.ang_sq, Isometry::from_translation(c.moved), 0.1f);
    if (c.quiet) {
      // A quiet step adds the 0.1 time step to the 0.25 already collected.
      EXPECT_FLOAT_EQ(r, 0.35f) << c.name;
      EXPECT_FLOAT_EQ(b.sleep_timer, 0.35f) << c.name;
    } else {
      // Motion resets the stored timer to 0, yet the call returns 0.1, so the return value and the
      // field differ here.
      EXPECT_FLOAT_EQ(r, 0.1f) << c.name;
      EXPECT_EQ(b.sleep_timer, 0.f) << c.name;
    }
  }
  RigidBody asleep;
  asleep.sleeping = true;
  // A sleeping body reports the full time_until_sleep of 0.5, even with speeds that would reset
  // the timer of an awake one.
  EXPECT_EQ(asleep.update_sleep_timer(1.f, 9.f, 9.f, {}, 0.1f), 0.5f);
}

TEST(RigidBody, fast_motion_tests) {
  RigidBody b;
  b.ccd_thickness = 0.2f;
  b.bounding_radius = 1.f;
  b.linvel = {5, 0, 0};
  EXPECT_FALSE(b.is_moving_fast(0.01f, false));  // travels 0.05 < 0.1
  // The limit is half the thickness, 0.1. At speed 5 the body covers 0.15 in 0.03, which exceeds
  // it.
  EXPECT_TRUE(b.is_moving_fast(0.03f, false));
  b.next_position = at(0.2f, 0, 0);
  // Here the distance comes from the two poses: 0.2 from position to next_position is above 0.1,
  // whereas the velocity alone would give 0.05.
  EXPECT_TRUE(b.is_moving_fast_between_poses(0.01f));
}

}  // namespace
}  // namespace kelvo::physics
