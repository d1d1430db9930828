/*
 * Builds the JSON report on the chosen vehicle for the hud. It reads everything from
 * VehicleChoices and changes nothing, and the full vehicle list is included only in the first
 * report.
 */
#include "kelvo/game/vehicle/vehicle_status.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::game::vehicle {

hud::JsonValue name_json(const VehicleName& name) {
  return hud::JsonValue::Object{{"en", name.en}, {"fa", name.fa}};
}

hud::JsonValue status_json(const VehicleChoices& choices, bool first_report) {
  const VehicleSpec& current = choices.current_spec();
  hud::JsonValue::Object out;
  out.emplace("id", current.id);
  out.emplace("names", name_json(current.names));
  if (choices.pending) {
    // The pending index is kept apart from current and is not covered by the check in
    // current_spec, so it gets its own before use.
    if (choices.pending->spec_index >= choices.specs.size()) fw::fatal("vehicle choices: pending index outside the list");
    out.emplace("loading", choices.specs[choices.pending->spec_index].id);
  } else {
    // Null rather than a missing key, so "loading" and "paint" are present in each report;
    // "choices" is instead left out.
    out.emplace("loading", nullptr);
  }
  out.emplace("failed", choices.load_failed);
  // False both when no presentation exists and when it has not reached the final stage compared
  // here.
  out.emplace("presented", choices.presentation && choices.presentation->load() == PRESENTED_STAGE);
  if (const auto paint = choices.paints.find(current.id); paint != choices.paints.end()) {
    out.emplace("paint", hud::JsonValue::Array{std::uint32_t{paint->second.r}, std::uint32_t{paint->second.g},
                                               std::uint32_t{paint->second.b}});
  } else {
    out.emplace("paint", nullptr);
  }
  if (first_report) {
    hud::JsonValue::Array list;
    list.reserve(choices.specs.size());
    for (const VehicleSpec& spec : choices.specs) {
      list.emplace_back(hud::JsonValue::Object{{"id", spec.id}, {"names", name_json(spec.names)}});
    }
    out.emplace("choices", std::move(list));
  }
  return out;
}

}  // namespace kelvo::game::vehicle
