#pragma once
// What the character, weapon range and combat keys of the status report
// read: the wardrobe, the character roster, the weapon range, the combat
// poses and props, and the weapon models.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/game/hud/json_value.hpp"

namespace kelvo::game::status {

struct WardrobeRead {
  std::uint8_t character = 0;   // index into the roster
  std::uint8_t view = 0;        // 0 chase, 1 near, 2 inspect, 3 first person
  bool ready = false;
  std::int8_t loaded_slot = -1;  // -1: none (nothing is loaded before the wardrobe runs)
  bool failed = false;
  std::string gait;
  // What the wardrobe's own status writer gives ({} until it exists).
  hud::JsonValue status = hud::JsonValue::Object{};
};

inline constexpr std::size_t WEAPON_COUNT = 9;

// The defaults are the weapon range's own start: the first draw still
// running, full magazines and the starting reserve, every weapon available.
struct WeaponRangeRead {
  float aim_blend = 0.0f;
  std::uint32_t shots = 0;
  std::uint32_t hits = 0;
  float reload_timer = 0.0f;  // seconds left; 0 when idle
  float equip_timer = 0.32f;
  std::array<std::uint8_t, WEAPON_COUNT> loaded{7, 18, 6, 8, 16, 16, 20, 18, 15};
  std::array<std::uint8_t, WEAPON_COUNT> reserve{35, 72, 30, 32, 64, 64, 80, 72, 60};
  std::uint8_t selected = 0;  // index into the weapon roster
  std::array<std::uint8_t, WEAPON_COUNT> owned{1, 1, 1, 1, 1, 1, 1, 1, 1};
  bool active = false;
  bool inspecting = false;
};

struct CombatPoseRead {
  std::string id;
  std::string weapon;
  float aim_blend = 0.0f;
  float reload_progress = 0.0f;
  float recoil = 0.0f;
  bool detail = false;
  bool visible = false;       // inherited visibility
  bool first_person = false;  // carries the first-person marker
  // The hands hold an entity that still exists, is a combat prop and is
  // attached.
  bool holds_attached_prop = false;
};

// Every member defaults to its owner's start value, so an owner the game
// does not have yet reads as it would before its first update.
struct CharacterInputs {
  WardrobeRead wardrobe;
  // Character ids in roster order; empty while the roster does not exist
  // (the report then names no character).
  std::vector<std::string> roster;
  WeaponRangeRead range;
  bool survival = false;
  std::uint8_t combat_view = 0;  // 0, 1 or 2
  std::vector<CombatPoseRead> poses;  // world order
  std::uint32_t vehicle_hits = 0;
  std::uint32_t explosions = 0;
  std::uint8_t detailed_model_slot = 255;  // 255: none, as the weapon assets start
};

}  // namespace kelvo::game::status
