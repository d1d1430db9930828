/*
 * Makes glass, paint, wet ground and interior surfaces visible to traced rays, and softens bright
 * highlights in the lighting shaders. At install the shader text is patched once. In post-update,
 * swap_glass_panes first moves architectural glass onto child entities with a reflection material,
 * then register_reflection_geometry gives each eligible surface a child holding a ray mesh and a
 * plain copy of its base material. Both follow the scene's reflection setting and undo their work
 * when it goes off. Ray meshes are kept in the StreamMeshBudget map when there is one, so they are
 * shared with streamed meshes.
 */
#include "kelvo/game/native_raylit/ray_surfaces.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "fw/app/main_schedule.hpp"
#include "fw/core/log.hpp"
#include "fw/core/text.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/materials/material_types.hpp"
#include "kelvo/game/native_raylit/native_raylit.hpp"
#include "kelvo/game/render_assets/derived_meshes.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::game::ray_surfaces {

namespace {

// This text is appended to the lighting shaders, and the C++ kelvo_ray_highlights below repeats
// the same arithmetic. A constant changed in one must be changed in the other, or the two stop
// agreeing.
constexpr std::string_view HIGHLIGHTS = R"wgsl(
// Kelvo: bright traced highlights roll off before temporal reconstruction.
// Below the knee a colour passes unchanged; above it the peak is
// compressed towards knee + shoulder, hue kept. Dark views (high
// exposures) lower both.
fn kelvo_ray_highlights(radiance: vec3<f32>, exposure: f32) -> vec3<f32> {
    let exposed = clamp(radiance * exposure, vec3<f32>(0.0), vec3<f32>(65000.0));
    let peak = max(exposed.x, max(exposed.y, exposed.z));
    let dusk = smoothstep(0.00018, 0.0014, exposure);
    let knee = mix(1.0, 0.48, dusk);
    let shoulder = mix(2.1, 0.75, dusk);
    let excess = max(0.0, peak - knee);
    let compressed = min(peak, knee) + shoulder * excess / (shoulder + excess);
    return exposed * compressed / max(peak, 0.000001);
}
)wgsl";

