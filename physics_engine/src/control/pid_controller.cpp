/*
 * Turns the gap between a body's current state and a target pose and velocity into a linear and
 * angular velocity correction. Both controllers reduce the body to a pose error and a velocity
 * error, run them through the shared pd_terms, and zero the axes switched off in the mask. The PD
 * form keeps no state, whereas the PID form adds an integral that carries over, so its result
 * depends on the calls before it.
 */
#include "kelvo/physics/control/pid_controller.hpp"

#include "kelvo/physics/dynamics/rigid_body.hpp"

namespace kelvo::physics {

namespace {

float mask(std::uint8_t axes, int bit) { return (axes >> bit) & 1u ? 1.f : 0.f; }

// Linear axes use bits 0 to 2 and angular axes bits 3 to 5. With axes = 0b000101, linear x and z
// pass, while linear y and the whole angular part become zero.
Vec3 masked(std::uint8_t axes, int first_bit, Vec3 v) {
  return {mask(axes, first_bit) * v.x, mask(axes, first_bit + 1) * v.y, mask(axes, first_bit + 2) * v.z};
}

VelocityCorrection pd_terms(const PdBodyController& c, const VelocityCorrection& pose, const VelocityCorrection& vel) {
  return {component_mul(c.kp_linear, pose.linear) + component_mul(c.kd_linear, vel.linear),
          component_mul(c.kp_angular, pose.angular) + component_mul(c.kd_angular, vel.angular)};
}

VelocityCorrection velocity_error(const BodyPoseRecord& body, const VelocityCorrection& target) {
  return {target.linear - body.linvel, target.angular - body.angvel};
}

}  // namespace

VelocityCorrection pose_error(const BodyPoseRecord& body, const Isometry& target_pose) {
  const auto [lin, ang] = pose_change(body.pose, target_pose, body.local_center_of_mass);
  return {lin, ang};
}

VelocityCorrection PdBodyController::rigid_body_correction(const BodyPoseRecord& body, const Isometry& target_pose,
                                                           const VelocityCorrection& target_velocity) const {
  const VelocityCorrection t = pd_terms(*this, pose_error(body, target_pose), velocity_error(body, target_velocity));
  return {masked(axes, 0, t.linear), masked(axes, 3, t.angular)};
}

VelocityCorrection PidBodyController::rigid_body_correction(float dt, const BodyPoseRecord& body,
                                                            const Isometry& target_pose,
                                                            const VelocityCorrection& target_velocity) {
  return correction(dt, pose_error(body, target_pose), velocity_error(body, target_velocity));
}

VelocityCorrection PidBodyController::correction(float dt, const VelocityCorrection& pose,
                                                 const VelocityCorrection& vel) {
  // The integral grows before it is used, so this step's error already counts: from zero, an error
  // of 2 with dt 0.5 gives 1, and a gain of 3 then adds 3. Masked axes accumulate too, since the
  // mask applies to the returned sum.
  integral_linear += pose.linear * dt;
  integral_angular += pose.angular * dt;
  const VelocityCorrection t = pd_terms(pd, pose, vel);
  return {masked(pd.axes, 0, t.linear + component_mul(ki_linear, integral_linear)),
          masked(pd.axes, 3, t.angular + component_mul(ki_angular, integral_angular))};
}

}  // namespace kelvo::physics
