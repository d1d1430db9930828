/*
 * Sets up the 3D camera pipeline in both worlds. Core3dPlugin::build registers the camera's
 * defaults in the main world and, when a render sub-app exists, the phase resources, systems and
 * Core3d schedule there. Each frame the two extraction systems open phases for the active 3D
 * cameras and drop those of views that are gone. The prepare systems then settle the depth texture
 * usages before the textures are made, and the Core3d schedule records the passes from prepass to
 * upscaling. Phases are shared between these stages under a RetainedViewEntity key, so extraction
 * and passes must agree on it.
 */
#include "kelvo/render_passes/core_3d/core_3d_plugin.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "fw/app/main_schedule.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/kept_query.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/tonemapping.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/core_3d/main_opaque_pass_3d.hpp"
#include "kelvo/render_passes/core_3d/main_transparent_pass_3d.hpp"
#include "kelvo/render_passes/deferred/copy_lighting_id.hpp"
#include "kelvo/render_passes/deferred/deferred_prepass.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pass.hpp"
#include "kelvo/render_passes/upscaling/upscaling.hpp"

namespace kelvo::render_passes {

namespace {
constexpr const char* TARGET = "volmar_core_pipeline::core_3d";

// Built from the camera's main-world entity, not its render-world twin. Both extraction systems
// use it, so a camera has the same key in the main and the prepass phases.
render::RetainedViewEntity main_view(fw::Entity camera) { return render::RetainedViewEntity{camera, std::nullopt, 0}; }

// Yields 0 while the support resource is absent, which makes camera_preprocessing_level return
// level 0 for every camera.
std::uint8_t supported_level(const fw::World& render) {
  const auto* support = render.get_resource<render::GpuPreprocessingSupport>();
  return support ? support->max_supported_mode : 0;
}

// Keeps a resource that is already there: inserting again would replace it and lose whatever
// another plugin had put in it.
template <class P>
void init_binned(fw::World& render) {
  if (!render.contains_resource<render::ViewBinnedRenderPhases<P>>())
    render.insert_resource(render::ViewBinnedRenderPhases<P>{});
}
// Same rule as init_binned. It matters more here, since draw functions registered by a plugin
// built earlier would vanish with the replaced resource.
template <class P>
void init_draw_functions(fw::World& render) {
  if (!render.contains_resource<render::DrawFunctions<P>>()) render.insert_resource(render::DrawFunctions<P>{});
}
}  // namespace

// One layer and one mip level. The caller supplies the usage bits already merged, because a
// texture's usages are fixed when it is created.
gpu_api::TextureDescriptor view_depth_texture_descriptor(fw::UVec2 size, std::uint32_t samples, std::uint32_t usage) {
  gpu_api::TextureDescriptor d;
  d.label = VIEW_DEPTH_TEXTURE_LABEL;
  d.size = {size.x, size.y, 1};
  d.mip_level_count = 1;
  d.sample_count = samples;
  d.dimension = gpu_core::TextureDimension::D2;
  d.format = gpu_core::TextureFormat::Depth32Float;
  d.usage = usage;
  return d;
}

// Takes the lower of what the device supports and what the camera wants. With support 2, a plain
// camera gets 2 and one with no_indirect_drawing gets 1; with support 1 both get 1; with support 0
// both get 0.
render::GpuPreprocessingLevel camera_preprocessing_level(std::uint8_t supported, bool no_indirect_drawing) noexcept {
  const std::uint8_t wish = no_indirect_drawing ? 1 : 2;
  return static_cast<render::GpuPreprocessingLevel>(std::min(supported, wish));
}

namespace {
// The extraction systems' queries of the main world, kept between frames (a
// render-world resource each).
struct CameraPhaseQueries {
  render::KeptQuery<std::tuple<fw::Entity, const fw::Camera&, fw::Has<render::NoIndirectDrawing>>, fw::With<fw::Camera3d>>
      cameras;
};
using PrepassCameraData =
    std::tuple<fw::Entity, const fw::SubEntity&, const fw::Camera&, fw::Has<render::NoIndirectDrawing>,
               fw::Has<DepthPrepass>, fw::Has<NormalPrepass>, fw::Has<MotionVectorPrepass>, fw::Has<DeferredPrepass>,
               fw::Has<DepthPrepassDoubleBuffer>, fw::Has<DeferredPrepassDoubleBuffer>>;
// Held apart from CameraPhaseQueries because the tuple is wider: it also reads the twin entity and
// the six prepass markers.
struct PrepassCameraQueries {
  render::KeptQuery<PrepassCameraData, fw::With<fw::Camera3d>> cameras;
};
}  // namespace

// Opens the opaque, alpha-mask and transparent phases of each active Camera3d for the new frame,
// then prunes the rest. It runs in the render world and reaches the cameras through the MainWorld
// resource.
void extract_3d_camera_phases(fw::World& render, fw::Local<LiveViews> live) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  // The Local survives between runs, so last frame's keys must go first; otherwise views of
  // removed cameras would still count as live and their phases would never be dropped.
  live->views.clear();
  const std::uint8_t supported = supported_level(render);
  auto& opaque = render.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().bypass_change_detection();
  auto& alpha = render.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().bypass_change_detection();
  auto& transparent = render.resource_mut<render::ViewSortedRenderPhases<Transparent3d>>().bypass_change_detection();
  for (auto [entity, camera, no_indirect] : render::kept_state<CameraPhaseQueries>(render).cameras.all(main)) {
    // An inactive camera is not added to the live set, so the retain calls below drop its phases
    // just as they do for a despawned one.
    if (!camera.is_active) continue;
    const render::GpuPreprocessingLevel level = camera_preprocessing_level(supported, no_indirect);
    const render::RetainedViewEntity key = main_view(entity);
    opaque.prepare_for_new_frame(key, level);
    alpha.prepare_for_new_frame(key, level);
    // The sorted phase takes no preprocessing level, unlike the two binned ones.
    transparent.prepare_for_new_frame(key);
    live->views.insert(key);
  }
  auto keep = [&](const render::RetainedViewEntity& v) { return live->views.contains(v); };
  opaque.retain(keep);
  alpha.retain(keep);
  transparent.retain(keep);
}

