// The exit summary's lines: see exit_summary.hpp.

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

#include "exit_summary.hpp"
#include "run_counters.hpp"

namespace kelvo::game_main {

// What the HUD's commands left in the shared slots, for the run summary.
void print_hud_summary(fw::App& app) {
  // The count is optional: when the resource is absent the line prints 0 commands instead of being
  // dropped. SceneGraphics and Drive below are taken by reference with no fallback, so both must
  // be in the world when this runs.
  const auto* count = app.world().get_resource<kelvo::game::HudCommandCount>();
  // The slots read into locals are tested and printed from the same local, so a value that is seen
  // as set is also the value that is formatted, even if a slot is written again in between.
  const kelvo::game::SkyClock clock = kelvo::game::SKY_CLOCK.get();
  const std::optional<kelvo::game::Weather> weather = kelvo::game::WEATHER_REQUEST.get().preset;
  const kelvo::game::HudView view = kelvo::game::HUD_VIEW.get();
  const auto& scene = app.world().resource<kelvo::game::graphics::SceneGraphics>();
  // An absent weather request prints as 255, so that number must not become a real preset's value.
  // The strings made by to_string and value_or are temporaries; their c_str() pointers stay valid
  // because temporaries live until the end of the full expression, here the whole printf call.
  // Moving one of them into a separate pointer variable first would leave that pointer dangling.
  // The map zoom comes from the HUD slot, but the view range comes from the scene's effective
  // settings.
  std::printf("kelvo_game: HUD commands taken: %llu; weather request %u, sky clock %s, vehicle request '%s', "
              "map zoom %.3f, view range %u, camera pitch %.4f\n",
              static_cast<unsigned long long>(count ? count->taken : 0),
              weather ? static_cast<unsigned>(*weather) : 255u,
              clock ? std::to_string(*clock).c_str() : "none",
              kelvo::game::VEHICLE_REQUEST.get().value_or("").c_str(), static_cast<double>(view.map_zoom),
              static_cast<unsigned>(scene.effective.view_range),
              static_cast<double>(app.world().resource<kelvo::game::vehicle::Drive>().view_pitch));
  // What the host's window commands left in the framework's records.
  std::string window = "none";
  // The lambda runs once, straight away, and writes through its reference capture, so the text is
  // ready for the printf below. With no primary window it stays "none"; with more than one, the
  // last one visited wins. A window of 1280 by 720 physical pixels gives "1280x720".
  fw::run_system_once(app.world(), fw::system("kelvo::primary_window_size",
                                              [&](fw::Query<const fw::Window&, fw::With<fw::PrimaryWindow>> windows) {
                                                for (const fw::Window& w : windows)
                                                  window = std::to_string(w.physical_width()) + "x" +
                                                           std::to_string(w.physical_height());
                                              }));
  // Missing loop settings and a mode that is not continuous print the same word, "reactive", so
  // the line cannot tell the two apart.
  const auto* loop = app.world().get_resource<fw::WindowLoopSettings>();
  std::printf("kelvo_game: primary window %s, unfocused loop %s\n", window.c_str(),
              loop && loop->unfocused_mode.is_continuous() ? "continuous" : "reactive");
}

// The scene look after the run: the preset in force, the player's quality
// selection, what the quality controller applies and why, and the light
// factors every scene system reads for that preset and the sky clock.
void print_scene_look_summary(fw::App& app) {
  // The preset is copied once and used for the name, the daylight and the artificial light, so the
  // three figures belong to one preset.
  const auto weather = app.world().resource<kelvo::game::Weather>();
  const auto& selection = app.world().resource<kelvo::game::QualitySelection>();
  const auto& controller = app.world().resource<kelvo::engine::DynamicQualityController>();
  // printf needs a zero-terminated pointer, so the reason is held in a string of its own that
  // outlives the call.
  const std::string reason(controller.reason());
  // Selection is what the player chose and applied is what the controller has in force, so the two
  // names may differ; the reason in brackets goes with the applied one. The enum names are wrapped
  // in temporary strings to get a terminated pointer for %s, valid until the printf returns.
  std::printf("kelvo_game: scene look: weather %u (%s), selection %s, applied %s (%s), daylight %.4f, "
              "artificial light %.4f\n",
              static_cast<unsigned>(weather), std::string(fw::enum_name(weather)).c_str(),
              std::string(fw::enum_name(selection.profile)).c_str(),
              std::string(fw::enum_name(controller.applied().profile)).c_str(), reason.c_str(),
              static_cast<double>(kelvo::game::sky_light(weather).daylight),
              static_cast<double>(kelvo::game::artificial_light_level(weather)));
}

// The last prepared frame's lights, clusters and shadow views. When the GPU
// clusters the lights the CPU grid is never built, so its 0x0x0 would say
// nothing: the line points at the clustering line instead.
void print_light_summary(fw::App& app) {
  // Without the summary the line is left out altogether, whereas the street-light line below falls
  // back to zeros. Someone comparing two runs should read a missing line as "not measured", not as
  // "no lights".
  const auto* summary = app.world().get_resource<kelvo::lit_renderer::LightRenderSummary>();
  if (!summary) return;
  // The report is read once into a local and the whole line is built from it, so the grid, the
  // light counts and the shadow figures come from a single read.
  const kelvo::lit_renderer::LightRenderReport r = summary->read();
  namespace gc = kelvo::lit_renderer::gpu_clustering;
  const auto* clustering = app.world().get_resource<gc::GpuClusteringSummary>();
  // The null test must come first, as the flag sits behind the resource's lock. A missing resource
  // counts as CPU clustering, and the grid is then printed from the light report.
  const bool gpu_clustered = clustering && clustering->data->lock().ignore_poison()->gpu;
  std::string clusters = "clusters on the GPU";
  if (!gpu_clustered) {
    // Appended piece by piece: GCC 12 warns of an overlapping copy on
    // "literal" + std::string chains in release builds.
    clusters.assign("clusters ");
    // With a grid of 16, 9 and 24, storage mode on and 900 indices, the pieces join to the three
    // sizes followed by " (storage), 900 indices". The buffer kind carries its own comma and
    // space, so both of its alternatives must keep them.
    clusters.append(std::to_string(r.cluster_grid.x)).append("\xC3\x97");
    clusters.append(std::to_string(r.cluster_grid.y)).append("\xC3\x97");
    clusters.append(std::to_string(r.cluster_grid.z)).append(r.storage_mode ? " (storage), " : " (uniform), ");
    clusters.append(std::to_string(r.cluster_indices)).append(" indices");
  }
  // The cluster text is one ready-made %s, which lets the GPU and CPU cases share this format. The
  // shadow item count is printed as a size and the other counts as unsigned, so a changed field
  // type needs its format specifier changed too.
  std::printf("kelvo_game: lights: %u directional (%u cascades), %u point, %u spot; %s; shadow views %u, items %zu\n",
              r.directional_lights, r.counts.num_directional_cascades_enabled, r.counts.point_light_count,
              r.counts.spot_light_count, clusters.c_str(), r.shadow_views, r.shadow_items);
}

// Where the clusters are built: on the GPU with its list capacities and the
// far depth the last read-back handed to the camera, or on the CPU.
void print_clustering_summary(fw::App& app) {
  namespace gc = kelvo::lit_renderer::gpu_clustering;
  const auto* summary = app.world().get_resource<gc::GpuClusteringSummary>();
  // The record starts out default-constructed, so a run without the summary still prints a line
  // from the default values. The data is copied under the lock and formatted afterwards, which
  // keeps the text building outside the locked statement.
  gc::GpuClusteringSummaryData d;
  if (summary) d = *summary->data->lock().ignore_poison();
  std::printf("kelvo_game: %s\n", gc::clustering_summary_line(d).c_str());
}

// The street lamps as the scenery holds them: every lamp, the 48-unit
// cells they fill, the pooled lights and how many of them are lit.
void print_street_light_summary(fw::App& app) {
  namespace sl = kelvo::game::street_lights;
  // The lamp index and the pooled lights are separate sources: the index gives lamps and cells,
  // the query below counts the light entities. If the index is missing, its two figures print as 0
  // while the pool is still counted.
  const auto* index = app.world().get_resource<sl::StreetLampIndex>();
  std::size_t pooled = 0, lit = 0;
  fw::run_system_once(app.world(),
                      fw::system("kelvo::count_street_lights",
                                 [&](fw::Query<std::tuple<const sl::StreetLight&, const fw::SpotLight&>> lights) {
                                   for (auto [light, spot] : lights) {
                                     ++pooled;
                                     // The comparison yields a bool, which adds 1 or 0. Three
                                     // pooled lights with intensities 0, 800 and 800 give pooled 3
                                     // and lit 2, so an unlit light stays in the pool count but
                                     // not in the lit one.
                                     lit += spot.intensity > 0.0f;
                                   }
                                 }));
  std::printf("kelvo_game: street lights: %zu lamps in %zu lamp cells, %zu pooled lights (%zu lit)\n",
              index ? index->lamp_count : std::size_t{0}, index ? index->cells.size() : std::size_t{0}, pooled, lit);
}

// The town hall: its time now, where the clock's hour hands point after the
// last frame, and the show's sparks and lights.
void print_town_hall_summary(fw::App& app) {
  namespace th = kelvo::game::shahrdari;
  // The time is read at the moment of printing, while the hand angle below comes from the
  // transforms as the last frame left them. The two can therefore differ by a little without
  // either being stale.
  const th::TownHallTime now = th::read_town_hall_time(app.world().get_resource<th::WallClock>());
  std::size_t hour_hands = 0, lit = 0;
  double hour_angle = 0.0;
  std::string sparks = "none";
  // One system with three queries collects the hands, the sparks and the lights in a single run.
  // All results go through reference captures into the locals above, whose starting values stand
  // when a query matches nothing.
  fw::run_system_once(
      app.world(),
      fw::system("kelvo::count_town_hall",
                 [&](fw::Query<std::tuple<const th::ClockHand&, const fw::Transform&>> hands,
                     fw::Query<const fw::Visibility&, fw::With<th::FireworkSparks>> spark,
                     fw::Query<const fw::PointLight&, fw::With<th::FireworkLight>> lights) {
                   for (auto [hand, transform] : hands) {
                     if (hand.kind != th::HandKind::Hour) continue;
                     // The post-increment counts each hour hand, but only the first one, seen
                     // while the count is still 0, sets the angle. With four faces the line shows
                     // the first hand's angle and "on 4 faces", so it does not show whether the
                     // other faces agree.
                     if (hour_hands++ == 0) hour_angle = th::clockwise_degrees(transform.rotation);
                   }
                   // Each spark entity overwrites the text, so the last one visited decides.
                   // Anything other than Hidden reads as "visible", and "none" means there was no
                   // spark entity with a Visibility at all.
                   for (const fw::Visibility& v : spark) sparks = v == fw::Visibility::Hidden ? "hidden" : "visible";
                   for (const fw::PointLight& p : lights) lit += p.intensity > 0.0f;
                 }));
  std::printf("kelvo_game: town hall: %s (day %u), hour hand %.2f degrees clockwise on %zu faces, sparks %s, "
              "%zu firework lights lit\n",
              th::format_time_of_day(now).c_str(), now.day, hour_angle, hour_hands, sparks.c_str(), lit);
}

void print_view_summary(fw::App& app) {
  const auto* frames = app.world().get_resource<RenderFrames>();
  if (frames) {
    // The reference is not const although the resource is: the constness of the resource does not
    // reach through the pointer to the counts. That is needed here because the surface text below
    // is read through a lock.
    RenderFrames::Counts& c = *frames->counts;
    // The text is copied out under the lock, so the printf can use its c_str() without holding the
    // lock while it writes.
    const std::string surface = *c.primary_surface.lock().unwrap();
    // The stride is loaded once, so the value tested against 0 is the value printed. A stride of 0
    // means none was recorded and prints as "none".
    const std::uint64_t stride = c.view_uniform_stride.load();
    const std::string stride_text = stride == 0 ? "none" : std::to_string(stride);
    // Each counter is a separate atomic load. The line is therefore not one joint snapshot, and
    // acquired and presented may be a frame apart if rendering is still going on while this
    // prints.
    std::printf("kelvo_game: views: %zu cameras extracted per frame, %zu sorted, %zu targets; windows %zu (%s), "
                "acquired %llu, presented %llu; view uniform stride %s\n",
                c.cameras_extracted.load(), c.cameras_sorted.load(), c.view_targets.load(), c.windows.load(),
                surface.c_str(), static_cast<unsigned long long>(c.acquired.load()),
                static_cast<unsigned long long>(c.presented.load()), stride_text.c_str());
  }
  // This part does not depend on the frame counters above, so it prints with or without them. A
  // resource whose seen flag is not set is treated like a missing one, because its figures then
  // describe no camera.
  const auto* v = app.world().get_resource<GameCameraVisibility>();
  if (v && v->seen) {
    std::printf("kelvo_game: visibility: the game camera sees %zu entities in %zu classes (last frame +%zu, \u2212%zu)\n",
                v->entities, v->classes, v->added, v->removed);
  } else {
    std::printf("kelvo_game: visibility: no game camera\n");
  }
}

void print_core_pass_summary(fw::App& app) {
  const auto* passes = app.world().get_resource<kelvo::render::CorePassCounts>();
  if (!passes) return;
  const auto& c = *passes->counts;
  // The frame count is loaded once and serves as both the zero test and the divisor. Reading it
  // again for the division could pair the test with a different number.
  const std::uint64_t frames = c.frames.load();
  // The totals run over all counted frames, so this is an average. With 1200 submissions in 600
  // frames it is 2, which %g prints as "2" without trailing zeros. With no frames it is 0, not a
  // division by zero.
  const double per_frame = frames ? static_cast<double>(c.submissions.load()) / static_cast<double>(frames) : 0.0;
  // The casts are there for the format: a 64-bit counter may be unsigned long on one platform and
  // unsigned long long on another, and %llu accepts just the latter.
  std::printf("kelvo_game: core passes: %llu frames, %llu views run, opaque %llu, tonemapping %llu, upscaling %llu, "
              "no-camera clears %llu, submissions %g per frame\n",
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(c.views.load()),
              static_cast<unsigned long long>(c.opaque.load()), static_cast<unsigned long long>(c.tonemapping.load()),
              static_cast<unsigned long long>(c.upscaling.load()),
              static_cast<unsigned long long>(c.no_camera_clears.load()), per_frame);
  std::printf("kelvo_game: skybox draws %llu, early prepass %llu, late prepass %llu, depth copies %llu, background motion "
              "vectors %llu, deferred prepass %llu\n",
              static_cast<unsigned long long>(c.skybox.load()), static_cast<unsigned long long>(c.early_prepass.load()),
              static_cast<unsigned long long>(c.late_prepass.load()), static_cast<unsigned long long>(c.depth_copies.load()),
              static_cast<unsigned long long>(c.background_motion_vectors.load()),
              static_cast<unsigned long long>(c.deferred_prepass.load()));
  std::printf("kelvo_game: transparent 3D passes %llu (skipped empty %llu), OIT cameras %llu, 2D views %llu\n",
              static_cast<unsigned long long>(c.transparent_3d.load()),
              static_cast<unsigned long long>(c.transparent_3d_empty.load()),
              static_cast<unsigned long long>(c.oit_cameras.load()), static_cast<unsigned long long>(c.views_2d.load()));
}

void print_render_phase_summary(fw::App& app) {
  const auto* phases = app.world().get_resource<kelvo::render::RenderPhaseCounts>();
  // Returning here also protects the dereference of the counts below. The line is still printed,
  // so a run without the phase plugins can be told from a run in which they counted nothing.
  if (!phases) {
    // The core passes insert their phase maps themselves; the phase plugins
    // that sort and batch them over the mesh pipeline are not registered yet.
    std::printf("kelvo_game: render phases: no phase plugin registered (the mesh phases' sorting and batching)\n");
    return;
  }
  const auto& c = *phases->counts;
  // The GPU case is tested first and returns, so exactly one of the two batching lines appears.
  // The CPU line further down is reached only with this flag off, and its "no CPU batching"
  // therefore means that neither flag was set.
  if (c.gpu_batching.load()) {
    std::printf("kelvo_game: batching on the GPU: %llu work items, %llu batch sets, %llu jobs per frame\n",
                static_cast<unsigned long long>(c.gpu_work_items.load()),
                static_cast<unsigned long long>(c.gpu_batch_sets.load()),
                static_cast<unsigned long long>(c.gpu_jobs.load()));
    return;
  }
  std::printf("kelvo_game: render phases: %llu phase maps, %s, %llu views, %llu batches\n",
              static_cast<unsigned long long>(c.phase_maps.load()),
              c.cpu_batching.load() ? "batching on the CPU" : "no CPU batching",
              static_cast<unsigned long long>(c.views.load()), static_cast<unsigned long long>(c.batches.load()));
}

void print_renderer_summary(fw::App& app) {
  const fw::World& main = app.world();
  const auto* frames = main.get_resource<RenderFrames>();
  const auto* info = main.get_resource<kelvo::render::RenderAdapterInfo>();
  // Both resources are needed: the frame counts for the thread and state figures, the adapter info
  // for the names. If either is missing, the function stops here, and the pipeline and diagnostics
  // lines are left out with it.
  if (!frames || !info) {
    std::printf("kelvo_game: renderer: none (no back ends)\n");
    return;
  }
  // The state is kept as a plain atomic number and turned back into its enumeration only to look
  // up its name for the line.
  const auto state = static_cast<kelvo::render::RenderState::Kind>(frames->counts->state.load());
  const auto* delivered = main.get_resource<kelvo::render::RenderMeasurementsDelivered>();
  const auto* device = main.get_resource<kelvo::render::RenderDevice>();
  // The device is optional even when the adapter is known. Holding the name in a string gives both
  // branches one type and keeps the text alive for the printf.
  const std::string core = device ? device->device.inner()->core().backend_name() : "none";
  // The device type goes from one enumeration to another through its number, so the name is right
  // only as long as both list their values in the same order. Keep them in step when adding a
  // value. A missing delivery record prints 0 frames.
  std::printf("kelvo_game: renderer: adapter '%s', back end %s, device type %s, core %s, %llu render frames (%llu on "
              "\"Render thread\"), state %s, %llu diagnostics frames delivered\n",
              info->name.c_str(), kelvo::gpu_core::backend_name(info->backend),
              std::string(fw::enum_name(static_cast<kelvo::engine::AdapterDeviceType>(info->device_type))).c_str(),
              core.c_str(), static_cast<unsigned long long>(frames->counts->all.load()),
              static_cast<unsigned long long>(frames->counts->on_render_thread.load()),
              std::string(fw::enum_name(state)).c_str(),
              static_cast<unsigned long long>(delivered ? delivered->lists : 0));
  // The flag separates "no pipeline cache" from "a cache with nothing in it": the first prints no
  // line, the second prints a line of zeros.
  if (frames->counts->has_pipeline_cache) {
    const auto& c = *frames->counts;
    std::printf("kelvo_game: pipelines: %zu shaders known, %zu queued, %zu creating, %zu ok, %zu failed\n",
                c.shaders.load(), c.queued.load(), c.creating.load(), c.ok.load(), c.err.load());
  }
  // The render diagnostics paths the recorder filled (spans of passes and
  // their counters); the first dozen by name, so a pass that stopped
  // reporting shows.
  if (const auto* store = main.get_resource<fw::DiagnosticsStore>()) {
    std::vector<std::string> paths;
    // A path is kept only if it starts with "render/" and has a measurement, so a registered
    // diagnostic that never got a value is not counted. Nothing is sorted here: the names keep the
    // order in which the store yields them.
    for (const auto& [path, diagnostic] : *store)
      if (path.as_str().starts_with("render/") && diagnostic.measurement()) paths.push_back(path.as_str());
    constexpr std::size_t SHOWN = 12;
    std::string names;
    // The loop stops at the end of the list or at the limit, whichever comes first. With 15 paths
    // it prints 12 names and then ", and 3 more"; with exactly 12 the tail is left out, as the
    // test below is strictly greater.
    for (std::size_t i = 0; i < paths.size() && i < SHOWN; ++i) names += (i ? ", " : "") + paths[i];
    if (paths.size() > SHOWN) names += ", and " + std::to_string(paths.size() - SHOWN) + " more";
    std::printf("kelvo_game: render diagnostics: %zu paths with values%s%s\n", paths.size(), paths.empty() ? "" : ": ",
                names.c_str());
  }
}

// What the mesh renderer decided at finish and drew in the last frame.
void print_mesh_render_summary(fw::App& app) {
  const auto* summary = app.world().get_resource<kelvo::lit_renderer::MeshRenderSummary>();
  if (!summary) return;
  // All the lines of this function are built from this one copy, so figures on different lines can
  // be compared with each other.
  const kelvo::lit_renderer::MeshRenderReport r = summary->read();
  const auto& s = r.settings;
  // The batch size is optional and prints "none" when unset; the test must come before the
  // dereference. The temporary string behind c_str() lives until the printf returns.
  std::printf("kelvo_game: mesh rendering: %s building, %s buffers, per-object batch size %s, %zu shader modules\n",
              s.building == kelvo::lit_renderer::MeshBuildingMode::Gpu ? "GPU" : "CPU",
              s.storage_buffers ? "storage" : "uniform",
              s.per_object_buffer_batch_size ? std::to_string(*s.per_object_buffer_batch_size).c_str() : "none",
              r.modules);
  std::printf("kelvo_game: mesh rendering: %zu skins (largest %zu joints), joint buffer %llu bytes; %zu morphed meshes, "
              "%zu morph weights\n",
              r.skins, r.largest_skin_joints, static_cast<unsigned long long>(r.joint_buffer_bytes), r.morphed_meshes,
              r.morph_weights);
  std::printf("kelvo_game: mesh rendering: %zu mesh instances, material bindings %zu found, %zu missing%s\n",
              r.mesh_instances, r.materials_found, r.materials_missing,
              r.materials_missing > 0 ? " (their materials are not prepared)" : "");
  std::string views;
  // One entry per view, in the report's order. Two views print as "120 specialised / 3 pending, 40
  // specialised / 0 pending". The separator depends on the text so far being empty, so the first
  // entry gets none.
  for (const auto& [specialised, pending] : r.view_pipelines)
    views += (views.empty() ? "" : ", ") + std::to_string(specialised) + " specialised / " + std::to_string(pending) +
             " pending";
  std::string missing;
  for (const std::string& m : r.specialization_missing) missing += (missing.empty() ? "" : ", ") + m;
  // The "; missing: " label appears only when there is a name to follow it, so a complete frame
  // ends after the views. The two strings were built above as locals because the printf only
  // borrows their characters.
  std::printf("kelvo_game: mesh rendering: %zu prepared materials; per view: %s%s%s\n", r.prepared_materials,
              views.empty() ? "no views" : views.c_str(), missing.empty() ? "" : "; missing: ", missing.c_str());
  std::string draws;
  for (const auto& [phase, n] : r.draws_per_phase) {
    // Phases are reported under qualified names and only the last part is shown: "a::b::Opaque"
    // becomes "Opaque", as cut + 2 steps over the two colons. The npos test is needed for names
    // without "::", because npos + 2 wraps round to 1 and would cut off the first letter.
    const std::size_t cut = phase.rfind("::");
    draws += (draws.empty() ? "" : ", ") + (cut == std::string::npos ? phase : phase.substr(cut + 2)) + " " +
             std::to_string(n);
  }
  std::printf("kelvo_game: mesh rendering: views bound %zu (skipped %zu), %zu mesh bind groups; items drawn per phase: "
              "%s\n",
              r.views_bound, r.views_skipped, r.mesh_bind_groups, draws.empty() ? "none" : draws.c_str());
  std::string absent;
  // These names come from a function of the renderer and not from the report, so they say nothing
  // about the last frame. They are joined with "; " where the lists above use commas.
  for (const std::string& a : kelvo::lit_renderer::mesh_render_absent_registrations()) absent += (absent.empty() ? "" : "; ") + a;
  std::printf("kelvo_game: mesh rendering: registered by their owners' plugins: %s\n", absent.c_str());
}

// The last frame's clustered decal upload: the decals and light textures
// extracted and the records written (one placeholder when there are none).
void print_clustered_decal_summary(fw::App& app) {
  // With no summary the line is omitted, so its absence in the log is different from a line that
  // reports zero decals.
  const auto* summary = app.world().get_resource<kelvo::lit_renderer::ClusteredDecalSummary>();
  if (!summary) return;
  const kelvo::lit_renderer::ClusteredDecalReport r = summary->read();
  std::printf("kelvo_game: clustered decals: %zu decals, %zu light textures, %zu images; %zu records uploaded, %llu uploads\n",
              r.decals, r.light_textures, r.textures, r.records_uploaded, static_cast<unsigned long long>(r.uploads));
}

// The last frame's light probes over all views: the views lit by their own
// environment map, the reflection probes and irradiance volumes kept, and
// the environment maps filtered on the GPU.
void print_light_probe_summary(fw::App& app) {
  const auto* summary = app.world().get_resource<kelvo::lit_renderer::LightProbeSummary>();
  if (!summary) return;
  // The four figures are totals over the views, so two views that keep the same probe can raise a
  // count by more than one.
  const kelvo::lit_renderer::LightProbeReport r = summary->read();
  std::printf("kelvo_game: light probes: view map %zu, reflection %zu, irradiance %zu, generated %zu\n", r.view_maps,
              r.reflection_probes, r.irradiance_volumes, r.generated_maps);
}

// The forward decals: the shared quad, the decal material's plugin (with
// whether it prepares materials) and the decals in the scene.
void print_forward_decal_summary(fw::App& app) {
  namespace lr = kelvo::lit_renderer;
  const auto* quad = app.world().get_resource<lr::ForwardDecalQuadMesh>();
  const auto* r = app.world().get_resource<lr::ForwardDecalPluginReport>();
  // Both resources are needed: the quad gives the mesh handle, the report names the material
  // plugin to ask the app about. With either missing, the decal count is skipped too.
  if (!quad || !r) return;
  // Having the handle does not prove that the mesh is still stored, so the handle's id is looked
  // up in the mesh assets. "missing" in the line means that this lookup found nothing.
  const bool held = app.world().resource<fw::Assets<fw::Mesh>>().get(quad->handle.id()) != nullptr;
  std::string plugin = "not added";
  // Whether the plugin was added is asked of the app itself, and the report's preparation flag is
  // consulted only if it was. That gives three texts: not added, added and preparing, added with
  // preparation held back.
  if (app.is_plugin_added(r->material_plugin))
    plugin = r->preparation ? "added (preparing)" : "added (preparation held back)";
  std::size_t decals = 0;
  // Only the number of matches matters, so the loop variable is never read; maybe_unused keeps the
  // compiler from warning about it. An entity counts as a forward decal when it carries this
  // material type.
  fw::run_system_once(app.world(), fw::system("kelvo::count_forward_decals",
                                              [&](fw::Query<const lr::MeshMaterial3d<lr::ForwardDecalMaterial>&> q) {
                                                for ([[maybe_unused]] const auto& m : q) ++decals;
                                              }));
  std::printf("kelvo_game: forward decals: quad mesh %s; decal material plugin %s; %zu decals\n", held ? "held" : "missing",
              plugin.c_str(), decals);
  // One line per entry, so an empty list prints nothing.
  for (const auto& a : r->absent) std::printf("kelvo_game: forward decals: not added yet: %s\n", a.c_str());
}

// The views the lit renderer's view preparations served in the last frame
// (0 for a kind no view had).
void print_lit_view_summary(fw::App& app) {
  const auto* views = app.world().get_resource<kelvo::lit_renderer::LitViewCounts>();
  if (!views) return;
  const auto& c = *views->counts;
  std::printf("kelvo_game: lit views: fog views %llu, shadow views %llu, cluster views %llu, atmosphere views %llu\n",
              static_cast<unsigned long long>(c.fog.load()), static_cast<unsigned long long>(c.shadow.load()),
              static_cast<unsigned long long>(c.cluster.load()), static_cast<unsigned long long>(c.atmosphere.load()));
}

// The fog views, fog volumes and largest step count the volumetric fog
// prepared in the last frame (all 0 while no light is volumetric).
void print_volumetric_fog_summary(fw::App& app) {
  const auto* summary = app.world().get_resource<kelvo::lit_renderer::volumetric_fog::VolumetricFogSummary>();
  if (!summary) return;
  std::printf("kelvo_game: %s\n", kelvo::lit_renderer::volumetric_fog::volumetric_fog_summary_line(*summary).c_str());
}

// The views given ambient occlusion in the last frame and their quality
// level, and the views given a reflections pipeline.
void print_screen_space_summary(fw::App& app) {
  // Unlike most renderer lines, this one always prints. A missing count falls back to fixed text
  // for zero views, and the quality named in that fallback is part of the text, not a value read
  // from a setting.
  const auto* ssao = app.world().get_resource<kelvo::lit_renderer::ssao::SsaoViewCounts>();
  const auto* ssr = app.world().get_resource<kelvo::lit_renderer::ssr::SsrViewCounts>();
  std::printf("kelvo_game: ssao: %s; ssr: %s\n",
              ssao ? kelvo::lit_renderer::ssao::ssao_summary(*ssao).c_str() : "0 views (quality High)",
              ssr ? kelvo::lit_renderer::ssr::ssr_summary(*ssr).c_str() : "0 views");
}

// The lit views' per-view inputs of the last frame: views given a fog
// record and the game camera's fog mode (0 without fog), views given a
// contact-shadow record, transmission copy textures, morph descriptors.
void print_view_inputs_summary(fw::App& app) {
  const auto* views = app.world().get_resource<kelvo::lit_renderer::LitViewCounts>();
  const auto* contact = app.world().get_resource<kelvo::lit_renderer::ContactShadowsCounts>();
  const auto* transmission = app.world().get_resource<kelvo::lit_renderer::TransmissionCounts>();
  const auto* mesh = app.world().get_resource<kelvo::lit_renderer::MeshRenderSummary>();
  unsigned mode = 0;
  // The query is built by hand, with its state made first and handed to it. Keep the two
  // declarations in this order: locals are destroyed in reverse, so the state outlives the query
  // that was made from it.
  auto state = app.world().query<const kelvo::lit_renderer::DistanceFog&, fw::With<kelvo::game::GameCamera>>();
  fw::Query<const kelvo::lit_renderer::DistanceFog&, fw::With<kelvo::game::GameCamera>> fogs(app.world(), state, {},
                                                                                              app.world().change_tick());
  // One is added so that 0 stays free for "no fog on the game camera": the first falloff kind
  // prints as mode 1. If several game cameras carry fog, the last one visited decides.
  for (const kelvo::lit_renderer::DistanceFog& f : fogs) mode = static_cast<unsigned>(f.falloff.kind()) + 1;
  // The figures come from four independent resources, each tested for itself, so one missing
  // feature prints 0 and leaves the others intact. A 0 may therefore mean an idle feature or one
  // that is not installed.
  std::printf("kelvo_game: fog: %llu views (mode %u); contact shadows %llu views; transmission copies %llu; morph descriptors %zu\n",
              static_cast<unsigned long long>(views ? views->counts->fog.load() : 0), mode,
              static_cast<unsigned long long>(contact ? contact->views->load() : 0),
              static_cast<unsigned long long>(transmission ? transmission->copies->load() : 0),
              mesh ? mesh->read().morph_descriptors : std::size_t{0});
}

// The depth pyramids and mip jobs of the last frame (no game camera carries
// OcclusionCulling yet, so no view has a pyramid).
void print_mip_generation_summary(fw::App& app) {
  const auto* summary = app.world().get_resource<kelvo::render_passes::MipGenerationSummary>();
  if (!summary) return;
  // The text is built by the mip generation module, so its wording is changed there; this function
  // adds only the program's prefix and the line end.
  std::printf("kelvo_game: %s\n", kelvo::render_passes::mip_generation_summary_line(*summary->report).c_str());
}

// The material prepass in the last frame: prepass views, previous-frame
// records, meshes with previous transforms, lightmap slabs, grass switches.
void print_prepass_summary(fw::App& app) {
  const auto* summary = app.world().get_resource<kelvo::lit_renderer::PrepassSummary>();
  if (!summary) return;
  const kelvo::lit_renderer::PrepassCounts c = summary->read();
  std::printf("kelvo_game: prepass: %zu prepass views (%zu with motion vectors, %zu deferred), %zu previous-view records, "
              "%zu meshes with prepass pipelines\n",
              c.prepass_views, c.motion_vector_views, c.deferred_views, c.previous_view_records, c.specialized_entities);
  // The transform counts are a resource of their own and not part of the prepass summary, so this
  // line can be missing while the ones around it are printed.
  if (const auto* t = app.world().get_resource<kelvo::lit_renderer::PreviousTransformCounts>())
    std::printf("kelvo_game: prepass: %zu meshes with previous transforms, %zu moved in the last frame\n", t->meshes,
                t->moved);
  // The slots per slab are not counted: the text is chosen from whether lightmaps use binding
  // arrays. A change to the slab size has to be carried over to this text by hand.
  std::printf("kelvo_game: lightmaps: %zu slabs (%s), %zu lightmapped meshes, %zu pending\n", c.lightmaps.slabs,
              c.lightmap_binding_arrays ? "4 slots each" : "1 slot each", c.lightmaps.entities, c.lightmaps.pending);
  std::printf("kelvo_game: grass: committed history %s, fragment trace %s\n", c.grass.committed_history ? "on" : "off",
              c.grass.fragment_trace ? "on" : "off");
  // Both the switch and a history record are needed. "committed history on" followed by "grass
  // history: off" therefore means that the switch was set but no record was there to print.
  if (c.grass.committed_history && c.grass_history) {
    const auto& h = *c.grass_history;
    std::printf("kelvo_game: grass history: %zu sources, bound %llu of %llu frames, retained %llu bytes, receipts %zu\n",
                h.sources, static_cast<unsigned long long>(h.bound_frames), static_cast<unsigned long long>(h.frames),
                static_cast<unsigned long long>(h.retained_bytes), h.receipts);
  } else {
    std::printf("kelvo_game: grass history: off\n");
  }
  // Trace and capture are printed only when the summary holds them, so no line means no data. Both
  // are pairs read by position, and the labels must keep to that order: traces then records,
  // phases captured then acknowledged.
  if (c.grass_trace)
    std::printf("kelvo_game: grass trace: %u traces, %llu records\n", c.grass_trace->first,
                static_cast<unsigned long long>(c.grass_trace->second));
  if (c.grass_capture)
    std::printf("kelvo_game: grass capture: %llu phases captured, %u acknowledged\n",
                static_cast<unsigned long long>(c.grass_capture->first), c.grass_capture->second);
}

// The lit renderer's build: library, sub-plugins present and absent, the
// built-in images.
void print_pbr_report(fw::App& app) {
  const auto* r = app.world().get_resource<kelvo::lit_renderer::PbrReport>();
  if (!r) return;
  // Joins names with ", " and gives an empty string for an empty list. The callers test for an
  // empty list themselves where a label without names would look odd.
  auto join = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  std::printf("kelvo_game: lit renderer: %zu library modules; sub-plugins: %s\n", r->library_modules,
              join(r->sub_plugins).c_str());
  // Lists that are empty print nothing: a line with no names reads like a fault.
  if (!r->absent_sub_plugins.empty())
    std::printf("kelvo_game: lit renderer: sub-plugins absent: %s\n", join(r->absent_sub_plugins).c_str());
  if (!r->absent_steps.empty())
    std::printf("kelvo_game: lit renderer: not built yet: %s\n", join(r->absent_steps).c_str());
  std::string images;
  const auto& store = app.world().resource<fw::Assets<fw::Image>>();
  // The built-in image handles are resources of the render sub-app's world, while the images
  // themselves are looked up in the main world's assets. Without the sub-app no handle can be read
  // and the images line ends after its label.
  auto* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // There are three outcomes for an image. A null handle adds nothing. A handle whose image is not
  // in the store adds the bare name. A stored image adds its size, layers and format as well, such
  // as "Name 64x64x1 format". A bare name in the log thus means that the handle exists without its
  // data.
  auto describe = [&](const char* name, const fw::Handle<fw::Image>* h) {
    if (!h) return;
    const fw::Image* image = store.get(h->id());
    if (!images.empty()) images += ", ";
    images += std::string(name);
    if (image)
      images += " " + std::to_string(image->width()) + "x" + std::to_string(image->height()) + "x" +
                std::to_string(image->texture_descriptor.size.depth_or_array_layers) + " " +
                std::string(fw::to_string(image->texture_descriptor.format));
  };
  if (sub) {
    const fw::World& w = sub->world();
    // The three resources have different types but each has a handle member, so a generic lambda
    // serves them all. It turns a missing resource into a null pointer, which describe skips;
    // taking the member's address without the test would start from a null pointer.
    auto h = [&](const auto* res) { return res ? &res->handle : nullptr; };
    describe("BlueNoiseTexture", h(w.get_resource<kelvo::lit_renderer::BlueNoiseTexture>()));
    describe("AreaLightLuts", h(w.get_resource<kelvo::lit_renderer::AreaLightLuts>()));
    describe("DfgLut", h(w.get_resource<kelvo::lit_renderer::DfgLut>()));
  }
  std::printf("kelvo_game: lit renderer: images: %s\n", images.c_str());
}

// Materials in the render world at exit.
// The city views and the game materials written while running.
void print_custom_material_summary(fw::App& app) {
  const fw::World& w = app.world();
  namespace m = kelvo::game::materials;
  // Only the presence of the resource is checked; the figures are the compile-time constants. The
  // line thus tells what a set-up run bakes and does not measure this run.
  if (w.contains_resource<m::CityViews>())
    std::printf("kelvo_game: city views: %u cube maps, %u layers, %u mips, %zu bytes baked\n", m::CITY_VIEW_SITES,
                m::CITY_VIEW_LAYERS, m::CITY_VIEW_MIPS, m::CITY_VIEW_BYTES);
  else
    std::printf("kelvo_game: city views: not set up\n");
  // Each of the two counters may be missing on its own and then prints as 0. The line is always
  // written, so it does not show whether the system behind a counter was installed.
  const auto* streets = w.get_resource<kelvo::game::vehicle_reflections::StreetReflectionCounts>();
  const auto* windows = w.get_resource<kelvo::game::render_assets::WindowLookWrites>();
  std::printf("kelvo_game: street reflection materials written %llu (%llu streets), interior materials written %llu\n",
              static_cast<unsigned long long>(streets ? streets->materials_written : 0),
              static_cast<unsigned long long>(streets ? streets->streets_converted : 0),
              static_cast<unsigned long long>(windows ? windows->materials : 0));
}

void print_material_summary(fw::App& app) {
  const auto* summary = app.world().get_resource<kelvo::lit_renderer::MaterialRenderSummary>();
  if (!summary) return;
  const kelvo::lit_renderer::MaterialRenderCounts c = summary->read();
  // The allocator test comes before the bindless one, because the bindless flag says something
  // only when there is an allocator. Without one the line says "absent", whatever the flag holds.
  std::printf("kelvo_game: materials: %zu material instances, %zu standard materials extracted, %zu prepared; "
              "allocator %s; preparation %s\n",
              c.instances, c.extracted_total, c.prepared,
              !c.allocator ? "absent" : (c.bindless ? "bindless slabs" : "one bind group per material"),
              c.preparation ? "on" : "waits for the phases' draw functions");
}

// What the material queue holds after the last frame, summed over views.
void print_material_queue_summary(fw::App& app) {
  const auto* summary = app.world().get_resource<kelvo::lit_renderer::MaterialQueueSummary>();
  if (!summary) return;
  const kelvo::lit_renderer::MaterialQueueCounts c = summary->read();
  // Queued and pending describe the queue itself, bins and items what it has put into the phases.
  // The units differ, so the opaque and transparent figures need not add up to the queued total.
  std::printf("kelvo_game: material queue: %zu queued, %zu pending; opaque bins %zu, transparent items %zu\n",
              c.queued_total, c.pending, c.opaque_bins, c.transparent_items);
}

// The tonemapping tables decoded at start-up: side and format of each.
void print_tonemapping_summary(fw::App& app) {
  const auto* luts = app.world().get_resource<kelvo::render_passes::TonemappingLuts>();
  // The image assets are fetched by reference before the tables are tested, so they must exist
  // even in a run that has no tables and prints nothing.
  const auto& images = app.world().resource<fw::Assets<fw::Image>>();
  if (!luts) return;
  std::string line;
  for (const auto* handle : {&luts->blender_filmic, &luts->agx, &luts->tony_mc_mapface}) {
    const fw::Image* image = images.get(handle->id());
    // A table whose image is not in the store is left out of the list. Fewer than three entries in
    // the line is the sign of it, as the entries carry no names; those present keep the order of
    // the loop.
    if (!image) continue;
    if (!line.empty()) line += ", ";
    // The tables are cubes, so the width alone gives the side: a table 32 wide prints as "32^3"
    // followed by its format.
    line += std::to_string(image->width()) + "^3 " + std::string(fw::to_string(image->texture_descriptor.format));
  }
  std::printf("kelvo_game: tonemapping tables: %s\n", line.c_str());
}

// The summaries below describe the avatar (a scanned character that is no
// pedestrian: the first one, when the roster is not spawned).
using Figure = kelvo::game::characters::Character;
namespace {
bool is_avatar(fw::Option<const Figure&> figure) {
  // An entity without a Character component counts as the avatar, which lets these summaries work
  // when no roster was spawned. The null test must stay first, as the kind can be read only from a
  // component that is there.
  return !figure || figure->kind == kelvo::game::characters::CharacterKind::Avatar;
}
}  // namespace

// The avatar's shown body.
void print_scan_character_summary(fw::App& app) {
  namespace sc = kelvo::digitaltwin::scan_character;
  // Residency and figure are optional in the query, so a character that lacks them still matches.
  // Making either one required would drop such a character, and the summary would print "none" for
  // it.
  fw::SystemState<fw::Query<std::tuple<const sc::CharacterAssetStatus&, const sc::ScanCharacter&,
                                        fw::Option<const sc::CharacterResidency&>, fw::Option<const Figure&>>>>
      state(app.world());
  auto [q] = state.get(app.world());
  bool any = false;
  q.for_each([&](const sc::CharacterAssetStatus& status, const sc::ScanCharacter&,
                                   fw::Option<const sc::CharacterResidency&> residency, fw::Option<const Figure&> figure) {
    // for_each visits all matches and cannot be left early, so the flag turns the later visits
    // into no-ops. The line describes the first avatar in the query's order.
    if (any || !is_avatar(figure)) return;
    // Set before the body is looked at: a character that shows nothing yet has printed its own
    // line by then, and the "none" at the end must not follow it.
    any = true;
    const std::optional<sc::BodySex> body = status.resident_body();
    if (!body) {
      std::printf("kelvo_game: scan character: nothing shown yet (failed %s)\n", status.failed ? "yes" : "no");
      return;
    }
    const bool skinned = residency && residency->skinned;
    // Without a residency the flags are default-constructed. A default that sets none of the three
    // makes the line below say "whole body".
    const sc::VariantFlags flags = residency ? residency->flags : sc::VariantFlags{};
    std::string variant;
    const auto add = [&](const char* part) { variant += (variant.empty() ? "" : ", ") + std::string(part); };
    if (flags.covers_arm_20) add("shoulders pulled in");
    if (flags.covers_arm_30) add("upper arms pulled in");
    if (flags.hem_class != 0) add("leg triangles dropped");
    // The parts are joined in a fixed order: arm flag 20 with a non-zero hem class gives
    // "shoulders pulled in, leg triangles dropped". If none of the three applied, the text would
    // be empty, so it is replaced here.
    if (variant.empty()) variant = "whole body";
    std::printf("kelvo_game: scan character: tier %s, sex %s, %llu triangles, %s, body variant: %s\n",
                sc::tier_name(static_cast<sc::QualityTier>(status.resident_tier)), sc::sex_word(*body),
                static_cast<unsigned long long>(status.body_triangles), skinned ? "skinned" : "not skinned",
                variant.c_str());
  });
  if (!any) std::printf("kelvo_game: scan character: none\n");
}

// The avatar and the pedestrians at exit: where they stand, shown or not,
// and the wardrobe's read-outs.
void print_character_summary(fw::App& app) {
  namespace ch = kelvo::game::characters;
  const auto* wardrobe = app.world().get_resource<ch::Wardrobe>();
  // The wardrobe supplies the second half of the line, so without it the figures are not listed
  // either.
  if (!wardrobe) return;
  fw::SystemState<fw::Query<std::tuple<const ch::Character&, const fw::Transform&, const fw::Visibility&,
                                        const kelvo::digitaltwin::scan_character::ScanLocomotion&>>>
      state(app.world());
  auto [q] = state.get(app.world());
  // The avatar first, then the pedestrians by route.
  std::map<std::pair<int, std::uint32_t>, std::string> figures;
  q.for_each([&](const ch::Character& c, const fw::Transform& t, const fw::Visibility& v,
                 const kelvo::digitaltwin::scan_character::ScanLocomotion& motion) {
    const bool avatar = c.kind == ch::CharacterKind::Avatar;
    // The key puts the avatar's group 0 before the pedestrians' group 1 and then sorts by route as
    // a number, so route 2 comes before route 10. Two figures of the same kind on the same route
    // share a key, and the one visited later replaces the other; routes must be unique for a
    // complete list.
    figures[{avatar ? 0 : 1, c.route}] =
        fmt::format("{} at ({:.2f}, {:.2f}, {:.2f}) {}, speed {:.2f}",
                    avatar ? std::string("avatar") : "pedestrian " + std::to_string(c.route), t.translation.x,
                    t.translation.y, t.translation.z, v == fw::Visibility::Hidden ? "hidden" : "shown",
                    motion.speed_mps);
  });
  std::string line;
  for (const auto& [order, text] : figures) line += (line.empty() ? "" : "; ") + text;
  // The active look is used as an index into the preset table without a range check here, so the
  // wardrobe must keep it below the table's size. The pedestrian figure is the wardrobe's own
  // read-out and is not counted from the list above, which also includes hidden figures.
  std::printf("kelvo_game: characters: %s; look %s, view %u, gait %s, scan %s, %zu pedestrians shown\n",
              line.empty() ? "none" : line.c_str(), std::string(ch::CHARACTER_PRESETS[wardrobe->active].id).c_str(),
              static_cast<unsigned>(wardrobe->view), wardrobe->gait.c_str(),
              wardrobe->scan_ready ? "ready" : "loading", static_cast<std::size_t>(wardrobe->pedestrians));
}

// The avatar's haircut: its entities (root and two parts) and its hair level.
void print_haircut_summary(fw::App& app) {
  namespace hair = kelvo::digitaltwin::hair;
  fw::SystemState<fw::Query<
      std::tuple<const hair::WardrobeInstance&, const hair::WardrobePerfStatus&, fw::Option<const Figure&>>>>
      state(app.world());
  auto [q] = state.get(app.world());
  bool any = false;
  q.for_each([&](const hair::WardrobeInstance& instance, const hair::WardrobePerfStatus& perf,
                 fw::Option<const Figure&> figure) {
    // The same rule as for the body: the first avatar that has both hair components is described
    // and later ones are passed over. An avatar without those components does not match the query
    // and ends in "none".
    if (any || !is_avatar(figure)) return;
    any = true;
    const fw::Children* parts = app.world().get<fw::Children>(instance.root);
    // The root counts as one and its direct children are added: a root with two parts gives 3. A
    // root that is no longer alive gives 0, and a live root without a Children component gives 1,
    // which shows that its parts are missing.
    const std::size_t entities = app.world().is_alive(instance.root) ? 1 + (parts ? parts->size() : 0) : 0;
    std::printf("kelvo_game: haircut: '%s', generation %llu, %zu entities, hair level %u, guide budget %llu, "
                "card stride %llu, %s\n",
                instance.haircut.c_str(), static_cast<unsigned long long>(instance.generation), entities,
                static_cast<unsigned>(perf.level), static_cast<unsigned long long>(perf.guide_budget),
                static_cast<unsigned long long>(perf.card_stride), instance.hat_covered ? "hat-pressed" : "free");
  });
  if (!any) std::printf("kelvo_game: haircut: none\n");
}

// The avatar's outfit: the ids worn in slot order and what the body asks of it.
void print_outfit_summary(fw::App& app) {
  namespace ap = kelvo::apparel;
  fw::SystemState<fw::Query<std::tuple<const ap::WardrobeOutfit&, fw::Option<const Figure&>>>> state(app.world());
  auto [q] = state.get(app.world());
  bool any = false;
  q.for_each([&](const ap::WardrobeOutfit& outfit, fw::Option<const Figure&> figure) {
    if (any || !is_avatar(figure)) return;
    any = true;
    std::string ids;
    // Slots are visited by number, which fixes the order of the ids. An empty slot returns null
    // and is passed over, so the list does not show which slot was empty.
    for (std::size_t s = 0; s < ap::SLOT_COUNT; ++s)
      if (const ap::GarmentSpec* row = outfit.equipped_spec(static_cast<ap::GarmentSlot>(s)))
        ids += (ids.empty() ? "" : ", ") + row->identifier;
    // The widest coverage is tested first, because a sleeve that reaches 0.43 would also pass the
    // shorter tests. An outfit that passes 0.3 but not 0.43 reads "arms covered to 0.3". Reversing
    // the order would report long sleeves as 0.2.
    const char* arms = outfit.covers_arm(0.43f)  ? "arms covered to 0.43"
                       : outfit.covers_arm(0.3f) ? "arms covered to 0.3"
                       : outfit.covers_arm(0.2f) ? "arms covered to 0.2"
                                                 : "arms bare";
    std::printf("kelvo_game: outfit: %s; sole %.3f m; %s; %s\n", ids.empty() ? "nothing" : ids.c_str(),
                static_cast<double>(outfit.sole_height()), arms,
                outfit.hat_covers_hair() ? "hat covers hair" : "hair uncovered");
  });
  if (!any) std::printf("kelvo_game: outfit: none\n");
}

// The avatar's garments: per slot the id (authored or
// not), its triangles and a top's or coat's detail parts, the cloth
// particles and the fabric library's materials.
void print_garment_summary(fw::App& app) {
  namespace ap = kelvo::apparel;
  fw::SystemState<fw::Query<std::tuple<const ap::WardrobeMeshes&, const ap::WardrobeStatus&, fw::Option<const Figure&>>>>
      state(app.world());
  auto [q] = state.get(app.world());
  bool any = false;
  q.for_each([&](const ap::WardrobeMeshes& meshes, const ap::WardrobeStatus& status, fw::Option<const Figure&> figure) {
    // An entity with no garments is passed over before the flag is set, so another avatar with
    // clothes may still be described. If there is none, the final line says "none".
    if (any || meshes.garments() == 0 || !is_avatar(figure)) return;
    any = true;
    std::string line;
    for (std::size_t i = 0; i < meshes.slots.size(); ++i) {
      // The position in the slot list is the garment slot's number; the top and coat test below
      // relies on that. Empty slots are skipped but still use up their index.
      const auto& slot = meshes.slots[i];
      if (!slot) continue;
      // A garment counts as authored when its id is in the fixed list of authored garments. The
      // mark comes from that list and not from a look at the mesh.
      const bool authored = std::find(ap::material::AUTHORED_GARMENTS.begin(), ap::material::AUTHORED_GARMENTS.end(),
                                      slot->garment_id) != ap::material::AUTHORED_GARMENTS.end();
      // The separator is chosen while the line is still unchanged, as the arguments are evaluated
      // before the result is appended. A built top and an authored shoe could give "top-a 5200 (12
      // detail parts), shoe-b (authored) 3000".
      line += fmt::format("{}{}{} {}", line.empty() ? "" : ", ", slot->garment_id, authored ? " (authored)" : "",
                          slot->triangles);
      // An authored mesh replaces the built one, details and all: 0.
      const bool upper = i == static_cast<std::size_t>(kelvo::garments::GarmentSlot::Top) ||
                         i == static_cast<std::size_t>(kelvo::garments::GarmentSlot::Coat);
      if (upper) line += fmt::format(" ({} detail parts)", slot->detail_parts);
    }
    // The library is fetched only once a dressed avatar is found, so a run without one does not
    // need it. From that point on it must exist, as there is no fallback.
    const ap::material::FabricLibrary& library = app.world().resource<ap::material::FabricLibrary>();
    // The total adds the library's four collections. It covers the whole library and not just this
    // avatar's clothes, so it can be far larger than the number of garments listed.
    const std::size_t materials = library.fabric_materials.size() + library.authored_materials.size() +
                                  library.garment_materials.size() + library.shell_materials.size();
    std::printf("kelvo_game: garments: %s triangles; cloth particles %llu; fabric materials %zu\n", line.c_str(),
                static_cast<unsigned long long>(status.cloth_particles), materials);
  });
  if (!any) std::printf("kelvo_game: garments: none\n");
  // The cloth motion: the last frame's counts, the run's sub-steps, largest
  // displacement and garment meshes marked modified (moved frames only).
  if (const auto* cloth = app.world().get_resource<ap::ClothMotionSummary>())
    std::printf("kelvo_game: cloth: simulated %llu of %llu characters, budget %llu, particles %llu, sub-steps %llu, "
                "largest displacement %.4f m, mesh uploads %llu\n",
                static_cast<unsigned long long>(cloth->simulated), static_cast<unsigned long long>(cloth->characters),
                static_cast<unsigned long long>(cloth->budget), static_cast<unsigned long long>(cloth->particles),
                static_cast<unsigned long long>(cloth->substeps), static_cast<double>(cloth->largest_displacement),
                static_cast<unsigned long long>(cloth->mesh_uploads));
}

// The peers the HUD's lists left in the world: cars, street traffic, names.
void print_peer_summary(fw::App& app) {
  namespace net = kelvo::game::network;
  const auto* peers = app.world().get_resource<net::Peers>();
  const auto* counts = app.world().get_resource<net::PeerCounts>();
  // The list comes from one resource and the totals from the other, so the line is printed only
  // when both are there.
  if (!peers || !counts) return;
  // The sorted map gives the same order from run to run. Ids compare as text, so "10" comes before
  // "2". It stores pointers into the tracked peers instead of copies, which holds as long as
  // nothing changes that container before the line is printed.
  std::map<std::string, const net::TrackedPeer*> sorted;
  for (const auto& [id, t] : peers->tracked) sorted.emplace(id, &t);
  std::string list;
  for (const auto& [id, t] : sorted) {
    // Each entry begins with a space because the format ends in ":%s", so an empty list leaves
    // nothing after the colon. A car on the street prints as " id (car model, street, named x)";
    // the street and name parts drop out when unset.
    list += " " + id + " (" + (t->car ? "car " : "walker ") + t->model + (t->street.street ? ", street" : "") +
            (t->name.empty() ? "" : ", named " + t->name) + ")";
  }
  // The tracked figure is the number of peers held now, while the others are totals kept by the
  // reconciling code. It can therefore be much smaller than the number spawned once peers have
  // left.
  std::printf("kelvo_game: network peers: %zu tracked after %llu lists (%llu spawned, %llu despawned, %llu hits):%s\n",
              peers->tracked.size(), static_cast<unsigned long long>(counts->reconciles),
              static_cast<unsigned long long>(counts->spawned), static_cast<unsigned long long>(counts->despawned),
              static_cast<unsigned long long>(counts->hits), list.c_str());
}


}  // namespace kelvo::game_main
