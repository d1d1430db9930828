#pragma once
// What the drive, vehicle and walk keys of the status report read: the
// player's drive state, the view focus, car centres, tire smoke, nitro
// jets, deformable panels, the vehicle choices and the drive read-out slot.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fw/math/vec3.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"

namespace kelvo::game::status {

// The player's drive state (wheel order and dent order are the owner's);
// the defaults are the drive state's start: a full boost reserve and
// stamina, walking, the car facing its start heading.
struct DriveRead {
  float nitro_charge = 1.0f;
  float nitro_power = 0.0f;
  bool nitro_depleted = false;
  std::array<float, 4> ground{};  // per-wheel ground contact
  std::array<float, 4> hubs{};    // per-wheel hub positions
  std::array<float, 4> travel{};  // per-wheel suspension travel
  float ride_height = 0.0f;
  float pitch = 0.0f;
  float roll = 0.0f;
  fw::Vec3 velocity{};  // units per second
  float rear_lock = 0.0f;
  float slip_angle_rad = 0.0f;
  std::array<float, 4> dent_depth{};
  float impact_joules = 0.0f;
  std::uint32_t impact_count = 0;
  fw::Vec3 chassis_position{};
  float heading = 1.55f;
  float stamina = 1.0f;  // 1.0 = full
  bool driving = false;
  bool near_car = false;
  bool headlamps = false;
  bool high_beam = false;
  bool running = false;
  bool seated = false;
  bool winded = false;
  bool braking = false;
  bool handbrake = false;
  bool car_ready = false;
  bool car_present = false;
  std::uint8_t gait = 1;        // 0 idle, 1 walk, 2 run, 3 sprint
  std::int8_t turn_signal = 0;  // below 0 left, 0 off, above 0 right
};

struct CarCentreRead {
  std::string id;
  std::array<float, 2> at{};  // anchor (x, z)
  fw::Vec3 translation{};
  bool hidden = false;
};

struct JetRead {
  bool hidden = false;
  float intensity = 0.0f;  // of its point light
};

// A deformable panel's own mesh and the mesh it shows, as asset identities.
struct PanelRead {
  std::uint64_t own_mesh = 0;
  std::uint64_t shown_mesh = 0;
};

struct DriveInputs {
  DriveRead drive;
  fw::Vec3 focus{};  // the view focus position
  std::vector<CarCentreRead> car_centres;  // world order
  std::uint64_t smoke_active = 0;
  std::uint32_t smoke_emitted = 0;
  std::vector<JetRead> jets;
  std::vector<PanelRead> panels;
  // Never null in a running game; the report stops the program without it
  // ("status report: no vehicle choices").
  const vehicle::VehicleChoices* choices = nullptr;
  DriveStatus native;  // the DRIVE_STATUS slot
};

}  // namespace kelvo::game::status
