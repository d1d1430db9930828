/*
 * Checks how the text given at start-up becomes decisions about the window, asset folder, graphics
 * requests, GPU back ends, clock and headless frame rate. The tests pass that text in as arguments
 * or as a hand-filled EntryEnv, so none of them sets a process variable. The asset tests build
 * small folder trees under the temporary directory, and the graphics test works through request
 * slots that outlive it. Both clear what was left behind before they check anything, because
 * leftovers would change the results.
 */
#include "kelvo/game/app/entry_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <variant>

#include "fw/window/window_backend.hpp"

#include "kelvo/game/app/render_setup.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::app {
namespace {

// The clamped flag reports a range correction only; text that is no usable number falls back to
// the default with the flag false. The limit of 32 bits separates the two: 4294967295 still parses
// and is brought down to 16384 with the flag set, while 4294967296 does not fit and gives 1180
// with it clear. One leading plus is accepted, but a space or a trailing unit rejects the whole
// text.
TEST(EntryEnv, surface_dimensions_parse_fall_back_and_clamp) {
  struct Case {
    std::optional<std::string> text;
    std::uint32_t value;
    bool clamped;
  };
  const Case cases[] = {
      {std::nullopt, 1180, false},  {"1920", 1920, false},     {"+1920", 1920, false},
      {"-5", 1180, false},          {"1920px", 1180, false},   {"", 1180, false},
      {"+", 1180, false},           {" 1920", 1180, false},    {"4294967296", 1180, false},
      {"99999999999999999999", 1180, false},
      // Numbers a window cannot have are brought into 64..16384.
      {"0", 64, true},              {"63", 64, true},          {"64", 64, false},
      {"16384", 16384, false},      {"16385", 16384, true},    {"4294967295", 16384, true},
      {"\xff", 1180, false},
  };
  for (const Case& c : cases) {
    const SurfaceDimension d = parse_surface_dimension(c.text, DEFAULT_SURFACE_WIDTH);
    EXPECT_EQ(d.value, c.value) << c.text.value_or("<unset>");
    EXPECT_EQ(d.clamped, c.clamped) << c.text.value_or("<unset>");
  }
}

TEST(EntryEnv, primary_window_follows_the_hud_port_and_sizes) {
  const fw::Window plain = primary_window(EntryEnv{});
  EXPECT_EQ(plain.title, "Kelvo on Drovan Engine");
  EXPECT_EQ(plain.title.size(), 22u);
  EXPECT_EQ(plain.physical_width(), 1180u);
  EXPECT_EQ(plain.physical_height(), 800u);
  EXPECT_EQ(plain.scale_factor(), 1.0f);
  // With no override present, the factor of 1.0 is not a forced one, and the physical sizes above
  // equal the requested ones.
  EXPECT_FALSE(plain.resolution.scale_factor_override().has_value());
  EXPECT_TRUE(plain.decorations);
  EXPECT_TRUE(plain.focused);
  EXPECT_FALSE(plain.skip_taskbar);
  EXPECT_EQ(plain.desired_maximum_frame_latency, 1u);
  // Compared with a default window instead of a named mode, so this holds whichever default the
  // framework has.
  EXPECT_EQ(plain.present_mode, fw::Window{}.present_mode);

  // Sizes given as text pass through the same parsing: "+640" gives 640, and "0" is raised to the
  // minimum of 64.
  const fw::Window hosted =
      primary_window(EntryEnv{.game_assets = {},
                              .hud_width = "+640",
                              .hud_height = "0",
                              .hud_port_present = true,
                              .graphics_profile = {},
                              .graphics_options = {}});
  EXPECT_EQ(hosted.physical_width(), 640u);
  EXPECT_EQ(hosted.physical_height(), 64u);
  EXPECT_FALSE(hosted.decorations);
  EXPECT_FALSE(hosted.focused);
  EXPECT_TRUE(hosted.skip_taskbar);
}

TEST(EntryEnv, asset_root_prefers_the_variable_then_the_folder_beside_the_program) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kelvo_entry_env_test";
  // An aborted earlier run may have left bin/assets behind, which would make the plain "assets"
  // expectations below fail.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "bin");
  // No such file is created; the lookup needs only the path, from whose folder it searches.
  const std::filesystem::path program = dir / "bin" / "kelvo_game";
  // A root that does not exist is still used.
  EXPECT_EQ(asset_root(std::string("/no/such/folder"), program), "/no/such/folder");
  // The literal is split because the b of "byte" is a hex digit and would otherwise be read as
  // part of the \xff escape.
  EXPECT_EQ(asset_root(std::string("bad\xff" "byte"), program), "bad\xEF\xBF\xBD" "byte");
  EXPECT_EQ(asset_root(std::nullopt, program), "assets");
  EXPECT_EQ(asset_root(std::nullopt, std::filesystem::path{}), "assets");
  // Created only now, so the same call that just gave the relative "assets" must now find this
  // folder.
  std::filesystem::create_directories(dir / "bin" / "assets");
  EXPECT_EQ(asset_root(std::nullopt, program), (dir / "bin" / "assets").string());
  std::filesystem::remove_all(dir);
}

