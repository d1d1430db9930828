/*
 * Builds a complete default vehicle from constants plus the body, tire and wheels the catalog
 * parts supply, and returns it as a one-entry list when the catalog has no vehicles, so callers
 * get at least one choice.
 */
#include "kelvo/game/vehicle/fallback_spec.hpp"

#include "kelvo/game/vehicle/vehicle_choices.hpp"

namespace kelvo::game::vehicle {

VehicleSpec fallback_spec(const CatalogCarParts& parts) {
  VehicleSpec spec;
  spec.id = std::string(DEFAULT_VEHICLE_ID);
  spec.names = VehicleName{.en = std::string(DEFAULT_VEHICLE_NAME_EN), .fa = std::string(DEFAULT_VEHICLE_NAME_FA)};
  spec.body = parts.body ? *parts.body : std::string(DEFAULT_VEHICLE_ID) + "-body.ksp";
  spec.tire = parts.tire;
  spec.wheels = parts.wheels;
  spec.wheelbase = 2.445f;
  spec.radius = 0.298f;
  spec.size = Vec3{1.684f, 1.453f, 4.292f};
  spec.tuning = Tuning{};
  spec.lamps = LampPair{Vec3{-0.62f, 0.59f, 2.03f}, Vec3{0.62f, 0.59f, 2.03f}};
  // Without tail lamps no tail lights are made, and lamp_spawns mirrors the headlamp pair to the
  // rear for signals.
  spec.tail_lamps = std::nullopt;
  spec.signal_lamps = std::nullopt;
  spec.headlamp_color = Vec3{1.0f, 0.94f, 0.78f};
  spec.exhaust = std::nullopt;
  return spec;
}

std::vector<VehicleSpec> choice_list(std::vector<VehicleSpec> catalog_vehicles, const CatalogCarParts& parts) {
  if (catalog_vehicles.empty()) return {fallback_spec(parts)};
  return catalog_vehicles;
}

}  // namespace kelvo::game::vehicle