// Does for the prepass and deferred phases what extract_3d_camera_phases does for the main ones,
// and also copies the prepass markers onto each camera's render-world twin. It has a live set of
// its own, as a Local belongs to one system.
void extract_prepass_phases_and_markers(fw::World& render, fw::Local<LiveViews> live) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  live->views.clear();
  const std::uint8_t supported = supported_level(render);
  auto& opaque = render.resource_mut<render::ViewBinnedRenderPhases<Opaque3dPrepass>>().bypass_change_detection();
  auto& alpha = render.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3dPrepass>>().bypass_change_detection();
  auto& opaque_deferred =
      render.resource_mut<render::ViewBinnedRenderPhases<Opaque3dDeferred>>().bypass_change_detection();
  auto& alpha_deferred =
      render.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3dDeferred>>().bypass_change_detection();
  fw::Query<PrepassCameraData, fw::With<fw::Camera3d>> cameras =
      render::kept_state<PrepassCameraQueries>(render).cameras.all(main);
  // One camera's marker state, noted during the read loop and applied to the twin after it. The
  // entity is the render-world one, while the phase keys use the main-world one.
  struct Markers {
    fw::Entity twin;
    bool depth, normal, motion, deferred, depth_double, deferred_double;
  };
  std::vector<Markers> mirrored;
  for (auto [entity, twin, camera, no_indirect, depth, normal, motion, deferred, depth_double, deferred_double] : cameras) {
    if (!camera.is_active) continue;
    // The inserts and removals further down address this entity, so a dead twin stops the program
    // here with a clear message.
    if (!render.is_alive(twin.entity)) fw::fatal("Camera entity wasn't synced.");
    const render::GpuPreprocessingLevel level = camera_preprocessing_level(supported, no_indirect);
    const render::RetainedViewEntity key = main_view(entity);
    // Any one of the three markers is enough, as they share the same two phases. A camera with
    // just NormalPrepass still gets both the opaque and the alpha-mask phase.
    if (depth || normal || motion) {
      opaque.prepare_for_new_frame(key, level);
      alpha.prepare_for_new_frame(key, level);
    } else {
      // Needed besides the retain calls: the camera is active, so its key enters the live set and
      // retain would keep phases left from when it still had a prepass.
      opaque.remove(key);
      alpha.remove(key);
    }
    // Decided apart from the test above, so a camera may have deferred phases without prepass
    // phases, or the reverse.
    if (deferred) {
      opaque_deferred.prepare_for_new_frame(key, level);
      alpha_deferred.prepare_for_new_frame(key, level);
    } else {
      opaque_deferred.remove(key);
      alpha_deferred.remove(key);
    }
    live->views.insert(key);
    mirrored.push_back({twin.entity, depth, normal, motion, deferred, depth_double, deferred_double});
  }
  auto keep = [&](const render::RetainedViewEntity& v) { return live->views.contains(v); };
  opaque.retain(keep);
  alpha.retain(keep);
  opaque_deferred.retain(keep);
  alpha_deferred.retain(keep);

  // Mirrored as the extraction's commands are: after every camera was read.
  auto mirror = [&render](fw::Entity twin, bool present, auto marker) {
    using M = decltype(marker);
    // Both directions are applied, so a marker taken off the main-world camera also leaves the
    // twin. The marker argument serves to name the type M; its value is not used.
    if (present) {
      render.insert(twin, M{});
    } else {
      render.remove<M>(twin);
    }
  };
  for (const Markers& m : mirrored) {
    mirror(m.twin, m.depth, DepthPrepass{});
    mirror(m.twin, m.normal, NormalPrepass{});
    mirror(m.twin, m.motion, MotionVectorPrepass{});
    mirror(m.twin, m.deferred, DeferredPrepass{});
    mirror(m.twin, m.depth_double, DepthPrepassDoubleBuffer{});
    mirror(m.twin, m.deferred_double, DeferredPrepassDoubleBuffer{});
  }
}

