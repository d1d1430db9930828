#pragma once
// What the player sees each frame, from the fixed-step state: the field of
// view, the chase camera behind the car, the on-foot orbit with its boom
// that pulls in at walls and grows back, the lamp values (head, tail and
// the blinking signals) and the eleven numbers of the "nativePose" status.
// Plain functions over `Drive`, the interpolated poses and the queries; the
// per-frame view system applies them to the camera, the car visual, its
// wheels and its lamps. Nothing here writes gameplay state.

#include <cstdint>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/vehicle/car_world.hpp"
#include "kelvo/game/vehicle/player_control.hpp"

namespace kelvo::game::vehicle {

// 59 degrees, the map view's field of view.
inline constexpr float MAP_FOV = 1.0297443f;
inline constexpr float SIGNAL_PERIOD = 0.76f;
inline constexpr float SIGNAL_LIT = 0.39f;

// The view flags of one frame.
struct ViewFlags {
  bool first_person = false;
  bool near = false;
  bool inspect = false;
  bool range = false;
  float range_transition = 0.0f;
  bool combat = false;
  bool survival = false;
  std::uint8_t combat_view_mode = 0;
  // The wardrobe's view: the avatar's scan is shown, the close-up inspect
  // view, and the inspect turn (avatar yaw, inspect yaw, orbit).
  bool scan_ready = true;
  bool closeup = false;
  float avatar_yaw = 0.0f;
  float inspect_yaw = 0.0f;
  float orbit = 0.0f;
};

// The target field of view in radians, blended toward MAP_FOV by the map
// camera blend (0..1). `car_speed` is the car velocity's length.
float fov_target(const ViewFlags& flags, const Drive& drive, float car_speed, float map_blend);
// 0.035 for aiming on foot, else 0.1.
float near_plane(const ViewFlags& flags, const Drive& drive);
// fov eased toward the target: 1 - e^(-6.5 min(dt, 0.1)).
float ease_fov(float fov, float target, float dt);
// clamp((1 - aspect) / 0.56, 0, 1).
float portrait_factor(float aspect_ratio);

struct CameraPose {
  fw::Vec3 position{};
  fw::Quat rotation = fw::Quat::IDENTITY;
};

// The boom length kept between frames by the on-foot views.
struct CameraBoom {
  bool initialised = false;
  float length = 0.0f;
};

// One frame of the boom: a 0.13 ball cast from `origin` along `boom`; a hit
// sets the target to max(hit - 0.04, 0.1), and a longer boom is cut down at
// once; otherwise it grows toward the full length at rate 8.
float update_boom(CameraBoom& boom, const CarQueries* queries, fw::Vec3 origin, fw::Vec3 boom_vector, float dt);

// The chase camera. `car` holds the interpolated x and z and the body
// height as y.
CameraPose chase_camera(const Drive& drive, const CarQueries* queries, fw::Vec3 car, float car_yaw, bool near);

// The driver's eye, for first person or the range while driving: above
// the seat of the car visual (rotation `visual`), facing back along the
// car turned by the look offset.
CameraPose driver_eye_camera(const Drive& drive, fw::Vec3 car, fw::Quat visual, float car_yaw);

// The camera on foot around the interpolated walker position: the aim
// view (range, or survival with combat view 2), the eye view (no scan yet,
// or first person), the inspect orbit, else the shoulder orbit; the two
// orbits share the boom.
CameraPose foot_camera(const Drive& drive, const ViewFlags& flags, CameraBoom& boom, const CarQueries* queries,
                       fw::Vec3 walker, float portrait, float dt);

// Lamp kinds of VehicleBeam.
enum class BeamKind : std::uint8_t { Head, Tail, Signal };

// Components of the assembled car's parts under the car visual.
struct WheelVisual {
  std::uint32_t index = 0;  // in the vehicle's wheel list
  fw::Vec3 mount{};
};
struct WheelUpright {
  std::uint32_t index = 0;
  fw::Vec3 mount{};
};
struct VehicleBeam {
  BeamKind kind = BeamKind::Head;
  std::int8_t side = 0;  // signal lamps: -1 the lamp at +x, +1 otherwise
};
struct LampHome {
  fw::Vec3 anchor{};
  fw::Vec3 normal{};
  float offset = 0.0f;
  bool broken = false;
};

// The suspension sample between two fixed steps, member by member.
BodySample lerp_sample(const BodySample& previous, const BodySample& current, float alpha);
// `from` + alpha x the wrapped difference to `to`.
float lerp_angle(float from, float to, float alpha);

// A wheel (and its upright) in the car visual's frame: level while the body
// (rotation `tilt`) pitches and rolls, turned by its steer angle, rolled by
// its spin.
struct WheelPose {
  fw::Vec3 translation{};
  fw::Quat wheel = fw::Quat::IDENTITY;
  fw::Quat upright = fw::Quat::IDENTITY;
};
WheelPose wheel_pose(fw::Vec3 mount, float wheel_height, float body_height, fw::Quat tilt, float steer_angle,
                     float spin);
struct LampValues {
  float intensity = 0.0f;
  float range = 0.0f;
  float outer_angle = 0.0f;
  float inner_angle = 0.0f;
  bool shadows = false;
};
// `side` is the signal lamp's side (-1, +1); `elapsed` the fixed clock's
// seconds.
LampValues lamp_values(BeamKind kind, const Drive& drive, bool broken, std::int8_t side, double elapsed);
// The signal lamp phase: lit while fmod(t, 0.76) < 0.39.
bool signal_lit(double elapsed);

// The "nativePose" numbers: player x, ground-level height (at least 0),
// z, body heading, camera heading and pitch, driving, seated, camera x, y,
// z. `player` is the interpolated active body.
DriveStatus drive_status(const Drive& drive, fw::Vec3 player, float body_heading, const CameraPose& camera);

}  // namespace kelvo::game::vehicle
