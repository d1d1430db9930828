#pragma once
// A loaded CityMesh as entities: one root that holds the transform and waits
// for its part meshes' upload, and one child per part with the part mesh,
// a material chosen by the part kind and, where the part has a ray-test
// mesh and an impact kind, the ImpactSurface weapons test against.
//
//   const fw::Entity root = spawn_city_mesh_root(commands, mesh.parts);
//   prepare_city_mesh_parts(surfaces, commands, materials, mesh, root, impact_surfaces::AUTOMATIC_IMPACT);
//
// Threads: main world, inside one system; everything is queued commands.

#include <cstdint>
#include <vector>

#include "fw/asset/asset_id.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/game/world/city_surfaces.hpp"

namespace kelvo::game::world {

// A streamed root until the renderer acknowledges its part meshes, in part
// order: the upload path's own marker.
using AwaitingUpload = uploads::AwaitingUpload;

// On street parts (kinds 2, 4, 19) instead of a material component: the
// vehicle-reflection code gives these entities their drawn material.
struct StreetSurface {
  StandardMaterialHandle material;
};

// Beside the material of glass parts (kinds 3, 14), for the ray-traced
// lighting path.
struct ArchitecturalGlass {
  StandardMaterialHandle material;
};

// Reserves the root and queues its identity transform, inherited
// visibility and AwaitingUpload.
fw::Entity spawn_city_mesh_root(fw::Commands& commands, const std::vector<fw::Handle<fw::Mesh>>& parts);

// One child per part under `root`; `impact` is AUTOMATIC_IMPACT (255) for
// city parts or a fixed impact kind for vehicle parts.
void prepare_city_mesh_parts(CitySurfaces& surfaces, fw::Commands& commands,
                             fw::Assets<lit_renderer::StandardMaterial>& materials, const CityMesh& mesh,
                             fw::Entity root, std::uint8_t impact);

// One child per part whose response is opaque enough (response_c 0.9 or
// more, or no response), all with `material`; ray-test parts get impact
// kind 6 as vehicle parts.
void spawn_opaque_parts(fw::Commands& commands, const CityMesh& mesh, fw::Entity root,
                        const StandardMaterialHandle& material);

// The ray-test parts of kinds 2, 4, 6, 8 and 19, in part order.
RayParts select_part_buffers(const CityMesh& mesh);

}  // namespace kelvo::game::world
