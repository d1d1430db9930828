#pragma once
// The city travel under way, one record for everyone who reads it: the HUD
// request accepted or refused by `apply_city_travel`, the destination that
// player control waits to arrive at, the target that the streaming plans
// around, and the completion cell of the last arrival.
//
// It sits with the shared slots, below the city world and the vehicle
// systems, because both sides read and write it. Deadlines are seconds of
// the real-time clock, on the side that sets them and on the side that
// reads them, so a paused or slowed game clock cannot stretch a travel.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "fw/math/vec3.hpp"

namespace kelvo::game::world {

inline constexpr std::uint8_t TRAVEL_IDLE = 2;
// The completion cell of an arrival is a presentation cell: made at 1
// (presentation asked), moved to 2 and 3 by the render world's
// presentation check in the first two frames that can draw the
// destination in full, and to 4 once the GPU has finished that frame.
inline constexpr std::uint8_t TRAVEL_JOB_ASKED = 1;
inline constexpr std::uint8_t TRAVEL_JOB_READY = 4;
// Bit 0 of the state byte: the car travels along.
inline constexpr std::uint8_t TRAVEL_WITH_CAR = 1;
inline constexpr double TRAVEL_TIMEOUT_SECONDS = 18.0;

// Resource.
struct CityTravel {
  // The pending travel's kind (bit 0: with the car); TRAVEL_IDLE when none.
  std::uint8_t state = TRAVEL_IDLE;
  // Where the streaming should load ahead of the player; set while a
  // travel is pending.
  std::optional<fw::Vec3> target;
  fw::Vec3 destination{};
  float heading = 0.0f;
  double deadline = 0.0;     // real-time clock seconds
  std::uint8_t refused = 0;  // the last request was refused
  std::uint8_t failed = 0;   // the last accepted travel did not arrive
  // The completion cell of the last arrival, shared with the render world
  // (TRAVEL_JOB_ASKED to TRAVEL_JOB_READY); none while nothing has arrived.
  std::shared_ptr<std::atomic<std::uint8_t>> job;
};

}  // namespace kelvo::game::world
