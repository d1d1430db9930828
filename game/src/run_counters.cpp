// The counters of the exit summary: see run_counters.hpp.

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/core/fatal.hpp"
#include "fw/extract/extract.hpp"
#include "fw/gltf/gltf_loader.hpp"
#include "fw/image_io/image_loader.hpp"
#include "fw/scene/scene_plugin.hpp"
#include "fw/time.hpp"
#include "fw/window/window_plugin.hpp"
#if defined(FW_WITH_SDL2)
#include "fw/window_sdl/sdl_backend.hpp"
#endif
#include "city_world.hpp"
#include "fw/app/framework_plugins.hpp"
#include "fw/core/log.hpp"
#include "fw/scene/light.hpp"
#include "game_systems.hpp"
#include "kelvo/game/app/entry_env.hpp"
#include "kelvo/game/app/register_game_types.hpp"
#include "kelvo/game/app/render_setup.hpp"
#include "kelvo/engine/core/render_scale_surface.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "physics_scene.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"
#include "hud_systems.hpp"
#include "kelvo/game/characters/combat_pose.hpp"
#include "kelvo/game/characters/roster.hpp"
#include "kelvo/game/characters/wardrobe.hpp"
#include "player_systems.hpp"
#include "vehicle_systems.hpp"
#include "kelvo/game/tire_smoke/tire_smoke.hpp"
#include "kelvo/digitaltwin/scan_character/character_residency.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/digitaltwin/scan_character/motion_clips.hpp"
#include "kelvo/digitaltwin/scan_character/scan_character_plugin.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "fw/scene/cluster.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/apparel/apparel_plugin.hpp"
#include "kelvo/digitaltwin/apparel/cloth_motion_system.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_library.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_meshes.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_hair_plugin.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_instance.hpp"
#include "kelvo/game/asset_cache/framework_source.hpp"
#include "kelvo/engine/core/engine_plugin.hpp"
#include "kelvo/engine/core/render_device_info.hpp"
#include "kelvo/render/core/camera.hpp"
#include "fw/diagnostic/diagnostics_store.hpp"
#include "kelvo/render/core/diagnostic/render_diagnostics_plugin.hpp"
#include "kelvo/render/core/error_handler.hpp"
#include "kelvo/render/core/pipeline_cache.hpp"
#include "kelvo/render/core/pipelined_rendering.hpp"
#include "kelvo/render/core/render_asset_summary.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/sub_plugins.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/core/window_render.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/game/asset_cache/install.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/game/native_raylit/native_raylit.hpp"
#include "kelvo/render/dlss/dlss.hpp"
#include "kelvo/game/scene_look/render_scene.hpp"
#include "kelvo/game/scene_look/scene_look_plugin.hpp"
#include "kelvo/game/scene_look/scene_presets.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/scene_look/street_lights.hpp"
#include "kelvo/game/scenery/clock_fixtures.hpp"
#include "kelvo/game/scenery/firework_show.hpp"
#include "kelvo/game/scenery/scenery_plugin.hpp"
#include "kelvo/game/scenery/show_score.hpp"
#include "kelvo/game/scenery/town_hall_clock.hpp"
#include "kelvo/game/scenery/town_hall_plugin.hpp"
#include "kelvo/game/scenery/town_hall_time.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/network/peers.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/uploads/stream_budget.hpp"
#include "kelvo/game/status/status_system.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/vehicle/vehicle_materials.hpp"
#include "kelvo/game/world/base_material.hpp"
#include "kelvo/lit_renderer/decal/clustered_decal_plugin.hpp"
#include "kelvo/lit_renderer/gpu_clustering/gpu_clustering_plugin.hpp"
#include "kelvo/lit_renderer/gpu_preprocess/gpu_preprocess_plugin.hpp"
#include "kelvo/lit_renderer/light_probe/light_probe_plugin.hpp"
#include "kelvo/lit_renderer/decal/forward_decal_material.hpp"
#include "kelvo/lit_renderer/decal/forward_decal_plugin.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"
#include "kelvo/lit_renderer/volumetric_fog/volumetric_fog.hpp"
#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"
#include "kelvo/lit_renderer/ssao/ssao.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/transmission/view_transmission_texture.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/plugin/pbr_plugin.hpp"
#include "kelvo/lit_renderer/prepass/prepass_plugin.hpp"
#include "kelvo/lit_renderer/prepass/previous_frame.hpp"
#include "kelvo/lit_renderer/queue/queue_material_meshes.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/batching/render_phase_counts.hpp"
#include "kelvo/render_passes/core_pipeline/core_pipeline_plugin.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_luts.hpp"
#include "kelvo/game/clouds/clouds.hpp"
#include "kelvo/game/motion_blur/motion_blur.hpp"
#include "kelvo/game/grass_fixture/grass_fixture.hpp"
#include "kelvo/game/rain/rain.hpp"
#include "kelvo/game/materials/city_views.hpp"
#include "kelvo/game/materials/material_types.hpp"
#include "kelvo/game/render_assets/city_look.hpp"
#include "kelvo/game/vehicle_reflections/vehicle_reflections.hpp"
#include "kelvo/game/grass/grass.hpp"
#include "kelvo/game/vegetation/vegetation_field.hpp"
#include "kelvo/lit_renderer/lights/diffuse_irradiance_grid.hpp"
#include "kelvo/lit_renderer/lights/primary_directional_transmission.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/game/impact_marks/impact_marks.hpp"
#include "kelvo/game/scene_look/reference_prop.hpp"
#include "kelvo/game/weapons/weapon_range.hpp"
#include "hair_figure.hpp"
#include "frame_report.hpp"
#include "locomotion_record.hpp"
#include "screenshot_request.hpp"

