// The program's entry, run as a child process with a controlled
// environment and command line; it prints what it decided before the frames
// run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

struct ChildRun {
  int exit = -1;
  std::string out;
  bool has(const std::string& text) const { return out.find(text) != std::string::npos; }
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ChildRun run_game(const std::vector<std::pair<std::string, std::string>>& env, const std::vector<std::string>& args = {}) {
  std::string cmd = "env";
  for (const char* v : {"KELVO_GAME_ASSETS", "KELVO_HUD_WIDTH", "KELVO_HUD_HEIGHT", "KELVO_HUD_PORT", "KELVO_HUD_TOKEN",
                        "KELVO_NATIVE_CACHE", "KELVO_PHYSICS_SCENE", "WEBVANE_BACKEND"})
    cmd += std::string(" -u ") + v;
  cmd += " KELVO_FRAMES=1";
  // Runs that draw on lavapipe keep its and LLVM's own allocations out of
  // the leak report, as run-main.sh does; a leak of ours still fails.
  cmd += " LSAN_OPTIONS=suppressions=" + quoted(KELVO_LSAN_MESA_SUPP) + ":print_suppressions=0";
  for (const auto& [k, v] : env) cmd += " " + k + "=" + quoted(v);
  cmd += " " + quoted(KELVO_GAME_PROGRAM);
  for (const auto& a : args) cmd += " " + quoted(a);
  cmd += " 2>&1";
  ChildRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Entry, asset_root_cases) {
  const ChildRun missing = run_game({{"KELVO_GAME_ASSETS", "/no/such/kelvo/assets"}});
  EXPECT_EQ(missing.exit, 0) << missing.out;
  EXPECT_TRUE(missing.has("kelvo_game: asset root: /no/such/kelvo/assets\n")) << missing.out;
  // No variable and no "assets" folder beside the program: started
  // directly from the build tree, it finds the tree's generated assets.
  const std::filesystem::path program(KELVO_GAME_PROGRAM);
  const std::string tree_assets = (program.parent_path().parent_path() / "assets").string();
  ASSERT_TRUE(std::filesystem::is_directory(tree_assets)) << tree_assets;
  const ChildRun direct = run_game({});
  EXPECT_EQ(direct.exit, 0) << direct.out;
  EXPECT_TRUE(direct.has("kelvo_game: asset root: " + tree_assets + "\n")) << direct.out;
}

TEST(Entry, window_width_cases) {
  struct Case {
    const char* value;
    const char* width;
    bool warned;
  };
  const Case cases[] = {{"+1920", "1920x", false}, {"-5", "1180x", false}, {"1920px", "1180x", false},
                        {"", "1180x", false},      {"0", "64x", true},     {"4294967296", "1180x", false},
                        {"4294967295", "16384x", true}};
  for (const Case& c : cases) {
    const ChildRun r = run_game({{"KELVO_HUD_WIDTH", c.value}, {"KELVO_HUD_HEIGHT", "600"}});
    EXPECT_EQ(r.exit, 0) << c.value << "\n" << r.out;
    EXPECT_TRUE(r.has(std::string("'Kelvo on Drovan Engine' ") + c.width + "600,")) << c.value << "\n" << r.out;
    EXPECT_EQ(r.has("clamped to"), c.warned) << c.value << "\n" << r.out;
  }
}

TEST(Entry, hud_port_present_makes_an_embeddable_window_without_a_link) {
  const ChildRun hosted = run_game({{"KELVO_HUD_PORT", "not-a-port"}});
  EXPECT_EQ(hosted.exit, 0) << hosted.out;
  EXPECT_TRUE(hosted.has("decorations off, focused off, skip taskbar on, frame latency 1")) << hosted.out;
  EXPECT_FALSE(hosted.has("HUD commands taken")) << hosted.out;
  const ChildRun plain = run_game({});
  EXPECT_TRUE(plain.has("decorations on, focused on, skip taskbar off, frame latency 1")) << plain.out;
}

TEST(Entry, lighting_flags_choose_frame_rate_back_ends_and_the_dlss_plugin) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
    bool path;
    const char* dlss_plugin;
  };
  const Case cases[] = {
      {{}, "mode 2, ray reconstruction 0, dlss 0; target 120 fps; back ends all;", false, "disabled"},
      {{"--dlss"}, "mode 0, ray reconstruction 0, dlss 1; target 60 fps; back ends vulkan;", true, "enabled"},
      {{"--restir"}, "mode 1, ray reconstruction 0, dlss 0; target 60 fps; back ends vulkan;", true, "disabled"},
      {{"--restir", "--dlss", "--ray-reconstruction"},
       "mode 1, ray reconstruction 1, dlss 1; target 60 fps; back ends vulkan;", true, "enabled"},
  };
  for (const Case& c : cases) {
    const ChildRun r = run_game({}, c.args);
    // The DLSS start-up plugin is in the group, disabled without a DLSS
    // flag (it needs the project id); with one it finds no runtime.
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_TRUE(r.has(c.line)) << r.out;
    EXPECT_TRUE(r.has(std::string("DLSS start-up plugin: ") + c.dlss_plugin)) << r.out;
    // Lavapipe has no ray queries: the installed path falls back at once.
    EXPECT_EQ(r.has("The selected Vulkan adapter lacks Raylit features. Using raster lighting."), c.path) << r.out;
    EXPECT_TRUE(r.has(c.path ? "kelvo_game: lighting: raster (the adapter lacks the ray-traced features)"
                             : "kelvo_game: lighting: raster (no lighting flag)"))
        << r.out;
  }
}

