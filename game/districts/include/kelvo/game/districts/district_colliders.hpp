#pragma once
// The collision of a placed district near the focus: one upright box per
// collision record (walls and buildings, 0.24 units thick), a ground slab
// over the whole district whose top lies 0.004 above the ground plane, and
// the district's shared road mesh.
//
//   cell.colliders = build_district_colliders(key, ground.district_cell_size, *cell.collision_records, cell.collider);
//   cell.collider_entity = spawn_district_collider(commands, cell.entity, *cell.colliders);
//
// The boxes and the slab form one compound posed about the district's
// centre, so the shapes stay small numbers however far the district lies
// from the origin; the road mesh keeps world-space vertices.
//
// Cost: one box shape per record plus the compound's tree, built once when
// the district comes within reach. The road mesh is shared, never copied.

#include <optional>
#include <vector>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "kelvo/engine/residency/world_cell_id.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/collision_record.hpp"

namespace kelvo::game::districts {

inline constexpr float WALL_HALF_THICKNESS = 0.12f;
inline constexpr float SLAB_HALF_HEIGHT = 0.22f;
inline constexpr float SLAB_CENTRE_Y = -0.216f;

// The shapes of district `key`: the compound of the record boxes, in
// record order, then the slab; `road_mesh` (null when none) is shared.
world::DistrictColliders build_district_colliders(engine::residency::WorldCellId key, float district_size,
                                                  const std::vector<world::CollisionRecord>& records,
                                                  const geometry::SharedShape& road_mesh);

// Gives the shapes to the physics world: a fixed body at the centre under
// `root` carrying the compound, with a child carrying the road mesh at
// minus the centre (its vertices are world positions, so the offset cancels
// the parent's). Returns the collider entity; the bridge registers it in
// the next fixed update, when it gets its collider handle.
std::optional<fw::Entity> spawn_district_collider(fw::Commands& commands, fw::Entity root,
                                                  const world::DistrictColliders& colliders);

}  // namespace kelvo::game::districts