#include "run_counters.hpp"

namespace kelvo::game_main {

// Creates the shared counters and registers the systems that fill them. Without a render sub-app
// it inserts nothing, so main-world code must not assume that these resources exist. Call it
// before count_render_views, which looks for RenderFrames.
void count_render_frames(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::RenderApp{});
  if (!sub) return;
  // RenderFrames keeps its counts behind a pointer, so the copies in the two worlds refer to the
  // same numbers: the render world writes them and the summary can read them from the main world.
  // Inserting two separately built objects would leave the main world's copy at its starting
  // values.
  const RenderFrames frames;
  app.insert_resource(frames);
  sub->insert_resource(frames);
  const kelvo::render::CorePassCounts passes;
  app.insert_resource(passes);
  sub->insert_resource(passes);
  // Inserted from one object into both worlds for the same reason; the system below reaches its
  // counts through a pointer as well.
  const kelvo::lit_renderer::LitViewCounts lit_views;
  app.insert_resource(lit_views);
  sub->insert_resource(lit_views);
  // Closes the lit view count once per render frame. It belongs in Cleanup because the views of
  // that frame must have been counted before the frame is ended.
  sub->add_systems(kelvo::render::Render{},
                   fw::SystemConfigs(fw::system("kelvo::end_lit_view_count_frame",
                                                [](fw::Res<kelvo::lit_renderer::LitViewCounts> c) { c->counts->end_frame(); }))
                       .in_set(kelvo::render::RenderSystems::Cleanup));
  // This system and the one in count_render_views both write to RenderFrames::Counts in Cleanup
  // with no order declared between them, so they have to keep to different fields.
  sub->add_systems(kelvo::render::Render{},
                   fw::SystemConfigs(fw::system("kelvo::count_render_frames", [](fw::Res<RenderFrames> f,
                                                                                 fw::Res<kelvo::render::RenderState> s,
                                                                                 fw::Option<fw::Res<kelvo::render::PipelineCache>> cache) {
                     // The resource itself is taken read-only; the writes go through its pointer
                     // to the shared counts.
                     RenderFrames::Counts& c = *f->counts;
                     // Counts every frame, while the next counter takes only those run on the
                     // render thread. With 120 in all and 118 on the render thread, 2 frames ran
                     // elsewhere.
                     c.all++;
                     if (kelvo::render::on_render_thread()) c.on_render_thread++;
                     // The latest state replaces the one before it, so at exit this shows where
                     // the renderer ended up, not what it went through.
                     c.state = static_cast<int>(s->kind);
                     // These are snapshots, overwritten in each frame rather than added up.
                     // has_pipeline_cache is set only here, so a reader can tell a cache with zero
                     // pipelines from no cache at all.
                     if (cache) {
                       const kelvo::render::PipelineStateCounts n = (**cache).state_counts();
                       c.shaders = (**cache).shader_count();
                       c.queued = n.queued;
                       c.creating = n.creating;
                       c.ok = n.ok;
                       c.err = n.err;
                       c.has_pipeline_cache = true;
                     }
                   })).in_set(kelvo::render::RenderSystems::Cleanup));
}

