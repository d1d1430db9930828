#pragma once
// The player's view: the one camera marked GameCamera, spawned once at
// start-up at the start point facing the street. The scene systems, the
// status report and the camera-driven engine steps (anti-aliasing, camera
// lighting, render scale) all find the view through the marker; a second
// GameCamera would make each of them skip its work.

#include "fw/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"

namespace kelvo::game {

// Where the camera starts: 1.69 m above the start point, turned 83.08
// degrees about +y.
inline constexpr fw::Vec3 GAME_CAMERA_START{35.0f, 1.69f, -22.0f};
inline constexpr fw::Quat GAME_CAMERA_ROTATION{0.0f, 0.6631355f, 0.0f, 0.7484994f};
inline constexpr float GAME_CAMERA_FOV_RAD = 1.029744f;  // 59 degrees vertical
inline constexpr float GAME_CAMERA_FAR = 580.0f;
inline constexpr float GAME_CAMERA_EV100 = 13.2f;

// The camera's starting distance fog: sRGB (0.59, 0.69, 0.74), no
// directional tint (exponent 8), exponential squared at density 0.0014; the
// scene lighting follows the weather's colour and density on a camera that
// has it.
lit_renderer::DistanceFog game_camera_fog();

// Start-up system: spawns the camera with its 3D camera, HDR target,
// perspective projection, exposure, SMAA, camera lighting (medium SSAO
// quality, both effects off until the graphics settings apply), the
// render-scale marker and game_camera_fog().
void spawn_game_camera(fw::Commands commands);
// The same through a caller's queue; returns the camera entity.
fw::Entity spawn_game_camera_entity(fw::Commands& commands);

// The start-up spawn, and the graphics settings' contact-shadow hook: on
// inserts ContactShadows (16 steps, 0.1 thick, 0.3 long) on the camera, off
// removes it.
void add_game_camera(fw::App& app);

}  // namespace kelvo::game
