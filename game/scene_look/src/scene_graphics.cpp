/*
 * Turns the chosen graphics options into component changes on the one game camera and on the sun,
 * and keeps the depth-of-field focus moving. Both halves pair a decision step, which works on
 * plain values and a small memory, with a system that reads the world and carries the result out.
 * The graphics half remembers the last options and acts on differences; the focus half remembers a
 * target distance and eases towards it. They meet in the camera's DepthOfField component: one
 * inserts or removes it, the other steers its focal distance.
 */
#include "kelvo/game/scene_look/scene_graphics.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/game/scene_look/render_scene.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/render_passes/core_3d/prepass.hpp"

namespace kelvo::game {

// DLSS switches the other methods off whatever the option says, and an unknown option gets the
// same result as 2.
engine::CameraAntiAliasing scene_anti_aliasing(std::uint8_t option, bool dlss) noexcept {
  using A = engine::CameraAntiAliasing;
  if (dlss) return A::Off;
  switch (option) {
    case 0: return A::Off;
    case 1: return A::Fxaa;
    case 2: return A::Smaa;
    case 3: return A::Taa;
    default: return A::Smaa;
  }
}

SceneGraphicsPlan plan_scene_graphics(const graphics::SceneGraphics& g, Weather weather, bool dlss, float sun_lux,
                                      std::optional<float> perspective_far, SceneGraphicsMemory& memory) {
  const graphics::GraphicsOptions& o = g.effective;
  SceneGraphicsPlan plan;
  // Worked out ahead of the gate, because the sun's lux changes without any option changing; the
  // caller applies this even when gate_passed is false.
  plan.sun_shadows = o.shadows && sun_lux > 0.0f;
  const bool wanted = o.reflections && g.screen_space_reflections &&
                      (g.tier == engine::QualityProfile::Power || g.tier == engine::QualityProfile::Ultra);
  const SceneGraphicsGate gate{.view_range = o.view_range,
                               .motion_blur = o.motion_blur,
                               .anti_aliasing = o.anti_aliasing,
                               .cloud_quality = o.cloud_quality,
                               .shadows = o.shadows,
                               .contact_shadows = o.contact_shadows,
                               .ambient_occlusion = o.ambient_occlusion,
                               .reflections = o.reflections,
                               .volumetric_lighting = o.volumetric_lighting,
                               .depth_of_field = o.depth_of_field,
                               .bloom = static_cast<std::uint8_t>(o.bloom ? 1 : 0),
                               .reflections_wanted = wanted,
                               .dlss = dlss};
  // An unchanged gate returns a plan with nothing but sun_shadows filled in. An option that should
  // cause an update must therefore be part of the gate.
  if (memory.last && *memory.last == gate) return plan;
  // On the first pass there is nothing to compare with, so this flag forces the per-feature fields
  // below to be set even where an option equals the default gate's value.
  const bool first = !memory.last;
  const SceneGraphicsGate previous = memory.last.value_or(SceneGraphicsGate{});
  memory.last = gate;
  plan.gate_passed = true;

  const float range = static_cast<float>(o.view_range);
  if (perspective_far && *perspective_far != range) plan.far_plane = range;
  plan.sun_contact_shadows = o.contact_shadows;
  plan.anti_aliasing = scene_anti_aliasing(o.anti_aliasing, dlss);
  plan.lighting = engine::CameraLightingEffects{
      .ssao_quality = {.level = engine::SsaoQualityLevel::Level::High}, .ssao = o.ambient_occlusion, .ssr = wanted};
  // The remembered flag makes each switch a one-off: the deferred change is planned when
  // reflections become wanted, and the forward change only if a deferred one went before it.
  if (wanted && !memory.deferred_switched) {
    memory.deferred_switched = true;
    plan.switch_to_deferred = true;
  } else if (!wanted && memory.deferred_switched) {
    // Without the reflections the camera loses its deferred prepass, and a
    // deferred material never draws in the forward pass: a default left
    // deferred took every street surface that follows it off the picture.
    memory.deferred_switched = false;
    plan.switch_to_forward = true;
  }
  if (first || o.motion_blur != previous.motion_blur) {
    // The option is a percentage, so 50 becomes 0.5, and 0 yields an empty value.
    plan.motion_blur = o.motion_blur > 0 ? std::optional<float>(static_cast<float>(o.motion_blur) / 100.0f)
                                         : std::optional<float>();
  }
  // In these fields empty means leave the camera alone, true means add the feature and false means
  // remove it.
  if (first || o.volumetric_lighting != previous.volumetric_lighting) plan.volumetric_fog = o.volumetric_lighting;
  if (first || o.contact_shadows != previous.contact_shadows) plan.contact_shadows = o.contact_shadows;
  if (first || o.depth_of_field != previous.depth_of_field) plan.depth_of_field = o.depth_of_field;
  if (first || gate.bloom != previous.bloom) {
    plan.bloom = o.bloom;
    plan.bloom_intensity = bloom_intensity(weather, sky_light(weather).daylight);
  }
  // Motion vectors are dropped only on leaving TAA, which is option 3, and stay while ray-traced
  // reflections are on.
  plan.remove_motion_vector_prepass = !first && !g.ray_traced_reflections &&
                                      plan.anti_aliasing != engine::CameraAntiAliasing::Taa &&
                                      previous.anti_aliasing == 3;
  return plan;
}

// The focal distance is a starting value that update_depth_focus then moves.
lit_renderer::DepthOfField scene_depth_of_field() {
  return {.mode = lit_renderer::DepthOfFieldMode::Gaussian,
          .focal_distance = 12.0f,
          .sensor_height = 0.065f,
          .aperture_f_stops = 7.1f,
          .max_circle_of_confusion_diameter = 2.1f,
          .max_depth = 130.0f};
}

lit_renderer::Bloom scene_bloom(float intensity) {
  return {.intensity = intensity,
          .low_frequency_boost = 0.22f,
          .low_frequency_boost_curvature = 0.95f,
          .high_pass_frequency = 1.0f,
          .threshold = 0.0f,
          .threshold_softness = 0.0f,
          .composite_mode = lit_renderer::BloomCompositeMode::EnergyConserving,
          .max_mip_dimension = 256,
          .scale = {1.0f, 1.0f}};
}

void apply_scene_graphics(fw::Commands commands, fw::Res<graphics::SceneGraphics> graphics, fw::Res<Weather> weather,
                          fw::Option<fw::Res<SceneFeatureHooks>> hooks,
                          fw::ResMut<lit_renderer::DefaultOpaqueRendererMethod> opaque_method,
                          fw::Query<fw::Mut<fw::DirectionalLight>, fw::With<Sun>> suns, SceneGraphicsCameraQuery cameras,
                          fw::Local<SceneGraphicsMemory> memory) {
  // Leaving before the plan is made keeps the memory untouched, so option changes wait until
  // exactly one camera matches.
  auto camera = cameras.single();
  if (!camera) return;
  auto [entity, projection, anti_aliasing, lighting] = *camera;
  std::optional<float> far;
  if (projection) {
    if (const auto* p = std::get_if<fw::PerspectiveProjection>(&(**projection).value)) far = p->far;
  }
  float sun_lux = 0.0f;
  for (auto sun : suns) sun_lux = std::max(sun_lux, sun->illuminance);
  // The DLSS camera components come with the DLSS package, which this build
  // does not have: no camera carries them.
  const bool dlss = false;
  const SceneGraphicsPlan plan = plan_scene_graphics(*graphics, *weather, dlss, sun_lux, far, *memory);
  for (auto sun : suns) {
    if (sun->shadows_enabled != plan.sun_shadows) sun.write().shadows_enabled = plan.sun_shadows;
  }
  if (!plan.gate_passed) return;
  if (plan.far_plane && projection) {
    if (auto* p = std::get_if<fw::PerspectiveProjection>(&(*projection).write().value)) p->far = *plan.far_plane;
  }
  for (auto sun : suns) {
    if (sun->contact_shadows_enabled != plan.sun_contact_shadows)
      sun.write().contact_shadows_enabled = plan.sun_contact_shadows;
  }
  fw::EntityCommands cam = commands.entity(entity);
  if (!anti_aliasing || *anti_aliasing != plan.anti_aliasing) cam.insert(plan.anti_aliasing);
  if (!lighting || lighting->ssao_quality != plan.lighting.ssao_quality || lighting->ssao != plan.lighting.ssao ||
      lighting->ssr != plan.lighting.ssr)
    cam.insert(plan.lighting);
  if (plan.switch_to_deferred) {
    opaque_method.write().value = lit_renderer::OpaqueRendererMethod::Deferred;
    cam.remove<render_passes::DepthPrepass>();
    cam.remove<render_passes::DeferredPrepass>();
  }
  if (plan.switch_to_forward) opaque_method.write().value = lit_renderer::OpaqueRendererMethod::Forward;
  // Both the resource and each hook in it are optional; a feature without a hook is passed over.
  const SceneFeatureHooks* h = hooks ? &**hooks : nullptr;
  if (plan.motion_blur && h && h->motion_blur) h->motion_blur(cam, *plan.motion_blur);
  if (plan.volumetric_fog && h && h->volumetric_fog) h->volumetric_fog(cam, *plan.volumetric_fog);
  if (plan.contact_shadows && h && h->contact_shadows) h->contact_shadows(cam, *plan.contact_shadows);
  if (plan.depth_of_field) {
    if (*plan.depth_of_field) cam.insert(scene_depth_of_field());
    else cam.remove<lit_renderer::DepthOfField>();
  }
  if (plan.bloom) {
    if (*plan.bloom) cam.insert(scene_bloom(plan.bloom_intensity));
    else cam.remove<lit_renderer::Bloom>();
  }
  if (plan.remove_motion_vector_prepass) cam.remove<render_passes::MotionVectorPrepass>();
}

// ---------------------------------------------------------------- depth focus

float depth_focus_target(const DepthFocusInputs& in) noexcept {
  // Driving outranks the other views, and abs lets reversing focus as far out as going forward: a
  // speed of 10 or -10 gives 27.
  if (in.driving) return std::abs(in.speed) * 0.7f + 20.0f;
  if (in.wardrobe_view_mode == WARDROBE_VIEW_CLOSE_UP)
    return in.ray_hit ? std::clamp(*in.ray_hit, 1.7f, FOCUS_RAY_RANGE) : 16.0f;
  const fw::Vec3 point{in.focus.x, in.focus.y + 0.45f, in.focus.z};
  return std::clamp(in.camera.distance(point), 2.6f, 8.0f);
}

std::optional<float> update_depth_focus_step(const DepthFocusInputs& in, float current, DepthFocusMemory& memory) {
  // The map view sets the distance at once, as the camera's height above the focus and at least 3.
  // Clearing the valid flag makes the first step after the map closes choose a fresh target.
  if (in.map_zoom > 0.0f) {
    memory.valid = false;
    const float distance = std::max(in.camera.y - in.focus.y, 3.0f);
    return distance == current ? std::nullopt : std::optional<float>(distance);
  }
  if (!memory.valid || in.elapsed >= memory.next_refresh) {
    memory.valid = true;
    memory.target = depth_focus_target(in);
    memory.next_refresh = in.elapsed + FOCUS_REFRESH_SECS;
  }
  // Exponential easing does not depend on frame rate: two frames of 1/120 s move as far as one of
  // 1/60 s, which covers about 8 percent of the gap.
  const float a = std::exp(-5.2f * in.frame_secs);
  const float next = (1.0f - a) * memory.target + a * current;
  // Steps of 0.008 or less are not written, so at 1/60 s the focus settles within about 0.1 of its
  // target. The negated test also turns a NaN step into no change.
  if (!(std::abs(next - current) > 0.008f)) return std::nullopt;
  return next;
}

void update_depth_focus(fw::Res<fw::Time<>> time, fw::Option<fw::Res<vehicle::Drive>> drive,
                        fw::Option<fw::Res<ViewFocus>> focus, engine::PhysicsQueries physics,
                        fw::Query<std::tuple<const fw::Transform&, fw::Mut<lit_renderer::DepthOfField>>, fw::With<GameCamera>> cameras,
                        fw::Local<DepthFocusMemory> memory) {
  // Matches only a game camera that has DepthOfField, so nothing runs while the effect is off.
  auto camera = cameras.single();
  if (!camera) return;
  auto [transform, dof] = *camera;
  DepthFocusInputs in{.elapsed = time->elapsed_secs_f64(),
                      .frame_secs = time->delta_secs(),
                      .map_zoom = HUD_VIEW.get().map_zoom,
                      .driving = drive && (**drive).driving(),
                      .speed = drive ? (**drive).forward_speed : 0.0f,
                      // The wardrobe's view mode comes with the characters'
                      // wardrobe state; until then the view is never close-up.
                      .wardrobe_view_mode = 0,
                      .camera = transform.translation,
                      .focus = focus ? (**focus).focus : fw::Vec3{},
                      .ray_hit = std::nullopt};
  if (in.wardrobe_view_mode == WARDROBE_VIEW_CLOSE_UP) {
    // Local -Z turned into world space is the view direction. It has unit length, so the time of
    // impact is the distance; a miss leaves ray_hit empty, and depth_focus_target then uses 16.
    const fw::Vec3 forward = transform.rotation * fw::Vec3{0.0f, 0.0f, -1.0f};
    const fw::Vec3 o = transform.translation;
    if (auto hit = engine::cast_physics_ray(physics, {o.x, o.y, o.z}, {forward.x, forward.y, forward.z}, FOCUS_RAY_RANGE, {}))
      in.ray_hit = hit->time_of_impact;
  }
  if (auto next = update_depth_focus_step(in, dof->focal_distance, *memory)) dof.write().focal_distance = *next;
}

}  // namespace kelvo::game
