#pragma once
// The player's bodies in the physics world: the car and walker queries
// answered by the game physics queries, and the components the walker and
// the car are registered with as physics bodies.
//
// `PhysicsCarQueries` borrows the physics queries of the running system; it
// lives as long as that system run. Without a single physics context every
// query reports nothing (overlap false, no hit), which the car code reads
// as "not clear" and "no hit", the same as a null `CarQueries*`.

#include <optional>

#include "fw/ecs/change_detection.hpp"

#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/engine/physics/queries.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"
#include "kelvo/game/vehicle/car_world.hpp"

namespace kelvo::game::vehicle {

class PhysicsCarQueries final : public CarQueries {
public:
  explicit PhysicsCarQueries(engine::PhysicsQueries& queries) : queries_(&queries) {}

  bool box_overlaps(const QueryBox& box, const QueryFilter& filter) const override;
  // Not stopping at penetration: a box that starts inside a collider hits
  // it (at 0, status Penetrating, with its contact) only when it moves
  // deeper; one moving out of it is free to go.
  std::optional<BoxCastHit> cast_box(const QueryBox& box, fw::Vec3 direction, float max_distance,
                                     const QueryFilter& filter) const override;
  std::optional<float> cast_ball(fw::Vec3 centre, float radius, fw::Vec3 direction, float max_distance,
                                 const QueryFilter& filter) const override;

private:
  engine::PhysicsQueries* queries_;
};

// The groups of a query filter as the physics layers (both directions).
engine::PhysicsCastFilter physics_cast_filter(const QueryFilter& filter);

// The walker: an upright capsule, groups 2 against 1 | 4, moved by its
// character controller with the integration's defaults except the push
// strength (0: the walker shoves nothing).
engine::CollisionShape walker_shape();
engine::CollisionLayers walker_layers();
engine::CharacterControllerSettings walker_controller_settings();
// The car: a box of `car_body_half_extents`, groups 4 against 1 | 2, a
// kinematic body that player control places by its transform.
engine::CollisionShape car_shape(const VehicleSpec& spec);
engine::CollisionLayers car_layers();
// Gives the car the box of `spec` when it has another one. The shape alone
// does not make the physics plugin register a body again; the body kind,
// marked changed, does. True when the box changed.
bool keep_car_box(fw::Mut<engine::CollisionShape>& shape, fw::Mut<engine::PhysicsBody>& body,
                  const VehicleSpec& spec);

}  // namespace kelvo::game::vehicle
