#pragma once
// The free-roam range weapon: one resource, `WeaponRange`, stepped once a
// frame by `weapons::update_weapon_range` from the named controls and the
// HUD's queued requests. Its `event` byte is this frame's outcome (0..8 a
// shot of that weapon, 9 equipped, 11 dry click, 12 reload started, 13
// reload finished, 255 none); the shot resolution clears it after reading,
// so every other reader runs between the two.
//
// `step_weapon_range` is the whole state machine without the world; the
// system only gathers its inputs.

#include <array>
#include <cstdint>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/time/time.hpp"
#include "kelvo/engine/controls/controls.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/weapons/combat_records.hpp"
#include "kelvo/game/weapons/roster.hpp"
#include "kelvo/game/world/city_ground.hpp"

namespace kelvo::game::weapons {

inline constexpr std::uint8_t EVENT_EQUIPPED = 9;
inline constexpr std::uint8_t EVENT_DRY_CLICK = 11;
inline constexpr std::uint8_t EVENT_RELOAD_STARTED = 12;
inline constexpr std::uint8_t EVENT_RELOAD_FINISHED = 13;
inline constexpr std::uint8_t EVENT_NONE = 255;
// Seconds of a draw or a switch.
inline constexpr float EQUIP_SECONDS = 0.32f;

struct Rounds {
  std::uint8_t loaded = 0;
  std::uint8_t reserve = 0;
  friend bool operator==(const Rounds&, const Rounds&) = default;
};

constexpr std::array<Rounds, WEAPON_COUNT> starting_rounds() {
  std::array<Rounds, WEAPON_COUNT> r{};
  for (std::size_t i = 0; i < WEAPON_COUNT; ++i) r[i] = {MAGAZINE[i], STARTING_RESERVE[i]};
  return r;
}

struct WeaponRange {
  float flash = 0.0f;
  float aim_blend = 0.0f;
  float inspect_blend = 0.0f;
  float inspect_time = 0.0f;
  std::uint32_t shots = 0;
  std::uint32_t hits = 0;
  float reload_remaining = 0.0f;
  float equip_remaining = EQUIP_SECONDS;
  float fire_cooldown = 0.0f;
  std::array<Rounds, WEAPON_COUNT> rounds = starting_rounds();
  std::uint8_t selected = 0;
  std::array<bool, WEAPON_COUNT> available{true, true, true, true, true, true, true, true, true};
  bool active = false;
  std::uint8_t reload_stage = 0;
  std::uint8_t event = EVENT_NONE;
  bool aim_toggle = false;
  bool inspecting = false;
  bool trigger_latch = false;

  // The look control's state byte: 1 while the weapon is drawn, else 0.
  std::uint8_t state_byte() const { return active ? 1 : 0; }
};

// One frame's inputs, controls and HUD already combined.
struct RangeInputs {
  bool toggle = false;
  bool swap = false;
  bool reload = false;
  bool hud_aim = false;  // the HUD's aim toggle bit
  bool fire_press = false;
  bool inspect = false;
  bool fire_held = false;
  bool aim_held = false;
  std::uint8_t request = NO_WEAPON;
  // World conditions of arming.
  bool spawn_ready = false;
  bool driving = false;
  bool survival = false;
  std::array<bool, WEAPON_COUNT> ready{};  // `ready` of WeaponAssets
};

void step_weapon_range(WeaponRange& range, const RangeInputs& in, float dt);

// Takes the HUD's action bits and weapon request, reads its trigger flag
// and the survival flag, consumes the frame's presses on the first
// Controls, and steps the range.
void update_weapon_range(fw::Res<fw::Time<>> time, fw::Option<fw::Res<vehicle::Drive>> drive,
                         fw::Option<fw::Res<world::CityGround>> ground, fw::Option<fw::Res<WeaponAssets>> assets,
                         fw::Query<fw::Mut<engine::controls::Controls>> controls, fw::ResMut<WeaponRange> range);

// The local player's combat pose from the range: the selected weapon's id,
// aiming, its reload time (ms) and the reload left (ms, 0 when none runs).
void write_weapon_state(const WeaponRange& range, CombatPose& pose);
// The same, under the name the character code calls it by.
inline void view_from_range(const WeaponRange& range, CombatPose& pose) { write_weapon_state(range, pose); }

}  // namespace kelvo::game::weapons
