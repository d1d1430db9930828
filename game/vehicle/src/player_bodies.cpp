/*
 * Derives body sizes, the driver's seat and the followed point from the vehicle spec and drive
 * state, and keeps the previous position beside the current one.
 */
#include "kelvo/game/vehicle/player_bodies.hpp"

namespace kelvo::game::vehicle {

fw::Vec3 car_body_half_extents(const VehicleSpec& spec) {
  // A size of 1.684 by 4.292 gives 0.82 and 2.08; the half height ignores size[1].
  return {spec.size[0] / 2.0f - 0.022f, 0.58f, spec.size[2] / 2.0f - 0.066f};
}

fw::Vec3 active_body(const Drive& drive, fw::Vec3 walker, fw::Vec3 car) { return drive.driving() ? car : walker; }

void track_focus(ViewFocus& focus, fw::Vec3 p, float dt) {
  fw::Vec3 velocity = dt > 0.0f ? (p - focus.focus) / dt : fw::Vec3{};
  // A teleport (or a non-finite step) reads as standing still.
  if (!(velocity.length_squared() <= TELEPORT_SPEED_SQUARED)) velocity = {};
  focus.focus_velocity = velocity;
  focus.focus = p;
}

void advance_pose(BodyPose& pose, fw::Vec3 translation) {
  pose.previous = pose.current;
  pose.current = translation;
}

std::optional<SeatPose> driver_seat(const Drive& drive, const VehicleSpec& spec, fw::Quat q, fw::Vec3 t, fw::Vec3 s) {
  if (!drive.driving() || !drive.car_present || !drive.car_ready) return std::nullopt;
  // The offset is scaled in car space first, then rotated into the world.
  const fw::Vec3 offset{-0.19f * spec.size[0] * s.x, (spec.size[1] - 1.27f) * s.y, -0.045f * spec.wheelbase * s.z};
  return SeatPose{q, t + q * offset, {0.92f * s.x, s.y, s.z}};
}

}  // namespace kelvo::game::vehicle
