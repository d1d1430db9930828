#pragma once
// The player in the running game: the walker, car and car-visual entities,
// the Drive and CityTravel resources, and the systems that run player
// control (fixed step), the pose history, the view and camera, the city
// travel requests and the audio cues on them; the pose system also tells the
// peers where the local player is (LocalPlayer).
//
// STAND-IN: until the physics character controller and the game physics
// queries are registered, the walker's step is carried out by a small
// controller here (it follows the step and lands on the city ground) and
// the car's box queries see no physics world (so the car is never placed
// by a summon or a travel, and every box test reports "not clear").

#include <cstdint>

#include "fw/app.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::game {

struct Walker {};
struct Car {};
struct CarVisual {};

// STAND-IN for the character controller's motion component: the step
// player control asks for, and whether the walker stood on the ground.
struct WalkerStep {
  fw::Vec3 translation{};
  bool grounded = false;
};

// What the run summary prints about the player.
struct PlayerRunStats {
  double walked = 0.0;  // metres the walker moved on foot
  std::uint64_t cues = 0;
};

// Drive, CityTravel, the stats and the peers' LocalPlayer.
void add_player_resources(fw::App& app);

fw::SystemConfigs spawn_player_system();
fw::SystemConfigs player_control_system();
fw::SystemConfigs record_body_poses_system();
fw::SystemConfigs drive_and_camera_system();
fw::SystemConfigs apply_city_travel_system();
fw::SystemConfigs play_audio_cues_system();

// "kelvo_game: player: mode ..., position ..., walked ..., travel ..., cues ...".
void print_player_summary(fw::App& app);

}  // namespace kelvo::game
