/*
 * Sets up 2D cameras in the main world and, if a render sub-app exists, the phase maps, systems
 * and Core2d passes that draw them. Each frame, extraction gives every active 2D camera an entry
 * in three phase maps under one key. Depth preparation then works through the views found in those
 * maps, and the main passes look their phases up by the same key. The maps are the shared state,
 * so extraction has to come first in a frame.
 */
#include "kelvo/render_passes/core_2d/core_2d_plugin.hpp"
#include "kelvo/render_passes/core_2d/main_passes_2d.hpp"

#include <optional>
#include <unordered_map>

#include "fw/core/fatal.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/batching/phase_plugins.hpp"
#include "kelvo/render/core/kept_query.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/tonemapping.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/core_3d/core_3d_plugin.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pass.hpp"
#include "kelvo/render_passes/upscaling/upscaling.hpp"

namespace kelvo::render_passes {

namespace {
// The extraction's query of the main world, kept between frames (a
// render-world resource).
struct Camera2dQueries {
  // The Camera2d filter keeps other cameras out of the 2D phase maps. The entity it yields belongs
  // to the main world and becomes the identity in the view key.
  render::KeptQuery<std::tuple<fw::Entity, const fw::Camera&>, fw::With<fw::Camera2d>> cameras;
};
}  // namespace

// Prepares an entry for each active camera, then trims all three maps to the keys seen in this
// run. If cameras A and B were active and B is switched off, live holds just A, so B's entries go
// from every map together.
void extract_2d_camera_phases(fw::World& render, fw::Local<LiveViews> live) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  // The Local outlives the run. Without this clear, the key of a vanished camera would stay in the
  // set and retain would keep its phases.
  live->views.clear();
  auto& transparent = render.resource_mut<render::ViewSortedRenderPhases<Transparent2d>>().bypass_change_detection();
  auto& opaque = render.resource_mut<render::ViewBinnedRenderPhases<Opaque2d>>().bypass_change_detection();
  auto& alpha = render.resource_mut<render::ViewBinnedRenderPhases<AlphaMask2d>>().bypass_change_detection();
  for (auto [entity, camera] : render::kept_state<Camera2dQueries>(render).cameras.all(main)) {
    // Skipping before the insert into live is what makes an inactive camera lose its phases below.
    if (!camera.is_active) continue;
    // Built from the camera entity and two constants, so a camera yields the same key each frame
    // and its entries are found again.
    const render::RetainedViewEntity key{entity, std::nullopt, 0};
    transparent.prepare_for_new_frame(key);
    // 2D phases use level Off whatever the device supports; no per-camera level is worked out as
    // for 3D.
    opaque.prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
    alpha.prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
    live->views.insert(key);
  }
  // Must follow the loop: before it live is empty, and retain would drop every view.
  auto keep = [&](const render::RetainedViewEntity& v) { return live->views.contains(v); };
  transparent.retain(keep);
  opaque.retain(keep);
  alpha.retain(keep);
}

// Gives each 2D view that has phases a depth texture, shared by views with the same target and
// sample count. Two cameras on one target with 4 samples get one texture; a third with 1 sample
// gets its own, since attachments of one pass must agree in sample count.
void prepare_2d_view_depth_textures(
    fw::Commands commands, fw::ResMut<render::TextureCache> cache, fw::Res<render::RenderDevice> device,
    fw::Res<render::ViewSortedRenderPhases<Transparent2d>> transparent,
    fw::Res<render::ViewBinnedRenderPhases<Opaque2d>> opaque,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedCamera&, const render::ExtractedView&, const render::Msaa&>,
              fw::With<fw::Camera2d>>
        views) {
  std::unordered_map<DepthTextureKey, render::CachedTexture, DepthTextureKeyHash> textures;
  for (auto [entity, camera, view, msaa] : views) {
    // Extraction adds and trims the three maps with the same keys, so a view found in these two
    // has its alpha mask entry as well.
    if (!opaque->contains(view.retained_view_entity) || !transparent->phases.contains(view.retained_view_entity))
      continue;
    // Without a target size there is nothing to size the texture by, and the optional is
    // dereferenced below.
    if (!camera.physical_target_size) continue;
    // The enum's numeric value is used directly as the sample count.
    const std::uint32_t samples = static_cast<std::uint32_t>(msaa);
    const DepthTextureKey key{camera.target, samples};
    auto found = textures.find(key);
    if (found == textures.end()) {
      // Only the first view to reach a key asks the cache, and its size is the one used.
      // RENDER_ATTACHMENT alone means the texture can't be sampled or copied from.
      found = textures
                  .emplace(key, cache.write().get(*device, view_depth_texture_descriptor(
                                                              *camera.physical_target_size, samples,
                                                              gpu_core::texture_usage::RENDER_ATTACHMENT)))
                  .first;
    }
    // Done for a reused texture too, because the main passes query this component on each view's
    // own entity.
    commands.entity(entity).insert(render::ViewDepthStencilTexture::create(found->second, 0.0f, std::nullopt));
  }
}