// The run the "--raylit" flag of `make run` takes, headless for 60 frames.
TEST(Entry, raylit_runs_sixty_headless_frames_on_raster_lighting) {
  const ChildRun r = run_game({{"KELVO_FRAMES", "60"}}, {"--raylit"});
  ASSERT_EQ(r.exit, 0) << r.out;
  std::size_t warnings = 0;
  const std::string warning = "The selected Vulkan adapter lacks Raylit features. Using raster lighting.";
  for (std::size_t at = r.out.find(warning); at != std::string::npos; at = r.out.find(warning, at + 1)) ++warnings;
  EXPECT_EQ(warnings, 1u) << r.out;
  EXPECT_TRUE(r.has("kelvo_game: run finished: 60 frames")) << r.out;
  EXPECT_TRUE(r.has("kelvo_game: lighting: raster (the adapter lacks the ray-traced features)")) << r.out;
  EXPECT_FALSE(r.has("Kelvo enabled native Raylit lighting")) << r.out;
  // The render world's log of what traced lighting would receive.
  EXPECT_TRUE(r.has("Raylit ray inputs")) << r.out;
}

// With the Vulkan driver hidden the game draws on the software core, which
// traces no ray: "--raylit" falls back to raster lighting and says so.
TEST(Entry, raylit_on_the_software_core_falls_back_to_raster_lighting) {
  const ChildRun r = run_game({{"VK_ICD_FILENAMES", "/no/such/icd.json"}, {"VK_DRIVER_FILES", "/no/such/icd.json"}},
                              {"--raylit"});
  ASSERT_EQ(r.exit, 0) << r.out;
  EXPECT_TRUE(r.has("GPU core: software")) << r.out;
  EXPECT_TRUE(r.has("kelvo_game: lighting: raster (the adapter lacks the ray-traced features)")) << r.out;
  EXPECT_FALSE(r.has("kelvo_game: lighting: ray-traced")) << r.out;
}

