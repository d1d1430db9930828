/*
 * Checks the gathered settings and copies them into a new Collider, or returns the first error
 * found without producing one.
 */
#include "kelvo/physics/geometry/collider_builder.hpp"

namespace kelvo::physics {

fw::Expected<Collider, PhysicsError> ColliderBuilder::build() const {
  // The fields below are assigned directly, bypassing the checks in the collider's setters, so
  // mass, skin, friction and restitution have to be checked here.
  if (PhysicsResult r = check_mass_setting(mass_source); !r) return fw::unexpected(r.error());
  if (PhysicsResult r = check_non_negative("contact_skin", contact_skin); !r) return fw::unexpected(r.error());
  if (PhysicsResult r = check_non_negative("friction", friction); !r) return fw::unexpected(r.error());
  if (PhysicsResult r = check_non_negative("restitution", restitution); !r) return fw::unexpected(r.error());
  Collider c;
  c.shape = shape;
  c.position = position;
  c.mass_setting = mass_source;
  c.friction = friction;
  c.friction_combine_rule = friction_combine_rule;
  c.restitution = restitution;
  c.restitution_combine_rule = restitution_combine_rule;
  c.collision_groups = collision_groups;
  c.solver_groups = solver_groups;
  c.active_collision_types = active_collision_types;
  c.active_hooks = active_hooks;
  c.active_events = active_events;
  c.contact_force_event_threshold = contact_force_event_threshold;
  c.sensor = sensor;
  c.enabled = enabled ? ColliderEnabled::Enabled : ColliderEnabled::Disabled;
  c.contact_skin = contact_skin;
  c.uses_body_margin = uses_body_margin;
  c.user_data = user_data;
  // Direct assignment raises no change bits, so every one is set here to make the whole collider
  // count as new.
  c.changes = collider_changes::ALL;
  return c;
}

}  // namespace kelvo::physics
