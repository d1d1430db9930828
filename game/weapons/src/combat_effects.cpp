/*
 * Drains the queued combat effects and, in survival mode, turns them into short-lived pulses,
 * impact marks, counters and shooter names. apply_combat_effects gathers the inputs shared by the
 * frame, puffs smoke from wrecks near the camera, then hands the entries one by one to
 * apply_effect, which draws an explosion or a shot with its tracer and sparks. Pulses are spawned
 * with an expiry time and are moved and despawned later by update_pulses.
 */
#include "kelvo/game/weapons/combat_effects.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::game::weapons {
namespace {

fw::Vec3 vec(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }

}  // namespace

lit_renderer::StandardMaterial smoke_material() {
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color::srgba(0.14f, 0.13f, 0.12f, 0.31f);
  m.alpha_mode = lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Blend);
  m.perceptual_roughness = 1.0f;
  m.metallic = 0.0f;
  m.reflectance = 0.5f;
  return m;
}

// An explosion uses effect.from as its centre and ignores the end point. A shot is traced from
// effect.from, but drawn from the shooter's visible muzzle when one is found, so the tracer leaves
// the barrel while the hit follows the reported line.
void apply_effect(const CombatEffect& effect, const EffectFrame& frame, const CombatMeshes& m,
                  const impact_marks::ImpactMarkAssets& mark_assets, impact_marks::ImpactMarks& marks,
                  CombatVisuals& visuals, fw::Commands& commands, PropQuery& props, PoseQuery& poses,
                  impact_surfaces::SurfaceQuery& surfaces) {
  const float now = frame.now;
  const fw::Vec3 from = vec(effect.from);
  const fw::Vec3 to = vec(effect.to);
  const fw::Quat none = fw::Quat::IDENTITY;
  if (effect.explosion) {
    visuals.explosions += 1;
    spawn_pulse(commands, m.sphere, m.amber_glow, from + fw::Vec3{0.0f, 0.48f, 0.0f}, none, {2.5f, 2.0f, 2.5f}, 0.28f,
                {0.0f, 1.5f, 0.0f}, PULSE_FLASH, now);
    spawn_pulse(commands, m.ring, m.amber_glow, from - fw::Vec3{0.0f, 0.31f, 0.0f}, none, {2.8f, 0.22f, 2.8f}, 0.3f, {},
                PULSE_RING, now);
    // At least five sparks fly even on the lowest tier, whose budget is two.
    const std::uint32_t debris = std::max<std::uint32_t>(frame.budget.sparks, 5);
    for (std::uint32_t i = 0; i < debris; ++i) {
      // Each spark is turned about 137.5 degrees from the one before, which spreads any number of
      // them round the circle without lining up. The upward speed cycles through 2.6, 3.6 and 4.6.
      const float a = 2.39996f * static_cast<float>(i);
      spawn_pulse(commands, m.sphere, m.white_hot, from, none, {0.095f, 0.095f, 0.095f}, 0.42f,
                  {4.1f * std::cos(a), 2.6f + static_cast<float>(i % 3), 4.1f * std::sin(a)}, PULSE_SPARK, now);
    }
    return;
  }
  const float length = (to - from).length();
  const float inverse = 1.0f / length;
  // Equal end points give an infinite inverse, NaN input gives NaN, and an overflowing length
  // gives zero. All three fail this test, so dir is a usable unit vector from here on.
  if (!std::isfinite(inverse) || !(inverse > 0.0f)) return;
  const fw::Vec3 dir = (to - from) * inverse;
  const auto muzzle = find_muzzle(props, poses, effect.shooter);
  const fw::Vec3 start = muzzle ? *muzzle : from;
  fw::Vec3 end = to;
  impact_surfaces::SurfaceHit hit;
  if (effect.hit) {
    // The ray goes a little past the reported end, since the drawn surface may lie slightly behind
    // it. Vehicle hits get a larger margin, 1.25 against 0.3.
    const float reach = length + (effect.vehicle_hit ? 1.25f : 0.3f);
    hit = impact_surfaces::cast_ray(surfaces, from, dir, reach, effect.vehicle_hit);
    if (effect.vehicle_hit) visuals.vehicle_hits += 1;
    // A mark needs a real surface. If the ray finds none, end stays at the reported point and the
    // shot still gets its sparks.
    if (hit.hit()) {
      impact_marks::spawn_mark(marks, commands, mark_assets, hit, frame.budget.mark_lifetime, now);
      end = hit.point;
    }
  }
  // The span is measured again from the muzzle to the final end, so it can differ in length and
  // direction from dir. It may also be zero, which skips the streak and the flash but not the
  // sparks.
  const fw::Vec3 span = end - start;
  const float w = span.length();
  if (w > 0.0f && std::isfinite(w)) {
    const fw::Vec3 u = span / w;
    // The streak is at most 3.2 long and flies the rest of the way within its 0.055 s life. With w
    // = 10 its centre starts 1.6 from the muzzle and covers 6.8, so its front reaches 10 as it
    // expires. Travel is capped at 12, so beyond w = 15.2 it stops short of the end.
    const float shown = std::min(w, 3.2f);
    spawn_pulse(commands, m.cube, m.white_hot, start + u * (0.5f * shown), along(u), {0.009f, 0.009f, shown}, 0.055f,
                u * (std::min(w - shown, 12.0f) / 0.055f), PULSE_STREAK, now);
    spawn_pulse(commands, m.sphere, m.amber_glow, start + u * 0.052f, along(u), {0.06f, 0.06f, 0.17f}, 0.045f, u * 0.4f,
                PULSE_FLASH, now);
  }
  if (effect.hit) {
    // With no surface found the sparks fly back towards the shooter, and tint 6 is used if the
    // list is long enough, else the pale material.
    const fw::Vec3 n = hit.hit() ? hit.normal : -dir;
    const std::uint8_t tint = hit.hit() ? hit.kind : 6;
    const MaterialHandle spark = tint < mark_assets.tints.size() ? mark_assets.tints[tint] : m.pale;
    const fw::Quat q = fw::Quat::from_rotation_arc({0.0f, 1.0f, 0.0f}, n);
    for (std::uint32_t i = 0; i < frame.budget.sparks; ++i) {
      // Adding the time turns the spark pattern, so shots at different moments do not look alike.
      const float a = 2.4f * static_cast<float>(i) + now;
      // The vector is built round +y and rotated onto the normal, which gives a cone leaving the
      // surface at 1.2 outwards and 1.8 sideways.
      const fw::Vec3 v = q * fw::Vec3{1.8f * std::cos(a), 1.2f, 1.8f * std::sin(a)};
      spawn_pulse(commands, m.sphere, spark, end + n * 0.027f, along(v), {0.029f, 0.029f, 0.13f}, 0.24f, v, PULSE_SPARK,
                  now);
    }
  }
}

