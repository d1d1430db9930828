// Character, weapon range and combat keys.

#include <array>
#include <string_view>

#include "fw/core/fatal.hpp"
#include "json_parts.hpp"
#include "kelvo/game/status/status_report.hpp"
#include "kelvo/game/weapons/roster.hpp"

namespace kelvo::game::status {

using detail::count;
using hud::JsonValue;

namespace {

// Values outside 1 to 3 read as "chase". 3 is the same first-person view that character_ready
// accepts without a loaded slot.
const char* view_name(std::uint8_t view) {
  switch (view) {
    case 1: return "near";
    case 2: return "inspect";
    case 3: return "first";
    default: return "chase";
  }
}

JsonValue range(const WeaponRangeRead& r) {
  // The selected index goes into the three weapon tables and the two ammunition arrays below, so
  // it is checked before the first lookup.
  if (r.selected >= WEAPON_COUNT) fw::fatal("weapon range: selected weapon outside the roster");
  const std::string_view code = weapons::WEAPON_IDS[r.selected];
  const std::uint8_t magazine = weapons::MAGAZINE[r.selected];
  const float reload_secs = weapons::RELOAD_SECONDS[r.selected];
  const std::uint8_t loaded = r.loaded[r.selected];
  const std::uint8_t reserve = r.reserve[r.selected];
  JsonValue::Array ready;
  std::uint64_t available = 0;
  for (std::size_t i = 0; i < WEAPON_COUNT; ++i) {
    // The byte itself is added, so the sum equals the length of readyWeapons only while owned
    // holds 0 or 1, which is what read_range writes.
    available += r.owned[i];
    if (r.owned[i] != 0) ready.emplace_back(weapons::WEAPON_IDS[i]);
  }
  const bool reloading = r.reload_timer > 0.0f;
  // A reload needs a fully finished equip, no reload under way, an active range, rounds in reserve
  // and room in the magazine. With a magazine of 12, 12 loaded rounds give false and 11 give true.
  const bool can_reload = r.equip_timer == 0.0f && !reloading && r.active && reserve != 0 && loaded < magazine;
  // The reload timer counts down, so progress is one minus the remaining share: 0.5 s left of a 2
  // s reload gives 1 - 0.25 = 0.75. Outside a reload it is 0, not 1.
  return JsonValue::Object{
      {"active", r.active},
      {"weapon", code},
      {"available", count(available)},
      {"readyWeapons", std::move(ready)},
      {"loaded", std::uint32_t{loaded}},
      {"reserve", std::uint32_t{reserve}},
      {"equipping", r.equip_timer / 0.32f > 0.0f},
      {"reloading", reloading},
      {"canReload", can_reload},
      {"reloadProgress", reloading ? 1.0f - r.reload_timer / reload_secs : 0.0f},
      {"aiming", r.aim_blend > 0.5f},
      {"inspecting", r.inspecting},
      {"shots", r.shots},
      {"hits", r.hits},
  };
}

JsonValue combat(const CharacterInputs& in) {
  // Stays null when no pose is named "self". The weapon then goes out as null, the flags taken
  // from the pose as false and its blends as 0.
  const CombatPoseRead* own = nullptr;
  for (const CombatPoseRead& pose : in.poses) {
    if (pose.id == "self") {
      own = &pose;
      break;
    }
  }
  return JsonValue::Object{
      {"view", std::uint32_t{in.combat_view}},
      {"vehicleHits", in.vehicle_hits},
      {"explosions", in.explosions},
      {"weapon", own ? JsonValue(own->weapon) : JsonValue(nullptr)},
      {"weaponAttached", own && own->visible && own->holds_attached_prop},
      {"firstPersonBody", own && own->first_person && own->visible},
      {"weaponDetail", own && own->detail},
      {"weaponView", in.combat_view == 2 ? "firstPerson" : "character"},
      {"aimBlend", own ? own->aim_blend : 0.0f},
      {"recoil", own ? own->recoil : 0.0f},
      {"reloadProgress", own ? own->reload_progress : 0.0f},
  };
}

const char* weapon_detail(const CharacterInputs& in) {
  // 255 means that no detailed model slot is shown. In that case the player's own pose can still
  // report detail through its animation.
  if (in.detailed_model_slot != 255) return "detailed";
  for (const CombatPoseRead& pose : in.poses) {
    if (pose.id == "self" && pose.detail) return "detailed";
  }
  return "portable";
}

}  // namespace

void add_character_keys(JsonValue::Object& out, const CharacterInputs& in) {
  const WardrobeRead& w = in.wardrobe;
  // The roster is filled only when a wardrobe exists, so an empty one gives an empty name instead
  // of stopping the program at the index check.
  if (in.roster.empty()) {
    out.emplace("character", "");
  } else {
    if (w.character >= in.roster.size()) fw::fatal("wardrobe: character index outside the roster");
    out.emplace("character", in.roster[w.character]);
  }
  out.emplace("outfits", std::uint32_t{w.ready ? 20u : 0u});
  out.emplace("wardrobe", w.status);
  // An active weapon range overrides the wardrobe's view, whatever that view is.
  out.emplace("characterView", in.range.active ? "first" : view_name(w.view));
  out.emplace("characterGait", w.gait);
  out.emplace("range", range(in.range));
  // Outside survival the key is left out altogether, not sent as null.
  if (in.survival) out.emplace("combat", combat(in));
  out.emplace("weaponDetail", weapon_detail(in));
}

}  // namespace kelvo::game::status
