#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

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
#include "game_physics.hpp"
#include "hud_systems.hpp"
#include "kelvo/digitaltwin/scan_character/character_residency.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/digitaltwin/scan_character/scan_character_plugin.hpp"
#include "kelvo/game/asset_cache/framework_source.hpp"
#include "kelvo/engine/core/engine_plugin.hpp"
#include "kelvo/engine/core/render_device_info.hpp"
#include "kelvo/render/core/error_handler.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/game/asset_cache/install.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/game/scene_look/scene_look_plugin.hpp"
#include "kelvo/game/scene_look/scene_presets.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/scene_look/street_lights.hpp"
#include "kelvo/game/scenery/clock_fixtures.hpp"
#include "kelvo/game/scenery/firework_show.hpp"
#include "kelvo/game/scenery/scenery_plugin.hpp"
#include "kelvo/game/scenery/town_hall_clock.hpp"
#include "kelvo/game/scenery/town_hall_plugin.hpp"
#include "kelvo/game/scenery/town_hall_time.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/status/status_system.hpp"
#include "kelvo/game/vehicle/vehicle_materials.hpp"
#include "kelvo/game/world/base_material.hpp"
#include "kelvo/lit_renderer/pbr_material_plugin.hpp"
#include "kelvo/lit_renderer/settings/lit_settings_plugin.hpp"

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

// The surface size the HUD host asks for; 1180 by 800 when unset or not a
// plain positive decimal number.
std::uint32_t surface_size(const char* name, std::uint32_t fallback) {
  if (const char* v = std::getenv(name)) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 16384) return static_cast<std::uint32_t>(n);
  }
  return fallback;
}

// What the HUD's commands left in the shared slots, for the run summary.
void print_hud_summary(fw::App& app) {
  const auto* count = app.world().get_resource<kelvo::game::HudCommandCount>();
  const kelvo::game::SkyClock clock = kelvo::game::SKY_CLOCK.get();
  const std::optional<kelvo::game::Weather> weather = kelvo::game::WEATHER_REQUEST.get().preset;
  const kelvo::game::HudView view = kelvo::game::HUD_VIEW.get();
  const auto& scene = app.world().resource<kelvo::game::graphics::SceneGraphics>();
  std::printf("kelvo_game: HUD commands taken: %llu; weather request %u, sky clock %s, vehicle request '%s', "
              "map zoom %.3f, view range %u, camera pitch %.4f\n",
              static_cast<unsigned long long>(count ? count->taken : 0),
              weather ? static_cast<unsigned>(*weather) : 255u,
              clock ? std::to_string(*clock).c_str() : "none",
              kelvo::game::VEHICLE_REQUEST.get().value_or("").c_str(), static_cast<double>(view.map_zoom),
              static_cast<unsigned>(scene.effective.view_range),
              static_cast<double>(app.world().resource<kelvo::game::DriveStandIn>().look.camera_pitch));
}

// The scene look after the run: the preset in force, the player's quality
// selection, what the quality controller applies and why, and the light
// factors every scene system reads for that preset and the sky clock.
void print_scene_look_summary(fw::App& app) {
  const auto weather = app.world().resource<kelvo::game::Weather>();
  const auto& selection = app.world().resource<kelvo::game::QualitySelection>();
  const auto& controller = app.world().resource<kelvo::engine::DynamicQualityController>();
  const std::string reason(controller.reason());
  std::printf("kelvo_game: scene look: weather %u (%s), selection %s, applied %s (%s), daylight %.4f, "
              "artificial light %.4f\n",
              static_cast<unsigned>(weather), std::string(fw::enum_name(weather)).c_str(),
              std::string(fw::enum_name(selection.profile)).c_str(),
              std::string(fw::enum_name(controller.applied().profile)).c_str(), reason.c_str(),
              static_cast<double>(kelvo::game::sky_light(weather).daylight),
              static_cast<double>(kelvo::game::artificial_light_level(weather)));
}

