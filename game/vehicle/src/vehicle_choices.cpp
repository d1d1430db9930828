#include "kelvo/game/vehicle/vehicle_choices.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::game::vehicle {

VehicleChoices VehicleChoices::create(std::vector<VehicleSpec> specs) {
  if (specs.empty()) fw::fatal("vehicle choices: empty model list");
  VehicleChoices choices;
  choices.specs = std::move(specs);
  for (std::size_t i = 0; i < choices.specs.size(); ++i) {
    if (choices.specs[i].id == DEFAULT_VEHICLE_ID) {
      choices.selected = i;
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

const VehicleSpec& VehicleChoices::selected_spec() const {
  if (selected >= specs.size()) fw::fatal("vehicle choices: selected index outside the list");
  return specs[selected];
}

void VehicleChoices::request_selected() const { VEHICLE_REQUEST.set(selected_spec().id); }

}  // namespace kelvo::game::vehicle
