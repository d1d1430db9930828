#pragma once
// Finishing peers' cars: every part entity the peer code made (`CarPart`
// with its `CarPartMesh`) becomes visible meshes once its city mesh has
// loaded, once; wrecked parts get one shared plain dark material, the
// others the peers' own vehicle materials (tinted lenses for street cars,
// lit copies of their signal lamps), and a part without vehicle-part data
// is prepared as a city mesh. While peer cars exist the peers' materials
// follow a finish key of the surroundings only, separate from the player's
// car. A part whose asset failed to load loses its CarPart with one
// warning instead of being polled every frame.
//
// Main thread; entity changes are queued commands.

#include <optional>
#include <tuple>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/time/time.hpp"
#include "kelvo/game/network/peers.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/vehicle/lamp_signals.hpp"
#include "kelvo/game/vehicle/vehicle_materials.hpp"
#include "kelvo/game/vehicle/vehicle_parts.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::network {

// Parts that are no vehicle-part data get this fixed impact kind.
inline constexpr std::uint8_t PLAIN_PART_IMPACT = 6;

// The surroundings half of a finish key at `at` (the player's car or the
// view focus for peers): ray-traced reflections, ultra tier, weather and
// the nearest city sites (0 with reflections off or without graphics).
vehicle::FinishSurroundings finish_surroundings(const graphics::SceneGraphics* scene, Weather weather, fw::Vec3 at);

// sRGB (0.1, 0.078, 0.066), roughness 0.93, metallic 0.23.
lit_renderer::StandardMaterial plain_dark_material();

// The system's own state: the peers' vehicle materials and the plain dark
// material, made on first use.
struct PeerParts {
  vehicle::VehicleMaterials materials;
  std::optional<fw::Handle<lit_renderer::StandardMaterial>> plain;
};

// Row "world::finish_streamed_meshes".
void spawn_car_parts(
    fw::Commands commands, fw::Option<fw::Res<Weather>> weather, fw::Option<fw::Res<graphics::SceneGraphics>> scene,
    fw::Option<fw::Res<ViewFocus>> focus, fw::Res<fw::AssetServer> server,
    fw::Option<fw::Res<fw::Assets<world::CityMesh>>> city, fw::Res<fw::Assets<fw::Mesh>> meshes,
    fw::ResMut<fw::Assets<fw::Image>> images, fw::ResMut<fw::Assets<vehicle::VehicleMaterial>> materials,
    fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> standard, fw::Option<fw::ResMut<world::CitySurfaces>> surfaces,
    fw::Query<std::tuple<fw::Entity, const CarPart&, const CarPartMesh&>> parts,
    fw::Query<const lit_renderer::MeshMaterial3d<vehicle::VehicleMaterial>&, fw::With<vehicle::PeerVehicleMesh>>
        peer_meshes,
    fw::RemovedComponents<vehicle::PeerVehicleMesh> removed, fw::Local<PeerParts> state);

// Every frame: each peer signal lamp shows its lit material while its
// peer's turn signal equals its side and the blink phase is on, else its
// dark one; a lamp already showing the wanted material is not touched.
void blink_peer_signals(
    fw::Res<fw::Time<>> time,
    fw::Query<std::tuple<const vehicle::PeerSignalLamp&, fw::Mut<lit_renderer::MeshMaterial3d<vehicle::VehicleMaterial>>>>
        lamps,
    fw::Query<const PeerTurnSignal&> peers);

}  // namespace kelvo::game::network
