#pragma once
// The "vehicle" object of the HUD status report:
//   {"choices":[{"id","names"}...] (first report only), "failed", "id",
//    "loading" (id or null), "names", "paint" ([r,g,b] or null), "presented"}
// Cost: one small object; the choice list adds one entry per model.

#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"

namespace kelvo::game::vehicle {

hud::JsonValue name_json(const VehicleName& name);
hud::JsonValue status_json(const VehicleChoices& choices, bool first_report);

}  // namespace kelvo::game::vehicle
