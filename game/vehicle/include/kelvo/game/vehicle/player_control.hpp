#pragma once
// Player control: the player is one walker and one car. `player_control`
// runs once per fixed step; it reads the named actions, the HUD's walk
// interface and the HUD requests in the shared slots, decides between
// walking and driving, enters and leaves the car, summons the car at a car
// centre, places or removes it on survival requests, applies network pose
// overrides and city travel arrivals, and moves the walker and the car for
// one step. `Drive` is the player's state for the whole game.
//
// World conventions: y up; a yaw of t turns about +y; the car's forward
// axis is its +z and its `side_axis` its +x (the car's left). The on-foot
// move vector (x, y) is the planar direction (x, 0, -y) turned by the view
// yaw. The walker's centre stands 0.86 above the ground, the car's 0.61.
//
// The walker itself is moved by a character controller: player control
// only writes the step it asks for (`walker_motion`) and reads back whether
// the walker stood on the ground.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "fw/math/quat.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/engine/controls/controls.hpp"
#include "kelvo/game/state/city_travel.hpp"
#include "kelvo/game/state/look_control.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/vehicle/car_collision.hpp"
#include "kelvo/game/vehicle/car_dynamics.hpp"
#include "kelvo/game/vehicle/car_world.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"

namespace kelvo::game::vehicle {

inline constexpr fw::Vec3 HOME_POINT{35.0f, 0.9f, -22.0f};
inline constexpr float HOME_YAW = 1.45f;
inline constexpr float WALKER_LIFT = 0.86f;
inline constexpr float CAR_LIFT = 0.61f;
// Where an absent car waits, out of sight below the city.
inline constexpr fw::Vec3 CAR_AWAY{0.0f, -80.0f, 0.0f};
inline constexpr float CAR_AWAY_YAW = 1.55f;

inline constexpr std::uint8_t MODE_ON_FOOT = 0;
inline constexpr std::uint8_t MODE_DRIVING = 1;

// Walk speed by gait: 0 stand, 1 walk, 2 run, 3 sprint.
inline constexpr std::array<float, 4> GAIT_SPEEDS{0.0f, 1.35f, 3.1f, 5.8f};

// Walk-interface flags of HudView::walk_ui used here.
inline constexpr std::size_t WALK_UI_LOCKED = 0;
inline constexpr std::size_t WALK_UI_BRAKE = 1;
inline constexpr std::size_t WALK_UI_BOOST = 2;
inline constexpr std::size_t WALK_UI_ARROWS = 4;
inline constexpr std::size_t WALK_UI_RUN = 5;
inline constexpr std::size_t WALK_UI_HOLD_TO_SIT = 6;

// Resource, created from these defaults at start-up.
struct Drive {
  std::optional<CarPose> last_clear_pose;
  float boost_reserve = 1.0f;
  float boost_level = 0.0f;
  float boost_smoothed = 0.0f;
  float boost_cooldown = 0.0f;
  bool boost_depleted = false;
  DriveDynamics motion;  // also holds the dents and impact figures
  std::uint32_t car_generation = 0;
  fw::Vec3 car_position{};
  std::uint8_t contact = 0;
  float forward_speed = 0.0f;
  float car_yaw = 1.55f;
  float car_yaw_previous = 1.55f;
  float steering = 0.0f;
  float steering_previous = 0.0f;
  std::array<float, 4> wheel_spin{};
  std::array<float, 4> wheel_spin_previous{};
  fw::Vec3 walk_velocity{};
  float vertical_speed = 0.0f;
  float view_yaw = 1.45f;
  float view_pitch = 0.012f;
  float drive_look_yaw = 0.0f;
  fw::Vec2 look_rate{0.0f, 0.0f};
  float sit_blend = 0.0f;
  float stamina = 1.0f;
  float stamina_delay = 0.0f;
  float throttle = 0.0f;
  std::uint8_t mode = MODE_ON_FOOT;
  bool jumped = false;
  bool near_car = false;
  bool headlamps = false;
  bool high_beam = false;
  bool run_toggle = false;
  bool seated = false;
  bool winded = false;
  bool sprint_released = true;
  bool braking = false;
  bool handbrake = false;
  bool car_ready = false;
  bool car_present = false;
  std::uint8_t gait = 1;
  std::int8_t turn_signal = 0;

