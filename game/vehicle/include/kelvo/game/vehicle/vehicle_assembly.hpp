#pragma once
// Vehicle assembly: a queued model request becomes the loaded parts of that
// model and, once every part has loaded, the children of the car visual:
// body, wheels, tires, uprights, exhaust jets and lamp lights; the car
// state in Drive is reset and the car box follows the model. Paint choices
// of the HUD reach the paint materials, and a mounted, present car asks the
// render world to present it (presentation cell 0 -> 1).
//
// The asset side (loading parts by path, their load state, spawning a
// loaded part's meshes, the jets) is the caller's, behind
// `AssemblyAssets`, so the steps run the same on the game's city meshes
// and on a test fake.
//
// Main thread; entity changes are queued commands.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/transform.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"
#include "kelvo/game/vehicle/vehicle_materials.hpp"
#include "kelvo/game/vehicle/vehicle_parts.hpp"
#include "kelvo/game/vehicle/vehicle_view.hpp"

namespace kelvo::game::vehicle {

// Part kinds handed to part spawning.
enum class PartKind : std::uint8_t { Body = 5, Wheel = 6, Tire = 7 };
enum class PartLoad : std::uint8_t { Loading, Loaded, Failed };

class AssemblyAssets {
public:
  virtual ~AssemblyAssets() = default;
  // Starts (or joins) the load of a part asset by path.
  virtual fw::UntypedHandle load(std::string_view path) = 0;
  virtual PartLoad state(const fw::UntypedHandle& part) const = 0;
  // The meshes of a loaded part under `parent`; `body` gives the body's
  // meshes their roles (panels, impact surfaces, windows).
  virtual void spawn_part(fw::Commands& commands, fw::Entity parent, const fw::UntypedHandle& part, PartKind kind,
                          bool body) = 0;
  virtual void spawn_jet(fw::Commands& commands, fw::Entity parent, const ExhaustPort& port) = 0;
  // The mesh ids of a loaded part, in the asset's order.
  virtual std::vector<fw::UntypedAssetId> mesh_ids(const fw::UntypedHandle& part) const = 0;
};

// The loads of a model: body, tire, then per wheel its wheel and upright.
PendingVehicle start_loads(AssemblyAssets& assets, const VehicleSpec& spec, std::size_t spec_index);
// Any handle failed / any handle not loaded yet, visiting body, tire, then
// per wheel the wheel and the upright.
bool any_failed(const PendingVehicle& pending, const AssemblyAssets& assets);
bool any_missing(const PendingVehicle& pending, const AssemblyAssets& assets);

// The exhaust outlets of a model: its own list, else one default port (for
// the model "dede" its own default).
std::vector<ExhaustPort> exhaust_ports(const VehicleSpec& spec);

// One lamp light of a model, as the mount spawns it.
struct LampSpawn {
  VehicleBeam beam;
  LampHome home;
  fw::Transform transform;
  fw::SpotLight light;
};
// Head lamps, tail lamps (when given), then the signal pairs, front first;
// a signal lamp over its wheel gets no light. Tail lights start at 155 when
// braking, else 44 with the lamps on, else 0.
std::vector<LampSpawn> lamp_spawns(const VehicleSpec& spec, const Drive& drive);

// What one assembly frame reads besides the catalog, Drive and materials.
struct AssemblyFrame {
  fw::Entity visual;
  AssemblyAssets* assets = nullptr;
  const fw::Assets<fw::Mesh>* meshes = nullptr;
  fw::Assets<VehicleMaterial>* materials = nullptr;
};

struct AssemblyOutcome {
  bool mounted = false;  // a model was mounted this frame (the car box must follow)
  bool paint_changed = false;
};

// One frame of the assembly: paint, request, readiness, mount, ready flag.
AssemblyOutcome assemble_vehicle(VehicleChoices& choices, Drive& drive, VehicleMaterials& vm, fw::Commands& commands,
                                 const AssemblyFrame& frame);

}  // namespace kelvo::game::vehicle
