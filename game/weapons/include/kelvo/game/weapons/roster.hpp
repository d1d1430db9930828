#pragma once
// The fixed roster of nine range weapons and everything the combat code
// keys by roster index 0..8: the per-weapon numbers, the model placement
// groups, the model file names, and the components and resource that tie a
// weapon's loaded models to the game (`WeaponAssets`, `ViewModel`,
// `ReferenceProp`).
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

namespace kelvo::game::weapons {

inline constexpr std::size_t WEAPON_COUNT = 9;
// The "none" weapon index everywhere (requests, shown detail, lookups).
inline constexpr std::uint8_t NO_WEAPON = 255;

inline constexpr std::array<std::string_view, WEAPON_COUNT> WEAPON_IDS = {
    "willow", "cedar", "lantern", "spark", "reed", "rain", "ripple", "caspian", "watchtower"};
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

struct ModelBounds {
  fw::Vec3 center{};
  float depth = 0.0f;  // extent along z, at least 0.15 once measured
  friend bool operator==(const ModelBounds&, const ModelBounds&) = default;
};

// Resource: what the loaded weapon models measured and which detail model
// is in place. Written by the model-ready observer (`mount_reference_prop`)
// and the detail-model system.
struct WeaponAssets {
  std::array<ModelBounds, WEAPON_COUNT> bounds{};
  std::optional<fw::Entity> detail_entity;
  std::uint8_t shown_detail = NO_WEAPON;
  std::array<bool, WEAPON_COUNT> ready{};
};

// Component: the first-person view model of one weapon, a child of the
// game camera.
struct ViewModel {
  std::uint8_t weapon = 0;
};

// Component: a weapon model's scene root (the plain reference model, or the
// close-up detail model).
struct ReferenceProp {
  bool detail = false;
  std::uint8_t weapon = 0;
};

}  // namespace kelvo::game::weapons
