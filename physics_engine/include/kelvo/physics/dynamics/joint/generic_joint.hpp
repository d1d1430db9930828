#pragma once
// The six-axis description of a joint between two bodies: two local
// frames and, per axis of relative motion (LinX, LinY, LinZ, AngX, AngY,
// AngZ), whether it is locked, limited, motorised or coupled. Axis masks
// use bit i for axis i.

#include <array>
#include <cstdint>
#include <utility>

#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/dynamics/rigid_body.hpp"

namespace kelvo::physics {

enum class JointAxis : std::uint8_t { LinX = 0, LinY = 1, LinZ = 2, AngX = 3, AngY = 4, AngZ = 5 };

struct JointLimits {
  float min = -3.4028235e38f;
  float max = 3.4028235e38f;
  float impulse = 0.f;
  friend constexpr bool operator==(const JointLimits&, const JointLimits&) = default;
};

struct JointMotor {
  float target_vel = 0.f;
  float target_pos = 0.f;
  float stiffness = 0.f;
  float damping = 0.f;
  float max_force = 3.4028235e38f;
  float impulse = 0.f;
  std::uint8_t model = 0;
  friend constexpr bool operator==(const JointMotor&, const JointMotor&) = default;
};

enum class JointEnabled : std::uint8_t { Enabled = 0, DisabledByAttachedBody = 1, Disabled = 2 };

struct GenericJoint {
  Isometry local_frame1;
  Isometry local_frame2;
  UserData user_data;
  std::array<JointLimits, 6> limits{};
  SpringCoefficients softness{1000000.f, 1.f};
  std::array<JointMotor, 6> motors{};
  std::uint8_t locked_axes = 0;
  std::uint8_t limit_axes = 0;
  std::uint8_t motor_axes = 0;
  std::uint8_t coupled_axes = 0;
  JointEnabled enabled = JointEnabled::Enabled;
  // False: contacts between the two bodies are not computed.
  bool contacts_enabled = true;

  static GenericJoint with_locked_axes(std::uint8_t mask) {
    GenericJoint j;
    j.locked_axes = mask;
    return j;
  }

  // Limits on one axis (its accumulated impulse kept) and the axis marked
  // limited.
  GenericJoint& set_limits(JointAxis axis, float min, float max) {
    const auto i = static_cast<std::size_t>(axis);
    limits[i].min = min;
    limits[i].max = max;
    limit_axes = static_cast<std::uint8_t>(limit_axes | (1u << i));
    return *this;
  }
};

// The two joint frames as the solver uses them: on a fixed body in world
// space (body pose ∘ frame), on any other body relative to its centre of
// mass (translation minus the local centre of mass).
std::pair<Isometry, Isometry> joint_frames_in_solver_space(const Isometry& frame1, const Isometry& frame2,
                                                           const RigidBody& body1, const RigidBody& body2);

}  // namespace kelvo::physics
