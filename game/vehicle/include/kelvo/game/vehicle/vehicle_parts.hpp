#pragma once
// Mounting a vehicle's city-mesh parts as child entities with their
// vehicle materials, and the plain components those entities carry.
//
// Main thread; queues commands only (the entities appear at the next
// command flush).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/impact_surfaces/part_surface_mesh.hpp"
#include "kelvo/game/render_assets/surface_response.hpp"
#include "kelvo/game/vehicle/vehicle_materials.hpp"

namespace kelvo::game::vehicle {

// Glass of variant 0 that is not double-sided: the impact marks break it.
struct VehicleWindow {};
// A panel the dent code may deform (mount mode 0, every part but glass):
// its undeformed mesh, its own deformed copy once it has been dented, and
// the car generation it was last brought up to date for (0 at spawn).
struct DeformablePanel {
  fw::Handle<fw::Mesh> pristine;
  std::optional<fw::Handle<fw::Mesh>> deformed;
  std::uint32_t generation = 0;
};
// A part of a peer's vehicle (mount mode 2).
struct PeerVehicleMesh {};
// A peer's turn-signal lamp: the peer entity whose turn signal it follows,
// its side, its own dark material and its separate, always-lit copy; the
// peer blink swaps between the two.
struct PeerSignalLamp {
  fw::Entity peer;
  std::int8_t side = 0;  // -1 left (variant 7), +1 right (variant 8)
  fw::Handle<VehicleMaterial> unlit_material;
  fw::Handle<VehicleMaterial> lit_material;
};

// How the parts are mounted: 0 the player's car (deformable panels), 1 a
// plain vehicle, 2 a peer's car (peer markers, tinted lenses, signal lamps).
enum class MountMode : std::uint8_t { Deformable = 0, Plain = 1, Peer = 2 };

// The parts of a loaded vehicle city mesh.
struct VehicleMeshSource {
  std::span<const fw::Handle<fw::Mesh>> parts;
  const std::vector<render_assets::SurfaceResponse>* responses = nullptr;  // null: the asset has none
  std::span<const std::shared_ptr<const impact_surfaces::PartSurfaceMesh>> surfaces;
};

struct MountOptions {
  MountMode mode = MountMode::Plain;
  bool lens_tint = false;          // mode 2: tint the lenses
  std::uint32_t tint_code = 0;     // mode 2: bit 0 on, bytes 1..3 sRGB colour
  bool peer_signal_lamps = false;  // mode 2: give turn signals their own lit copies
  std::optional<fw::Entity> peer = std::nullopt;  // mode 2: the peer the signals follow (else the vehicle entity)
  std::optional<fw::Handle<fw::Image>> city_views;
};

struct MountAssets {
  fw::Assets<fw::Image>& images;
  fw::Assets<VehicleMaterial>& materials;
  const fw::Assets<fw::Mesh>& meshes;
  // The city views the ready parts' materials reflect (none: no baked views).
  std::optional<fw::Handle<fw::Image>> city_views = std::nullopt;
};

// Spawns one child of `vehicle` per part that has a response, below the
// smallest of the part, response and surface counts. False (nothing
// spawned) when the asset has no responses.
bool mount_vehicle_meshes(VehicleMaterials& vm, fw::Commands& commands, fw::Entity vehicle, MountAssets assets,
                          const VehicleMeshSource& source, const MountOptions& options);

// One loaded part while the car is assembled: its meshes with vehicle
// materials (mode 0 when `deformable`, else mode 1) when the asset has
// surface responses, else `plain` spawns it as an ordinary streamed mesh.
// A part whose asset is not loaded (`source` null) stops the program with
// "ready vehicle asset": the assembly mounts only after every part loaded.
void mount_ready_part(const VehicleMeshSource* source, VehicleMaterials& vm, fw::Commands& commands,
                      fw::Entity parent, MountAssets assets, bool deformable, const std::function<void()>& plain);

}  // namespace kelvo::game::vehicle
