#include <algorithm>
#include <iterator>
#include <atomic>
#include <csignal>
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
#include "exit_summary.hpp"
#include "hair_figure.hpp"
#include "run_counters.hpp"
#include "frame_report.hpp"
#include "locomotion_record.hpp"
#include "screenshot_request.hpp"

namespace {

// Frames a headless run lasts unless KELVO_FRAMES says otherwise.
constexpr std::uint32_t DEFAULT_HEADLESS_FRAMES = 120;

std::uint32_t headless_frames() {
  if (const char* v = std::getenv("KELVO_FRAMES")) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && n > 0 && n <= 1'000'000) return static_cast<std::uint32_t>(n);
  }
  return DEFAULT_HEADLESS_FRAMES;
}

struct FixedSteps {
  std::uint64_t count = 0;
};

// SIGTERM ends the run at the end of the frame, as the frame limit does:
// the exit summary and the contact sheet are written and the status is 0.
// The HUD host sends it once its script has played out, so a run lasts as
// long as its script and not as long as KELVO_FRAMES, and when it stops a
// failed run, whose summary then says how far the game got. A second
// SIGTERM while the frame ends changes nothing; SIGKILL still ends it at
// once.
std::atomic<bool> terminate_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
extern "C" void request_terminate(int) { terminate_requested.store(true); }

void end_run_on_terminate(fw::App& app) {
  std::signal(SIGTERM, &request_terminate);
  app.add_systems(fw::Last{}, fw::system("kelvo::end_run_on_terminate", [](fw::MessageWriter<fw::AppExit> exit) {
                    if (terminate_requested.load()) exit.write(fw::AppExit::Success);
                  }));
}

const char* on_off(bool v) { return v ? "on" : "off"; }

// The resources the game starts with: five with explicit values, then the
// defaulted ones in their order. Owners not built yet are listed as absent.
void insert_game_resources(fw::App& app, kelvo::game::LightingFlags lighting, std::string& absent) {
  // The built-in gait cycles and pose clips the pose system reads.
  app.insert_resource(kelvo::digitaltwin::scan_character::builtin_gait_clips());
  app.insert_resource(kelvo::digitaltwin::scan_character::builtin_pose_library());
  app.insert_resource(kelvo::engine::EngineConfig{.fixed_update_hz = 60.0,
                                                  .target_fps = kelvo::game::app::target_frame_rate(lighting),
                                                  .quality = kelvo::engine::QualityProfile::Auto});
  app.insert_resource(kelvo::engine::RenderPixelBudget{});
  app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 85.0f, .affects_lightmapped_meshes = true});
  kelvo::game::add_player_resources(app);
  app.init_resource<kelvo::game::ViewFocus>();
  app.init_resource<kelvo::game::TouchDrive>();
  app.init_resource<kelvo::game::Weather>();
  app.init_resource<kelvo::game::QualitySelection>();
  if (!app.world().contains_resource<kelvo::game::shahrdari::Score>())
    app.insert_resource(kelvo::game::shahrdari::default_score());
  app.init_resource<kelvo::game::graphics::GraphicsOverrides>();
  app.init_resource<kelvo::game::graphics::SceneGraphics>();
  app.init_resource<kelvo::game::rain::RainStatus>();
  app.init_resource<kelvo::game::tire_smoke::TireSmoke>();
  app.init_resource<kelvo::game::VehicleRunStats>();
  app.init_resource<kelvo::game::vehicle::VehicleMaterials>();
  app.init_resource<kelvo::game::SceneSunlight>();
  app.init_resource<kelvo::lit_renderer::PrimaryDirectionalTransmission>();
  app.init_resource<kelvo::lit_renderer::DiffuseIrradianceGrid>();
  // The range weapon and its models' measures (filled by the prop mount
  // when a weapon scene is ready), and the impact-mark ledger.
  app.init_resource<kelvo::game::weapons::WeaponRange>();
  app.init_resource<kelvo::game::WeaponAssets>();
  app.init_resource<kelvo::game::impact_marks::ImpactMarks>();
  app.add_observer(&kelvo::game::mount_reference_prop);
  // The avatar's looks per preset and the character read-outs.
  app.init_resource<kelvo::game::characters::Wardrobe>();
  // This frame's shot names for the combat pose (nothing appends yet).
  app.init_resource<kelvo::game::combat_pose::ShotList>();
  // Network peers' walkers and drivers are scanned characters at the eco
  // tier, their look the preset named by the peer's model (the first when
  // none is).
  app.insert_resource(kelvo::game::network::PeerFigures{
      [](fw::Commands& commands, fw::Entity e, std::string_view look, bool drawn, std::uint32_t seed) {
        namespace ch = kelvo::game::characters;
        ch::attach_scan_character(commands, e, ch::preset_index(look).value_or(0), 0, drawn, seed);
      }});
  (void)absent;  // every owner of a game resource is built
}