// The render world's view and window records, copied into the shared
// counts at the end of every render frame.
void count_render_views(fw::App& app) {
  // The system requires RenderFrames, so it is registered only when count_render_frames has
  // already put that resource in the main world. Calling the two in the other order silently
  // leaves the view and window records out.
  fw::SubApp* sub = app.get_sub_app(fw::RenderApp{});
  if (!sub || !app.world().contains_resource<RenderFrames>()) return;
  sub->add_systems(
      kelvo::render::Render{},
      fw::SystemConfigs(fw::system(
                            "kelvo::count_render_views",
                            [](fw::Res<RenderFrames> f, fw::Option<fw::Res<kelvo::render::CameraFrameCounts>> cameras,
                               fw::Option<fw::Res<kelvo::render::WindowFrameCounts>> windows,
                               fw::Query<const kelvo::render::ViewTarget&> targets,
                               fw::Option<fw::Res<kelvo::render::ViewUniforms>> uniforms,
                               fw::Query<std::tuple<const kelvo::render::ExtractedWindow&,
                                                    fw::Option<const kelvo::render::SurfaceData&>,
                                                    const fw::RawHandleWrapper&, fw::Has<fw::PrimaryWindow>>>
                                   records) {
                              RenderFrames::Counts& c = *f->counts;
                              // The camera, window and uniform records are optional, so a render
                              // setup without one of them still runs, and its fields simply keep
                              // the values they had.
                              if (cameras) {
                                c.cameras_extracted = (**cameras).extracted;
                                c.cameras_sorted = (**cameras).sorted;
                              }
                              if (windows) {
                                c.acquired = (**windows).acquired;
                                c.presented = (**windows).presented;
                              }
                              // Replaced in each frame, so the summary shows the number of view
                              // targets in the last frame rendered.
                              c.view_targets = targets.count();
                              // Both the resource and the stride inside it may be absent. A frame
                              // without a stride leaves the last known one in place.
                              if (uniforms && (**uniforms).stride) c.view_uniform_stride = *(**uniforms).stride;
                              std::size_t n = 0;
                              for (auto [window, surface, handles, primary] : records) {
                                // Counted before the check below, so secondary windows and windows
                                // without a surface are included. Two windows, of which only the
                                // primary has a surface, give a count of 2 and one surface text.
                                ++n;
                                // Only the primary window with a configured surface is described.
                                // If the surface goes away later, the text from the last frame
                                // that had one remains.
                                if (!primary || !surface) continue;
                                // A headless handle means there is no window on a screen, and the
                                // text then ends in "off-screen" instead of "native". The text is
                                // assigned under its lock because a string must not be read on
                                // another thread while it is being replaced.
                                const bool native = !std::holds_alternative<fw::RawWindowHandleHeadless>(handles.get().window);
                                *c.primary_surface.lock().unwrap() =
                                    std::string(kelvo::gpu_core::texture_format_name(surface->configuration.format)) +
                                    ", " +
                                    std::string(kelvo::render::present_mode_name(
                                        static_cast<fw::PresentMode>(surface->configuration.present_mode))) +
                                    ", " + (native ? "native" : "off-screen");
                              }
                              // Stored after the loop, so a reader never sees a partial count, and
                              // a frame with no windows records 0.
                              c.windows = n;
                            }))
          .in_set(kelvo::render::RenderSystems::Cleanup));
}

// Records what the game camera sees and how much that changed since the last frame, by comparing
// the sorted entity list with the one kept in the resource. It runs in Last, so that the
// visibility work of the frame is done by then.
void track_game_camera_visibility(fw::App& app) {
  app.insert_resource(GameCameraVisibility{});
  app.add_systems(fw::Last{}, fw::system("kelvo::track_game_camera_visibility",
                                         [](fw::ResMut<GameCameraVisibility> out,
                                            fw::Query<const fw::VisibleEntities&, fw::With<kelvo::game::GameCamera>> cameras) {
                                           // Only the first matching camera is measured, as the
                                           // break at the end shows. With no camera the loop body
                                           // does not run, and the record keeps its earlier
                                           // values.
                                           for (const fw::VisibleEntities& visible : cameras) {
                                             std::vector<fw::Entity> now;
                                             std::size_t classes = 0;
                                             // The lists of all classes are joined into one, so an
                                             // entity that only moves from one class to another is
                                             // neither added nor removed. Empty lists do not count
                                             // as classes.
                                             for (const auto& [cls, list] : visible.classes()) {
                                               if (!list.empty()) ++classes;
                                               now.insert(now.end(), list.begin(), list.end());
                                             }
                                             // std::set_difference needs both ranges sorted in the
                                             // same order. The previous list meets this because it
                                             // was sorted here a frame earlier; without the sort,
                                             // a mere change of order would show up as entities
                                             // coming and going.
                                             std::sort(now.begin(), now.end());
                                             GameCameraVisibility& v = out.write();
                                             std::vector<fw::Entity> added, removed;
                                             // With {3, 5, 8} last time and {5, 8, 9} now, added
                                             // is {9} and, in the call below, removed is {3}. In
                                             // the first measured frame the old list is empty, so
                                             // everything visible counts as added.
                                             std::set_difference(now.begin(), now.end(), v.last.begin(), v.last.end(),
                                                                 std::back_inserter(added));
                                             std::set_difference(v.last.begin(), v.last.end(), now.begin(), now.end(),
                                                                 std::back_inserter(removed));
                                             v.entities = visible.len();
                                             v.classes = classes;
                                             v.added = added.size();
                                             v.removed = removed.size();
                                             // Moved only after both differences are taken,
                                             // because the move gives up the contents of `now`.
                                             // This list is the base for the next frame's
                                             // comparison.
                                             v.last = std::move(now);
                                             // Tells a reader that a camera was measured at least
                                             // once, so zero counts can be told apart from a
                                             // record that was never filled.
                                             v.seen = true;
                                             break;
                                           }
                                         }));
}

// The render world's phase counters, shared with the main world for the
// summary (the render sub-app may be on its own thread by then).
void share_render_phase_counts(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::RenderApp{});
  if (!sub) return;
  // Takes whatever the render world holds at the time of the call, so it has to come after the
  // phase counts are inserted there. If they are not there yet, the main world gets no resource
  // and the summary must do without it.
  if (const auto* counts = sub->world().get_resource<kelvo::render::RenderPhaseCounts>()) app.insert_resource(*counts);
}

}  // namespace kelvo::game_main
