#pragma once
// The player in the running game: the walker, car and car-visual entities,
// the Drive and CityTravel resources, and the systems that run player
// control (fixed step), the pose history, the view and camera, the city
// travel requests and the audio cues on them; the pose system also tells the
// peers where the local player is (LocalPlayer).
//
// The walker is a physics character: player control asks for its step in
// `CharacterMotion` before the physics plugin applies motion, and reads
// back whether it stood on the ground. The car is a kinematic physics body
// placed by its transform. The car's box queries and the camera's ball go
// to the game physics queries.

#include <cstdint>

#include "fw/app.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/game/vehicle/car_entities.hpp"

namespace kelvo::game {

struct Walker {};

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