// Walks the views rather than the phases, because each phase needs the depth row of its own view.
// A view without a transparent phase is passed over.
void sort_transparent_phases(fw::ResMut<render::ViewSortedRenderPhases<Transparent3d>> phases,
                             fw::Query<const render::ExtractedView&> views) {
  auto& all = phases.write();
  views.for_each([&](const render::ExtractedView& view) {
    if (auto* phase = all.get(view.retained_view_entity)) update_sorted_phase_distances(*phase, view.view_depth_row());
  });
}

// Lets the depth texture of an occlusion-culling view be bound in shaders. It applies to cameras
// that have a depth prepass and have not opted out of indirect drawing, and it must run before
// prepare_3d_view_depth_textures reads the usages.
void configure_occlusion_culling_depth_usage(
    fw::Query<fw::Mut<fw::Camera3d>, fw::With<render::OcclusionCulling>, fw::With<DepthPrepass>,
              fw::Without<render::NoIndirectDrawing>>
        views) {
  for (fw::Mut<fw::Camera3d> camera : views) {
    // Bits outside the known usages are dropped, and TEXTURE_BINDING is masked out and then added
    // back, so it ends up set whether or not the camera asked for it.
    const std::uint32_t usages =
        camera->depth_texture_usages.bits & (KNOWN_TEXTURE_USAGES & ~gpu_core::texture_usage::TEXTURE_BINDING);
    camera.write().depth_texture_usages =
        fw::TextureUsages::from_bits(usages | gpu_core::texture_usage::TEXTURE_BINDING);
  }
}

// Gives each sized view a depth texture, shared by views with the same target and sample count. It
// takes two walks: the usages of all views on a target must be known before the first texture for
// it is created.
void prepare_3d_view_depth_textures(
    fw::Commands commands, fw::ResMut<render::TextureCache> cache, fw::Res<render::RenderDevice> device,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedCamera&, fw::Has<DepthPrepass>, const fw::Camera3d&,
                         const render::Msaa&>>
        views) {
  std::unordered_map<DepthTextureTarget, std::uint32_t, DepthTextureTargetHash> usages;
  for (auto [entity, camera, depth_prepass, camera_3d, msaa] : views) {
    (void)entity;
    (void)msaa;
    std::uint32_t u = camera_3d.depth_texture_usages.bits & KNOWN_TEXTURE_USAGES;
    // Copying out of a texture requires COPY_SRC, so a view with a depth prepass adds it to
    // whatever the camera asked for.
    if (depth_prepass) u |= gpu_core::texture_usage::COPY_SRC;
    // Merged per target, whatever the sample count. If camera A asks for RENDER_ATTACHMENT and
    // camera B on the same target also has a depth prepass, both get RENDER_ATTACHMENT with
    // COPY_SRC.
    usages[camera.target] |= u;
  }
  std::unordered_map<DepthTextureKey, render::CachedTexture, DepthTextureKeyHash> textures;
  for (auto [entity, camera, depth_prepass, camera_3d, msaa] : views) {
    (void)depth_prepass;
    // A camera without a known target size gets no depth texture this frame, though its usages
    // were already counted above.
    if (!camera.physical_target_size) continue;
    const std::uint32_t samples = static_cast<std::uint32_t>(msaa);
    // The sample count is part of the key because a texture has one fixed count: two views on one
    // target at 1 and 4 samples need two textures. The size comes from the first view that reaches
    // the key.
    const auto key = std::make_pair(camera.target, samples);
    auto found = textures.find(key);
    if (found == textures.end()) {
      auto usage = usages.find(camera.target);
      if (usage == usages.end()) fw::fatal("The depth texture usage should already exist for this target");
      found = textures
                  .emplace(key, cache.write().get(*device, view_depth_texture_descriptor(*camera.physical_target_size,
                                                                                         samples, usage->second)))
                  .first;
    }
    // Stays empty for any load operation other than Clear. Views that share a texture still pass
    // their own clear value here.
    std::optional<float> clear;
    if (camera_3d.depth_load_op == fw::LoadOp::Clear) clear = camera_3d.depth_clear_value;
    commands.entity(entity).insert(render::ViewDepthStencilTexture::create(found->second, clear, std::nullopt));
  }
}

