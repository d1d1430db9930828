/*
 * Turns JSON text into vehicle specs or wheel placements through the shared document reader, and
 * appends a vehicle's two-language name to a string as JSON.
 */
#include "kelvo/game/records/vehicle_spec.hpp"

#include "kelvo/game/json/document.hpp"
#include "kelvo/game/json/writer.hpp"

namespace kelvo::game::vehicle {

fw::Expected<std::vector<VehicleSpec>, json::Error> read_vehicle_specs(std::string_view text) {
  return json::read_document<std::vector<VehicleSpec>>(text);
}

fw::Expected<std::vector<WheelPlacement>, json::Error> read_wheel_placements(std::string_view text) {
  return json::read_document<std::vector<WheelPlacement>>(text);
}

// Adds to the end of out without clearing it; en is written before fa.
void write_vehicle_name(std::string& out, const VehicleName& name) {
  out.push_back('{');
  json::write_key(out, "en");
  json::write_string(out, name.en);
  out.push_back(',');
  json::write_key(out, "fa");
  json::write_string(out, name.fa);
  out.push_back('}');
}

}  // namespace kelvo::game::vehicle
