#pragma once
// The city travel as the streaming systems see it: an optional target
// point that the streaming plans around, and an optional shared travel job
// whose stage byte reaches 4 once the travel's streaming is ready. The
// travel system that fills it is not part of the game yet; until then the
// resource is absent, which reads as no target and no travel under way.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "fw/math/vec3.hpp"

namespace kelvo::game::world {

inline constexpr std::uint8_t TRAVEL_IDLE = 2;
inline constexpr std::uint8_t TRAVEL_JOB_READY = 4;

// Resource.
struct CityTravel {
  std::uint8_t state = TRAVEL_IDLE;
  std::optional<fw::Vec3> target;
  // The stage byte of the travel job, shared with the travel system.
  std::shared_ptr<std::atomic<std::uint8_t>> job;
};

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
