#pragma once
// The fixed roster of nine range weapons and everything the combat code
// keys by roster index 0..8: the per-weapon numbers, the model placement
// groups, the model file names and the view-model component; the model
// records (`WeaponAssets`, `ReferenceProp`) come from the prop mount.
//
// Pure tables and plain records; no world access here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fw/ecs/entity.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/scene_look/reference_prop.hpp"

namespace kelvo::game::weapons {

using game::WEAPON_COUNT;
// The "none" weapon index everywhere (requests, shown detail, lookups).
inline constexpr std::uint8_t NO_WEAPON = 255;

inline constexpr std::array<std::string_view, WEAPON_COUNT> WEAPON_IDS = game::ROSTER_IDS;
inline constexpr std::array<std::uint8_t, WEAPON_COUNT> MAGAZINE = {7, 18, 6, 8, 16, 16, 20, 18, 15};
inline constexpr std::array<std::uint8_t, WEAPON_COUNT> STARTING_RESERVE = {35, 72, 30, 32, 64, 64, 80, 72, 60};
inline constexpr std::array<float, WEAPON_COUNT> RELOAD_SECONDS = {1.24f, 1.68f, 1.57f, 1.38f, 1.66f,
                                                                   1.53f, 1.89f, 1.85f, 1.91f};
inline constexpr std::array<std::uint32_t, WEAPON_COUNT> RELOAD_MS = {1240, 1680, 1570, 1380, 1660,
                                                                      1530, 1890, 1850, 1910};
inline constexpr std::array<float, WEAPON_COUNT> SHOT_INTERVAL = {0.29f, 0.112f, 0.41f, 0.31f, 0.125f,
                                                                  0.105f, 0.1f,   0.146f, 0.173f};
inline constexpr std::array<bool, WEAPON_COUNT> AUTOMATIC = {false, true, false, false, true, true, true, true, true};

// Group A (the long guns 0, 2, 3) and group B place the reference model
// under its view model; A also uses the teal tracer and the small flash.
inline constexpr std::array<bool, WEAPON_COUNT> MODEL_GROUP_A = {true,  false, true,  true, false,
                                                                 false, false, false, false};
inline constexpr std::array<float, WEAPON_COUNT> FLASH_SIZE = {0.095f, 0.13f, 0.13f, 0.13f, 0.13f,
                                                               0.13f,  0.13f, 0.13f, 0.13f};
inline constexpr std::array<float, WEAPON_COUNT> TRACER_WIDTH = {0.014f, 0.019f, 0.019f, 0.019f, 0.019f,
                                                                 0.019f, 0.019f, 0.019f, 0.019f};
// Whether the weapon's tracer uses `teal_glow` (else `amber_glow`).
inline constexpr std::array<bool, WEAPON_COUNT> TEAL_TRACER = {true,  false, true,  true, false,
                                                               false, false, false, false};

// The roster index whose id equals `id` exactly (bytes and length), else 255.
std::uint8_t weapon_index(std::string_view id);

// The reference (and detail) model's transform under its view model.
fw::Transform model_group_transform(std::uint8_t weapon);

// "weapon-<id>.glb" and "weapon-<id>-detail.glb".
std::string model_file(std::string_view id);
std::string detail_model_file(std::string_view id);

// The roster text built into the program, checked at start-up.
inline constexpr std::string_view ROSTER_TEXT =
    R"(["willow", "cedar", "lantern", "spark", "reed", "rain", "ripple", "caspian", "watchtower"])";
// Parses a roster text and checks it against the table; stops the program
// with "Drovan weapon roster" when it is not a list of strings, and with
// "Drovan weapon assets must match the playable roster" when it is not
// exactly the nine ids in order.
void check_roster_text(std::string_view text);

// The model records live beside the prop mount that fills them.
using game::ModelBounds;
using game::ReferenceProp;
using game::WeaponAssets;

// Component: the first-person view model of one weapon, a child of the
// game camera.
struct ViewModel {
  std::uint8_t weapon = 0;
};

}  // namespace kelvo::game::weapons
