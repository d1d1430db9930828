/*
 * Resolves a shot fired on the weapon range and draws it, and holds helpers that
 * combat_effects.cpp also uses. resolve_shots takes the event left by step_weapon_range, casts
 * along the camera's view, and settles on the nearest of an impact surface or physics hit and a
 * range target. The result becomes a mark, sparks and a tracer drawn from the muzzle. The aim
 * comes from the camera and the visuals from the weapon, so the two lines start apart and meet at
 * the impact.
 */
#include "kelvo/game/weapons/shots.hpp"

#include <cmath>
#include <vector>

#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::weapons {

// Tier 1 and unknown tiers share the default. A higher tier keeps marks longer, throws more sparks
// and, from 2 up to 3, adds the white-hot inner pulses.
TierBudget tier_budget(std::uint8_t tier) {
  switch (tier) {
    case 0: return {36.0f, 2, false};
    case 2: return {100.0f, 6, true};
    case 3: return {145.0f, 8, true};
    default: return {60.0f, 4, false};
  }
}

std::uint8_t applied_tier(const engine::DynamicQualityController* quality) { return quality ? quality->tier() : 1; }

// Returns the world position of the first muzzle that is not hidden and whose parent's pose has
// this name. Skipping hidden props matters because a plain and a detail model can hang on the same
// parent. Callers need a fallback for the empty result.
std::optional<fw::Vec3> find_muzzle(PropQuery& props, PoseQuery& poses, std::string_view id) {
  for (auto [prop, parent, world, visibility] : props) {
    if (visibility == fw::Visibility::Hidden || !prop.muzzle) continue;
    auto pose = poses.get(parent.parent);
    if (!pose || pose->get().name != id) continue;
    return world.transform_point(*prop.muzzle);
  }
  return std::nullopt;
}

// The look axis is z, which is why long pulses put their length in the z scale.
fw::Quat along(fw::Vec3 v) { return fw::Quat::look_to(v, {0.0f, 1.0f, 0.0f}); }

// The scale is stored twice: in the transform for the first frame, and in PulseEffect as the base
// from which later sizes are worked out.
void spawn_pulse(fw::Commands& commands, const fw::Handle<fw::Mesh>& mesh, const MaterialHandle& material,
                 fw::Vec3 at, fw::Quat rotation, fw::Vec3 scale, float lifetime, fw::Vec3 velocity, std::uint8_t kind,
                 float now) {
  fw::Transform t = fw::Transform::from_translation(at);
  t.rotation = rotation;
  t.scale = scale;
  commands.spawn(fw::Mesh3d{mesh}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{material}, t,
                 fw::NotShadowCaster{}, PulseEffect{now + lifetime, lifetime, scale, velocity, kind});
}

// Treats each target as a flat disc across x. A ray almost parallel to the disc is refused, as the
// division by f.x would blow up, and the negated test also turns away NaN.
std::optional<TargetHit> first_target(std::span<const fw::Vec3> targets, fw::Vec3 c, fw::Vec3 f, float limit) {
  if (!(std::abs(f.x) >= 0.001f)) return std::nullopt;
  const float s = f.x > 0.0f ? 1.0f : -1.0f;
  std::optional<TargetHit> best;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const fw::Vec3 p = targets[i];
    // The plane lies 0.095 in front of the centre, on the side the shot comes from. With c.x = 0,
    // f.x = 1 and a target at x = 10 it is at 9.905, so t = 9.905. From the other side it moves to
    // 10.095.
    const float t = (p.x - 0.095f * s - c.x) / f.x;
    const float dy = c.y + t * f.y - p.y;
    const float dz = c.z + t * f.z - p.z;
    // Drops targets behind the start, off the disc, or at or beyond limit. The negated form also
    // drops NaN. On equal distances the earlier index wins.
    if (!(t >= 0.0f) || !(dy * dy + dz * dz <= TARGET_RADIUS_SQUARED) || !(t < limit)) continue;
    if (!best || t < best->t) best = TargetHit{i, t};
  }
  return best;
}

