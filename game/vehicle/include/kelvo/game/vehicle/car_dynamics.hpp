#pragma once
// The player car's drive model: engine, brakes, grip, steering and yaw
// (`drive_step`), slip and signed forward speed (`slip_state`), per-wheel
// ground contact with springs, body height, pitch and roll
// (`update_suspension`) and the ground under one tyre
// (`tire_contact_height`). Plain functions over the `DriveDynamics` block
// that `Drive` holds; a driving step calls drive_step, move_and_collide,
// slip_state and update_suspension in that order.
//
// The car's own frame: +z forward, +y up, +x its left side (`side_axis`).
// A heading psi puts the forward axis at (sin psi, 0, cos psi) and the side
// axis at (cos psi, 0, -sin psi).
//
// Cost: seven ground-height queries per wheel in update_suspension (28 for
// four wheels), no allocation.
//
// Non-finite input (speed, grip, yaw, steering, dt, ...) would make clamp
// bounds meaningless; drive_step and update_suspension then leave the car at
// rest (velocity 0, yaw kept) and warn once per fault (`input_fault` latches
// until a finite step clears it).

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fw/math/vec3.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"
#include "kelvo/game/vehicle/car_world.hpp"

namespace kelvo::game::vehicle {

// One dent of the body, in the car's frame; strength 0 means none.
struct Dent {
  fw::Vec3 centre{};
  fw::Vec3 direction{};
  fw::Vec3 radii{};
  float strength = 0.0f;
  friend bool operator==(const Dent&, const Dent&) = default;
};

// Dent slots.
inline constexpr std::size_t DENT_FRONT = 0;
inline constexpr std::size_t DENT_REAR = 1;
inline constexpr std::size_t DENT_SIDE_PLUS_X = 2;
inline constexpr std::size_t DENT_SIDE_MINUS_X = 3;

// The suspension's per-frame values; `previous` keeps last frame's copy so
// the view can interpolate.
struct BodySample {
  std::array<float, 4> contact_heights{};
  std::array<float, 4> wheel_heights{};
  std::array<float, 4> wheel_travel{};
  float body_height = 0.0f;
  float body_pitch = 0.0f;
  float body_roll = 0.0f;
  friend bool operator==(const BodySample&, const BodySample&) = default;
};

struct DriveDynamics {
  BodySample body;
  BodySample previous;
  float body_vertical_speed = 0.0f;
  float pitch_rate = 0.0f;
  float roll_rate = 0.0f;
  std::array<float, 4> wheel_vertical_speed{};
  float yaw_rate = 0.0f;
  fw::Vec3 velocity{};
  float rear_lock = 0.0f;
  float slip_angle = 0.0f;
  float slip = 0.0f;
  float yaw_impulse = 0.0f;
  std::array<Dent, 4> dents{};
  std::uint32_t dent_serial = 0;
  float impact_energy = 0.0f;
  std::uint32_t impact_count = 0;
  float impact_speed = 0.0f;  // largest impact speed since the audio cue last took it
  bool suspension_ready = false;
  bool input_fault = false;  // the last step saw non-finite input
};

struct DriveControls {
  float throttle = 0.0f;  // -1..1; negative drives backwards
  float nitro = 0.0f;     // 0..1
  bool full_brake = false;
  bool handbrake = false;
  bool low_grip = false;  // wet road
};

struct DriveStepResult {
  float yaw = 0.0f;
  fw::Vec3 velocity{};
};

inline fw::Vec3 forward_axis(float yaw) { return {std::sin(yaw), 0.0f, std::cos(yaw)}; }
// The car's +x axis in the world: its left side.
inline fw::Vec3 side_axis(float yaw) { return {std::cos(yaw), 0.0f, -std::sin(yaw)}; }

// An angle wrapped into [0, 2 pi).
float wrap_heading(float angle);
// The share 1 - e^(-rate dt) by which an eased value moves to its target.
inline float ease_share(float dt, float rate) { return 1.0f - std::exp(-rate * dt); }

// Front-wheel angle for a wheel at lateral position `x` (Ackermann).
float ackermann_angle(float steer, float x, float wheelbase);

// Updates yaw_rate, rear_lock and yaw_impulse; returns the new yaw in
// [0, 2 pi) and the proposed velocity (not stored).
DriveStepResult drive_step(DriveDynamics& dynamics, const VehicleSpec& spec, float yaw, float steer,
                           const DriveControls& controls, float dt);

// Stores the velocity (below 0.018 m/s it becomes zero, in `velocity` too),
// slip_angle and slip; returns the signed forward speed.
float slip_state(DriveDynamics& dynamics, float yaw, fw::Vec3& velocity, float wheelbase);

// The highest resting height of a tyre at `centre` with `heading`, from
// seven ground samples at the centre's height.
float tire_contact_height(const VehicleSpec& spec, const CarGround& ground, fw::Vec3 centre, float heading);

void update_suspension(DriveDynamics& dynamics, const VehicleSpec& spec, const CarGround& ground, fw::Vec3 position,
                       float yaw, float steer, float longitudinal_acceleration, float lateral_acceleration, float dt);

}  // namespace kelvo::game::vehicle