void apply_combat_effects(fw::Res<fw::Time<>> time, fw::Commands commands, fw::Option<fw::Res<CombatMeshes>> meshes,
                          fw::Option<fw::Res<impact_marks::ImpactMarkAssets>> mark_assets,
                          fw::Option<fw::Res<engine::DynamicQualityController>> quality, CameraQuery cameras,
                          PropQuery props, PoseQuery poses, impact_surfaces::SurfaceQuery surfaces,
                          fw::ResMut<impact_marks::ImpactMarks> marks, fw::ResMut<CombatVisuals> visuals,
                          fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials, WreckQuery wrecks,
                          fw::Option<fw::ResMut<ShotList>> shots) {
  // The queue is emptied before the mode is checked, so effects queued outside survival are
  // dropped and cannot burst out when the mode starts.
  const CombatEffects taken = COMBAT_EFFECTS.take();
  if (!SURVIVAL_MODE.get()) {
    // Leaving survival resets both counters, and the write is skipped when they are already zero.
    if (visuals->explosions != 0 || visuals->vehicle_hits != 0) {
      visuals.write().explosions = 0;
      visuals.write().vehicle_hits = 0;
    }
    return;
  }
  // The shooter fired whether or not its shot can be drawn: the recoil
  // counts it even when the line is degenerate or the meshes are missing.
  if (shots)
    for (const CombatEffect& e : taken.entries)
      if (!e.explosion) (*shots).write().names.push_back(e.shooter);
  if (!meshes || !mark_assets) return;
  EffectFrame frame;
  frame.now = time->elapsed_secs();
  const std::uint8_t tier = applied_tier(quality ? &(*quality).get() : nullptr);
  frame.budget = tier_budget(tier);
  for (const fw::Transform& t : cameras) {
    frame.camera = t.translation;
    break;
  }
  CombatVisuals& v = visuals.write();
  // The smoke material is made once, on the first run that gets this far, and its handle is reused
  // from then on.
  if (v.smoke_material == MaterialHandle{}) v.smoke_material = materials.write().add(smoke_material());
  const CombatMeshes& m = **meshes;
  for (auto [transform, smoke] : wrecks) {
    // The timer moves on just when a puff is made. A wreck out of range keeps its old time, so it
    // smokes at once when the camera comes near.
    if (smoke->next_at > frame.now) continue;
    if ((transform.translation - frame.camera).length_squared() > WRECK_SMOKE_RANGE_SQUARED) continue;
    // A puff lives 1.7 s, so about six overlap per wreck on tiers 2 and 3, and about three on the
    // others.
    smoke.write().next_at = frame.now + (tier == 2 || tier == 3 ? 0.28f : 0.55f);
    // The offset is scaled and turned with the wreck, so the smoke rises from the same spot on its
    // body whatever its size or heading.
    const fw::Vec3 at =
        transform.translation + transform.rotation * fw::Vec3{0.0f, 0.85f * transform.scale.y, 0.9f * transform.scale.z};
    spawn_pulse(commands, m.sphere, v.smoke_material, at, fw::Quat::IDENTITY, {0.76f, 0.67f, 0.78f}, 1.7f,
                {0.3f * std::sin(frame.now), 0.94f, 0.2f}, PULSE_PUFF, frame.now);
  }
  for (const CombatEffect& e : taken.entries) {
    apply_effect(e, frame, m, **mark_assets, marks.write(), v, commands, props, poses, surfaces);
  }
}

}  // namespace kelvo::game::weapons
