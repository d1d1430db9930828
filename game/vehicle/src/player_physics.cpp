/*
 * Answers the car's box and ball questions through the engine's physics queries and defines the
 * collision shapes, layers and controller settings of walker and car. Game vectors, filters and
 * boxes are converted on the way in, and hits are converted back on the way out. The car box comes
 * from car_body_half_extents, and keep_car_box replaces the shape when the vehicle spec changes
 * it.
 */
#include "kelvo/game/vehicle/player_physics.hpp"

#include <numbers>

#include "fw/transform/transform.hpp"
#include "kelvo/game/vehicle/player_bodies.hpp"

namespace kelvo::game::vehicle {

namespace {

geometry::Vec3 physics_vec(fw::Vec3 v) { return {v.x, v.y, v.z}; }
fw::Vec3 game_vec(geometry::Vec3 v) { return {v.x, v.y, v.z}; }

fw::Transform box_pose(const QueryBox& box) {
  fw::Transform t = fw::Transform::from_translation(box.position);
  t.rotation = box.rotation;
  return t;
}

CastStatus cast_status(geometry::ShapeCastStatus s) {
  // A caller must check for Converged before using the normal and point of a hit.
  switch (s) {
    case geometry::ShapeCastStatus::Converged:
      return CastStatus::Converged;
    case geometry::ShapeCastStatus::PenetratingOrWithinTargetDist:
      return CastStatus::Penetrating;
    default:
      // Out of iterations or undecided: a hit, but not its geometry.
      return CastStatus::OutOfIterations;
  }
}

}  // namespace

engine::PhysicsCastFilter physics_cast_filter(const QueryFilter& filter) {
  engine::PhysicsCastFilter out;
  // Sensor exclusion is not part of the layers; the query methods pass it separately.
  out.layers = engine::CollisionLayers{filter.membership, filter.mask};
  return out;
}

bool PhysicsCarQueries::box_overlaps(const QueryBox& box, const QueryFilter& filter) const {
  return engine::physics_shape_overlaps(*queries_, engine::CollisionShape::cuboid(physics_vec(box.half_extents)), box_pose(box),
                                        physics_cast_filter(filter), filter.exclude_sensors);
}

std::optional<BoxCastHit> PhysicsCarQueries::cast_box(const QueryBox& box, fw::Vec3 direction, float max_distance,
                                                      const QueryFilter& filter) const {
  // The penetration option is false here and true in cast_ball, so the two casts differ for a
  // shape that starts in contact.
  const auto hit = engine::cast_physics_shape_contact(
      *queries_, engine::CollisionShape::cuboid(physics_vec(box.half_extents)), box_pose(box), physics_vec(direction), max_distance,
      physics_cast_filter(filter), engine::PhysicsShapeCastOptions{false, filter.exclude_sensors});
  if (!hit) return std::nullopt;
  return BoxCastHit{hit->time_of_impact, game_vec(hit->normal), game_vec(hit->point), cast_status(hit->status)};
}

std::optional<float> PhysicsCarQueries::cast_ball(fw::Vec3 centre, float radius, fw::Vec3 direction,
                                                  float max_distance, const QueryFilter& filter) const {
  // The ball query has no sensor switch of its own: the contact cast with
  // the default penetration stop carries it.
  const auto hit = engine::cast_physics_shape_contact(
      *queries_, engine::CollisionShape::ball(radius), fw::Transform::from_translation(centre), physics_vec(direction),
      max_distance, physics_cast_filter(filter), engine::PhysicsShapeCastOptions{true, filter.exclude_sensors});
  if (!hit) return std::nullopt;
  // The status is dropped, so a cast that ran out of iterations still counts as a hit at the
  // reported distance.
  return hit->time_of_impact;
}

engine::CollisionShape walker_shape() { return engine::CollisionShape::capsule_y(WALKER_HALF_HEIGHT, WALKER_RADIUS); }

engine::CollisionLayers walker_layers() { return {WALKER_MEMBERSHIP, WALKER_MASK}; }

engine::CharacterControllerSettings walker_controller_settings() {
  // The value is pi / 4 radians, that is 45 degrees, used for both angles.
  constexpr float QUARTER_TURN = std::numbers::pi_v<float> / 4.f;
  return {0.01f, 0.0001f, 0.3f, 0.2f, 0.15f, QUARTER_TURN, QUARTER_TURN, 0.f};
}

engine::CollisionShape car_shape(const VehicleSpec& spec) {
  return engine::CollisionShape::cuboid(physics_vec(car_body_half_extents(spec)));
}

engine::CollisionLayers car_layers() { return {CAR_MEMBERSHIP, CAR_MASK}; }

// Returns true when the box was replaced. The shape is compared through a read first, so an
// unchanged spec leaves both components unwritten; when the box differs, the body is written to as
// well although its values stay the same.
bool keep_car_box(fw::Mut<engine::CollisionShape>& shape, fw::Mut<engine::PhysicsBody>& body,
                  const VehicleSpec& spec) {
  const engine::CollisionShape box = car_shape(spec);
  if (*shape == box) return false;
  shape.write() = box;
  (void)body.write();
  return true;
}

}  // namespace kelvo::game::vehicle
