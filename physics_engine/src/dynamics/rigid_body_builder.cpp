/*
 * Turns the collected settings into a standalone RigidBody, or returns the first validation error.
 * The body belongs to no set until RigidBodySet::insert takes it.
 */
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"

namespace kelvo::physics {

fw::Expected<RigidBody, PhysicsError> RigidBodyBuilder::build() const {
  if (PhysicsResult r = check_non_negative("linear_damping", linear_damping); !r) return fw::unexpected(r.error());
  if (PhysicsResult r = check_non_negative("angular_damping", angular_damping); !r) return fw::unexpected(r.error());
  if (PhysicsResult r = check_finite("gravity_scale", gravity_scale); !r) return fw::unexpected(r.error());
  if (PhysicsResult r = check_non_negative("soft_ccd_prediction", soft_ccd_prediction); !r)
    return fw::unexpected(r.error());
  if (PhysicsResult r = check_non_negative("extra_aabb_margin", extra_aabb_margin); !r)
    return fw::unexpected(r.error());

  RigidBody b;
  b.position = pose;
  // Equal poses mean the body starts with no pending kinematic motion.
  b.next_position = pose;
  b.linvel = linvel;
  b.angvel = angvel;
  b.gravity_scale = gravity_scale;
  b.linear_damping = linear_damping;
  b.angular_damping = angular_damping;
  b.kind = kind;
  b.dominance_group = dominance_group;
  b.locked_axes = locked_axes;
  b.ccd_enabled = ccd_enabled;
  b.soft_ccd_prediction = soft_ccd_prediction;
  b.extra_aabb_margin = extra_aabb_margin;
  b.additional_solver_iterations = additional_solver_iterations;
  b.enabled = enabled;
  b.user_data = user_data;
  if (!can_sleep) {
    // Negative thresholds fail the quiet tests for dynamic bodies and cluster proxies in
    // RigidBody::update_sleep_timer. This branch wins over a request to start asleep.
    b.normalized_linear_threshold = -1.f;
    b.angular_threshold = -1.f;
  } else if (sleeping) {
    b.sleeping = true;
    b.sleep_timer = 0.5f;
    b.linvel = {};
    b.angvel = {};
  }
  if (additional_mass_properties) {
    // Stored only when not the zero value; the setter validates it.
    const bool zero = std::holds_alternative<float>(*additional_mass_properties)
                          ? std::get<float>(*additional_mass_properties) == 0.f
                          : std::get<MassProperties>(*additional_mass_properties) == MassProperties::zero();
    // Validating on a throwaway body keeps the setter's MASS_CHANGED bit off the result. A zero
    // value passes through the check too, but leaves the optional empty.
    RigidBody probe;
    if (PhysicsResult r = probe.set_additional_mass_properties(*additional_mass_properties, false); !r)
      return fw::unexpected(r.error());
    if (!zero) b.additional_mass_properties = *additional_mass_properties;
  }
  // The mass fields still hold their defaults; add_collider or
  // recompute_mass_properties_from_colliders fills them.
  return b;
}

}  // namespace kelvo::physics