int game_main(int, char**) {
  using namespace kelvo::game_main;
  namespace ga = kelvo::game::app;
  // Whole lines: the summary lines go to stdout while other threads log to
  // stderr; into one pipe a fully buffered stdout would be cut mid-line.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // 1-3: the application, the asset root, and the asset cache before any
  // plugin (with KELVO_NATIVE_CACHE set, the cache's reader becomes the
  // default asset source; it must be registered before the asset plugin).
  fw::App app;
  const ga::EntryEnv env = ga::EntryEnv::process();
  const std::string assets = ga::asset_root(env.game_assets, ga::program_file());
  std::printf("kelvo_game: asset root: %s\n", assets.c_str());
  if (std::optional<kelvo::game::asset_cache::NativeCache> cache = kelvo::game::asset_cache::install(assets)) {
    kelvo::game::asset_cache::add_native_cache(app, *cache);
    // The asset source now owns the factory; the worker lives as long as it
    // and is never joined.
    cache->worker.detach();
  }
  // 4-5: render settings and the command line's lighting flags.
  const kelvo::game::LightingFlags lighting = kelvo::game::parse_lighting_flags();
  const kelvo::render::WebvaneSettings render_settings =
      ga::game_render_settings(kelvo::render::WebvaneSettings::defaults(), lighting);
  if (lighting.path_wanted()) kelvo::game::native_raylit::insert_dlss_resource(lighting, app);
  // 6: the default plugin group: the framework's, then the render plugins;
  // the DLSS start-up plugin needs the project id, so without a DLSS flag
  // it is disabled.
  fw::PluginGroupBuilder group = fw::FrameworkPlugins{}.build();
  group.add_before<fw::GltfPlugin>(fw::ImageIoPlugin{});
  group.add(kelvo::render::RenderPlugin{});
  group.add(kelvo::render::dlss::DlssInitPlugin{});
  if (!lighting.dlss_wanted()) group.disable<kelvo::render::dlss::DlssInitPlugin>();
  // The lit renderer: its shader library, reflection, mesh rendering, the
  // material plugins, the default material and the built-in textures.
  group.add(kelvo::lit_renderer::PbrPlugin{});
  std::printf("kelvo_game: lighting flags: mode %u, ray reconstruction %u, dlss %u; target %.0f fps; back ends %s; "
              "power preference high; DLSS start-up plugin: %s\n",
              lighting.mode, lighting.ray_reconstruction, lighting.dlss,
              static_cast<double>(ga::target_frame_rate(lighting)),
              ga::backends_text(render_settings.backends).c_str(), lighting.dlss_wanted() ? "enabled" : "disabled");
  // 7-8: type registrations and the game's resources.
  ga::register_game_types(app);
  std::printf("kelvo_game: registered %zu scene component types (%zu types known)\n", ga::game_type_paths().size(),
              app.type_registry().size());
  std::string absent_resources;
  insert_game_resources(app, lighting, absent_resources);
  kelvo::game::add_graphics_settings(app);
  if (const std::string start = ga::queue_start_graphics(env); !start.empty())
    std::printf("kelvo_game: graphics at start: %s\n", start.c_str());
  kelvo::game::add_action_map(app);
  std::printf("kelvo_game: resources absent:%s\n", absent_resources.c_str());
  // 9-11: the window, the asset plugin and the renderer, then the group.
  fw::WindowPlugin window_plugin;
  window_plugin.primary_window = ga::primary_window(env);
#if defined(FW_WITH_SDL2)
  // A desktop window (SDL) when a display is present; without one the
  // window stays a headless record.
  window_plugin.backend_factory = &fw::desktop_window_backend;
#endif
  const fw::Window& window = *window_plugin.primary_window;
  std::printf("kelvo_game: window: '%s' %ux%u, decorations %s, focused %s, skip taskbar %s, frame latency %u\n",
              window.title.c_str(), window.physical_width(), window.physical_height(), on_off(window.decorations),
              on_off(window.focused), on_off(window.skip_taskbar), window.desired_maximum_frame_latency.value_or(0));
  group.set(std::move(window_plugin));
  fw::AssetPlugin asset_plugin;
  asset_plugin.file_path = assets;
  asset_plugin.meta_check = fw::AssetMetaCheck::Never;
  group.set(std::move(asset_plugin));
  kelvo::render::RenderPlugin render_plugin;
  render_plugin.render_creation = kelvo::render::RenderCreation::automatic(render_settings);
  render_plugin.synchronous_pipeline_compilation = false;
  render_plugin.batching_debug_flags = 0;
  group.set(std::move(render_plugin));
  // The window loop runs the frames; a run without a display lasts
  // KELVO_FRAMES frames.
  fw::WindowLoopPlugin loop;
  loop.frame_limit = headless_frames();
  group.set(std::move(loop));
  // The render world runs on the "Render thread" beside the next main frame.
  group.add_after<kelvo::render::RenderPlugin>(kelvo::render::PipelinedRenderingPlugin{});
  // Every phase that draws materials has its draw functions, and with the
  // preparation on the city's meshes are queued into the main phases and
  // drawn with the mesh and view bind groups.
  app.insert_resource(kelvo::lit_renderer::MaterialPreparationSwitch{true});
  app.add_plugins(std::move(group));
  kelvo::game_main::add_screenshot_request(app, headless_frames());
  kelvo::game_main::add_locomotion_record(app);
  print_pbr_report(app);
  count_render_frames(app);
  kelvo::game_main::add_frame_report(app);
  count_render_views(app);
  track_game_camera_visibility(app);
  // The core passes: their shared shader modules (the fullscreen triangle,
  // the tonemapping library), the blit, tonemapping and upscaling.
  // Tonemapping decodes its three built-in lookup tables here, at start-up.
  app.add_plugins(kelvo::render_passes::CorePipelinePlugin{});
  // The cloud shadows' grid reaches the render world each frame it changed.
  app.add_plugins(fw::ExtractResourcePlugin<kelvo::lit_renderer::PrimaryDirectionalTransmission>{});
  // The indirect light grid's probes, likewise.
  app.add_plugins(fw::ExtractResourcePlugin<kelvo::lit_renderer::DiffuseIrradianceGrid>{});
  // 12: the game's own plugins, in order; those whose owners are not built
  // are listed.
  fw::init_asset<kelvo::game::vehicle::VehicleMaterial>(app);
  app.add_plugins(kelvo::engine::DrovanEnginePlugin{});
  app.add_plugins(kelvo::engine::DrovanPhysicsPlugin{});
  app.add_plugins(kelvo::digitaltwin::scan_character::ScanCharacterPlugin{});
  app.add_plugins(kelvo::digitaltwin::hair::WardrobeHairPlugin{});
  kelvo::game_main::add_hair_figure(app);
  app.add_plugins(kelvo::apparel::ApparelPlugin{});
  // The attachment points of held weapon props, once their scene is in.
  app.add_observer(&kelvo::game::combat_pose::collect_attachment_points);
  app.add_plugins(kelvo::game::SceneLookPlugin{});
  // Rain layers and the cloud dome: their material types and systems.
  kelvo::game::rain::add_rain(app);
  kelvo::game::clouds::add_clouds(app);
  // KELVO_GRASS_FIXTURE: swaying grass history sources in front of the camera.
  kelvo::game::grass_fixture::add_grass_fixture(app);
  app.add_plugins(kelvo::game::motion_blur::MotionBlurPlugin{});
  // The world build lays out the street lights (with the catalog's civic
  // LEDs), so the scenery does not.
  kelvo::game::SceneryPlugin scenery;
  scenery.lay_out_streets = false;
  app.add_plugins(std::move(scenery));
  // The Reflections material with the city views and the street system,
  // then the clouds', rain's, river's and windows' materials.
  app.add_plugins(kelvo::game::vehicle_reflections::VehicleReflectionPlugin{});
  kelvo::game::materials::add_game_material_plugins(app);
  app.init_resource<kelvo::game::vehicle_reflections::StreetReflectionCounts>();
  app.init_resource<kelvo::game::render_assets::WindowLookWrites>();
  // The town hall's clock faces and firework show (after the mesh and image
  // stores exist); the built-in score is checked here, before any frame.
  app.add_plugins(kelvo::game::TownHallPlugin{});
  // The upload budget, the acknowledgement channel and the start-up gate
  // (stops the program when there is no render sub-app).
  app.add_plugins(kelvo::game::uploads::AcknowledgeMeshUploads{});
  // The trees (every plant mesh is generated in its start-up system) and the
  // grass field with its material.
  app.add_plugins(kelvo::game::vegetation::VegetationPlugin{});
  app.add_systems(fw::Startup{}, fw::system("kelvo::grass::setup", &kelvo::game::grass::setup));
  std::printf("kelvo_game: plugins added: FrameworkPlugins (with ImageIoPlugin), RenderPlugin, PbrPlugin (with MeshRenderPlugin), "
              "DrovanEnginePlugin, DrovanPhysicsPlugin, ScanCharacterPlugin, WardrobeHairPlugin, ApparelPlugin, SceneLookPlugin, MotionBlurPlugin, SceneryPlugin, "
              "VehicleReflectionPlugin, MaterialPlugin (clouds, rain, rivers, interiors), TownHallPlugin, AcknowledgeMeshUploads, "
              "VegetationPlugin, resource extraction (DiffuseIrradianceGrid)\n");
  // 13: the game's systems, placed by the composition table.
  kelvo::game::add_status_report(app);
  const ga::CompositionResult composition =
      ga::compose(app, ga::composition_table(), kelvo::game::game_composition_hooks());
  kelvo::game::print_composition(app, composition);
  // 15: the HUD link (nothing when its port or token is missing).
  const bool hud = kelvo::game::add_hud_link(app);
  const bool desktop_window = ga::has_desktop_window(app.world());
  bool rate_refused = false;
  const std::uint32_t headless_rate = ga::headless_frame_rate(std::getenv("KELVO_FRAME_RATE"), rate_refused);
  if (rate_refused) FW_WARN("kelvo::app", "KELVO_FRAME_RATE is not a whole rate from 10 to 240; using 60");
  app.insert_resource(ga::game_clock(desktop_window, headless_rate));
  std::printf("kelvo_game: clock: %s\n", desktop_window ? "real time (desktop window)"
                                                         : ("fixed 1/" + std::to_string(headless_rate) +
                                                            " s per frame (headless)").c_str());
  app.insert_resource(fw::Time<fw::Fixed>::from_hz(60.0));
  app.init_resource<FixedSteps>();
  kelvo::game::load_physics_scene(app);
  end_run_on_terminate(app);
  app.add_systems(fw::FixedUpdate{}, fw::system("kelvo::count_fixed_steps", [](fw::ResMut<FixedSteps> s) {
                    s.write().count++;
                  }));
  // Systems whose data do not overlap run at the same time; results are
  // those of the single-threaded order.
  fw::set_main_schedules_executor(app.world(), fw::ExecutorKind::MultiThreaded);
  share_render_phase_counts(app);
  // The ray-traced lighting path, after everything else the game adds; its
  // adapter check falls back to raster lighting before the first frame.
  if (lighting.path_wanted()) kelvo::game::native_raylit::install(lighting, app);
  // 16-17: run; the exit value is not the process's.
  const fw::AppExit exit = app.run();
  std::printf("kelvo_game: run finished: %u frames, %llu fixed steps, %s\n",
              app.world().resource<fw::FrameCount>().value,
              static_cast<unsigned long long>(app.world().resource<FixedSteps>().count), fw::to_string(exit).c_str());
  // A fatal stop on the render thread ends the process as one here does
  // (exit 101, through fw::run_main); the run's exit value says only Error(1).
  if (const auto* stop = app.world().get_resource<kelvo::render::RenderThreadFatal>()) throw stop->stop;
  if (hud) print_hud_summary(app);
  print_scene_look_summary(app);
  std::printf("kelvo_game: %s\n", kelvo::game::native_raylit::lighting_summary(app.world(), lighting).c_str());
  kelvo::game::print_player_summary(app);
  kelvo::game::print_vehicle_summary(app);
  kelvo::game::print_combat_summary(app);
  kelvo::game::print_venue_summary(app);
  print_street_light_summary(app);
  print_light_summary(app);
  print_clustering_summary(app);
  print_town_hall_summary(app);
  kelvo::game::print_city_summary(app);
  kelvo::game::print_vegetation_summary(app);
  std::printf("kelvo_game: status reports posted: %llu\n",
              static_cast<unsigned long long>(app.world().resource<kelvo::game::status::ReportCount>().sent));
  print_renderer_summary(app);
  kelvo::game_main::print_frame_report(app);
  print_view_summary(app);
  print_core_pass_summary(app);
  print_render_phase_summary(app);
  if (const auto* assets = app.world().get_resource<kelvo::render::RenderAssetSummary>())
    std::printf("kelvo_game: %s\n", assets->line().c_str());
  if (const auto* batching = app.world().get_resource<kelvo::render::BatchingSummary>())
    std::printf("kelvo_game: batching: indirect buffers copyable %s, %zu phases, %zu build jobs, %zu dispatches\n",
                batching->counts->copyable ? "on" : "off", batching->counts->phases.load(),
                batching->counts->jobs.load(), batching->counts->dispatches.load());
  if (const auto* preprocess = app.world().get_resource<kelvo::lit_renderer::GpuPreprocessSummary>())
    std::printf("kelvo_game: %s\n", kelvo::lit_renderer::gpu_preprocess_line(*preprocess).c_str());
  print_tonemapping_summary(app);
  print_mesh_render_summary(app);
  print_clustered_decal_summary(app);
  print_light_probe_summary(app);
  print_forward_decal_summary(app);
  print_lit_view_summary(app);
  std::printf("kelvo_game: atmosphere: %s\n", kelvo::game::scene_atmosphere_summary(app.world()).c_str());
  print_volumetric_fog_summary(app);
  print_view_inputs_summary(app);
  print_screen_space_summary(app);
  print_mip_generation_summary(app);
  print_prepass_summary(app);
  print_material_summary(app);
  print_material_queue_summary(app);
  print_custom_material_summary(app);
  std::printf("kelvo_game: start-up gate %u, streamed mesh bytes admitted in the last frame %llu\n",
              app.world().resource<kelvo::game::uploads::StartupGate>().load(),
              static_cast<unsigned long long>(
                  app.world().resource<kelvo::game::uploads::StreamMeshBudget>().admitted_bytes));
  print_scan_character_summary(app);
  print_character_summary(app);
  kelvo::game_main::print_locomotion_summary(app);
  print_peer_summary(app);
  print_haircut_summary(app);
  kelvo::game_main::print_hair_summary(app);
  kelvo::game_main::print_digital_human_summary(app);
  print_outfit_summary(app);
  print_garment_summary(app);
  kelvo::game::print_physics_summary(app);
  kelvo::game_main::print_screenshot_summary(app);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fw::run_main(game_main, argc, argv); }
