#pragma once
// The hair-card systems of a digital human, run as one post-update chain
// after the guide simulation and before transform propagation:
//
//   detach_hair        takes built hair down once its HairAttachment is gone
//   attach_hair        builds the hair once: support check, head bone, the
//                      package fitted to the head, two materials, the scalp
//                      shell and twelve card meshes (four groups x three
//                      levels) under one root, the rest guides
//   update_hair_cards  every frame: the card level from camera distance and
//                      quality, visibility, material colour and sheen, and at
//                      most every 0.05 s the shown cards bent along the guides
//
// The pure steps are exposed so they can be checked without an app.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fw/color/color.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/human_hair/hair_components.hpp"
#include "kelvo/digitaltwin/scan_character/digital_human.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace kelvo::digitaltwin::hair {

inline constexpr std::string_view SUPPORTED_RIG = "mpfb-base-body-game-rig-v1";
inline constexpr std::string_view RESEARCH_SKIN = "mpfb-skin-research";  // digest on mesh slot 2
inline constexpr std::string_view NEUTRAL_SKIN = "mpfb-neutral-research";  // digest on mesh slot 0
// The supported body's head point that package positions are measured from.
inline constexpr fw::Vec3 REFERENCE_HEAD_POINT{0.0f, 1.5135883f, 0.0442875f};
// The research skin's mesh faces the other way: its hair turns 180 degrees about +y.
inline constexpr fw::Quat PACKAGE_TURN = fw::Quat::from_xyzw(0.0f, 1.0f, 0.0f, 0.0f);
inline constexpr std::array<float, 3> HAIR_COLOUR_DEFAULTS{0.2123904f, 0.1613824f, 0.1244346f};
inline constexpr float HAIR_COLOUR_EXPONENT = 0.42f;
inline constexpr std::array<float, 3> LEVEL_FACTORS{4.0f, 2.0f, 1.0f};
inline constexpr float CARD_ALPHA_CUTOFF = 0.22f;
inline constexpr float MESH_UPDATE_INTERVAL_S = 0.05f;
// The hair asset's diffuse texture, an image of the asset root.
inline constexpr std::string_view HAIR_DIFFUSE_TEXTURE_PATH = "textures/hair/short01-diffuse.png";
inline constexpr std::string_view HAIR_ROOT_NAME = "Fitted short01 hair";
inline constexpr std::string_view SCALP_SHELL_NAME = "Source scalp shell";

// Rig, skin and skin digest fit the built-in hair (the head bone is checked
// apart).
bool hair_supported(const scan_character::DigitalHuman& human);
// Mesh slot 2's digest is the research skin's.
bool uses_research_skin_mesh(const scan_character::DigitalHuman& human);
// The first bone named "head" in any letter case.
std::optional<std::uint64_t> head_bone_index(const scan_character::DigitalHuman& human);

struct RigidPose {
  fw::Quat rotation = fw::Quat::IDENTITY;
  fw::Vec3 translation{};
};
// The bone's rest pose in the body's model space, composed from its root
// down. A parent index outside the bone list (or a parent loop) stops the
// program.
RigidPose bone_model_pose(const scan_character::DigitalHuman& human, std::uint64_t bone);
// The hair root against a head bone at model pose `head`, turned when
// `research_turn`: rotation conj(R) O, translation conj(R) (O ref - T).
RigidPose hair_fit(const RigidPose& head, bool research_turn);

// ceil(level factor / density) as a saturating unsigned count, at least 1.
std::uint64_t card_stride(std::uint64_t level, float visual_density);

// (tint x clamp(colour, 0.001, 1)^0.42, 1) as linear red, green, blue,
// alpha; defaults for non-finite colour values, tint clamped to 0.2..2 (all
// 1 when one is not finite).
fw::Color hair_base_colour(const std::array<float, 3>& colour, const std::array<float, 3>& tint);

// Level caps: the engine's tier (1 without a controller, a stored 4 counts
// as 1) and the request's quality (Auto follows the engine).
std::uint8_t engine_level_cap(const engine::DynamicQualityController* controller);
std::uint8_t quality_level_cap(hair_physics::HairQuality quality, std::uint8_t engine_cap);
// 3 without a viewer; else 0 beyond twice the clamped lod distance, 1
// beyond it, 3 within.
std::uint8_t distance_class(const std::optional<fw::Vec3>& viewer, fw::Vec3 hair_point, float lod_distance);
// The card mesh level shown at level L: 0, 1, then 2 for L >= 2.
std::uint64_t card_mesh_level(std::uint8_t level);
// The card material's sheen at level L with the appearance's scales.
fw::Vec4 card_sheen(std::uint8_t level, float sheen_scale, float secondary_scale);

// System-local state of attach_hair: the validated built-in package, read
// once for the life of the application.
struct HairPackageCache {
  const HairPackage* package = nullptr;
  std::uint64_t parses = 0;
};
// System-local state of update_hair_cards.
struct CardUpdateClock {
  float last_update_s = 0.0f;
};

void detach_hair(fw::World& world, fw::RemovedComponents<hair_physics::HairAttachment> removed);
void attach_hair(fw::World& world, fw::Local<HairPackageCache> cache);
void update_hair_cards(fw::World& world, fw::Local<CardUpdateClock> clock);

}  // namespace kelvo::digitaltwin::hair
