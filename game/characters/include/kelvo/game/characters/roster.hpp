#pragma once
// The game's scanned characters: the twenty built-in presets, the drawn
// looks, the attachment that turns an entity into a dressed and groomed
// scanned character, the start-up spawn of the avatar and the two
// pedestrians, and the survival-mode switch of the pedestrians' colliders.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/scan_character/body.hpp"
#include "kelvo/game/characters/wardrobe.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::game::characters {

using digitaltwin::scan_character::BodySex;

struct CharacterPreset {
  std::string_view id;
  std::string_view label;
  std::string_view label_fa;
  std::string_view haircut;
  std::span<const std::string_view> garments;
  std::array<std::int8_t, 11> face;
  Rgb8 hair_color;
  BodySex sex;
};

extern const std::array<CharacterPreset, PRESET_COUNT> CHARACTER_PRESETS;

inline constexpr std::array<Rgb8, 10> HAIR_PALETTE = {{{23, 19, 18}, {31, 24, 21}, {38, 29, 26}, {46, 32, 25},
                                                       {57, 39, 31}, {67, 47, 35}, {88, 59, 41}, {110, 75, 50},
                                                       {109, 85, 65}, {121, 112, 103}}};
inline constexpr std::array<Rgb8, 10> TOP_DYES = {{{41, 74, 108}, {135, 57, 57}, {54, 100, 92}, {218, 202, 169},
                                                   {90, 72, 108}, {192, 139, 73}, {226, 218, 207}, {57, 61, 68},
                                                   {115, 137, 142}, {164, 113, 118}}};
inline constexpr std::array<Rgb8, 8> TROUSER_DYES = {{{37, 46, 66}, {56, 76, 105}, {103, 134, 162}, {52, 53, 56},
                                                      {124, 109, 91}, {111, 121, 97}, {177, 154, 126}, {204, 194, 179}}};
inline constexpr std::array<Rgb8, 8> SHOE_DYES = {{{35, 33, 32}, {69, 64, 59}, {223, 215, 201}, {171, 100, 65},
                                                   {75, 96, 123}, {138, 119, 89}, {124, 52, 55}, {125, 132, 140}}};

struct PedestrianRoute {
  fw::Vec3 start;
  fw::Vec3 end;
};
inline constexpr std::array<PedestrianRoute, 2> PEDESTRIAN_ROUTES = {{
    {{27.5f, 0.006f, -18.5f}, {22.5f, 0.006f, -12.8f}},
    {{24.0f, 0.006f, -26.0f}, {19.2f, 0.006f, -29.0f}},
}};

// The look generator: each draw adds the golden-ratio step to the state
// and returns the state's 32-bit hash finaliser.
struct LookDraws {
  std::uint32_t state = 0;
  std::uint32_t next();
};

// What a preset looks like on a character: outfit and hair.
struct CharacterLook {
  apparel::WardrobeOutfit outfit;
  std::string haircut;
  Rgb8 hair_color{};
  std::uint8_t hair_length = 100;  // percent
};

// The preset's own look, or one drawn from `seed` (face and sex stay the
// preset's). `preset` must be below 20.
CharacterLook character_look(std::size_t preset, bool drawn, std::uint32_t seed);
// The same over any table with ten presets of `own`'s sex.
CharacterLook character_look(std::span<const CharacterPreset> table, const CharacterPreset& own, bool drawn,
                             std::uint32_t seed);
// The outfit made by equipping the preset's garment list in order.
apparel::WardrobeOutfit preset_outfit(std::size_t preset);

// The index of the preset whose id is exactly `id`.
std::optional<std::size_t> preset_index(std::string_view id);

enum class CharacterKind : std::uint8_t { Avatar = 0, Pedestrian = 1 };

struct Character {
  CharacterKind kind = CharacterKind::Avatar;
  std::uint32_t route = 0;
  float yaw = 0.0f;        // radians about +y, 0 faces +z
  float phase = 0.0f;      // progress along the back-and-forth route cycle
  float knockdown = 0.0f;  // seconds left of a knock-down
  float side = 1.0f;       // +1 or -1: the side to step around obstacles
};

// On the collision body that follows a pedestrian: a child entity at
// (0, 0.85, 0) with a capsule along y (half height 0.53, radius 0.32, so
// 0 to 1.7 above the feet), groups membership 4 and filter 2.
struct ExplorePedestrianCollider {};
inline constexpr fw::Vec3 PEDESTRIAN_COLLIDER_OFFSET{0.0f, 0.85f, 0.0f};
inline constexpr float PEDESTRIAN_COLLIDER_HALF_HEIGHT = 0.53f;
inline constexpr float PEDESTRIAN_COLLIDER_RADIUS = 0.32f;
inline constexpr physics::bridge::CollisionGroups PEDESTRIAN_COLLIDER_GROUPS{4u, 2u,
                                                                            physics::InteractionTestMode::And};

// Queues five hair-contact bone children of `entity` and the ten-component
// character bundle. A preset index of 20 or more stops the program naming
// the index (the preset table has no such row).
void attach_scan_character(fw::Commands& commands, fw::Entity entity, std::size_t preset, std::uint8_t tier, bool drawn,
                           std::uint32_t seed);

// Start-up: the avatar and two pedestrians, each pedestrian with its
// collision body.
void spawn_characters(fw::Commands commands);

// Every frame: while survival mode is on the pedestrians' collision bodies
// carry the bridge's collider-disabled marker, while it is off they do
// not. Nothing else changes, so switching back leaves them as they were.
void toggle_pedestrian_colliders(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Has<physics::bridge::ColliderDisabled>>, fw::With<ExplorePedestrianCollider>>
        colliders);

}  // namespace kelvo::game::characters