void resolve_shots(fw::Res<fw::Time<>> time, fw::Commands commands, fw::Option<fw::Res<CombatMeshes>> meshes,
                   fw::Option<fw::Res<impact_marks::ImpactMarkAssets>> mark_assets,
                   fw::Option<fw::Res<engine::DynamicQualityController>> quality, CameraQuery cameras,
                   PropQuery props, PoseQuery poses, impact_surfaces::SurfaceQuery surfaces,
                   fw::ResMut<WeaponRange> range, fw::ResMut<impact_marks::ImpactMarks> marks, TargetQuery targets,
                   engine::PhysicsQueries physics) {
  // 1. The targets show while the weapon is drawn.
  const fw::Visibility shown = range->active ? fw::Visibility::Inherited : fw::Visibility::Hidden;
  // This runs before the early returns, so targets appear and vanish even when nothing was fired.
  for (auto [entity, target, transform, visibility] : targets) {
    if (*visibility != shown) visibility.write() = shown;
  }
  // 2. The event is read once.
  const std::uint8_t event = range->event;
  // Clearing the event before anything can return keeps one shot from being resolved twice.
  if (event != EVENT_NONE) range.write().event = EVENT_NONE;
  // Values below WEAPON_COUNT are the index of the weapon that fired. The others are signals such
  // as a dry click or a finished reload and need no shot.
  if (event >= WEAPON_COUNT) return;
  const std::uint8_t w = event;
  const float now = time->elapsed_secs();
  // A shot counts even if the meshes are missing and nothing can be drawn.
  range.write().shots += 1;
  if (!meshes || !mark_assets) return;
  const CombatMeshes& m = **meshes;
  const TierBudget budget = tier_budget(applied_tier(quality ? &(*quality).get() : nullptr));
  // 4.
  fw::Transform camera;
  for (const fw::Transform& t : cameras) {
    camera = t;
    break;
  }
  const fw::Vec3 c = camera.translation;
  const fw::Vec3 f = camera.rotation * fw::Vec3{0.0f, 0.0f, -1.0f};
  // 5.
  const std::optional<fw::Vec3> muzzle = find_muzzle(props, poses, "self");
  // Without a visible muzzle the effects start 0.3 in front of the camera.
  const fw::Vec3 o = muzzle ? *muzzle : c + f * 0.3f;
  // 6. Impact surfaces first; the physics world when none is hit.
  impact_surfaces::SurfaceHit hit = impact_surfaces::cast_ray(surfaces, c, f, SHOT_RANGE, false);
  // The distance to the nearest obstacle so far. It becomes the limit for the range targets, so
  // one behind a wall is not hit.
  float d = SHOT_RANGE;
  std::optional<engine::PhysicsRayHit> world_hit;
  if (hit.hit()) {
    d = hit.distance;
  } else {
    world_hit = engine::cast_physics_ray(physics, {c.x, c.y, c.z}, {f.x, f.y, f.z}, SHOT_RANGE,
                                         engine::PhysicsCastFilter{engine::CollisionLayers{8u, 1u}, std::nullopt});
    if (world_hit) d = world_hit->time_of_impact;
  }
  // 7., 8. Range targets.
  std::vector<fw::Vec3> positions;
  // Filled in step with positions, so the index from first_target picks the matching entity.
  std::vector<fw::Entity> entities;
  for (auto [entity, target, transform, visibility] : targets) {
    positions.push_back(transform.translation);
    entities.push_back(entity);
  }
  if (auto t = first_target(positions, c, f, d)) {
    auto target = targets.get(entities[t->index]);
    if (target) {
      auto& [entity, rearm, transform, visibility] = *target;
      // Hits count at most once per TARGET_REARM_SECONDS for a target. A shot during that wait
      // still leaves its mark and sparks.
      if (now >= rearm->rearm_at) {
        range.write().hits += 1;
        rearm.write().rearm_at = now + TARGET_REARM_SECONDS;
      }
      const float s = f.x > 0.0f ? 1.0f : -1.0f;
      // The target is nearer than the earlier hit, so its record is built afresh. Its normal
      // points back along x towards the shooter, and to_local is the inverse of the target's
      // transform.
      hit = impact_surfaces::SurfaceHit{};
      hit.kind = impact_marks::KIND_TARGET;
      hit.vehicle = 0;
      hit.entity = entity;
      hit.point = c + f * t->t;
      hit.normal = {-s, 0.0f, 0.0f};
      hit.distance = t->t;
      hit.to_local = transform.compute_affine().inverse();
      world_hit.reset();
    }
  }
  // 9. The impact.
  std::optional<fw::Vec3> impact_point;
  fw::Vec3 impact_normal{};
  MaterialHandle spark_material = m.pale;
  std::uint8_t impact_kind = 0;
  // A surface or target gets a mark and its own spark tint. A physics hit gets pale sparks but no
  // mark.
  if (hit.hit()) {
    impact_marks::spawn_mark(marks.write(), commands, **mark_assets, hit, budget.mark_lifetime, now);
    impact_point = hit.point;
    impact_normal = hit.normal;
    impact_kind = hit.kind;
    if (hit.kind < (*mark_assets)->tints.size()) spark_material = (*mark_assets)->tints[hit.kind];
  } else if (world_hit) {
    impact_point = c + f * world_hit->time_of_impact;
    impact_normal = {world_hit->normal.x, world_hit->normal.y, world_hit->normal.z};
  }
  // 10.
  const fw::Vec3 e = impact_point ? *impact_point : c + f * d;
  // 11. Effects.
  const float fs = FLASH_SIZE[w];
  const float width = TRACER_WIDTH[w];
  const MaterialHandle& tracer = m.tracer(w);
  spawn_pulse(commands, m.sphere, tracer, o, along(f), {fs, fs, 2.1f * fs}, 0.065f, f * 0.5f, PULSE_FLASH, now);
  if (budget.rich) {
    spawn_pulse(commands, m.sphere, m.white_hot, o + f * 0.037f, along(f), {0.44f * fs, 0.44f * fs, 2.5f * fs}, 0.048f,
                f, PULSE_FLASH, now);
  }
  const fw::Vec3 span = e - o;
  // Skips the tracer when the impact is very near the muzzle or behind it, as happens with the
  // barrel up against a wall. The line would be a stub or point backwards.
  if (f.dot(span) > 0.12f) {
    const float length = span.length();
    // This streak does not fly: it spans the whole line with zero velocity and just thins out,
    // since pulse_step keeps the length of a streak.
    spawn_pulse(commands, m.cube, tracer, o + span * 0.5f, along(span), {width, width, length}, 0.105f, {}, PULSE_STREAK,
                now);
    if (budget.rich) {
      // A thinner core inside the tracer that fades first, leaving the coloured line.
      spawn_pulse(commands, m.cube, m.white_hot, o + span * 0.5f, along(span), {width * 0.39f, width * 0.39f, length},
                  0.061f, {}, PULSE_STREAK, now);
    }
  }
  if (impact_point) {
    const fw::Quat q = fw::Quat::from_rotation_arc({0.0f, 1.0f, 0.0f}, impact_normal);
    if (impact_kind == impact_marks::KIND_GLASS || impact_kind == impact_marks::KIND_WATER) {
      spawn_pulse(commands, m.ring, spark_material, *impact_point + impact_normal * 0.019f, q, {0.55f, 0.55f, 0.55f},
                  0.28f, impact_normal * 0.2f, PULSE_RING, now);
    }
    for (std::uint32_t i = 0; i < budget.sparks; ++i) {
      const float a = 2.4f * static_cast<float>(i) + 2.0f * now;
      // The sideways speed cycles through 0.8, 1.24, 1.68 and 2.12, and the life through 0.18,
      // 0.22 and 0.26 s, so the burst looks uneven without random numbers.
      const float r = 0.8f + 0.44f * static_cast<float>(i % 4);
      const fw::Vec3 v = q * fw::Vec3{r * std::cos(a), 0.9f, r * std::sin(a)};
      spawn_pulse(commands, m.sphere, spark_material, *impact_point + impact_normal * 0.04f, along(v),
                  {0.021f, 0.021f, 0.11f}, 0.18f + 0.04f * static_cast<float>(i % 3), v, PULSE_SPARK, now);
    }
  }
}

}  // namespace kelvo::game::weapons
