#pragma once
// Accepting or refusing the HUD's city travel request, once a frame: a
// destination in a cell the city catalogue knows that is dry ground, or
// asked high enough (stored height at least 1.8599999, so a requested
// height of 1 passes over water), starts the travel; anything else is
// refused. The travel then belongs to the systems that read `CityTravel`.
//
// The deadline is set on the real-time clock, the clock player control
// reads it on.

#include <functional>
#include <optional>

#include "fw/math/vec3.hpp"
#include "kelvo/game/state/city_travel.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::scene_look {

// The 32-bit float one step below 1.86.
inline constexpr float TRAVEL_OVER_WATER_HEIGHT = 1.8599999f;

struct TravelChecks {
  std::function<bool(fw::Vec3)> known_cell;  // the city catalogue has a cell there
  std::function<bool(fw::Vec3)> dry_ground;  // not in a river (bridges not counted)
};

// Applies a taken request; returns whether `travel` changed.
bool apply_city_travel(world::CityTravel& travel, const CityTravelRequest& request, double real_time,
                       const TravelChecks& checks);

}  // namespace kelvo::game::scene_look