// The street lamps as the scenery holds them: every lamp, the 48-unit
// cells they fill, the pooled lights and how many of them are lit.
void print_street_light_summary(fw::App& app) {
  namespace sl = kelvo::game::street_lights;
  const auto* index = app.world().get_resource<sl::StreetLampIndex>();
  std::size_t pooled = 0, lit = 0;
  fw::run_system_once(app.world(),
                      fw::system("kelvo::count_street_lights",
                                 [&](fw::Query<std::tuple<const sl::StreetLight&, const fw::SpotLight&>> lights) {
                                   for (auto [light, spot] : lights) {
                                     ++pooled;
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
  const th::TownHallTime now = th::read_town_hall_time(app.world().get_resource<th::WallClock>());
  std::size_t hour_hands = 0, lit = 0;
  double hour_angle = 0.0;
  std::string sparks = "none";
  fw::run_system_once(
      app.world(),
      fw::system("kelvo::count_town_hall",
                 [&](fw::Query<std::tuple<const th::ClockHand&, const fw::Transform&>> hands,
                     fw::Query<const fw::Visibility&, fw::With<th::FireworkSparks>> spark,
                     fw::Query<const fw::PointLight&, fw::With<th::FireworkLight>> lights) {
                   for (auto [hand, transform] : hands) {
                     if (hand.kind != th::HandKind::Hour) continue;
                     if (hour_hands++ == 0) hour_angle = th::clockwise_degrees(transform.rotation);
                   }
                   for (const fw::Visibility& v : spark) sparks = v == fw::Visibility::Hidden ? "hidden" : "visible";
                   for (const fw::PointLight& p : lights) lit += p.intensity > 0.0f;
                 }));
  std::printf("kelvo_game: town hall: %s (day %u), hour hand %.2f degrees clockwise on %zu faces, sparks %s, "
              "%zu firework lights lit\n",
              th::format_time_of_day(now).c_str(), now.day, hour_angle, hour_hands, sparks.c_str(), lit);
}

// The asset root: KELVO_GAME_ASSETS; when unset the folder "assets" beside
// the program if it exists (the build writes the generated city there),
// else the relative path "assets".
std::string asset_root() {
  if (const char* v = std::getenv("KELVO_GAME_ASSETS")) return v;
  std::error_code error;
  const std::filesystem::path beside = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "assets";
  if (!error && std::filesystem::is_directory(beside, error)) return beside.string();
  return "assets";
}

// Render-world resource: frames the render schedule ran.
struct RenderFrames {
  std::uint64_t count = 0;
};

void count_render_frames(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::RenderApp{});
  if (!sub) return;
  sub->insert_resource(RenderFrames{});
  sub->add_systems(kelvo::render::Render{},
                   fw::SystemConfigs(fw::system("kelvo::count_render_frames", [](fw::ResMut<RenderFrames> f) {
                     f.write().count++;
                   })).in_set(kelvo::render::RenderSystems::Cleanup));
}

void print_renderer_summary(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::RenderApp{});
  if (!sub) {
    std::printf("kelvo_game: renderer: none (no back ends)\n");
    return;
  }
  const fw::World& render = sub->world();
  const auto& info = render.resource<kelvo::render::RenderAdapterInfo>();
  const auto& state = render.resource<kelvo::render::RenderState>();
  std::printf("kelvo_game: renderer: adapter '%s', back end %s, device type %s, %llu render frames, state %s\n",
              info.name.c_str(), kelvo::gpu_core::backend_name(info.backend),
              std::string(fw::enum_name(static_cast<kelvo::engine::AdapterDeviceType>(info.device_type))).c_str(),
              static_cast<unsigned long long>(render.resource<RenderFrames>().count),
              std::string(fw::enum_name(state.kind)).c_str());
}

// KELVO_DEMO_CHARACTER (any value): one scanned character with locomotion in
// front of a 3D camera, until the game's own character code spawns them.
bool demo_character_wanted() { return std::getenv("KELVO_DEMO_CHARACTER") != nullptr; }

void spawn_demo_character(fw::Commands commands) {
  namespace sc = kelvo::digitaltwin::scan_character;
  commands.spawn(sc::ScanCharacter{.sex = sc::BodySex::Male, .tier = sc::QualityTier::Ultra}, sc::ScanLocomotion{},
                 fw::Transform::from_xyz(0.0f, 0.0f, 0.0f));
  commands.spawn(fw::Camera{}, fw::Camera3d{},
                 fw::Transform::from_xyz(0.0f, 1.5f, 2.5f).looking_at({0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
}

// The first scanned character's shown body.
void print_scan_character_summary(fw::App& app) {
  namespace sc = kelvo::digitaltwin::scan_character;
  fw::SystemState<fw::Query<std::tuple<const sc::CharacterAssetStatus&, const sc::ScanCharacter&,
                                        fw::Option<const sc::CharacterResidency&>>>>
      state(app.world());
  auto [q] = state.get(app.world());
  bool any = false;
  q.for_each([&](const sc::CharacterAssetStatus& status, const sc::ScanCharacter&,
                                   fw::Option<const sc::CharacterResidency&> residency) {
    if (any) return;
    any = true;
    const std::optional<sc::BodySex> body = status.resident_body();
    if (!body) {
      std::printf("kelvo_game: scan character: nothing shown yet (failed %s)\n", status.failed ? "yes" : "no");
      return;
    }
    const bool skinned = residency && residency->skinned;
    std::printf("kelvo_game: scan character: tier %s, sex %s, %llu triangles, %s\n",
                sc::tier_name(static_cast<sc::QualityTier>(status.resident_tier)), sc::sex_word(*body),
                static_cast<unsigned long long>(status.body_triangles), skinned ? "skinned" : "not skinned");
  });
  if (!any) std::printf("kelvo_game: scan character: none\n");
}

struct FixedSteps {
  std::uint64_t count = 0;
};

int game_main(int, char**) {
  fw::App app;
  const std::string assets = asset_root();
  // With KELVO_NATIVE_CACHE set, the cache's reader becomes the default
  // asset source; it must be registered before the asset plugin builds.
  if (std::optional<kelvo::game::asset_cache::NativeCache> cache = kelvo::game::asset_cache::install(assets)) {
    kelvo::game::asset_cache::add_native_cache(app, *cache);
    // The asset source now owns the factory; the worker lives as long as it
    // and is never joined.
    cache->worker.detach();
  }
  // The command line's ray-traced lighting flags; the path itself (its
  // installation) is not built, so they only choose the DLSS identifier and
  // the frame-rate target.
  const kelvo::game::LightingFlags lighting = kelvo::game::parse_lighting_flags();
  if (lighting.path_wanted()) kelvo::game::native_raylit::insert_dlss_resource(lighting, app);
  kelvo::game::add_graphics_settings(app);
  kelvo::game::add_action_map(app);
  // With a HUD host the frames run in real time (60 a second) so that its
  // commands and our replies can meet; without one, as fast as they go.
  const bool hud = kelvo::game::add_hud_link(app, surface_size("KELVO_HUD_WIDTH", 1180),
                                              surface_size("KELVO_HUD_HEIGHT", 800));
  auto plugins = fw::MinimalPlugins{}.build();
  const fw::Duration wait = hud ? fw::Duration::from_secs_f64(1.0 / 60.0) : fw::Duration::zero();
  plugins.set(fw::ScheduleRunnerPlugin::run_loop(wait, headless_frames()));
  app.add_plugins(std::move(plugins));
  fw::AssetPlugin asset_plugin;
  asset_plugin.file_path = assets;
  app.add_plugins(std::move(asset_plugin));
  // The renderer on the GPU core's software back end, without a window.
  app.add_plugins(fw::ImagePlugin{});
  // Cameras, visibility, meshes and the light systems (cascades, light
  // frusta and visibility, the CPU cluster assignment).
  app.add_plugins(fw::ScenePlugin{});
  app.add_plugins(kelvo::render::RenderPlugin{});
  count_render_frames(app);
  // The standard material's store and renderer-wide default; the vehicle
  // materials' store and cache; the world's base material at start-up.
  app.add_plugins(kelvo::lit_renderer::PbrMaterialPlugin{});
  // The lit renderer's camera settings and default opaque method, reflected.
  app.add_plugins(kelvo::lit_renderer::LitSettingsPlugin{});
  fw::init_asset<kelvo::game::vehicle::VehicleMaterial>(app);
  app.init_resource<kelvo::game::vehicle::VehicleMaterials>();
  app.add_systems(fw::Startup{}, fw::system("kelvo::world::create_base_material", &kelvo::game::world::create_base_material));
  app.insert_resource(kelvo::engine::EngineConfig{.fixed_update_hz = 60.0,
                                                  .target_fps = lighting.path_wanted() ? 60.0f : 120.0f,
                                                  .quality = kelvo::engine::QualityProfile::Auto});
  app.add_plugins(kelvo::engine::DrovanEnginePlugin{});
  app.add_plugins(kelvo::digitaltwin::scan_character::ScanCharacterPlugin{});
  if (demo_character_wanted()) app.add_systems(fw::Startup{}, fw::system("kelvo::spawn_demo_character", &spawn_demo_character));
  app.add_plugins(kelvo::game::SceneLookPlugin{});
  // The world build lays out the street lights (with the catalog's civic
  // LEDs), so the scenery does not.
  kelvo::game::SceneryPlugin scenery;
  scenery.lay_out_streets = false;
  app.add_plugins(std::move(scenery));
  // Image files and glTF models load through the asset server.
  app.add_plugins(fw::ImageIoPlugin{}, fw::GltfPlugin{});
  // The town hall's clock faces and firework show (after the mesh and image
  // stores exist); the built-in score is checked here, before any frame.
  app.add_plugins(kelvo::game::TownHallPlugin{});
  // A desktop window (SDL) when a display is present; without one the
  // window stays a headless record and the run is as before.
  fw::WindowPlugin window_plugin;
  window_plugin.primary_window->title = "Kelvo";
#if defined(FW_WITH_SDL2)
  window_plugin.backend_factory = &fw::desktop_window_backend;
#endif
  app.add_plugins(std::move(window_plugin));
  // The city-mesh and overview loaders and the world build (which also
  // makes the vehicle choices).
  kelvo::game::add_city_world(app);
  kelvo::game::add_status_report(app);
  app.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_secs_f64(1.0 / 60.0)}});
  app.insert_resource(fw::Time<fw::Fixed>::from_hz(60.0));
  app.init_resource<FixedSteps>();
  kelvo::game::add_game_physics(app);
  app.add_systems(fw::FixedUpdate{}, fw::system("kelvo::count_fixed_steps", [](fw::ResMut<FixedSteps> s) {
                    s.write().count++;
                  }));
  // Systems whose data do not overlap run at the same time; results are
  // those of the single-threaded order.
  fw::set_main_schedules_executor(app.world(), fw::ExecutorKind::MultiThreaded);
  const fw::AppExit exit = app.run();
  std::printf("kelvo_game: headless run finished: %u frames, %llu fixed steps, %s\n",
              app.world().resource<fw::FrameCount>().value,
              static_cast<unsigned long long>(app.world().resource<FixedSteps>().count), fw::to_string(exit).c_str());
  if (hud) print_hud_summary(app);
  print_scene_look_summary(app);
  print_street_light_summary(app);
  print_town_hall_summary(app);
  kelvo::game::print_city_summary(app);
  std::printf("kelvo_game: status reports posted: %llu\n",
              static_cast<unsigned long long>(app.world().resource<kelvo::game::status::ReportCount>().sent));
  print_renderer_summary(app);
  print_scan_character_summary(app);
  kelvo::game::print_physics_summary(app);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fw::run_main(game_main, argc, argv); }
