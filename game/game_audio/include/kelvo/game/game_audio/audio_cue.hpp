#pragma once
// The audio cue: the game plays no sound itself; at 30 cues a second on
// foot and 16 driving it sends the HUD host one "audio" object describing
// the player's situation (position, camera heading, gait, surface, water
// nearby, weather, and while driving the car's speed, slip, wheel surfaces,
// signal phase and impacts). Objects are written with their keys in byte
// order; numbers that are not finite are written as null.
//
// Nothing is sent before the startup stage is ready, and the impact speed
// is then left for the first cue that goes out. Main thread only.

#include <cstdint>
#include <optional>

#include "fw/math/quat.hpp"
#include "fw/math/vec2.hpp"
#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/state/city_travel.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/vehicle/car_world.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"

namespace kelvo::game::game_audio {

inline constexpr std::uint8_t STARTUP_READY = 4;

// What one frame reads besides Drive.
struct AudioInputs {
  double now = 0.0;  // frame clock seconds
  std::uint8_t startup_stage = 0;
  const world::CityTravel* travel = nullptr;  // none: no travel under way
  bool indoors = false;                        // a venue interior is open
  fw::Vec2 room_position{0.0f, 0.0f};
  fw::Vec2 room_velocity{0.0f, 0.0f};
  const vehicle::CarGround* ground = nullptr;
  std::uint8_t weather = 0;
  float daylight = 1.0f;  // the weather's daylight factor
  ViewFocus focus;
  const vehicle::VehicleChoices* catalog = nullptr;
  HudView hud;
  bool walker_grounded = false;
  fw::Quat camera_rotation = fw::Quat::IDENTITY;
};

// Kept between frames.
struct AudioCueState {
  double next_cue_at = 0.0;
};

// The cue due this frame, or none; takes (clears) `impact_speed` when a cue
// is built.
std::optional<hud::JsonValue> build_audio_cue(AudioCueState& state, vehicle::Drive& drive, const AudioInputs& in);

// build_audio_cue, sent to the HUD as ["audio", {...}].
void send_audio_cue(AudioCueState& state, vehicle::Drive& drive, const AudioInputs& in);

}  // namespace kelvo::game::game_audio