void disable_msaa_for_deferred(fw::Query<fw::Mut<render::Msaa>, fw::With<fw::Camera>, fw::With<DeferredPrepass>> cameras) {
  for (fw::Mut<render::Msaa> msaa : cameras) {
    // Comparing before writing keeps the warning to cameras that really change: once set to Off, a
    // camera passes silently until something turns MSAA on again.
    if (*msaa == render::Msaa::Off) continue;
    FW_WARN(TARGET, "MSAA is incompatible with deferred rendering and has been disabled.");
    msaa.write() = render::Msaa::Off;
  }
}

// Returned without an order between them. The caller chains them, and the order listed here then
// becomes the run order: both early passes, then both late ones.
fw::SystemConfigs prepass_systems() {
  return fw::systems(fw::system("volmar_core_pipeline::prepass::node::early_prepass", &early_prepass),
                     fw::system("volmar_core_pipeline::deferred::node::early_deferred_prepass", &early_deferred_prepass),
                     fw::system("volmar_core_pipeline::prepass::node::late_prepass", &late_prepass),
                     fw::system("volmar_core_pipeline::deferred::node::late_deferred_prepass", &late_deferred_prepass));
}

// For a render world that has no Core3d schedule yet; build uses add_core_3d_passes directly when
// one exists.
fw::Schedule build_core_3d_pass_schedule() {
  fw::Schedule s = build_core_3d_schedule();
  add_core_3d_passes(s);
  return s;
}

// Expects the Core3dPassSet sets to be configured on the schedule already, since it places each
// pass by them. The lighting id copy sits between Prepass and MainPass. The opaque pass is chained
// before the transparent one, which draws over its colour and depth, and upscaling comes after all
// of PostProcess.
void add_core_3d_passes(fw::Schedule& s) {
  s.add_systems(prepass_systems().chain().in_set(Core3dPassSet::Prepass),
                fw::SystemConfigs(fw::system("volmar_core_pipeline::deferred::copy_lighting_id::copy_deferred_lighting_id",
                                             &copy_deferred_lighting_id))
                    .after(Core3dPassSet::Prepass)
                    .before(Core3dPassSet::MainPass),
                fw::chain(fw::system("volmar_core_pipeline::core_3d::main_opaque_pass_3d", &main_opaque_pass_3d),
                          fw::system("volmar_core_pipeline::core_3d::main_transparent_pass_3d", &main_transparent_pass_3d))
                    .in_set(Core3dPassSet::MainPass),
                fw::SystemConfigs(fw::system("volmar_core_pipeline::tonemapping::tonemapping",
                                             &run_tonemapping_view_pass<render::ViewUniforms>))
                    .in_set(Core3dPassSet::PostProcess),
                fw::SystemConfigs(fw::system("volmar_core_pipeline::upscaling::upscaling", &upscaling))
                    .after(Core3dPassSet::PostProcess));
}

