/*
 * Turns a district's collision records into shapes, and those into entities for the physics
 * bridge. The builder works relative to the district centre and stores that centre beside the
 * compound. The spawner relies on the stored value twice, to place the body and to shift the road
 * mesh back, so shapes and centre must come from the same build.
 */
#include "kelvo/game/districts/district_colliders.hpp"

#include "fw/ecs/hierarchy.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::game::districts {

world::DistrictColliders build_district_colliders(engine::residency::WorldCellId key, float district_size,
                                                  const std::vector<world::CollisionRecord>& records,
                                                  const geometry::SharedShape& road_mesh) {
  const float h = district_size / 2.0f;
  // Odd multiples of the half size are the centres: for x = 2 and size 320, h is 160 and cx is 5 *
  // 160 = 800. The 64-bit product keeps 2 * x + 1 from overflowing for large keys.
  const float cx = static_cast<float>(2 * std::int64_t{key.x} + 1) * h;
  const float cz = static_cast<float>(2 * std::int64_t{key.z} + 1) * h;
  std::vector<geometry::CompoundPart> parts;
  parts.reserve(records.size() + 1);
  for (const world::CollisionRecord& r : records) {
    // Half the height serves as both the extent and the centre's y, so each box stands on y = 0.
    const float half_height = r.height / 2.0f;
    parts.push_back(geometry::CompoundPart{
        .pose = {geometry::Quat::from_axis_angle({0.0f, 1.0f, 0.0f}, r.angle_rad),
                 {r.centre_x - cx, half_height, r.centre_z - cz}},
        .shape = geometry::make_cuboid({r.half_length, half_height, WALL_HALF_THICKNESS})});
  }
  // Added last, so a part's index equals its record's index. The slab spans y from -0.436 to
  // 0.004.
  parts.push_back(geometry::CompoundPart{.pose = geometry::Isometry::from_translation({0.0f, SLAB_CENTRE_Y, 0.0f}),
                                         .shape = geometry::make_cuboid({h, SLAB_HALF_HEIGHT, h})});
  return world::DistrictColliders{.centre = {cx, 0.0f, cz},
                                  .compound = geometry::SharedShape(geometry::Shape(geometry::Compound(std::move(parts)))),
                                  .mesh = road_mesh};
}

std::optional<fw::Entity> spawn_district_collider(fw::Commands& commands, fw::Entity root,
                                                  const world::DistrictColliders& colliders) {
  const fw::Vec3 c{colliders.centre.x, colliders.centre.y, colliders.centre.z};
  const fw::Entity body = commands
                              .spawn(fw::Transform::from_translation(c), fw::ChildOf{root},
                                     physics::bridge::BodyType{physics::bridge::BodyKind::Fixed},
                                     physics::bridge::ColliderShape{colliders.compound})
                              .id();
  if (!colliders.mesh.is_null())
    commands.spawn(fw::Transform::from_translation(-c), fw::ChildOf{body},
                   physics::bridge::ColliderShape{colliders.mesh});
  return body;
}

}  // namespace kelvo::game::districts