// A fatal stop during a frame, on the render thread: the grass history's
// packed-depth probe asked for without the fragment trace stops the first
// frame's render. The process ends as every fatal stop does.
TEST(Entry, a_fatal_stop_on_the_render_thread_exits_with_101) {
  const ChildRun r = run_game({{"KELVO_FRAMES", "30"}, {"DROVAN_GRASS_HISTORY_PACKED_DEPTH_PROBE", "1"}});
  EXPECT_EQ(r.exit, 101) << r.out;
  EXPECT_TRUE(r.has("thread 'Render thread' stopped: packed probe requires active trace")) << r.out;
  EXPECT_TRUE(r.has("fatal: packed probe requires active trace at ")) << r.out;
}

TEST(Entry, a_fatal_stop_at_start_up_exits_with_101) {
  // No back ends at all: the renderer cannot start.
  const ChildRun r = run_game({{"WEBVANE_BACKEND", ""}});
  EXPECT_EQ(r.exit, 101) << r.out;
  EXPECT_TRUE(r.has("fatal: Unable to find a GPU!")) << r.out;
  EXPECT_FALSE(r.has("kelvo_game: run finished")) << r.out;
  const ChildRun fine = run_game({});
  EXPECT_EQ(fine.exit, 0) << fine.out;
}

TEST(Entry, the_app_holds_exactly_the_systems_the_composition_added) {
  const ChildRun r = run_game({});
  ASSERT_EQ(r.exit, 0) << r.out;
  const auto line = [&](const std::string& head) {
    const auto at = r.out.find(head);
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  const std::string added = line("kelvo_game: game systems added");
  for (const char* name : {" look_control", " install_action_map", " world::build_world", " world::create_base_material",
                           " world::create_start_material", " graphics::apply_graphics_options",
                           " render_scene::report_status", " map_overview::setup_overview", " map_overview::spawn_overview",
                           " map_overview::blend_map_camera", " render_assets::update_city_surfaces",
                           " network::sync_peers", " districts::stream_districts", " districts::stream_detail_districts",
                           " vehicle::spawn_player", " vehicle::player_control", " gameplay::record_body_poses",
                           " vehicle::drive_and_camera", " city_travel::apply_city_travel", " game_audio::play_audio_cues",
                           " vehicle::assemble_vehicle", " vehicle::deform_panels", " vehicle::update_lamps",
                           " vehicle::update_dents_and_ground", " world::finish_streamed_meshes",
                           " vehicle::blink_peer_signals", " tire_smoke::spawn_smoke_meshes",
                           " tire_smoke::update_tire_smoke", " tire_smoke::update_smoke_lighting", " ExhaustFx",
                           " characters::spawn_characters", " characters::apply_wardrobe",
                           " characters::update_locomotion", " characters::update_view_mode",
                           " combat_pose::update_combat_pose", " characters::toggle_pedestrian_colliders",
                           " car_centers::build_car_centers", " car_centers::settle_car_centers", " Frontages",
                           " venues::build_venues", " venues::update_interior", " venues::update_camera_layers",
                           " venues::update_exteriors", " venues::update_food_van", " venues::layer_avatars",
                           " venue_frontages::spawn_frontages", " vehicle::seat_characters"})
    EXPECT_NE(added.find(name), std::string::npos) << name << "\n" << added;
  const std::string absent = line("kelvo_game: game systems absent");
  EXPECT_EQ(absent, "kelvo_game: game systems absent 0:") << absent;
  // Each added system is in its schedule under its own name.
  const std::string scheduled = line("kelvo_game: game systems in their schedules:");
  unsigned found = 0, total = 0;
  ASSERT_EQ(std::sscanf(scheduled.c_str(), "kelvo_game: game systems in their schedules: %u of %u", &found, &total), 2)
      << scheduled;
  EXPECT_EQ(found, total);
  EXPECT_GE(total, 10u);
  EXPECT_TRUE(r.has("kelvo_game: run finished: 1 frames")) << r.out;
  EXPECT_TRUE(r.has("kelvo_game: player: mode on foot, position (35.00,")) << r.out;
  // One frame is too short for the car's parts to load.
  EXPECT_TRUE(r.has("kelvo_game: vehicle: not mounted 'sahand', presentation 0")) << r.out;
}

}  // namespace
