#pragma once
// The model the game drives when the catalog lists none, and the choice
// list the world build makes from the catalog.

#include <optional>
#include <string>
#include <vector>

#include "kelvo/game/records/vehicle_spec.hpp"

namespace kelvo::game::vehicle {

// What the world catalog gives for the fallback model: its car-body asset
// name (optional), tire asset and wheel entries.
struct CatalogCarParts {
  std::optional<std::string> body;
  std::optional<std::string> tire;
  std::vector<WheelPlacement> wheels;
};

// The default model with fixed measures: body from the catalog, else
// "<default id>-body.ksp"; default tuning; head lamps only; no exhaust
// entry (the assembly chooses).
VehicleSpec fallback_spec(const CatalogCarParts& parts);

// The catalog's list, or the fallback model alone when the list is empty.
std::vector<VehicleSpec> choice_list(std::vector<VehicleSpec> catalog_vehicles, const CatalogCarParts& parts);

}  // namespace kelvo::game::vehicle
