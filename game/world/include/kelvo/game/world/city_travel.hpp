#pragma once
// The city travel as the streaming systems see it: the record's target
// point that the streaming plans around, and its shared travel job whose
// stage byte reaches 4 once the travel's streaming is ready. Without the
// resource there is no target and no travel under way.

#include <optional>

#include "fw/math/vec3.hpp"
#include "kelvo/game/state/city_travel.hpp"

namespace kelvo::game::world {

// The pending target; none when the resource is absent.
inline std::optional<fw::Vec3> travel_target(const CityTravel* travel) {
  return travel ? travel->target : std::nullopt;
}

// A travel is under way (a target is set) or a travel job has not reached
// its ready stage: the streaming holds back its detail work.
inline bool travel_unsettled(const CityTravel* travel) {
  if (!travel) return false;
  if (travel->target) return true;
  return travel->job && travel->job->load(std::memory_order_acquire) != TRAVEL_JOB_READY;
}

}  // namespace kelvo::game::world
