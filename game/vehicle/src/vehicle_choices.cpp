/*
 * Keeps the selectable vehicles and the index of the chosen one, turning an empty list or a stray
 * index into a fatal error rather than a bad reference.
 */
#include "kelvo/game/vehicle/vehicle_choices.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::game::vehicle {

VehicleChoices VehicleChoices::create(std::vector<VehicleSpec> specs) {
  if (specs.empty()) fw::fatal("vehicle choices: empty model list");
  VehicleChoices choices;
  choices.specs = std::move(specs);
  // The first entry with the default id wins; if none has it, current keeps its initial value.
  for (std::size_t i = 0; i < choices.specs.size(); ++i) {
    if (choices.specs[i].id == DEFAULT_VEHICLE_ID) {
      choices.current = i;
      break;
    }
  }
  return choices;
}

const VehicleSpec* VehicleChoices::find(std::string_view id) const {
  for (const VehicleSpec& spec : specs) {
    if (spec.id == id) return &spec;
  }
  return nullptr;
}

const VehicleSpec& VehicleChoices::current_spec() const {
  if (current >= specs.size()) fw::fatal("vehicle choices: current index outside the list");
  return specs[current];
}

void VehicleChoices::request_current() const { VEHICLE_REQUEST.set(current_spec().id); }

}  // namespace kelvo::game::vehicle
