/*
 * Turns a travel request into either an accepted trip with a deadline or a recorded refusal, using
 * ground checks supplied by the caller.
 */
#include "kelvo/game/scene_look/city_travel_request.hpp"

namespace kelvo::game::scene_look {

bool apply_city_travel(world::CityTravel& travel, const CityTravelRequest& request, double real_time,
                       const TravelChecks& checks) {
  if (!request) return false;
  const fw::Vec3 destination{request->x, request->height, request->z};
  // A check left unset counts as false, so without known_cell every request is refused.
  const bool known = checks.known_cell && checks.known_cell(destination);
  const bool dry = checks.dry_ground && checks.dry_ground(destination);
  // Dropped before the verdict, so a refused request also ends the job in progress.
  travel.job.reset();
  if (known && (dry || request->height >= TRAVEL_OVER_WATER_HEIGHT)) {
    travel.destination = destination;
    travel.heading = request->further;
    travel.state = request->flag ? world::TRAVEL_WITH_CAR : 0;
    travel.deadline = real_time + world::TRAVEL_TIMEOUT_SECONDS;
    travel.refused = 0;
    travel.failed = 0;
    travel.target = destination;
  } else {
    travel.state = world::TRAVEL_IDLE;
    travel.refused = 1;
    travel.target.reset();
  }
  return true;
}

}  // namespace kelvo::game::scene_look
