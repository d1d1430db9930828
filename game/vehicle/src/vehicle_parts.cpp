/*
 * Spawns one child entity per mesh part of a vehicle and gives it a material shared through the
 * VehicleMaterials caches. The flow for each part is to build its key, find or create the
 * material, spawn the entity, then attach the markers its surface and mount mode call for. Peer
 * turn signals also receive a second, lit material. mount_ready_part is the entry for a loaded
 * asset and runs a fallback when the source carries no responses.
 */
#include "kelvo/game/vehicle/vehicle_parts.hpp"

#include <algorithm>

#include "fw/core/fatal.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"
#include "kelvo/game/vehicle/vehicle_optics.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::vehicle {
namespace {

using render_assets::SurfaceResponse;

fw::Handle<VehicleMaterial> part_material(VehicleMaterials& vm, const PartKey& key, const SurfaceResponse& r,
                                          MountAssets& assets, const MountOptions& options, bool paint_surface) {
  // On a hit the response and options passed in are ignored, so whatever the first mount of this
  // key chose, including the paint flag and city_views, stays in force.
  if (auto it = vm.materials.find(key); it != vm.materials.end()) return it->second.material;
  VehicleMaterial m{.base = vehicle_base_material(r), .extension = {}};
  // Building from vm.state matters because apply_material_finishes returns early while the state
  // is unchanged and would not bring a new material up to date.
  apply_optics_state(vm.state, m.base, r, vm.lamp_colour);
  if (key.lens_tint) {
    const fw::Mesh* mesh = assets.meshes.get(key.mesh);
    if (mesh != nullptr) m.base.base_color = lens_tint(key.tint_code, mesh);
  }
  if (auto texture = optics_texture(vm, r.class_, assets.images)) m.base.normal_map_texture = *texture;
  fill_view_values(m.extension, vm.state, r);
  fill_optics_values(m.extension, r);
  m.extension.city_views = options.city_views;
  fw::Handle<VehicleMaterial> handle = assets.materials.add(std::move(m));
  // The paint flag is fixed here, and apply_paint later trusts it. Only Deformable mounts pass
  // paint_surface as true, so plain and peer parts are not repainted.
  vm.materials.emplace(key, MaterialEntry{handle, r, paint_surface && is_paint_surface(r)});
  return handle;
}

// The separate, always-lit copy of a peer's turn-signal lamp.
fw::Handle<VehicleMaterial> lamp_copy(VehicleMaterials& vm, const PartKey& key, const fw::Handle<VehicleMaterial>& source,
                                      const SurfaceResponse& r, std::int8_t side, MountAssets& assets) {
  if (auto it = vm.lamp_copies.find(key); it != vm.lamp_copies.end()) return it->second;
  const VehicleMaterial* original = assets.materials.get(source);
  if (original == nullptr) fw::fatal("Mounted lamp material");
  VehicleMaterial copy = *original;
  // Only the signal side differs from the shared state, so the copy keeps the same wetness and
  // glass path as its source.
  VehicleOpticsState lit = vm.state;
  lit.turn_signal = side;
  apply_optics_state(lit, copy.base, r, vm.lamp_colour);
  fw::Handle<VehicleMaterial> handle = assets.materials.add(std::move(copy));
  vm.lamp_copies.emplace(key, handle);
  return handle;
}

}  // namespace

bool mount_vehicle_meshes(VehicleMaterials& vm, fw::Commands& commands, fw::Entity vehicle, MountAssets assets,
                          const VehicleMeshSource& source, const MountOptions& options) {
  // Returns before anything is spawned, so the caller can still mount the vehicle another way.
  if (source.responses == nullptr) return false;
  // The three arrays are read by the same index; parts beyond the shortest one are not spawned.
  const std::size_t count = std::min({source.parts.size(), source.responses->size(), source.surfaces.size()});
  for (std::size_t i = 0; i < count; ++i) {
    const SurfaceResponse& r = (*source.responses)[i];
    const fw::Handle<fw::Mesh>& mesh = source.parts[i];
    const bool tinted = options.mode == MountMode::Peer && is_lens(r) && options.lens_tint;
    // An untinted part uses code 0 whatever the options say, so it shares one material across
    // vehicles instead of getting one for each tint.
    const PartKey key{.mesh = mesh.id(), .lens_tint = tinted, .tint_code = tinted ? options.tint_code : 0u};
    const fw::Handle<VehicleMaterial> material =
        part_material(vm, key, r, assets, options, options.mode == MountMode::Deformable);

    fw::EntityCommands part =
        commands.spawn(fw::Mesh3d{mesh}, lit_renderer::MeshMaterial3d<VehicleMaterial>{material}, fw::ChildOf{vehicle});
    if (is_glass(r) && r.variant == 0 && r.flag_0 == 0) part.insert(VehicleWindow{});
    // Covers glass as well as other translucent parts, since effective_opacity caps glass at 0.25.
    if (effective_opacity(r) < 1.0f) part.insert(fw::NotShadowCaster{});
    switch (options.mode) {
      case MountMode::Deformable:
        if (!is_glass(r)) part.insert(DeformablePanel{mesh, std::nullopt, 0});
        break;
      case MountMode::Plain: break;
      case MountMode::Peer: part.insert(PeerVehicleMesh{}); break;
    }
    if (options.mode == MountMode::Peer && options.peer_signal_lamps && (r.variant == 7 || r.variant == 8)) {
      const std::int8_t side = r.variant == 7 ? -1 : 1;
      // Both handles are stored, the ordinary material and the lit one, along with the side.
      // Without a peer entity in the options, the vehicle itself is recorded.
      part.insert(PeerSignalLamp{options.peer.value_or(vehicle), side, material,
                                 lamp_copy(vm, key, material, r, side, assets)});
    }
    if (const auto& shape = source.surfaces[i])
      part.insert(impact_surfaces::ImpactSurface{shape, vehicle_impact_kind(r), true});
  }
  return true;
}

void mount_ready_part(const VehicleMeshSource* source, VehicleMaterials& vm, fw::Commands& commands,
                      fw::Entity parent, MountAssets assets, bool deformable, const std::function<void()>& plain) {
  if (source == nullptr) fw::fatal("ready vehicle asset");
  MountOptions options;
  options.mode = deformable ? MountMode::Deformable : MountMode::Plain;
  options.city_views = assets.city_views;
  // False means nothing was spawned, so the plain fallback cannot duplicate parts. An empty
  // callback leaves the vehicle without meshes.
  if (mount_vehicle_meshes(vm, commands, parent, assets, *source, options)) return;
  if (plain) plain();
}

}  // namespace kelvo::game::vehicle
