#pragma once
// Survival mode's shots and explosions, sent by the HUD as combat effects:
// `weapons::apply_combat_effects` turns each queued effect into tracers,
// marks and sparks, or fireball, shock ring and debris, and makes nearby
// wrecks smoke. Outside survival mode the queue is dropped and the counters
// read 0. Every shot effect taken in survival mode appends its shooter's
// name to the ShotList, when the world holds one.

#include <cstdint>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/time/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/impact_marks/impact_marks.hpp"
#include "kelvo/game/impact_surfaces/surface_ray_cast.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/weapons/combat_assets.hpp"
#include "kelvo/game/weapons/combat_records.hpp"
#include "kelvo/game/weapons/shots.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::weapons {

struct CombatVisuals {
  MaterialHandle smoke_material;  // the default handle until first use
  std::uint32_t explosions = 0;
  std::uint32_t vehicle_hits = 0;
};

// On a wrecked car: the elapsed time of its next smoke puff.
struct WreckSmoke {
  float next_at = 0.0f;
};

// Wrecks within this squared distance of the camera smoke.
inline constexpr float WRECK_SMOKE_RANGE_SQUARED = 4624.0f;  // 68^2

lit_renderer::StandardMaterial smoke_material();

// The effects of one frame, without the world: everything but the queue
// and the survival flag.
struct EffectFrame {
  float now = 0.0f;
  TierBudget budget;
  fw::Vec3 camera{};
};
void apply_effect(const CombatEffect& effect, const EffectFrame& frame, const CombatMeshes& meshes,
                  const impact_marks::ImpactMarkAssets& mark_assets, impact_marks::ImpactMarks& marks,
                  CombatVisuals& visuals, fw::Commands& commands, PropQuery& props, PoseQuery& poses,
                  impact_surfaces::SurfaceQuery& surfaces);

using WreckQuery = fw::Query<std::tuple<const fw::Transform&, fw::Mut<WreckSmoke>>>;

void apply_combat_effects(fw::Res<fw::Time<>> time, fw::Commands commands, fw::Option<fw::Res<CombatMeshes>> meshes,
                          fw::Option<fw::Res<impact_marks::ImpactMarkAssets>> mark_assets,
                          fw::Option<fw::Res<engine::DynamicQualityController>> quality, CameraQuery cameras,
                          PropQuery props, PoseQuery poses, impact_surfaces::SurfaceQuery surfaces,
                          fw::ResMut<impact_marks::ImpactMarks> marks, fw::ResMut<CombatVisuals> visuals,
                          fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials, WreckQuery wrecks,
                          fw::Option<fw::ResMut<ShotList>> shots);

}  // namespace kelvo::game::weapons