// Same formula as the WGSL built-in. hi must differ from lo, because their difference is the
// divisor. With the exposure limits used below, 0.00079 lies halfway, so t is 0.5 and the result
// is 0.25 * 2 = 0.5.
float smoothstep(float lo, float hi, float x) {
  const float t = std::clamp((x - lo) / (hi - lo), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
float mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// Counts matches that don't overlap, since each search resumes after the previous match. The
// needle must not be empty: the position would then never advance.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Decodes each sequence to its code point and checks the value, because a correct bit pattern
// alone doesn't make valid UTF-8. For example E2 82 AC gives 2, then 0x82, then 0x20AC, which is
// accepted. Empty text is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      // A continuation byte with no lead byte, or a lead byte of F8 and above, ends up here.
      return false;
    }
    // The last continuation byte sits at i + extra, so that index must lie inside the text. A
    // three-byte lead at 0 in a two-byte text gives 2 >= 2 and is refused before anything is read
    // past the end.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t MIN[] = {0, 0x80, 0x800, 0x10000};
    // MIN is indexed by the number of continuation bytes and holds the smallest value that needs
    // that length. C0 80 decodes to 0, which is below 0x80, so it is refused.
    if (cp < MIN[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

// The view refers to a string literal and so stays valid for the whole run.
std::string_view highlights_function() { return HIGHLIGHTS; }

fw::Vec3 kelvo_ray_highlights(fw::Vec3 radiance, float exposure) {
  const auto clamp_channel = [](float v) { return std::clamp(v, 0.0f, 65000.0f); };
  const fw::Vec3 exposed{clamp_channel(radiance.x * exposure), clamp_channel(radiance.y * exposure),
                         clamp_channel(radiance.z * exposure)};
  const float peak = std::max(exposed.x, std::max(exposed.y, exposed.z));
  const float dusk = smoothstep(0.00018f, 0.0014f, exposure);
  const float knee = mix(1.0f, 0.48f, dusk);
  const float shoulder = mix(2.1f, 0.75f, dusk);
  const float excess = std::max(0.0f, peak - knee);
  // Below the knee the excess is 0, so compressed equals peak and the colour is unchanged. The
  // curve leaves the knee with slope 1, so no visible step appears there.
  const float compressed = std::min(peak, knee) + shoulder * excess / (shoulder + excess);
  // Keeps a black input from dividing by zero; it comes out black.
  const float denom = std::max(peak, 0.000001f);
  return {exposed.x * compressed / denom, exposed.y * compressed / denom, exposed.z * compressed / denom};
}

// Replaces the exposure line in one shader and appends the highlight function, then stores the
// text under the same path. If the shader can't be found or edited, it logs a warning and returns
// the reason, so lighting goes on without the rolloff.
PatchOutcome patch_lighting_shader(const fw::EmbeddedAssetRegistry& registry, std::string_view file) {
  const std::string path = render::raylit::realtime_shader_path(file);
  std::optional<std::vector<std::byte>> bytes = registry.get(path);
  if (!bytes) {
    FW_WARN_F(LOG_TARGET, {{"shader", std::string(file)}}, "Kelvo could not register highlight rolloff for Raylit");
    return PatchOutcome::Missing;
  }
  const std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The line has to occur exactly once. With none there is nothing to replace, and with two the
  // right one would be a guess.
  if (!valid_utf8(text) || occurrences(text, render::raylit::EXPOSURE_LINE) != 1) {
    FW_WARN_F(LOG_TARGET, {{"shader", std::string(file)}}, "Kelvo could not find the Raylit lighting output");
    // Puts the bytes back as they were read, so the shader stays registered with its own text.
    registry.insert_asset(path, std::move(*bytes));
    return PatchOutcome::NoExposureLine;
  }
  std::string patched = text;
  patched.replace(patched.find(render::raylit::EXPOSURE_LINE), render::raylit::EXPOSURE_LINE.size(),
                  PATCHED_EXPOSURE_LINE);
  // WGSL accepts module-scope functions in any order, so the function can follow the code that
  // calls it.
  patched += HIGHLIGHTS;
  std::vector<std::byte> out(patched.size());
  // A char doesn't convert to std::byte implicitly, so each one needs the cast.
  std::transform(patched.begin(), patched.end(), out.begin(), [](char c) { return static_cast<std::byte>(c); });
  registry.insert_asset(path, std::move(out));
  return PatchOutcome::Patched;
}

// Gives cameras with traced lighting the depth, deferred and motion vector prepasses. If one is
// missing, all three are inserted together; a camera that has them all is left alone. It runs in
// the last schedule, after post-update may have added the lighting.
void ensure_raylit_prepasses(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Has<render_passes::DepthPrepass>, fw::Has<render_passes::DeferredPrepass>,
                         fw::Has<render_passes::MotionVectorPrepass>>,
              fw::With<render::raylit::RaylitLighting>>
        cameras) {
  for (auto [entity, depth, deferred, motion] : cameras) {
    if (depth && deferred && motion) continue;
    commands.entity(entity).insert(render_passes::DepthPrepass{}, render_passes::DeferredPrepass{},
                                   render_passes::MotionVectorPrepass{});
  }
}

// Logs on change, so a steady frame writes nothing. The first returned value says whether
// dimensions were logged, the second whether flags were. Flags start out empty, so the first call
// logs them even if every one is false. The dimension lists are compared in order, so the same
// views in another order count as a change.
std::pair<bool, bool> RayInputLog::observe(std::vector<ViewDimensions> now, RayInputFlags flags_now) {
  std::pair<bool, bool> logged{false, false};
  if (now != dimensions) {
    FW_DEBUG_F(LOG_TARGET, {{"dimensions", dimensions_text(now)}}, "Native render view dimensions");
    // The move must follow the log line, which still reads the new list.
    dimensions = std::move(now);
    logged.first = true;
  }
  if (!flags || *flags != flags_now) {
    flags = flags_now;
    FW_INFO_F(LOG_TARGET,
              {{"scene", flags_now.scene}, {"gbuffer", flags_now.gbuffer}, {"depth", flags_now.depth},
               {"motion", flags_now.motion}},
              "Raylit ray inputs");
    logged.second = true;
  }
  return logged;
}

// One view might give "[(viewport 0 0 1920 1080, main 1920x1080, override 1280x720)]". The
// override part appears only when one is set, and an empty list gives "[]".
std::string dimensions_text(const std::vector<ViewDimensions>& dims) {
  std::string out = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const ViewDimensions& d = dims[i];
    if (i) out += ", ";
    out += fmt::format("(viewport {} {} {} {}, main {}x{}", d.viewport[0], d.viewport[1], d.viewport[2], d.viewport[3],
                       d.main_texture[0], d.main_texture[1]);
    if (d.resolution_override)
      out += fmt::format(", override {}x{}", (*d.resolution_override)[0], (*d.resolution_override)[1]);
    out += ")";
  }
  return out + "]";
}

// Gathers one entry per extracted view and one set of flags for all of them, then lets the log
// decide whether anything is new. The Local keeps the previous state between runs.
void log_ray_inputs(fw::Query<std::tuple<const render::ExtractedView&, fw::Option<const render::ViewTarget&>,
                                         fw::Option<const fw::MainPassResolutionOverride&>,
                                         fw::Option<const render_passes::ViewPrepassTextures&>>>
                        views,
                    fw::Option<fw::Res<render::raylit::RaytracingSceneBindings>> scene, fw::Local<RayInputLog> log) {
  std::vector<ViewDimensions> dims;
  RayInputFlags flags;
  // The bindings resource may exist before the scene is built, so its presence alone doesn't
  // count.
  flags.scene = scene && (*scene)->built;
  for (auto [view, target, resolution, prepass] : views) {
    ViewDimensions d;
    d.viewport = {view.viewport.x, view.viewport.y, view.viewport.width, view.viewport.height};
    if (target) {
      const gpu_core::Extent3d size = target->main_texture()->size();
      d.main_texture = {size.width, size.height};
    }
    if (resolution) d.resolution_override = std::array<std::uint32_t, 2>{resolution->size.x, resolution->size.y};
    dims.push_back(d);
    if (prepass) {
      // The flags are combined with or, so true means at least one view has that texture, not that
      // every view does.
      flags.gbuffer = flags.gbuffer || prepass->deferred.has_value();
      flags.depth = flags.depth || prepass->depth.has_value();
      flags.motion = flags.motion || prepass->motion_vectors.has_value();
    }
  }
  log->observe(std::move(dims), flags);
}

// Builds the material for a glass pane from the source glass. The negative optics.x is the mark
// that reflection_class reads as building glass, so it must stay below zero.
ReflectionsMaterial pane_material(const lit_renderer::StandardMaterial& glass,
                                  const std::optional<fw::Handle<fw::Image>>& city_views) {
  ReflectionsMaterial m;
  m.base = glass;
  m.base.perceptual_roughness = 0.13f;
  const bool blended = glass.alpha_mode.kind == lit_renderer::AlphaMode::Kind::Blend;
  // Blended glass becomes alpha-masked with a tiny cutoff: a texel at alpha 0.2 is kept whole,
  // while one at 0 is cut away. The former blending is recorded in response.w.
  if (blended) m.base.alpha_mode = lit_renderer::AlphaMode::mask(0.001f);
  m.extension.blend = {0.0f, 0.0f, 0.0f, 0.0f};
  m.extension.response = {0.0f, 0.0f, 0.0f, blended ? 1.0f : 0.0f};
  m.extension.optics = {-1.0f, 1.52f, 0.44f, 0.0f};
  m.extension.probe_layers = {0.0f, 0.0f, 0.0f, 0.0f};
  m.extension.city_views = city_views;
  return m;
}

// With reflections on, the glass entity hands its mesh to a spawned child that draws it with the
// reflection material. RayPane remembers the mesh and the child, which is all that is needed to
// reverse the swap when reflections go off. Pane materials are cached by source material, so parts
// with the same glass share one.
void swap_glass_panes(fw::Commands commands, fw::Res<graphics::SceneGraphics> scene,
                      fw::Option<fw::Res<materials::CityViews>> city_views,
                      fw::Res<fw::Assets<lit_renderer::StandardMaterial>> standard,
                      fw::ResMut<fw::Assets<ReflectionsMaterial>> reflections,
                      fw::MessageReader<fw::AssetEvent<lit_renderer::StandardMaterial>> standard_events,
                      fw::Query<std::tuple<fw::Entity, const world::ArchitecturalGlass&, fw::Option<const fw::Mesh3d&>,
                                           fw::Option<const RayPane&>>>
                          glass,
                      fw::Local<PaneCache> cache) {
  // 1.
  std::set<fw::AssetId<lit_renderer::StandardMaterial>> modified;
  for (const auto& e : standard_events.read())
    if (e.kind == fw::AssetEventKind::Modified) modified.insert(e.id);
  std::optional<fw::Handle<fw::Image>> views;
  if (city_views) views = (*city_views)->image;
  const bool on = scene->ray_traced_reflections;
  // 2.
  for (auto [entity, glass_part, mesh, pane] : glass) {
    if (!on) {
      if (!pane) continue;
      commands.entity(pane->pane).try_despawn();
      // Returns the saved mesh to the entity, so the glass is drawn with its own material again.
      commands.entity(entity).remove<RayPane>().insert(fw::Mesh3d{pane->mesh});
      continue;
    }
    const lit_renderer::StandardMaterial* source = standard->get(glass_part.material.id());
    // The source material isn't available yet. The part keeps its mesh and is tried again on the
    // next run.
    if (!source) continue;
    auto it = cache->materials.find(glass_part.material.id());
    if (it == cache->materials.end()) {
      it = cache->materials.emplace(glass_part.material.id(), reflections.write().add(pane_material(*source, views))).first;
    } else if (modified.contains(glass_part.material.id())) {
      // Overwrites the cached material in place. Its handle stays the same, so panes already
      // spawned pick up the change.
      if (ReflectionsMaterial* existing = reflections.write().get_mut(it->second.id()))
        *existing = pane_material(*source, views);
    }
    // The material refresh above comes first on purpose, since this skips parts that are already
    // swapped. A part without a mesh has nothing to move.
    if (pane || !mesh) continue;
    const fw::Entity child =
        commands.spawn(fw::Mesh3d{mesh->handle}, lit_renderer::MeshMaterial3d<ReflectionsMaterial>{it->second},
                       fw::ChildOf{entity})
            .id();
    // The parent gives up both meshes, or the same glass would be drawn, and hit by rays, a second
    // time beside the child.
    commands.entity(entity).remove<fw::Mesh3d, render::raylit::RaytracingMesh3d>().insert(RayPane{mesh->handle, child});
  }
}

SurfaceClass reflection_class(const vehicle::Reflections& r) {
  if (r.optics.x < 0.0f) return SurfaceClass::BuildingGlass;
  if (r.response.w > 0.5f) return SurfaceClass::CarGlass;
  if (r.optics.x == 0.0f && r.optics.y == 0.0f && r.optics.z == 0.0f && r.optics.w == 0.0f)
    return SurfaceClass::WetGround;
  return SurfaceClass::Paint;
}

// There is no default case, so a class added to SurfaceClass needs its own case here or it goes
// uncounted.
void SurfaceCounts::count(SurfaceClass c) {
  switch (c) {
    case SurfaceClass::Paint: ++paint; break;
    case SurfaceClass::CarGlass: ++car_glass; break;
    case SurfaceClass::BuildingGlass: ++building_glass; break;
    case SurfaceClass::WetGround: ++wet_ground; break;
  }
}

// Each surface that is visible, loaded and drawn deferred, or an interior marked for traced
// reflections, gets a child with a ray mesh and a StandardMaterial copied from its material's
// base. One substitute is kept per source material and one ray mesh per drawn mesh. A surface that
// stops qualifying loses its child.
void register_reflection_geometry(
    fw::Commands commands, fw::Res<graphics::SceneGraphics> scene, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
    fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> standard, fw::Res<fw::Assets<ReflectionsMaterial>> reflections,
    fw::Res<fw::Assets<InteriorMaterial>> interiors, fw::MessageReader<fw::AssetEvent<ReflectionsMaterial>> reflection_events,
    fw::MessageReader<fw::AssetEvent<InteriorMaterial>> interior_events,
    fw::MessageReader<fw::AssetEvent<fw::Mesh>> mesh_events, fw::Option<fw::ResMut<uploads::StreamMeshBudget>> budget,
    ReflectionSurfaces surfaces, ChangedSurfaces changed, fw::Local<ReflectionGeometry> state) {
  ReflectionGeometry& s = *state;
  // 1.
  std::set<fw::AssetId<ReflectionsMaterial>> reflections_changed;
  std::set<fw::AssetId<InteriorMaterial>> interiors_changed;
  std::set<fw::AssetId<fw::Mesh>> meshes_changed;
  // Events are read before the early return below, so substitutes of removed materials are dropped
  // even while reflections are off.
  for (const auto& e : reflection_events.read()) {
    if (e.kind == fw::AssetEventKind::Added || e.kind == fw::AssetEventKind::Modified) reflections_changed.insert(e.id);
    if (e.kind == fw::AssetEventKind::Removed) s.reflection_substitutes.erase(e.id);
  }
  for (const auto& e : interior_events.read()) {
    if (e.kind == fw::AssetEventKind::Added || e.kind == fw::AssetEventKind::Modified) interiors_changed.insert(e.id);
    if (e.kind == fw::AssetEventKind::Removed) s.interior_substitutes.erase(e.id);
  }
  for (const auto& e : mesh_events.read())
    if (e.kind == fw::AssetEventKind::Modified) meshes_changed.insert(e.id);
  // 2.
  const bool on = scene->ray_traced_reflections;
  // The old flag gives the switch-off one full pass: no surface qualifies in it, so every child is
  // despawned. Later runs with reflections still off return at once.
  const bool was_on = s.previous_flag;
  s.previous_flag = on;
  if (!on && !was_on) return;
  std::set<fw::Entity> touched;
  for (fw::Entity e : changed) touched.insert(e);
  // The map the upload budget also fills; without the budget the meshes
  // are still built, just not shared.
  std::map<fw::AssetId<fw::Mesh>, fw::Handle<fw::Mesh>> local_map;
  // The local map lives for this run only, but it still lets two surfaces with the same mesh share
  // one build.
  auto* map = &local_map;
  if (budget) {
    auto& b = (*budget).write();
    if (!b.ray_copies) b.ray_copies.emplace();
    map = &*b.ray_copies;
  }
  // 3.
  SurfaceCounts counts;
  for (auto [entity, mesh, reflection, interior, visibility, ray_child] : surfaces) {
    const lit_renderer::StandardMaterial* base = nullptr;
    bool marked_traced = false;  // an Interior the city look marks for traced reflections
    bool material_changed = false;
    // Interiors carry no reflection values to classify, so they keep this default.
    SurfaceClass cls = SurfaceClass::BuildingGlass;
    fw::Handle<lit_renderer::StandardMaterial>* substitute = nullptr;
    if (reflection) {
      const ReflectionsMaterial* m = reflections->get(reflection->id());
      // If the material isn't loaded, base stays null and the surface doesn't qualify, which also
      // removes a child it had before.
      if (m) {
        base = &m->base;
        cls = reflection_class(m->extension);
        material_changed = reflections_changed.contains(reflection->id());
        if (auto it = s.reflection_substitutes.find(reflection->id()); it != s.reflection_substitutes.end())
          substitute = &it->second;
      }
    } else if (interior) {
      const InteriorMaterial* m = interiors->get(interior->id());
      if (m) {
        base = &m->base;
        marked_traced = m->extension.ray_traced_reflections;
        material_changed = interiors_changed.contains(interior->id());
        if (auto it = s.interior_substitutes.find(interior->id()); it != s.interior_substitutes.end())
          substitute = &it->second;
      }
    }
    // A surface with no visibility component counts as hidden.
    const bool visible = visibility && visibility->get();
    // Window glass is drawn forward; the city look marks its Interior
    // materials while traced reflections are on, and that counts as the
    // deferred method does for the other surfaces.
    const bool eligible =
        on && visible && base && (base->opaque_render_method == lit_renderer::OpaqueRendererMethod::Deferred || marked_traced);
    if (!eligible) {
      if (ray_child) {
        commands.entity(ray_child->child).try_despawn();
        commands.entity(entity).remove<RayChild>();
      }
      continue;
    }
    const bool mesh_changed = meshes_changed.contains(mesh.handle.id());
    // An untouched surface stops here. One whose material was edited, or whose mesh was changed,
    // goes on to have its child refreshed.
    if (ray_child && was_on && !touched.contains(entity) && !material_changed && !mesh_changed) continue;
    // Substitute material.
    if (!substitute) {
      fw::Handle<lit_renderer::StandardMaterial> h = standard.write().add(*base);
      // The stored handle is keyed by the source material, so the next surface with that material
      // finds it instead of adding another copy.
      substitute = reflection ? &s.reflection_substitutes.emplace(reflection->id(), std::move(h)).first->second
                              : &s.interior_substitutes.emplace(interior->id(), std::move(h)).first->second;
    } else if (material_changed) {
      // Copies into the existing substitute, so every child that shares its handle follows the
      // edit.
      if (lit_renderer::StandardMaterial* cached = standard.write().get_mut(substitute->id())) *cached = *base;
    }
    // Ray mesh.
    auto found = map->find(mesh.handle.id());
    // A changed mesh is rebuilt even when the map has an entry, because that ray mesh was made
    // from the old geometry.
    if (found == map->end() || mesh_changed) {
      const fw::Mesh* source = meshes->get(mesh.handle.id());
      if (!source) continue;
      std::optional<fw::Mesh> ray = render_assets::build_ray_mesh(*source);
      // Not every mesh yields a ray mesh. A surface without a child comes back here on the next
      // run.
      if (!ray) continue;
      found = map->insert_or_assign(mesh.handle.id(), meshes.write().add(std::move(*ray))).first;
    }
    // An existing child is kept and given the current mesh and material. It isn't counted, since
    // the tally covers new children only.
    if (ray_child) {
      commands.entity(ray_child->child)
          .try_insert(render::raylit::RaytracingMesh3d{found->second},
                      lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{*substitute});
      continue;
    }
    // As a child with an identity transform, the ray geometry lies exactly on the drawn surface
    // and moves with it.
    const fw::Entity child =
        commands.spawn(render::raylit::RaytracingMesh3d{found->second},
                       lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{*substitute}, fw::Transform::IDENTITY,
                       fw::ChildOf{entity})
            .id();
    commands.entity(entity).insert(RayChild{child});
    counts.count(cls);
  }
  // 4.
  if (counts.total() > 0) {
    // Runs that add no children leave this alone, so it holds the tally of the last run that did.
    s.last = counts;
    FW_DEBUG_F(LOG_TARGET,
               {{"paint", counts.paint}, {"car_glass", counts.car_glass}, {"building_glass", counts.building_glass},
                {"wet_ground", counts.wet_ground}},
               "Registered ray-traced reflection geometry");
  }
}

// The order of the post-update systems matters: both run after visibility has been propagated,
// because registration reads it, and panes are swapped before surfaces are registered. They stop
// once the device check removes NativeRaylit. Input logging is added only if a render sub-app
// exists.
void install(fw::App& app) {
  // 1.
  if (const auto* registry = app.world().get_resource<fw::EmbeddedAssetRegistry>()) {
    // Both variants are patched, whichever one the restir option selects.
    patch_lighting_shader(*registry, render::raylit::NO_RESTIR_SHADER);
    patch_lighting_shader(*registry, render::raylit::RESTIR_SHADER);
  } else {
    // Without a registry neither shader can be patched. Each gets the warning a missing shader
    // would give, and the rest of the setup continues.
    for (std::string_view file : {render::raylit::NO_RESTIR_SHADER, render::raylit::RESTIR_SHADER})
      FW_WARN_F(LOG_TARGET, {{"shader", std::string(file)}}, "Kelvo could not register highlight rolloff for Raylit");
  }
  // 2.
  app.add_systems(fw::Last{}, fw::system("kelvo_game::ray_surfaces::ensure_raylit_prepasses", &ensure_raylit_prepasses));
  // 3.
  if (fw::SubApp* render = app.get_sub_app(fw::label<fw::RenderApp>()))
    render->add_systems(render::Render{}, fw::SystemConfigs(fw::system("kelvo_game::ray_surfaces::log_ray_inputs",
                                                                       &log_ray_inputs))
                                              .in_set(render::RenderSystems::Cleanup));
  // 4: the Interior plugin registered it already; a present shader is kept.
  materials::register_material_shader(app, materials::windows_native_shader(), materials::WINDOWS_NATIVE_SHADER_PATH);
  // 5.
  app.add_systems(fw::PostUpdate{},
                  fw::chain(fw::system("kelvo_game::ray_surfaces::swap_glass_panes", &swap_glass_panes),
                            fw::system("kelvo_game::ray_surfaces::register_reflection_geometry",
                                       &register_reflection_geometry))
                      .after(fw::VisibilitySystems::VisibilityPropagate)
                      .run_if(fw::resource_exists<NativeRaylit>()));
}

}  // namespace kelvo::game::ray_surfaces
