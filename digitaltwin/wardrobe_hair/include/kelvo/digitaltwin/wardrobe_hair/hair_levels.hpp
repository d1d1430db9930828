#pragma once
// Hair level of detail: every frame, per built haircut, the level 0..3 from
// the quality sources and the distance between the active 3D camera and the
// haircut's head, with hysteresis on the level of the previous frame. The
// level sets the guide budget of hair physics, the fibre mesh's detail level
// and refresh rate, whether the scalp coverage casts shadows and how strong
// the fibre sheen is.
//
//   level | guide budget | card stride | update rate
//     0   |      0       |      4      |   0 Hz
//     1   |     48       |      3      |  30 Hz
//     2   |    112       |      2      |  30 Hz
//     3   |    240       |      1      |  30 Hz

#include <cstdint>
#include <optional>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/view_point.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_instance.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace kelvo::digitaltwin::hair::wardrobe_hair {

// Guide strands allowed without a quality controller.
inline constexpr std::uint64_t DEFAULT_GUIDE_CAP = 240;

using CameraQuery = scan_character::ViewCameraQuery;

// The translation of the active 3D camera with the lowest order (the first
// met among equal orders); none without an active 3D camera.
std::optional<fw::Vec3> active_camera(CameraQuery& cameras);

// The distance term: 0 beyond 10 m (8.5 m while at level 0), 1 beyond 5 m
// (4.25 m below level 2), 2 beyond 2.55 m (3.0 m at level 3), else 3.
// `current` is the level of the previous frame; the tests are "greater
// than", so a character exactly on a threshold keeps the nearer level.
std::uint8_t distance_level(float distance_m, std::uint8_t current);

using LevelQuery =
    fw::Query<std::tuple<const WardrobeInstance&, const WardrobeHair&, fw::Mut<hair_physics::HairGuideBudget>,
                         fw::Mut<WardrobePerfStatus>, fw::Option<const hair_physics::HairAttachment&>,
                         fw::Option<const scan_character::ScanCharacter&>,
                         fw::Option<const fw::InheritedVisibility&>>>;

// The last system of the update chain.
void update_levels(fw::Commands commands, CameraQuery cameras, fw::Query<const fw::GlobalTransform&> transforms,
                   fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                   fw::ResMut<fw::Assets<HairMaterial>> materials, LevelQuery characters);

}  // namespace kelvo::digitaltwin::hair::wardrobe_hair
