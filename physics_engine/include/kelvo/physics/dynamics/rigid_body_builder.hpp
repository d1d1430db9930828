#pragma once
// The description of a new rigid body. Fill the fields (designated
// initialisers or the kind shortcuts), then `build()`. Build refuses
// damping, additional mass, margins and prediction distances that are
// negative or not finite, naming the field; poses and velocities are taken
// as given (non-finite ones are the step's quarantine's business).

#include <optional>

#include "fw/core/expected.hpp"
#include "kelvo/physics/dynamics/rigid_body.hpp"

namespace kelvo::physics {

struct RigidBodyBuilder {
  RigidBodyKind kind = RigidBodyKind::Dynamic;
  Isometry pose;
  Vec3 linvel;
  Vec3 angvel;
  float gravity_scale = 1.f;
  float linear_damping = 0.f;
  float angular_damping = 0.f;
  // False: both sleep thresholds become −1 (never below).
  bool can_sleep = true;
  // Starts asleep with zero velocities (only when it may sleep).
  bool sleeping = false;
  std::optional<AdditionalMassProperties> additional_mass_properties;
  std::int8_t dominance_group = 0;
  std::uint8_t locked_axes = 0;
  bool ccd_enabled = false;
  float soft_ccd_prediction = 0.f;
  float extra_aabb_margin = 0.f;
  std::size_t additional_solver_iterations = 0;
  bool enabled = true;
  UserData user_data;

  static RigidBodyBuilder of_kind(RigidBodyKind k) {
    RigidBodyBuilder b;
    b.kind = k;
    return b;
  }
  static RigidBodyBuilder dynamic() { return of_kind(RigidBodyKind::Dynamic); }
  static RigidBodyBuilder fixed() { return of_kind(RigidBodyKind::Fixed); }
  static RigidBodyBuilder kinematic_position_based() { return of_kind(RigidBodyKind::KinematicPositionBased); }
  static RigidBodyBuilder kinematic_velocity_based() { return of_kind(RigidBodyKind::KinematicVelocityBased); }

  fw::Expected<RigidBody, PhysicsError> build() const;
};

}  // namespace kelvo::physics
