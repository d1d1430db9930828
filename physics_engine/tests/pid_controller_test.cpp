/*
 * Feeds hand-made body records and target poses to the PD and PID corrections and to the pose
 * error beneath them, without stepping a world. The PID controller keeps its integrals between
 * calls, so the order of calls on one controller matters.
 */
#include "kelvo/physics/control/pid_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using test::expect_near;

PidBodyController gains(std::uint8_t axes) {
  PidBodyController c;
  // The gains all differ, so a term scaled by the wrong one changes the expected numbers.
  c.pd = {Vec3::splat(2.f), Vec3::splat(0.5f), Vec3::splat(3.f), Vec3::splat(0.25f), axes};
  c.ki_linear = Vec3::splat(4.f);
  c.ki_angular = Vec3::splat(5.f);
  return c;
}

TEST(BodyControllers, masked_axes_give_nothing_while_the_integrals_still_grow) {
  PidBodyController c = gains(0);
  const BodyPoseRecord body{Isometry::from_translation({1, 0, 0}), {}, {0, 1, 0}, {}};
  const Isometry target = Isometry::from_translation({2, 0, 0});
  const VelocityCorrection pd = c.pd.rigid_body_correction(body, target, {});
  expect_near(pd.linear, {});
  expect_near(pd.angular, {});
  const VelocityCorrection pid = c.rigid_body_correction(0.5f, body, target, {});
  expect_near(pid.linear, {});
  // The integral takes error times dt, 1 m · 0.5 s, before any masking; the mask only silences the
  // output.
  expect_near(c.integral_linear, {0.5f, 0, 0});
  // One axis on: only its component.
  c.pd.axes = controller_axes::LIN_X;
  // The 1 m error times the gain 2 gives 2; the velocity error along y stays masked.
  const VelocityCorrection x = c.pd.rigid_body_correction(body, target, {});
  expect_near(x.linear, {2.f, 0, 0});
}

TEST(BodyControllers, at_the_target_pd_is_zero_and_pid_is_the_integral_term) {
  PidBodyController c = gains(controller_axes::ALL);
  c.integral_linear = {1, 2, 3};
  c.integral_angular = {0, 1, 0};
  const BodyPoseRecord body{Isometry::from_translation({1, 2, 3}), {0.1f, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  const VelocityCorrection target_vel{{1, 0, 0}, {0, 0, 1}};
  const VelocityCorrection pd = c.pd.rigid_body_correction(body, body.pose, target_vel);
  expect_near(pd.linear, {});
  expect_near(pd.angular, {});
  const VelocityCorrection pid = c.rigid_body_correction(1.f / 60.f, body, body.pose, target_vel);
  // Pose and velocity errors are both zero, so the integrals do not grow and only 4 · (1, 2, 3)
  // and 5 · (0, 1, 0) remain.
  expect_near(pid.linear, {4, 8, 12});
  expect_near(pid.angular, {0, 5, 0});
}

TEST(BodyControllers, half_a_turn_about_y_is_an_angular_error_of_pi) {
  const BodyPoseRecord body{Isometry::identity(), {}, {}, {}};
  const Isometry target = Isometry::from_rotation({0, 1, 0, 0});
  const VelocityCorrection e = pose_error(body, target);
  // Turning by +π or −π gives the same pose, so either sign is accepted.
  EXPECT_NEAR(std::fabs(e.angular.y), std::numbers::pi_v<float>, 1e-5f);
  EXPECT_NEAR(e.angular.x, 0.f, 1e-6f);
  EXPECT_NEAR(e.angular.z, 0.f, 1e-6f);
}

}  // namespace
}  // namespace kelvo::physics