// Registers the main-world part first, so it stands even when there is no render sub-app. In the
// render world, the resources go in before the systems that take them as parameters.
void Core2dPlugin::build(fw::App& app) {
  auto required = [](auto result) {
    if (!result) fw::fatal("called `Result::unwrap()` on an `Err` value");
  };
  fw::World& main = app.world();
  // These defaults differ from the 3D camera's, which are dithering Enabled and TonyMcMapface
  // tonemapping.
  required(main.register_required_components_with<fw::Camera2d, render::DebandDither>(
      [] { return render::DebandDither::Disabled; }));
  required(main.register_required_components_with<fw::Camera2d, render::CameraRenderGraph>(
      [] { return render::CameraRenderGraph{fw::label<Core2d>()}; }));
  required(main.register_required_components_with<fw::Camera2d, render::Tonemapping>(
      [] { return render::Tonemapping::Linear; }));
  (void)main.register_required_components<fw::Camera2d, fw::SyncToSubWorld>();
  // The render world needs the component as well: the depth preparation query filters on Camera2d
  // there.
  app.add_plugins(fw::ExtractComponentPlugin<fw::Camera2d>{});

  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render = sub->world();
  // The checks here and below keep registries and maps that an earlier plugin already made;
  // inserting over them would lose the draw functions registered so far.
  if (!render.contains_resource<render::DrawFunctions<Opaque2d>>()) render.insert_resource(render::DrawFunctions<Opaque2d>{});
  if (!render.contains_resource<render::DrawFunctions<AlphaMask2d>>())
    render.insert_resource(render::DrawFunctions<AlphaMask2d>{});
  if (!render.contains_resource<render::DrawFunctions<Transparent2d>>())
    render.insert_resource(render::DrawFunctions<Transparent2d>{});
  if (!render.contains_resource<render::ViewSortedRenderPhases<Transparent2d>>())
    render.insert_resource(render::ViewSortedRenderPhases<Transparent2d>{});
  if (!render.contains_resource<render::ViewBinnedRenderPhases<Opaque2d>>())
    render.insert_resource(render::ViewBinnedRenderPhases<Opaque2d>{});
  if (!render.contains_resource<render::ViewBinnedRenderPhases<AlphaMask2d>>())
    render.insert_resource(render::ViewBinnedRenderPhases<AlphaMask2d>{});
  render::detail::allow_phase_map_ambiguity<render::ViewSortedRenderPhases<Transparent2d>>(*sub);
  render::detail::allow_phase_map_ambiguity<render::ViewBinnedRenderPhases<Opaque2d>>(*sub);
  render::detail::allow_phase_map_ambiguity<render::ViewBinnedRenderPhases<AlphaMask2d>>(*sub);

  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_core_pipeline::core_2d::extract_2d_camera_phases", &extract_2d_camera_phases));
  // Only the transparent phase is sorted, as the other two are binned.
  sub->add_systems(
      render::Render{},
      fw::systems(fw::SystemConfigs(fw::system("volmar_render::render_phase::sort_sorted_phases<Transparent2d>",
                                               &render::sort_sorted_phases<Transparent2d>))
                      .in_set(render::RenderSystems::PhaseSort),
                  fw::SystemConfigs(fw::system("volmar_core_pipeline::core_2d::prepare_2d_view_depth_textures",
                                               &prepare_2d_view_depth_textures))
                      .in_set(render::RenderSystems::PrepareResources)));
  // Plugins built before this one may have made Core2d by adding their view
  // systems to it: those are kept, the schedule gains the sets and passes.
  fw::Schedules& schedules = render.resource_mut<fw::Schedules>().bypass_change_detection();
  if (fw::Schedule* existing = schedules.get(fw::label<Core2d>())) {
    configure_core_2d_schedule(*existing);
  } else {
    sub->add_schedule(build_core_2d_schedule());
  }
  // Added after the branch, so a kept schedule and a new one both get the passes. The chain
  // matters because transparent items blend over the colour the opaque pass left.
  sub->add_systems(Core2d{},
                   fw::systems(fw::chain(fw::system("volmar_core_pipeline::core_2d::main_opaque_pass_2d", &main_opaque_pass_2d),
                                         fw::system("volmar_core_pipeline::core_2d::main_transparent_pass_2d",
                                                    &main_transparent_pass_2d))
                                   .in_set(Core2dPassSet::MainPass),
                               fw::SystemConfigs(fw::system("volmar_core_pipeline::tonemapping::tonemapping",
                                                            &run_tonemapping_view_pass<render::ViewUniforms>))
                                   .in_set(Core2dPassSet::PostProcess),
                               fw::SystemConfigs(fw::system("volmar_core_pipeline::upscaling::upscaling", &upscaling))
                                   .after(Core2dPassSet::PostProcess)));
}

}  // namespace kelvo::render_passes
