/*
 * Turns the part entities of peers' cars into meshes and keeps their materials current. A run of
 * spawn_car_parts drops unused materials, refreshes the finishes from the surroundings, then
 * builds the parts whose city mesh has loaded; removing CarPart is what takes a part out of later
 * runs. The vehicle materials and the shared wreck material persist between runs in the system's
 * local state. blink_peer_signals works on the finished lamps, switching handles between two ready
 * materials.
 */
#include "kelvo/game/network/car_parts.hpp"

#include <set>

#include "fw/core/log.hpp"
#include "kelvo/game/scenery/site_key.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/world/part_entities.hpp"

namespace kelvo::game::network {

vehicle::FinishSurroundings finish_surroundings(const graphics::SceneGraphics* scene, Weather weather, fw::Vec3 at) {
  vehicle::FinishSurroundings around;
  around.weather = static_cast<std::uint8_t>(weather);
  // Without graphics settings just the weather is filled in, and the other fields keep their
  // defaults.
  if (scene) {
    around.ray_traced_reflections = scene->ray_traced_reflections;
    around.ultra = scene->tier == engine::QualityProfile::Ultra;
    around.sites_key = nearest_sites_key(scene->effective.reflections, at, around.weather, SKY_CLOCK.get());
  }
  return around;
}

lit_renderer::StandardMaterial plain_dark_material() {
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color::srgb(0.1f, 0.078f, 0.066f);
  m.perceptual_roughness = 0.93f;
  m.metallic = 0.23f;
  return m;
}

void spawn_car_parts(
    fw::Commands commands, fw::Option<fw::Res<Weather>> weather, fw::Option<fw::Res<graphics::SceneGraphics>> scene,
    fw::Option<fw::Res<ViewFocus>> focus, fw::Res<fw::AssetServer> server,
    fw::Option<fw::Res<fw::Assets<world::CityMesh>>> city, fw::Res<fw::Assets<fw::Mesh>> meshes,
    fw::ResMut<fw::Assets<fw::Image>> images, fw::ResMut<fw::Assets<vehicle::VehicleMaterial>> materials,
    fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> standard, fw::Option<fw::ResMut<world::CitySurfaces>> surfaces,
    fw::Query<std::tuple<fw::Entity, const CarPart&, const CarPartMesh&>> parts,
    fw::Query<const lit_renderer::MeshMaterial3d<vehicle::VehicleMaterial>&, fw::With<vehicle::PeerVehicleMesh>>
        peer_meshes,
    fw::RemovedComponents<vehicle::PeerVehicleMesh> removed, fw::Local<PeerParts> state) {
  PeerParts& own = *state;
  // 1. Upkeep: materials no remaining peer part uses are dropped.
  if (!removed.read().empty()) {
    // Collected from the meshes that remain, not from the removed ones, so a material that another
    // peer still wears is kept.
    std::set<fw::AssetId<vehicle::VehicleMaterial>> used;
    for (const auto& m : peer_meshes) used.insert(m.handle.id());
    vehicle::retain_used(own.materials, used);
  }
  // 2. No peer cars: no finish key.
  if (!city || (peer_meshes.is_empty() && parts.is_empty())) return;
  // 3. The peers' key: their surroundings only.
  const vehicle::FinishSurroundings around = finish_surroundings(
      scene ? &**scene : nullptr, weather ? **weather : Weather::Daylight, focus ? (*focus)->focus : fw::Vec3{});
  vehicle::apply_material_finishes(own.materials, vehicle::peer_finish_key(around), materials.write());
  // 4. Every part whose asset loaded is built once.
  for (auto [entity, part, mesh_handle] : parts) {
    const world::CityMesh* mesh = (*city)->get(mesh_handle.mesh.id());
    if (mesh == nullptr) {
      // A null mesh means either still loading or failed. Only a failed one loses its CarPart; a
      // loading one is looked at again next run.
      if (server->get_load_state(mesh_handle.mesh.untyped_id()).is_failed()) {
        FW_WARN("kelvo::network", "a peer car part did not load; it stays without meshes");
        commands.entity(entity).remove<CarPart>();
      }
      continue;
    }
    if (part.wreck) {
      // Made at the first wreck and then shared by handle, so further wrecks add no material.
      if (!own.plain) own.plain = standard.write().add(plain_dark_material());
      world::spawn_opaque_parts(commands, *mesh, entity, *own.plain);
    } else {
      vehicle::MountOptions options;
      options.mode = vehicle::MountMode::Peer;
      if (part.colour) {
        options.lens_tint = true;
        // Packs the colour above a low byte of 1, which keeps black (code 1) distinct from no
        // tint. For example (0x20, 0x40, 0x80) gives 0x80402001. Widening to 32 bits first keeps
        // the shift by 24 from overflowing a signed int.
        options.tint_code = 1u | std::uint32_t{part.colour->r} << 8 | std::uint32_t{part.colour->g} << 16 |
                            std::uint32_t{part.colour->b} << 24;
      }
      // Just street cars carry a root, so other peers' cars get no signal lamps.
      options.peer_signal_lamps = part.street_root.has_value();
      options.peer = part.street_root;
      const vehicle::VehicleMeshSource source{mesh->parts, mesh->responses ? &*mesh->responses : nullptr,
                                              mesh->part_surfaces};
      const bool mounted = vehicle::mount_vehicle_meshes(
          own.materials, commands, entity, vehicle::MountAssets{images.write(), materials.write(), *meshes}, source,
          options);
      if (!mounted && surfaces)
        world::prepare_city_mesh_parts((*surfaces).write(), commands, standard.write(), *mesh, entity,
                                       PLAIN_PART_IMPACT);
    }
    // Queued, so the query is not altered while the loop walks it.
    commands.entity(entity).remove<CarPart>();
  }
}

void blink_peer_signals(
    fw::Res<fw::Time<>> time,
    fw::Query<std::tuple<const vehicle::PeerSignalLamp&, fw::Mut<lit_renderer::MeshMaterial3d<vehicle::VehicleMaterial>>>>
        lamps,
    fw::Query<const PeerTurnSignal&> peers) {
  const float t = time->elapsed_secs();
  for (auto [lamp, material] : lamps) {
    auto signal = peers.get(lamp.peer);
    // A peer that is gone or has no turn signal yields an empty value, which is passed on instead
    // of being treated as signal 0.
    const std::optional<std::int8_t> s = signal ? std::optional(signal->get().signal) : std::nullopt;
    const bool lit = vehicle::peer_signal_lit(lamp.peer.index(), t, s, lamp.side);
    const fw::Handle<vehicle::VehicleMaterial>& wanted = lit ? lamp.lit_material : lamp.unlit_material;
    // Compared through read access first, so change detection marks a lamp just when it really
    // switches.
    if (material->handle != wanted) material.write().handle = wanted;
  }
}

}  // namespace kelvo::game::network
