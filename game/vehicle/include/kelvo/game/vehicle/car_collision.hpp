#pragma once
// The player car as a box for every collision question: may it stand here
// (`vehicle_box_is_clear`), can it shift there (`can_shift_box`), what does
// it hit while moving (`move_and_collide`, which also dents the body and
// kicks the yaw), where can a stuck car go (`unstick`) and how far a body
// point is pushed in by the dents (`dent_offset`).
//
// Every query uses CAR_QUERY_FILTER. A null `CarQueries*` (no physics world)
// reports every box as not clear, sweeps as no hit, and move_and_collide
// does not move the car.
//
// Cost: move_and_collide makes at most one overlap test and two sweeps;
// unstick at most 1 + 1 + 48 overlap tests; dent_offset four ellipsoid tests
// with one sine each.

#include <array>
#include <optional>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"
#include "kelvo/game/vehicle/car_dynamics.hpp"
#include "kelvo/game/vehicle/car_world.hpp"

namespace kelvo::game::vehicle {

struct CarPose {
  fw::Vec3 position{};
  float yaw = 0.0f;
  friend bool operator==(const CarPose&, const CarPose&) = default;
};

struct SweepResult {
  bool hit = false;
  float free_distance = 0.0f;
  fw::Vec3 normal{};
  fw::Vec3 contact_offset{};  // contact point minus the box centre at contact
};

struct MoveResult {
  fw::Vec3 moved{};
  fw::Vec3 velocity{};
  float yaw = 0.0f;
};

// (width / 2 - 0.045, 0.44, length / 2 - 0.075) of the vehicle's size.
fw::Vec3 car_box_half_extents(const VehicleSpec& spec);

bool box_is_clear_at(const CarQueries* queries, fw::Vec3 half_extents, fw::Vec3 position, fw::Quat rotation);
bool vehicle_box_is_clear(const CarQueries* queries, const VehicleSpec& spec, fw::Vec3 position, fw::Quat rotation);
SweepResult sweep_box(const CarQueries* queries, fw::Vec3 half_extents, fw::Vec3 start, fw::Quat rotation,
                      fw::Vec3 displacement);
// Clear at position + offset, and a sweep from position + (0, 0.3, 0)
// along the offset hits nothing.
bool can_shift_box(const CarQueries* queries, const VehicleSpec& spec, fw::Vec3 position, fw::Quat rotation,
                   fw::Vec3 offset);

MoveResult move_and_collide(const CarQueries* queries, const VehicleSpec& spec, const CarGround& ground,
                            DriveDynamics& dynamics, fw::Vec3 position, float old_yaw, float new_yaw,
                            fw::Vec3& velocity, float dt);

std::optional<CarPose> unstick(const CarQueries* queries, const VehicleSpec& spec, const CarGround& ground,
                               fw::Vec3 position, float yaw, const std::optional<CarPose>& last_safe);

fw::Vec3 dent_offset(const std::array<Dent, 4>& dents, fw::Vec3 point);

}  // namespace kelvo::game::vehicle
