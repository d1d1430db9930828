#pragma once
// Feedback controllers that steer a rigid body toward a target pose and
// velocity. They return velocity corrections and never touch the body; the
// caller applies them. The PD controller is stateless; the PID one also
// accumulates the pose error over time (never reset or clamped here).

#include <cstdint>

#include "kelvo/geometry/math/isometry.hpp"

namespace kelvo::physics {

using geometry::Isometry;
using geometry::Point3;
using geometry::Vec3;

// Axis mask bits: 0..2 linear x, y, z; 3..5 angular x, y, z.
namespace controller_axes {
inline constexpr std::uint8_t LIN_X = 1u << 0;
inline constexpr std::uint8_t LIN_Y = 1u << 1;
inline constexpr std::uint8_t LIN_Z = 1u << 2;
inline constexpr std::uint8_t ANG_X = 1u << 3;
inline constexpr std::uint8_t ANG_Y = 1u << 4;
inline constexpr std::uint8_t ANG_Z = 1u << 5;
inline constexpr std::uint8_t ALL = 0x3f;
}  // namespace controller_axes

struct VelocityCorrection {
  Vec3 linear;
  Vec3 angular;
};

// What a controller reads of a body.
struct BodyPoseRecord {
  Isometry pose;
  Point3 local_center_of_mass;
  Vec3 linvel;
  Vec3 angvel;
};

struct PdBodyController {
  Vec3 kp_linear;
  Vec3 kd_linear;
  Vec3 kp_angular;
  Vec3 kd_angular;
  std::uint8_t axes = controller_axes::ALL;

  VelocityCorrection rigid_body_correction(const BodyPoseRecord& body, const Isometry& target_pose,
                                           const VelocityCorrection& target_velocity) const;
};

struct PidBodyController {
  PdBodyController pd;
  Vec3 integral_linear;
  Vec3 integral_angular;
  Vec3 ki_linear;
  Vec3 ki_angular;

  VelocityCorrection rigid_body_correction(float dt, const BodyPoseRecord& body, const Isometry& target_pose,
                                           const VelocityCorrection& target_velocity);
  // The integrals grow by dt × pose error on every axis, masked or not.
  VelocityCorrection correction(float dt, const VelocityCorrection& pose_error,
                                const VelocityCorrection& velocity_error);
};

// The velocity carrying the body to the target pose in unit time, about its
// centre of mass.
VelocityCorrection pose_error(const BodyPoseRecord& body, const Isometry& target_pose);

}  // namespace kelvo::physics
