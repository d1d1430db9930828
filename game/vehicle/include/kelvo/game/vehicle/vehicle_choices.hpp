#pragma once
// The drivable car models as the running game holds them: which one is
// current, which one is being loaded, whether a model is mounted on the car
// visual, and each model's paint. Made once by the world build from the
// catalog's vehicle list (never empty: an empty catalog list gives the
// fallback model) and kept for the life of the main world; the vehicle
// systems move the current model and the loading state.
//
// Invariant: `current` (and `pending->spec_index`, when set) lies inside
// `specs`. Every reader goes through `current_spec`, which stops the program
// with "vehicle choices: current index outside the list" when the invariant
// is broken rather than reading past the list.
//
// Main-world resource; not thread-safe except for `presentation` and
// `body_meshes`, which the render world holds copies of. The vehicle
// assembly replaces both with new cells for each model it mounts, so a copy
// held by the render world never sees a later model's state.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/asset/asset_id.hpp"
#include "fw/asset/handle.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::vehicle {

// The built-in table's first model: the default selection and the
// fallback model share it.
inline constexpr std::string_view DEFAULT_VEHICLE_ID = "sahand";
inline constexpr std::string_view DEFAULT_VEHICLE_NAME_EN = "Sahand";
inline constexpr std::string_view DEFAULT_VEHICLE_NAME_FA = "سهند";

// The presentation stage at which all of the car's parts are shown.
inline constexpr std::uint8_t PRESENTED_STAGE = 4;

// The parts of a requested model while they load. Every handle is a load
// handle of a city-mesh asset named by its path; the assembly types them.
struct PendingWheel {
  fw::UntypedHandle wheel;
  std::optional<fw::UntypedHandle> upright;
};
struct PendingVehicle {
  std::optional<fw::UntypedHandle> body;
  std::optional<fw::UntypedHandle> tire;
  std::vector<PendingWheel> wheels;  // one per wheel of the vehicle, in order
  std::size_t spec_index = 0;
};

struct VehicleChoices {
  std::vector<VehicleSpec> specs;  // catalog order; never empty
  // The mounted model, or before the first assembly the default model.
  std::size_t current = 0;
  std::optional<PendingVehicle> pending;  // the requested model whose parts are loading
  std::map<std::string, Rgb> paints;      // model id -> colour
  bool mounted = false;                   // a model has been assembled onto the car visual
  bool load_failed = false;               // the last accepted request failed to load
  // The mounted model's presentation stage (4: presented).
  std::shared_ptr<std::atomic<std::uint8_t>> presentation = std::make_shared<std::atomic<std::uint8_t>>(0);
  // The meshes of the mounted body, for the render world's check.
  std::shared_ptr<const std::vector<fw::UntypedAssetId>> body_meshes =
      std::make_shared<const std::vector<fw::UntypedAssetId>>();

  // Takes the list; makes the first model with the default id current, else
  // the first. An empty list stops the program ("vehicle choices: empty
  // model list"): the world build passes the fallback model instead.
  static VehicleChoices create(std::vector<VehicleSpec> specs);

  // The first model whose id equals `id` byte for byte.
  const VehicleSpec* find(std::string_view id) const;

  // The current model, checked against the list.
  const VehicleSpec& current_spec() const;

  // Asks the vehicle assembly for the current model again: stores a copy of
  // its id in VEHICLE_REQUEST, replacing any pending request.
  void request_current() const;
};

}  // namespace kelvo::game::vehicle
