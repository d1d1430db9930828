#pragma once
// Small fixture worlds for the status report tests and benchmarks.

#include "kelvo/game/status/status_report.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"

namespace kelvo::game::status::testing {

inline vehicle::VehicleSpec test_model(std::string id, std::string en, std::string fa, float mass_kg) {
  vehicle::VehicleSpec s;
  s.id = std::move(id);
  s.names = {.en = std::move(en), .fa = std::move(fa)};
  s.tuning.mass = mass_kg;
  return s;
}

// Two models, the default one selected.
inline vehicle::VehicleChoices two_models() {
  return vehicle::VehicleChoices::create(
      {test_model("pars", "Pars", "پارس", 1425.0f), test_model("sahand", "Sahand", "سهند", 1151.0f)});
}

// Every owner absent: empty records, an identity camera without a known
// size, the given choices.
inline StatusInputs empty_world(const vehicle::VehicleChoices& choices) {
  StatusInputs in;
  in.drive.choices = &choices;
  return in;
}

}  // namespace kelvo::game::status::testing
