#pragma once
// The HUD's changes to the avatar's look: a restored wardrobe document, the
// two actions (next view, next preset) and single key/value edits, applied
// once a frame to `Wardrobe`. `apply_wardrobe_frame` is the whole rule set
// without the world; the system only gathers its inputs.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/engine/controls/controls.hpp"
#include "kelvo/game/characters/wardrobe.hpp"
#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/weapons/weapon_range.hpp"

namespace kelvo::game::characters {

// Bits of the action byte.
inline constexpr std::uint8_t ACTION_NEXT_VIEW = 1;
inline constexpr std::uint8_t ACTION_NEXT_PRESET = 2;

struct WardrobeFrame {
  std::uint8_t actions = 0;
  bool view_press = false;   // a "character_view" press was consumed
  bool style_press = false;  // a "character_style" press was consumed
  std::span<const WardrobeEdit> edits;
  const hud::JsonValue* restore = nullptr;
  bool range_active = false;
  bool driving = false;
  bool survival = false;
  float view_yaw = 0.0f;  // the player's view yaw, captured by "inspect"
};

// Colour text: exactly six hexadecimal digits.
std::optional<Rgb8> parse_colour(std::string_view text);
// Percent text: 0..255 with an optional leading "+".
std::optional<std::uint32_t> parse_percent(std::string_view text);

// Restores the presets a document names (its top-level object's keys that
// are preset ids) and its "active" id.
void restore_wardrobe(Wardrobe& wardrobe, const hud::JsonValue& document);

void apply_wardrobe_frame(Wardrobe& wardrobe, const WardrobeFrame& frame);

// Takes the three HUD slots and the two presses on the first Controls.
void apply_wardrobe_edits(fw::Query<fw::Mut<engine::controls::Controls>> controls,
                          fw::Option<fw::Res<vehicle::Drive>> drive, fw::Option<fw::Res<weapons::WeaponRange>> range,
                          fw::ResMut<Wardrobe> wardrobe);

}  // namespace kelvo::game::characters
