#pragma once
// The drivable car models as the running game holds them: which one is
// selected, which one is being loaded, whether the selected car is shown,
// and each model's paint. Made once by the world build from the catalog's
// vehicle list (never empty: an empty catalog list gives the fallback model)
// and kept for the life of the main world; the vehicle systems move the
// selection and the loading state.
//
// Invariant: `selected` (and `loading`, when set) lies inside `specs`.
// Every reader goes through `selected_spec`, which stops the program with
// "vehicle choices: selected index outside the list" when the invariant is
// broken rather than reading past the list.
//
// Main-world resource; not thread-safe except for `presentation`, which the
// render world reads too.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct VehicleChoices {
  std::vector<VehicleSpec> specs;     // catalog order; never empty
  std::size_t selected = 0;           // index into specs
  std::optional<std::size_t> loading;  // index of the model whose parts are loading
  // The current car's presentation stage (4: presented); shared with the
  // render world, which reads it without a lock.
  std::shared_ptr<std::atomic<std::uint8_t>> presentation = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::map<std::string, Rgb> paints;  // model id -> colour
  bool failed = false;                // loading the current model failed

  // Takes the list; selects the first model with the default id, else the
  // first. An empty list stops the program ("vehicle choices: empty model
  // list"): the world build passes the fallback model instead.
  static VehicleChoices create(std::vector<VehicleSpec> specs);

  // The first model whose id equals `id` byte for byte.
  const VehicleSpec* find(std::string_view id) const;

  // The selected model, checked against the list.
  const VehicleSpec& selected_spec() const;

  // Asks the vehicle assembly for the selected model: stores a copy of its
  // id in VEHICLE_REQUEST, replacing any pending request.
  void request_selected() const;
};

}  // namespace kelvo::game::vehicle
