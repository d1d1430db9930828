#pragma once
// The description of a new collider. The default is a ball of radius 0.5
// at density 1, friction 0.5, no restitution, colliding with every body
// kind pair that involves a dynamic body, in every group. `build()`
// refuses a negative or non-finite density, mass, skin, friction or
// restitution, naming the field.

#include "fw/core/expected.hpp"
#include "kelvo/physics/geometry/collider.hpp"

namespace kelvo::physics {

struct ColliderBuilder {
  SharedShape shape = geometry::make_ball(0.5f);
  // World pose for a parentless collider; the pose relative to the body
  // when the collider is attached.
  Isometry position;
  ColliderMassSetting mass_source = ColliderDensity{1.f};
  float friction = 0.5f;
  CoefficientCombineRule friction_combine_rule = CoefficientCombineRule::Average;
  float restitution = 0.f;
  CoefficientCombineRule restitution_combine_rule = CoefficientCombineRule::Average;
  InteractionGroups collision_groups;
  InteractionGroups solver_groups;
  std::uint16_t active_collision_types = active_collision_types::DEFAULT;
  std::uint32_t active_hooks = 0;
  std::uint32_t active_events = 0;
  float contact_force_event_threshold = 0.f;
  bool sensor = false;
  bool enabled = true;
  float contact_skin = 0.f;
  std::uint32_t uses_body_margin = 0;
  UserData user_data;

  static ColliderBuilder with_shape(SharedShape s) {
    ColliderBuilder b;
    b.shape = std::move(s);
    return b;
  }
  // Each replaces the mass source; the last call wins.
  ColliderBuilder& density(float d) {
    mass_source = ColliderDensity{d};
    return *this;
  }
  ColliderBuilder& mass(float m) {
    mass_source = ColliderMass{m};
    return *this;
  }
  ColliderBuilder& mass_properties(const MassProperties& mp) {
    mass_source = mp;
    return *this;
  }

  // A collider with no parent and every change flag set.
  fw::Expected<Collider, PhysicsError> build() const;
};

}  // namespace kelvo::physics