// A build tree: the program in "<tree>/game/", the generated assets in
// "<tree>/assets/". Started directly, the program finds them; a folder
// beside it still wins.
TEST(EntryEnv, asset_root_finds_the_build_trees_assets_above_the_program) {
  // Named differently from the other asset test's folder, so neither test removes the other's tree
  // when both run at once.
  const std::filesystem::path tree = std::filesystem::temp_directory_path() / "kelvo_entry_env_tree_test";
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree / "game");
  std::filesystem::create_directories(tree / "assets");
  const std::filesystem::path program = tree / "game" / "kelvo_game";
  EXPECT_EQ(asset_root(std::nullopt, program), (tree / "assets").string());
  std::filesystem::create_directories(tree / "game" / "assets");
  EXPECT_EQ(asset_root(std::nullopt, program), (tree / "game" / "assets").string());
  EXPECT_EQ(asset_root(std::string("elsewhere"), program), "elsewhere");
  std::filesystem::remove_all(tree);
}

TEST(EntryEnv, invalid_utf8_becomes_replacement_characters) {
  EXPECT_EQ(lossy_utf8("abc"), "abc");
  EXPECT_EQ(lossy_utf8("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(lossy_utf8("\xC3"), "\xEF\xBF\xBD");
  // ED may only be followed by 80 to 9F, so A0 ends the sequence at once. ED, A0 and 80 are then
  // each replaced on their own, giving three replacement characters instead of one.
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98\x80!"), "\xF0\x9F\x98\x80!");
}

// The two start-up graphics variables queue what the HUD's two commands
// would; a refused value queues nothing and says so in the printed line.
TEST(EntryEnv, start_graphics_queue_the_huds_profile_and_options_requests) {
  struct Case {
    std::optional<std::string> profile, options;
    std::optional<engine::QualityProfile> queued_profile;
    std::optional<bool> queued_ambient_occlusion;  // none: no options queued
    std::string line;
  };
  // An unset variable adds nothing to the line, whereas a set but empty profile is refused by
  // name. The two parts are judged separately, so a refused profile does not stop valid options
  // from being queued.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
      {"Ultra", std::nullopt, engine::QualityProfile::Ultra, std::nullopt, "profile Ultra"},
      {"Eco", R"({"ambientOcclusion":false})", engine::QualityProfile::Eco, false,
       R"(profile Eco; options {"ambientOcclusion":false})"},
      // The HUD's names are case-sensitive.
      {"ultra", std::nullopt, std::nullopt, std::nullopt, "profile 'ultra' refused (not a profile name)"},
      {"", "{}", std::nullopt, std::nullopt, "profile '' refused (not a profile name); options {}"},
      {std::nullopt, "[1]", std::nullopt, std::nullopt, "options '[1]' refused (not one options object)"},
      {std::nullopt, "{\"reflections\":true}\xff", std::nullopt, std::nullopt,
       "options '{\"reflections\":true}\xEF\xBF\xBD' refused (not one options object)"},
  };
  for (const Case& c : cases) {
    // The slots are shared, so the two takes below discard anything an earlier row or test queued;
    // otherwise a refused value could seem to have queued something.
    SCOPED_TRACE(c.line);
    (void)GRAPHICS_PROFILE_REQUEST.take();
    (void)GRAPHICS_OPTIONS.take();
    EXPECT_EQ(queue_start_graphics(EntryEnv{.game_assets = {},
                                            .hud_width = {},
                                            .hud_height = {},
                                            .hud_port_present = false,
                                            .graphics_profile = c.profile,
                                            .graphics_options = c.options}), c.line);
    EXPECT_EQ(GRAPHICS_PROFILE_REQUEST.take().profile, c.queued_profile);
    const GraphicsOptionsRequest options = GRAPHICS_OPTIONS.take();
    // The expected ambient occlusion cannot decide this: "{}" queues a request with that field
    // unset, which looks the same as no request in the table. The row's text tells them apart.
    const bool options_queued = c.options && c.line.find("refused (not one options") == std::string::npos;
    EXPECT_EQ(options.has_value(), options_queued);
    if (options) {
      EXPECT_EQ(options->ambient_occlusion, c.queued_ambient_occlusion);
      EXPECT_FALSE(options->steady_fireworks);
    }
  }
}

TEST(RenderSetup, lighting_flags_choose_back_ends_and_frame_rate) {
  render::WebvaneSettings base;
  // Starts from the opposite preference, so the change to high performance is visible.
  base.power_preference = gpu_core::PowerPreference::LowPower;
  const auto plain = game_render_settings(base, LightingFlags{});
  EXPECT_EQ(plain.power_preference, gpu_core::PowerPreference::HighPerformance);
  EXPECT_EQ(plain.backends, base.backends);
  EXPECT_EQ(target_frame_rate(LightingFlags{}), 120.0f);
  // Either flag alone is enough to restrict the back ends to Vulkan and halve the target from 120
  // to 60.
  for (const LightingFlags flags : {LightingFlags{.mode = 1}, LightingFlags{.mode = 0, .dlss = 1}}) {
    const auto raylit = game_render_settings(base, flags);
    EXPECT_EQ(raylit.backends, 2u);
    EXPECT_EQ(backends_text(raylit.backends), "vulkan");
    EXPECT_EQ(target_frame_rate(flags), 60.0f);
  }
  EXPECT_EQ(backends_text(gpu_core::ALL_BACKENDS_MASK), "all");
}

// A stand-in for the SDL back end: any backend that is not the headless one.
class DesktopLikeBackend final : public fw::WindowBackend {
public:
  // The overrides do nothing because only the backend's type matters here; no window is opened.
  fw::RawHandles create_window(fw::Entity, const fw::Window&) override { return {}; }
  void update_window(fw::Entity, const fw::Window&) override {}
  void close_window(fw::Entity) override {}
  std::vector<fw::BackendEvent> pump_events() override { return {}; }
  bool wait_for_events(fw::Duration, bool) override { return false; }
};

// Timers of a windowed run follow the real clock; only a headless run steps
// a fixed 1/60 s per frame.
TEST(EntryEnv, game_clock_is_real_with_a_desktop_window_and_fixed_headless) {
  fw::World world;
  EXPECT_FALSE(has_desktop_window(world));
  world.insert_resource(fw::WindowBackendResource{std::make_shared<fw::HeadlessBackend>()});
  EXPECT_FALSE(has_desktop_window(world));
  // Takes the place of the headless backend inserted above, so the answer changes within the same
  // world.
  world.insert_resource(fw::WindowBackendResource{std::make_shared<DesktopLikeBackend>()});
  EXPECT_TRUE(has_desktop_window(world));

  EXPECT_TRUE(std::holds_alternative<fw::TimeUpdateStrategy::Automatic>(game_clock(true).mode));
  const fw::TimeUpdateStrategy headless = game_clock(false);
  // Yields null if the clock is in another mode, so the assertion below must stop the test before
  // the pointer is used.
  const auto* step = std::get_if<fw::TimeUpdateStrategy::ManualDuration>(&headless.mode);
  ASSERT_NE(step, nullptr);
  // Both sides come from the same conversion of seconds, so exact equality holds despite rounding.
  EXPECT_EQ(step->duration, fw::Duration::from_secs_f64(1.0 / 60.0));
  const fw::TimeUpdateStrategy thirty = game_clock(false, 30);
  const auto* step30 = std::get_if<fw::TimeUpdateStrategy::ManualDuration>(&thirty.mode);
  ASSERT_NE(step30, nullptr);
  EXPECT_EQ(step30->duration, fw::Duration::from_secs_f64(1.0 / 30.0));
  EXPECT_TRUE(std::holds_alternative<fw::TimeUpdateStrategy::Automatic>(game_clock(true, 30).mode))
      << "a window's clock stays real";
}

// A null text means the rate was not given: it yields 60 without a refusal, while refused text
// yields 60 with the flag set. Only the flag tells these apart. The spelling counts as well as the
// value, so "0030" is refused although "30" is accepted.
TEST(EntryEnv, the_headless_frame_rate_takes_whole_rates_from_10_to_240_and_refuses_the_rest) {
  struct Case {
    const char* text;
    std::uint32_t rate;
    bool refused;
  };
  for (const Case c : {Case{nullptr, 60, false}, Case{"30", 30, false}, Case{"10", 10, false}, Case{"240", 240, false},
                       Case{"9", 60, true}, Case{"241", 60, true}, Case{"", 60, true}, Case{"30.5", 60, true},
                       Case{"-30", 60, true}, Case{"0030", 60, true}, Case{"thirty", 60, true}}) {
    // Reset for each row, so a refusal from the row before cannot carry over.
    bool refused = false;
    EXPECT_EQ(headless_frame_rate(c.text, refused), c.rate) << (c.text ? c.text : "(none)");
    EXPECT_EQ(refused, c.refused) << (c.text ? c.text : "(none)");
  }
}

}  // namespace
}  // namespace kelvo::game::app
