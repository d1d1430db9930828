#pragma once
// Shots of the range weapon: `weapons::resolve_shots` reads the range's
// event, casts the shot from the game camera against the impact surfaces,
// the physics world and the three range targets, counts shots and target
// hits, leaves the mark and spawns the shot's pulse effects. It also shows
// the targets while the weapon is drawn, and clears the event (its readers
// run before it). `find_muzzle` finds a character's weapon muzzle.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/engine/physics/queries.hpp"
#include "kelvo/game/impact_marks/impact_marks.hpp"
#include "kelvo/game/impact_surfaces/surface_ray_cast.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/weapons/combat_assets.hpp"
#include "kelvo/game/weapons/combat_records.hpp"
#include "kelvo/game/weapons/pulse_effects.hpp"
#include "kelvo/game/weapons/weapon_range.hpp"

namespace kelvo::game::weapons {

// What a quality tier spends on impacts; tiers other than 0, 2, 3 count as 1.
struct TierBudget {
  float mark_lifetime = 60.0f;
  std::uint32_t sparks = 4;
  bool rich = false;
};
TierBudget tier_budget(std::uint8_t tier);
// The applied tier of the controller (1 without one).
std::uint8_t applied_tier(const engine::DynamicQualityController* quality);

inline constexpr float SHOT_RANGE = 85.0f;
inline constexpr float TARGET_RADIUS_SQUARED = 0.2304f;  // 0.48^2
inline constexpr float TARGET_REARM_SECONDS = 0.7f;

using PropQuery = fw::Query<std::tuple<const CombatProp&, const fw::ChildOf&, const fw::GlobalTransform&,
                                       const fw::Visibility&>,
                            fw::Without<RangeTarget>>;
using PoseQuery = fw::Query<const CombatPose&>;

std::optional<fw::Vec3> find_muzzle(PropQuery& props, PoseQuery& poses, std::string_view id);

// The rotation whose local -z runs along `v`, +y up.
fw::Quat along(fw::Vec3 v);

// One pulse-effect entity {mesh, material, transform, PulseEffect, no shadow}.
void spawn_pulse(fw::Commands& commands, const fw::Handle<fw::Mesh>& mesh, const MaterialHandle& material,
                 fw::Vec3 at, fw::Quat rotation, fw::Vec3 scale, float lifetime, fw::Vec3 velocity, std::uint8_t kind,
                 float now);

// The range target a shot from `c` along `f` meets first before `limit`:
// its index in `targets` and distance. None when |f.x| < 0.001.
struct TargetHit {
  std::size_t index = 0;
  float t = 0.0f;
};
std::optional<TargetHit> first_target(std::span<const fw::Vec3> targets, fw::Vec3 c, fw::Vec3 f, float limit);

using TargetQuery =
    fw::Query<std::tuple<fw::Entity, fw::Mut<RangeTarget>, const fw::Transform&, fw::Mut<fw::Visibility>>>;
using CameraQuery = fw::Query<const fw::Transform&, fw::With<GameCamera>>;

void resolve_shots(fw::Res<fw::Time<>> time, fw::Commands commands, fw::Option<fw::Res<CombatMeshes>> meshes,
                   fw::Option<fw::Res<impact_marks::ImpactMarkAssets>> mark_assets,
                   fw::Option<fw::Res<engine::DynamicQualityController>> quality, CameraQuery cameras,
                   PropQuery props, PoseQuery poses, impact_surfaces::SurfaceQuery surfaces,
                   fw::ResMut<WeaponRange> range, fw::ResMut<impact_marks::ImpactMarks> marks, TargetQuery targets,
                   engine::PhysicsQueries physics);

}  // namespace kelvo::game::weapons