  bool driving() const { return mode == MODE_DRIVING; }
};

// The translations of a body at the two latest fixed steps; a teleport
// writes both.
struct BodyPose {
  fw::Vec3 previous{};
  fw::Vec3 current{};
  void teleport(fw::Vec3 p) { previous = current = p; }
  friend bool operator==(const BodyPose&, const BodyPose&) = default;
};

// The two bodies as player control sees them: the walker's transform, pose
// history and character motion (the step asked of the controller and its
// grounded result), the car's transform and pose history.
struct PlayerBodies {
  fw::Vec3 walker = HOME_POINT;
  BodyPose walker_pose{HOME_POINT, HOME_POINT};
  fw::Vec3 walker_motion{};
  bool walker_grounded = false;
  fw::Vec3 car = CAR_AWAY;
  fw::Quat car_rotation = fw::Quat::IDENTITY;
  BodyPose car_pose{CAR_AWAY, CAR_AWAY};
};

struct ArrowKeys {
  bool left = false, right = false, up = false, down = false;
};

// What one step reads besides Drive, the bodies and the shared slots.
struct PlayerFrame {
  float dt = 1.0f / 60.0f;
  double real_time = 0.0;  // seconds since start
  bool venue_open = false;
  bool ground_ready = false;
  std::uint8_t weather = 0;
  const CarGround* ground = nullptr;
  const CarQueries* queries = nullptr;  // none: no physics world yet
  const VehicleChoices* catalog = nullptr;
  std::span<const fw::Vec3> car_centers;
  ArrowKeys keys;
  TouchDrive touch;
};

// Kept by the system between steps.
struct PlayerControlMemory {
  bool summon_pending = false;
};

// The cell under the point is loaded and it is dry ground, or it stands on
// a raised deck: foot height h = y - 0.86 >= 1, the ground under (x, h, z)
// at least 1 and h - ground within [-0.25, 0.76].
bool is_standable(const CarGround& ground, fw::Vec3 point);
// The raised-deck half of is_standable for a given foot height.
bool on_raised_deck(const CarGround& ground, fw::Vec3 point, float foot);

// (x, ground height + 0.61, z) when loaded, dry for vehicles and clear.
std::optional<fw::Vec3> find_vehicle_spot(const CarGround& ground, const CarQueries* queries,
                                          const VehicleSpec& spec, fw::Vec3 point, fw::Quat rotation);
// find_vehicle_spot at distances 0, 1.4, 2.8, 4.5, each along the rotated
// +x, -x, +z, -z in that order.
std::optional<fw::Vec3> find_vehicle_spot_around(const CarGround& ground, const CarQueries* queries,
                                                 const VehicleSpec& spec, fw::Vec3 point, fw::Quat rotation);
// The first of (0,0,1), (0,0,-1), (1,0,0), (-1,0,0) turned by the rotation
// and scaled by 3.4 whose end point is loaded, dry for vehicles and
// reachable by the car box from `base`.
std::optional<fw::Vec3> find_summon_offset(const CarGround& ground, const CarQueries* queries,
                                           const VehicleSpec& spec, fw::Vec3 base, fw::Quat rotation);

struct TravelArrival {
  fw::Vec3 destination{};
  float heading = 0.0f;
  std::uint8_t kind = 0;
};
// Accepts a pending travel once the ground around its destination is
// loaded (destination standable: dry, or a raised deck), refuses it when
// it is not, and fails it when the area has not loaded by the deadline
// (seconds of the real-time clock).
std::optional<TravelArrival> poll_arrival(world::CityTravel& travel, const CarGround& ground, double real_time);

// One fixed step.
void player_control(Drive& drive, world::CityTravel& travel, PlayerBodies& bodies,
                    engine::controls::Controls& controls, const PlayerFrame& frame, PlayerControlMemory& memory);

}  // namespace kelvo::game::vehicle
