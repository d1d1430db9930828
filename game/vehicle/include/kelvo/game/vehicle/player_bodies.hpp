#pragma once
// The player's bodies between fixed steps: the pose history that the
// per-frame systems interpolate, the streaming focus on the active body,
// and the driver's seat. Plain functions; the systems that run them on the
// `Walker`, `Car` and `CarVisual` entities feed them transforms.
//
// Spawn values: the walker starts at the home point with a capsule of half
// height 0.53 and radius 0.32 (membership bits 2, mask bits 5); the car
// waits at (0, -80, 0) with a box of `car_body_half_extents` (membership
// bits 4, mask bits 3); each mask holds the other's membership bit and the
// world's bit 1.

#include <optional>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/vehicle/player_control.hpp"

namespace kelvo::game::vehicle {

inline constexpr float WALKER_HALF_HEIGHT = 0.53f;
inline constexpr float WALKER_RADIUS = 0.32f;
inline constexpr std::uint32_t WALKER_MEMBERSHIP = 2;
inline constexpr std::uint32_t WALKER_MASK = 5;
inline constexpr std::uint32_t CAR_MEMBERSHIP = 4;
inline constexpr std::uint32_t CAR_MASK = 3;
// Faster than 80 units per second is a teleport.
inline constexpr float TELEPORT_SPEED_SQUARED = 6400.0f;

// (width / 2 - 0.022, 0.58, length / 2 - 0.066) of the vehicle's size.
fw::Vec3 car_body_half_extents(const VehicleSpec& spec);

// The car while driving, else the walker.
fw::Vec3 active_body(const Drive& drive, fw::Vec3 walker, fw::Vec3 car);

// focus_velocity = (p - focus) / dt, zero across a teleport; focus = p.
void track_focus(ViewFocus& focus, fw::Vec3 p, float dt);

// previous = current, current = translation.
void advance_pose(BodyPose& pose, fw::Vec3 translation);

struct SeatPose {
  fw::Quat rotation = fw::Quat::IDENTITY;
  fw::Vec3 translation{};
  fw::Vec3 scale{1.0f, 1.0f, 1.0f};
};
// The player's character in the driver's seat of the car visual (rotation
// q, translation t, scale s): seat offset (-0.19 width, height - 1.27,
// -0.045 wheelbase) scaled by s and turned by q, narrowed to 92 % across.
// None unless driving with the car present and ready.
std::optional<SeatPose> driver_seat(const Drive& drive, const VehicleSpec& spec, fw::Quat q, fw::Vec3 t, fw::Vec3 s);

}  // namespace kelvo::game::vehicle