// The main-world half runs in every app; the render half needs the sub-app.
void Core3dPlugin::build(fw::App& app) {
  // A refused registration stops the program, in contrast to the twin registrations below, whose
  // results are ignored.
  auto required = [](auto result) {
    if (!result) fw::fatal("called `Result::unwrap()` on an `Err` value");
  };
  fw::World& main = app.world();
  required(main.register_required_components_with<fw::Camera3d, render::DebandDither>(
      [] { return render::DebandDither::Enabled; }));
  required(main.register_required_components_with<fw::Camera3d, render::CameraRenderGraph>(
      [] { return render::CameraRenderGraph{fw::label<Core3d>()}; }));
  required(main.register_required_components_with<fw::Camera3d, render::Tonemapping>(
      [] { return render::Tonemapping::TonyMcMapface; }));
  // Render-world twins for the camera and the settings the passes read.
  for (auto r : {main.register_required_components<fw::Camera3d, fw::SyncToSubWorld>(),
                 main.register_required_components<render::Tonemapping, fw::SyncToSubWorld>(),
                 main.register_required_components<render::DebandDither, fw::SyncToSubWorld>()})
    (void)r;  // another plugin may have registered the same twin already
  app.add_plugins(SkyboxPlugin{}, fw::ExtractComponentPlugin<fw::Camera3d>{});
  // Runs in the main world, so the corrected Msaa value is in place when the frame is extracted.
  app.add_systems(fw::PostUpdate{}, fw::system("volmar_core_pipeline::core_3d::disable_msaa_for_deferred",
                                               &disable_msaa_for_deferred));

  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render sub-app, as in a headless run, the main-world components and defaults are
  // still registered and nothing more is needed.
  if (!sub) return;
  fw::World& render = sub->world();
  init_draw_functions<Opaque3d>(render);
  init_draw_functions<AlphaMask3d>(render);
  init_draw_functions<Transparent3d>(render);
  init_draw_functions<Opaque3dPrepass>(render);
  init_draw_functions<AlphaMask3dPrepass>(render);
  init_draw_functions<Opaque3dDeferred>(render);
  init_draw_functions<AlphaMask3dDeferred>(render);
  init_binned<Opaque3d>(render);
  init_binned<AlphaMask3d>(render);
  init_binned<Opaque3dPrepass>(render);
  init_binned<AlphaMask3dPrepass>(render);
  init_binned<Opaque3dDeferred>(render);
  init_binned<AlphaMask3dDeferred>(render);
  if (!render.contains_resource<render::ViewSortedRenderPhases<Transparent3d>>())
    render.insert_resource(render::ViewSortedRenderPhases<Transparent3d>{});

  // The two extraction systems are added without an order between them; they write different phase
  // resources and keep separate live sets.
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_core_pipeline::core_3d::extract_3d_camera_phases", &extract_3d_camera_phases));
  sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_core_pipeline::core_3d::extract_prepass_phases_and_markers",
                                                     &extract_prepass_phases_and_markers));
  // The sets carry the order. The usage change belongs to PrepareViews and the textures that
  // depend on it to PrepareResources. The ambiguous_with call tells the scheduler to accept that
  // the usage system has no fixed order against the rest of its set.
  sub->add_systems(
      render::Render{},
      fw::systems(fw::SystemConfigs(fw::system("volmar_core_pipeline::core_3d::sort_transparent_phases",
                                               &sort_transparent_phases))
                      .in_set(render::RenderSystems::PhaseSort),
                  fw::SystemConfigs(fw::system("volmar_core_pipeline::core_3d::configure_occlusion_culling_depth_usage",
                                               &configure_occlusion_culling_depth_usage))
                      .in_set(render::RenderSystems::PrepareViews)
                      .ambiguous_with(render::RenderSystems::PrepareViews),
                  fw::SystemConfigs(fw::system("volmar_core_pipeline::core_3d::prepare_3d_view_depth_textures",
                                               &prepare_3d_view_depth_textures))
                      .in_set(render::RenderSystems::PrepareResources),
                  fw::SystemConfigs(fw::system("volmar_core_pipeline::prepass::prepare_prepass_textures",
                                               &prepare_prepass_textures))
                      .in_set(render::RenderSystems::PrepareResources)));

  // Plugins built before this one (the lit renderer's shadow, fog and
  // ambient-occlusion passes) may have made Core3d by adding their view
  // systems to it: those are kept, the schedule gains the sets and passes.
  fw::Schedules& schedules = render.resource_mut<fw::Schedules>().bypass_change_detection();
  if (fw::Schedule* existing = schedules.get(fw::label<Core3d>())) {
    configure_core_3d_schedule(*existing);
    add_core_3d_passes(*existing);
  } else {
    // Nobody has made Core3d yet, so a complete schedule with sets and passes is added.
    sub->add_schedule(build_core_3d_pass_schedule());
  }
}

}  // namespace kelvo::render_passes
