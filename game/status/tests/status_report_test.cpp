// The report's keys from small fixture worlds: exact bytes of whole
// reports, and tables of the edge cases per key.

#include "kelvo/game/status/status_report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "status_fixtures.hpp"

namespace kelvo::game::status {
namespace {

using hud::JsonValue;
using testing::empty_world;
using testing::two_models;

// The report text for a fixture, compared with tests/golden/<name>.json
// (KELVO_WRITE_GOLDEN=1 rewrites the files after a deliberate change).
void expect_golden(const std::string& name, const JsonValue& report) {
  // The directory comes in as a macro from the build, so the test does not depend on the working
  // directory.
  const std::string path = std::string(KELVO_STATUS_GOLDEN_DIR) + "/" + name + ".json";
  const std::string text = report.dump() + "\n";
  // Any value of the variable switches to writing, and the early return means that nothing is
  // compared. A run made this way says nothing about the report, so the tests have to run again
  // without it.
  if (std::getenv("KELVO_WRITE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  // Binary mode on both the write and the read keeps line ends untranslated, so the comparison is
  // byte for byte on each platform.
  std::ifstream f(path, std::ios::binary);
  // An unreadable golden file ends this helper with a failure, while the calling test goes on to
  // its next report.
  ASSERT_TRUE(f) << path;
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(text, s.str()) << name;
}

// Returns a reference into v. When v is a temporary report, the reference lasts until the end of
// the full expression, so callers either use it on the spot or copy it into a JsonValue, as the
// tests do with the walkUi and range objects.
const JsonValue& at(const JsonValue& v, std::string_view key) {
  const auto& o = v.as_object();
  const auto it = o.find(key);
  if (it == o.end()) {
    // An absent key is recorded as a failure without ending the test. The static empty value gives
    // the function something to return that outlives the call.
    ADD_FAILURE() << "missing key " << key;
    static const JsonValue none;
    return none;
  }
  return it->second;
}

// Returns its own string, so it may be called on a temporary report.
std::string dump_at(const JsonValue& v, std::string_view key) { return at(v, key).dump(); }

// A street scene: a perspective camera at the start point, a car centre,
// lit and dark lights, an open venue room.
StatusInputs street_world(const vehicle::VehicleChoices& choices) {
  // The inputs hold a pointer to choices, not a copy, so the caller's choices must outlive the
  // returned value.
  StatusInputs in = empty_world(choices);
  in.camera.translation = {35.0f, 1.69f, -22.0f};
  in.camera.rotation = {0.0f, 0.6631355f, 0.0f, 0.7484994f};
  in.camera.perspective = PerspectiveRead{.vertical_fov_rad = 1.029744f, .far = 580.0f};
  in.camera.lighting = engine::AppliedCameraLighting{.ssao = engine::LightingEffectStatus::Applied,
                                                     .ssr = engine::LightingEffectStatus::Disabled};
  in.quality.active_tier = engine::QualityProfile::Balanced;
  in.quality.controller_selection = engine::QualityProfile::Auto;
  in.quality.detail_factor = 1.0f;
  in.quality.reason = "initial_auto";
  in.quality.quality_mode = engine::QualityProfile::Auto;
  in.quality.adapter = "Soft Adapter";
  in.quality.backend = engine::GpuBackend::Vulkan;
  in.quality.frame_ms = 16.6f;
  in.quality.frame_counter = 42;
  in.startup.start_ready = true;
  in.startup.cells_ready = 3;
  in.startup.cell_entries = 5;
  in.startup.pending_cells = 4;
  in.startup.total_cells = 118;
  in.startup.detail_cells = 2;
  in.startup.districts_ready = 7;
  in.startup.total_districts = 3301;
  in.drive.focus = {35.0f, 0.9f, -22.0f};
  // The two numbers of .at are x and z on the ground; .translation holds the same place with its
  // height in the middle.
  in.drive.car_centres = {{.id = "squareGarage", .at = {40.0f, -20.0f}, .translation = {40.0f, 0.0f, -20.0f}}};
  in.scene.weather = Weather::Sunset;
  in.scene.window_lights = {0.0f, 120.0f};
  in.scene.street_lights = {9000.0f, 0.0f, 1.0f};
  in.scene.clock = SkyClock(1110);
  in.character.roster = {"aram", "bahar"};
  // An index into the roster set just above. build_status stops the program when it lies outside,
  // so the two must change together.
  in.character.wardrobe.character = 1;
  in.character.wardrobe.gait = "walk";
  return in;
}

// A change to any key or number format shows up here as a difference in whole files. The worlds
// are chosen to cover branches: first and later report, gate 4, survival with and without the
// player's own pose, and a camera without perspective.
TEST(StatusReport, golden_reports_of_small_worlds) {
  const vehicle::VehicleChoices choices = two_models();
  {
    const StatusInputs in = empty_world(choices);
    expect_golden("empty_world_first", build_status(in, {}, true));
    expect_golden("empty_world_second", build_status(in, {}, false));
  }
  {
    const StatusInputs in = street_world(choices);
    expect_golden("street_gate_4", build_status(in, {.gate = 4, .streets_clear = true}, false));
  }
  {
    StatusInputs in = street_world(choices);
    // Survival mode is what adds the combat object. With just peer-1 in the list, the report has
    // to fill it without a pose named self.
    in.character.survival = true;
    in.character.combat_view = 2;
    in.character.vehicle_hits = 3;
    in.character.explosions = 1;
    in.character.poses = {{.id = "peer-1", .weapon = "cedar", .detail = true, .visible = true}};
    expect_golden("survival_without_self", build_status(in, {}, false));
    // The second pose joins the first instead of replacing it, so the report has to pick self by
    // its id and not by its place in the list.
    in.character.poses.push_back({.id = "self",
                                  .weapon = "willow",
                                  .aim_blend = 0.75f,
                                  .reload_progress = 0.25f,
                                  .recoil = 0.1f,
                                  .detail = true,
                                  .visible = true,
                                  .first_person = true,
                                  .holds_attached_prop = true});
    expect_golden("survival_with_self", build_status(in, {}, false));
  }
  {
    StatusInputs in = street_world(choices);
    in.camera.perspective.reset();  // an orthographic camera
    const JsonValue report = build_status(in, {}, false);
    // Checked apart from the golden file so that rewriting the files cannot quietly accept the
    // key.
    EXPECT_FALSE(report.as_object().contains("verticalFov"));
    expect_golden("orthographic_camera", report);
  }
}

TEST(StatusReport, choices_go_out_in_the_first_report_only) {
  const vehicle::VehicleChoices choices = two_models();
  const StatusInputs in = empty_world(choices);
  EXPECT_TRUE(at(build_status(in, {}, true), "vehicle").as_object().contains("choices"));
  EXPECT_FALSE(at(build_status(in, {}, false), "vehicle").as_object().contains("choices"));
}

// Gate 4 gives ready over all else. Below that, the stage is streets until they are clear, then
// character until the character is ready, then graphics. The phase is failed when the start area
// failed, or when the character failed and is still not ready; otherwise it is loading.
TEST(StatusReport, phase_and_startup_stage_matrix) {
  struct Case {
    std::uint8_t gate;
    bool streets_clear;
    bool area_failed;
    std::uint8_t view;
    // Ready counts together with a loaded slot: with slot -1 the stage stays at character even
    // though this is true.
    bool ready;
    std::int8_t slot;
    // Failure of the wardrobe. It is ignored once the character is ready, as in the row with view
    // 1 and slot 0, which still reads loading.
    bool failed;
    const char* phase;
    const char* stage;
  } cases[] = {
      {4, true, true, 0, false, -1, true, "ready", "ready"},
      {0, false, false, 0, true, 2, false, "loading", "streets"},  // character ready, streets not
      {0, true, true, 0, true, 2, false, "failed", "graphics"},
      {0, true, false, 3, false, -1, true, "loading", "graphics"},  // first person beats the flags
      {0, true, false, 0, true, -1, false, "loading", "character"},
      {0, true, false, 0, true, -1, true, "failed", "character"},
      {0, true, false, 1, true, 0, true, "loading", "graphics"},
      {0, true, false, 2, false, 0, false, "loading", "character"},
      {1, true, false, 2, false, 0, true, "failed", "character"},
  };
  const vehicle::VehicleChoices choices = two_models();
  for (const Case& c : cases) {
    StatusInputs in = empty_world(choices);
    in.startup.start_area_failed = c.area_failed;
    in.character.wardrobe.view = c.view;
    in.character.wardrobe.ready = c.ready;
    in.character.wardrobe.loaded_slot = c.slot;
    in.character.wardrobe.failed = c.failed;
    // Calls the step for the start-up keys directly, so a failure here cannot come from another
    // part of the report.
    JsonValue::Object out;
    add_startup_keys(out, in, {.gate = c.gate, .streets_clear = c.streets_clear});
    EXPECT_EQ(out.at("phase").as_string(), c.phase) << int(c.gate) << " " << int(c.view);
    EXPECT_EQ(out.at("startupStage").as_string(), c.stage) << int(c.gate) << " " << int(c.view);
  }
}

TEST(StatusReport, streaming_counts_and_travel) {
  const vehicle::VehicleChoices choices = two_models();
  StatusInputs in = empty_world(choices);
  in.startup.cells_ready = 3;
  in.startup.cell_entries = 5;
  in.startup.pending_cells = 4;
  JsonValue::Object out;
  add_startup_keys(out, in, {});
  // Of 5 cell entries 3 are ready, which leaves 2, and the 4 pending cells bring the count to 6.
  EXPECT_EQ(out.at("loading").dump(), "6");
  struct Case {
    bool pending;
    // The gate of a running travel, empty when there is none. At 3 the travel still reads loading
    // although the failed flag is set; the flag shows once the gate is 4.
    std::optional<std::uint8_t> gate;
    bool failed;
    const char* travel;
  } cases[] = {
      {false, std::nullopt, false, "idle"}, {true, std::nullopt, false, "loading"}, {false, 3, true, "loading"},
      {false, 4, false, "idle"},            {false, 4, true, "failed"},
  };
  for (const Case& c : cases) {
    // All three travel fields are set in each pass, because the same inputs are used again for the
    // next row.
    in.startup.travel_pending = c.pending;
    in.startup.travel_gate = c.gate;
    in.startup.travel_failed = c.failed;
    JsonValue::Object o;
    add_startup_keys(o, in, {});
    EXPECT_EQ(o.at("travel").as_string(), c.travel);
  }
}

TEST(StatusReport, render_keys_size_effects_blur_and_model_detail) {
  const vehicle::VehicleChoices choices = two_models();
  StatusInputs in = empty_world(choices);
  // The size sources are added one at a time and none is taken away, so each new answer also
  // proves precedence: the target size gives way to the viewport size, and that to the render size
  // of the quality record.
  EXPECT_EQ(dump_at(build_status(in, {}, false), "renderSize"), "null");
  in.camera.target_size = fw::UVec2{800, 600};
  EXPECT_EQ(dump_at(build_status(in, {}, false), "renderSize"), "[800,600]");
  in.camera.viewport_size = fw::UVec2{640, 480};
  EXPECT_EQ(dump_at(build_status(in, {}, false), "renderSize"), "[640,480]");
  in.quality.render_size = std::pair<std::uint32_t, std::uint32_t>{1003, 680};
  EXPECT_EQ(dump_at(build_status(in, {}, false), "renderSize"), "[1003,680]");

  // Without applied lighting there is nothing to name, so the key is present with null.
  EXPECT_EQ(dump_at(build_status(in, {}, false), "effects"), "null");
  in.camera.lighting = engine::AppliedCameraLighting{.ssao = engine::LightingEffectStatus::Applied,
                                                     .ssr = engine::LightingEffectStatus::MsaaConflict};
  const JsonValue lit = build_status(in, {}, false);
  EXPECT_EQ(dump_at(lit, "effects"), R"("Applied / MsaaConflict")");
  const JsonValue& effective = at(at(lit, "graphics"), "effective");
  // The switches are true for the status Applied; a conflict with multisampling reads as off
  // although the effect was asked for.
  EXPECT_EQ(dump_at(effective, "ambientOcclusion"), "true");
  EXPECT_EQ(dump_at(effective, "screenSpaceReflections"), "false");

  // Strength goes out as a whole percent held to 0 to 255: 0.555 gives 55.5 and rounds to 56, 3.0
  // gives 300 and stops at 255, and NaN reads 0.
  struct Blur {
    std::optional<float> strength;
    const char* percent;
  } blurs[] = {{std::nullopt, "0"}, {0.555f, "56"}, {3.0f, "255"}, {-0.4f, "0"}, {std::nanf(""), "0"}};
  for (const Blur& b : blurs) {
    in.camera.motion_blur = b.strength;
    EXPECT_EQ(dump_at(at(at(build_status(in, {}, false), "graphics"), "effective"), "motionBlur"), b.percent);
  }

  // Auto at half detail steps the model detail down; the top-level profile
  // stays the controller's tier.
  in.quality.controller_selection = engine::QualityProfile::Auto;
  in.quality.active_tier = engine::QualityProfile::Balanced;
  in.quality.detail_factor = 0.5f;
  // This device does not hold the tier down by itself, since Ultra at full detail comes out as
  // Ultra below. The lower results before that are therefore due to the detail factor.
  in.quality.device_detected = true;
  in.quality.device_limit = 8192;
  in.quality.compute_shaders = true;
  JsonValue r = build_status(in, {}, false);
  EXPECT_EQ(dump_at(at(r, "modelDetail"), "profile"), R"("Eco")");
  EXPECT_EQ(dump_at(r, "profile"), R"("Balanced")");
  // Half detail takes one step off whatever the tier is: Balanced went to Eco above, and Ultra
  // goes to Power here.
  in.quality.active_tier = engine::QualityProfile::Ultra;
  EXPECT_EQ(dump_at(at(build_status(in, {}, false), "modelDetail"), "profile"), R"("Power")");
  in.quality.detail_factor = 1.0f;
  EXPECT_EQ(dump_at(at(build_status(in, {}, false), "modelDetail"), "profile"), R"("Ultra")");
  // Lack of compute shaders outweighs the full detail factor and takes Ultra all the way down to
  // Eco.
  in.quality.compute_shaders = false;  // a detected device without compute
  EXPECT_EQ(dump_at(at(build_status(in, {}, false), "modelDetail"), "profile"), R"("Eco")");
}

TEST(StatusReport, view_range_is_the_cameras_far_distance_only_for_perspective) {
  const vehicle::VehicleChoices choices = two_models();
  StatusInputs in = empty_world(choices);
  // The quality setting is used while the camera has no perspective. It is a whole number here and
  // still goes out as a real, 500.0.
  in.quality.scene.effective.view_range = 500;
  JsonValue r = build_status(in, {}, false);
  EXPECT_EQ(dump_at(at(at(r, "graphics"), "effective"), "viewRange"), "500.0");
  EXPECT_FALSE(r.as_object().contains("verticalFov"));
  // Now the camera's own far distance wins over the setting of 500, which is left in place to show
  // it.
  in.camera.perspective = PerspectiveRead{.vertical_fov_rad = 1.029744f, .far = 580.0f};
  r = build_status(in, {}, false);
  EXPECT_EQ(dump_at(at(at(r, "graphics"), "effective"), "viewRange"), "580.0");
  // The expected text is built from the same float product, since a rounded decimal written by
  // hand would not match the printed digits.
  EXPECT_EQ(dump_at(r, "verticalFov"), JsonValue(1.029744f * 57.29578f).dump());
  in.quality.shadow_map_size = 2048u;
  in.quality.shadow_distance = 80.0f;
  r = build_status(in, {}, false);
  EXPECT_EQ(dump_at(at(r, "graphics"), "shadowMapSize"), "2048");
  EXPECT_EQ(dump_at(at(r, "graphics"), "shadowDistance"), "80.0");
}

TEST(StatusReport, speed_drifting_stamina_and_lamps) {
  const vehicle::VehicleChoices choices = two_models();
  StatusInputs in = empty_world(choices);
  // Speed is the length of the velocity times 3.6, rounded. At 3.2 and 3.3 it is 11.52 and 11.88
  // km/h, which both print as 12.0, yet only the second counts as drifting: the limit is tested on
  // the unrounded speed. A slip of 0.12 is too small to drift.
  struct Drift {
    fw::Vec3 velocity;
    float slip;
    const char* speed;
    bool drifting;
  } drifts[] = {
      {{10.0f, 0.0f, 0.0f}, 0.0f, "36.0", false}, {{3.2f, 0.0f, 0.0f}, 0.5f, "12.0", false},
      {{3.3f, 0.0f, 0.0f}, 0.5f, "12.0", true},   {{3.3f, 0.0f, 0.0f}, 0.12f, "12.0", false},
      {{0.0f, 0.0f, -0.14f}, 1.0f, "1.0", false},  // 0.504 km/h rounds up
  };
  for (const Drift& d : drifts) {
    in.drive.drive.velocity = d.velocity;
    in.drive.drive.slip_angle_rad = d.slip;
    const JsonValue r = build_status(in, {}, false);
    EXPECT_EQ(dump_at(r, "speed"), d.speed) << d.velocity.x;
    EXPECT_EQ(at(r, "drifting").as_bool(), d.drifting) << d.velocity.x;
  }
  // Stamina follows the same rule as the blur percent: 0.456 gives 46, 3.0 stops at 255, and 0.005
  // is half a percent and rounds up to 1.
  struct Stamina {
    float value;
    const char* out;
  } staminas[] = {{0.456f, "46"}, {3.0f, "255"}, {-1.0f, "0"}, {std::nanf(""), "0"}, {0.005f, "1"}};
  for (const Stamina& s : staminas) {
    in.drive.drive.stamina = s.value;
    EXPECT_EQ(dump_at(at(build_status(in, {}, false), "walkUi"), "stamina"), s.out) << s.value;
  }
  // High beam shows as high even with the headlamps flag off. For the signal the sign alone
  // counts, so -3 is left just as -1 would be.
  struct Lamps {
    bool headlamps, high_beam;
    std::int8_t signal;
    const char* lights;
    const char* sig;
  } lamps[] = {{false, true, -3, "high", "left"}, {true, false, 0, "low", "off"}, {false, false, 1, "off", "right"}};
  for (const Lamps& l : lamps) {
    in.drive.drive.headlamps = l.headlamps;
    in.drive.drive.high_beam = l.high_beam;
    in.drive.drive.turn_signal = l.signal;
    // Held by value because the report it comes from is gone after this line.
    const JsonValue walk = at(build_status(in, {}, false), "walkUi");
    EXPECT_EQ(at(walk, "headlights").as_string(), l.lights);
    EXPECT_EQ(at(walk, "signal").as_string(), l.sig);
  }
  // Non-finite speeds go through the saturating conversion, never
  // undefined behaviour: NaN reads 0, infinity the largest count.
  in.drive.drive.velocity = {std::nanf(""), 0.0f, 0.0f};
  EXPECT_EQ(dump_at(build_status(in, {}, false), "speed"), "0.0");
  in.drive.drive.velocity = {std::numeric_limits<float>::infinity(), 0.0f, 0.0f};
  // The conversion stops at 4294967295, the largest 32-bit count. A float cannot hold that number,
  // and the nearest one it can hold is 4294967296.
  EXPECT_EQ(dump_at(build_status(in, {}, false), "speed"), "4294967296.0");
}

TEST(StatusReport, car_centres_jets_and_panels) {
  const vehicle::VehicleChoices choices = two_models();
  StatusInputs in = empty_world(choices);
  in.drive.focus = {0.0f, 0.0f, 0.0f};
  // The hidden car stands at 6 and 8 from the focus, which is exactly 10 away, while the far car
  // can never be the near one.
  in.drive.car_centres = {{.id = "far", .at = {100.0f, 0.0f}, .translation = {100.0f, 0.0f, 0.0f}},
                          {.id = "hidden", .at = {6.0f, 8.0f}, .translation = {6.0f, 0.0f, 8.0f}, .hidden = true}};
  JsonValue r = build_status(in, {}, false);
  EXPECT_EQ(dump_at(r, "carCenters"), R"([["far",[100.0,0.0,0.0]]])");
  EXPECT_FALSE(at(r, "nearCarCenter").as_bool());  // exactly 10 away is not near
  // The distance is now about 9.92. Just .at moves and .translation stays, which shows that the
  // near test reads .at.
  in.drive.car_centres[1].at = {6.0f, 7.9f};
  EXPECT_TRUE(at(build_status(in, {}, false), "nearCarCenter").as_bool());  // hidden still counts

  // All three count as nozzles. The first has no intensity and the second is hidden, so one active
  // jet is left.
  in.drive.jets = {{.hidden = false, .intensity = 0.0f}, {.hidden = true, .intensity = 5.0f}, {.hidden = false, .intensity = 5.0f}};
  // A panel counts as crumpled when the mesh shown is not its own, which holds for the second one.
  in.drive.panels = {{.own_mesh = 1, .shown_mesh = 1}, {.own_mesh = 2, .shown_mesh = 9}};
  r = build_status(in, {}, false);
  EXPECT_EQ(dump_at(at(r, "nitro"), "nozzles"), "3");
  EXPECT_EQ(dump_at(at(r, "nitro"), "activeJets"), "1");
  EXPECT_EQ(dump_at(at(r, "chassis"), "crumpledSurfaces"), "1");
  // The mass is that of the selected model: 1151 belongs to sahand, the second entry of the
  // fixture.
  EXPECT_EQ(dump_at(at(r, "chassis"), "massKg"), "1151.0");
}

TEST(StatusReport, reflection_coverage_needs_reflections_and_two_sites) {
  const vehicle::VehicleChoices choices = two_models();
  StatusInputs in = empty_world(choices);
  // Switched off, the coverage must be 0 at all three places, so the position cannot bring it
  // back.
  in.quality.scene.effective.reflections = false;
  for (const fw::Vec3 p : {fw::Vec3{0.0f, 0.0f, 0.0f}, fw::Vec3{42.0f, 0.0f, -22.0f}, fw::Vec3{900.0f, 0.0f, 40.0f}}) {
    in.drive.drive.chassis_position = p;
    EXPECT_EQ(dump_at(build_status(in, {}, false), "vehicleReflectionCoverage"), "0.0");
  }
  in.quality.scene.effective.reflections = true;
  for (const fw::Vec3 p : {fw::Vec3{0.0f, 0.0f, 0.0f}, fw::Vec3{42.0f, 0.0f, -22.0f}, fw::Vec3{900.0f, 0.0f, 40.0f}}) {
    in.drive.drive.chassis_position = p;
    const double c = at(build_status(in, {}, false), "vehicleReflectionCoverage").as_double();
    // The bound is the widened float, which lies slightly below the double 0.24. Against the
    // double, a result of exactly 0.24f would fail.
    EXPECT_GE(c, static_cast<double>(0.24f));
    EXPECT_LE(c, 1.0);
  }
}

TEST(StatusReport, character_range_and_weapon_detail) {
  const vehicle::VehicleChoices choices = two_models();
  StatusInputs in = empty_world(choices);
  WeaponRangeRead& range = in.character.range;
  // Indices 1, 4 and 8 are owned, and the names come out in that order.
  range.owned = {0, 1, 0, 0, 1, 0, 0, 0, 1};
  JsonValue r = at(build_status(in, {}, false), "range");
  EXPECT_EQ(dump_at(r, "readyWeapons"), R"(["cedar","reed","watchtower"])");
  EXPECT_EQ(dump_at(r, "available"), "3");

  // A reload can start when the range is active, the magazine is not full and neither timer is
  // running. The rows break one of these at a time, with one row where all of them hold.
  struct Reload {
    std::uint8_t loaded;
    float reload, equip;
    bool active;
    bool can_reload;
    // A timer of 0.62 reads as half done, which puts the full reload of weapon 0 at 1.24.
    const char* progress;
  } reloads[] = {
      {7, 0.0f, 0.0f, true, false, "0.0"},  // magazine full
      {6, 0.0f, 0.0f, true, true, "0.0"},   {6, 0.0f, 0.0f, false, false, "0.0"},
      {6, 0.0f, 0.1f, true, false, "0.0"},  {6, 0.62f, 0.0f, true, false, "0.5"},
  };
  range.selected = 0;
  // Spare rounds are set for all rows, so a refusal to reload in the table never comes from an
  // empty reserve.
  range.reserve[0] = 14;
  for (const Reload& c : reloads) {
    range.loaded[0] = c.loaded;
    range.reload_timer = c.reload;
    range.equip_timer = c.equip;
    range.active = c.active;
    r = at(build_status(in, {}, false), "range");
    EXPECT_EQ(at(r, "canReload").as_bool(), c.can_reload) << int(c.loaded) << " " << c.reload << " " << c.equip;
    EXPECT_EQ(dump_at(r, "reloadProgress"), c.progress);
    EXPECT_EQ(at(r, "equipping").as_bool(), c.equip > 0.0f);
  }

  // With view 2 the character view is inspect until the range becomes active, which takes over and
  // forces first.
  in.character.wardrobe.view = 2;
  range.active = false;
  EXPECT_EQ(dump_at(build_status(in, {}, false), "characterView"), R"("inspect")");
  range.active = true;
  EXPECT_EQ(dump_at(build_status(in, {}, false), "characterView"), R"("first")");

  in.character.detailed_model_slot = 255;
  EXPECT_EQ(dump_at(build_status(in, {}, false), "weaponDetail"), R"("portable")");
  // The pose of another player is ignored despite its detail. The first self has none and the
  // second has, so the search must not stop at the first match.
  in.character.poses = {{.id = "other", .weapon = {}, .detail = true}, {.id = "self", .weapon = {}, .detail = false}, {.id = "self", .weapon = {}, .detail = true}};
  EXPECT_EQ(dump_at(build_status(in, {}, false), "weaponDetail"), R"("detailed")");
  // Poses alone do not bring the combat object; survival mode is off here.
  EXPECT_FALSE(build_status(in, {}, false).as_object().contains("combat"));
}

TEST(StatusReport, broken_index_invariants_stop_the_program) {
  const vehicle::VehicleChoices choices = two_models();
  StatusInputs in = empty_world(choices);
  in.character.roster = {"aram", "bahar"};
  // Two names make 0 and 1 the valid indices, so 2 is the first one outside.
  in.character.wardrobe.character = 2;
  EXPECT_FATAL((void)build_status(in, {}, false), "wardrobe: character index outside the roster");
  // Each broken value is put right before the next one is broken, so the message that appears
  // belongs to the check under test and not to an earlier one.
  in.character.wardrobe.character = 1;
  in.character.range.selected = 9;
  EXPECT_FATAL((void)build_status(in, {}, false), "weapon range: selected weapon outside the roster");
  // The last valid weapon index, one below the 9 that stopped the program.
  in.character.range.selected = 8;
  vehicle::VehicleChoices broken = two_models();
  // The list still has its two models and just the index is wrong. The copy is broken instead of
  // the shared fixture, and it lives until the end of the test because the inputs point to it.
  broken.current = 2;
  in.drive.choices = &broken;
  EXPECT_FATAL((void)build_status(in, {}, false), "vehicle choices: current index outside the list");
  in.drive.choices = nullptr;
  EXPECT_FATAL((void)build_status(in, {}, false), "status report: no vehicle choices");
}

TEST(StatusReport, weather_map_and_venue_room) {
  const vehicle::VehicleChoices choices = two_models();
  StatusInputs in = empty_world(choices);
  // Wetness after rain is the float 0.57, printed with the digits of its widened value.
  struct W {
    Weather weather;
    const char* name;
    bool wet;
    const char* wetness;
  } weathers[] = {{Weather::AfterRain, "after-rain", true, "0.5699999928474426"},
                  {Weather::Rain, "rain", true, "1.0"},
                  {Weather::Night, "night", false, "0.0"}};
  for (const W& w : weathers) {
    in.scene.weather = w.weather;
    const JsonValue r = build_status(in, {}, false);
    EXPECT_EQ(at(r, "weather").as_string(), w.name);
    EXPECT_EQ(at(r, "wetGround").as_bool(), w.wet);
    EXPECT_EQ(dump_at(r, "surfaceWetness"), w.wetness);
  }

  // The overview grows from 0 at zoom 0.52 to 1 at 0.88 and is held at those ends: 0.70 is
  // halfway, 0.18 of 0.36, and gives 0.5. It needs map state 2, so the same zoom in state 1 gives
  // 0.
  struct Map {
    std::uint8_t state;
    float zoom;
    const char* overview;
  } maps[] = {{2, 0.52f, "0.0"}, {2, 0.30f, "0.0"}, {2, 0.70f, "0.5"}, {2, 0.88f, "1.0"}, {2, 1.0f, "1.0"}, {1, 0.70f, "0.0"}};
  for (const Map& m : maps) {
    in.scene.map_state = m.state;
    in.scene.map_zoom = m.zoom;
    const JsonValue r = build_status(in, {}, false);
    EXPECT_EQ(dump_at(r, "mapOverview"), m.overview) << m.zoom;
    EXPECT_EQ(at(r, "mapOverviewReady").as_bool(), m.state == 2);
  }

  // Sitting turns nearExit off and nearSeat on, even with the seat over 5 away. Standing at 1.3
  // from the cashier is near. Outside the room the three near flags are off whatever the
  // distances, while tables just tells whether there are seats.
  struct Room {
    VenueRead venue;
    bool near_exit, near_seat, near_cashier, tables;
  } rooms[] = {
      {{.inside = true, .seats = {}, .position = {0.0f, 4.0f}}, true, false, false, false},
      {{.inside = true, .seats = {}, .position = {0.0f, 3.48f}}, false, false, false, false},
      {{.inside = true, .seated = true, .seats = {{5.0f, 5.0f}}, .position = {0.0f, 4.0f}}, false, true, false, true},
      {{.inside = true, .seats = {{0.5f, 4.5f}}, .position = {0.0f, 4.0f}}, true, true, false, true},
      {{.inside = true, .seats = {}, .position = {1.0f, -1.0f}, .cashier = {1.0f, -2.3f}}, false, false, true, false},
      {{.inside = false, .seats = {{0.0f, 4.0f}}, .position = {0.0f, 4.0f}}, false, false, false, true},
  };
  for (const Room& room : rooms) {
    in.scene.venue = room.venue;
    const JsonValue v = at(build_status(in, {}, false), "venueRoom");
    EXPECT_EQ(at(v, "nearExit").as_bool(), room.near_exit) << room.venue.position[1];
    EXPECT_EQ(at(v, "nearSeat").as_bool(), room.near_seat) << room.venue.position[1];
    EXPECT_EQ(at(v, "nearCashier").as_bool(), room.near_cashier) << room.venue.position[1];
    EXPECT_EQ(at(v, "tables").as_bool(), room.tables);
  }
}

TEST(StatusReport, sky_probes_lights_and_non_finite_reals) {
  const vehicle::VehicleChoices choices = two_models();
  StatusInputs in = empty_world(choices);
  in.scene.probes.assign(64, {0.2f, 0.7f, 0.1f, 0.9f});
  // The first three numbers are the bounce colour and the fourth is the sky visibility. This one
  // probe holds both extremes: 1.5 is the largest colour part and 0.25 the smallest visibility.
  in.scene.probes[5] = {0.1f, 0.1f, 1.5f, 0.25f};
  in.scene.probe_intensity = 0.0f;
  JsonValue r = at(build_status(in, {}, false), "indirectLight");
  // At zero intensity the probes light nothing and count as 0, but the two extremes are still
  // taken from the list.
  EXPECT_EQ(dump_at(r, "probes"), "0");
  EXPECT_EQ(dump_at(r, "minSkyVisibility"), "0.25");
  EXPECT_EQ(dump_at(r, "maxDiffuseBounce"), "1.5");
  in.scene.probe_intensity = 1.0f;
  EXPECT_EQ(dump_at(at(build_status(in, {}, false), "indirectLight"), "probes"), "64");

  // A light counts when its intensity is above zero. Zero and negative values fail that test, and
  // so does NaN, since comparisons with it are false.
  in.scene.street_lights = {0.0f, 12.0f, -1.0f, std::nanf("")};
  in.scene.window_lights = {3.0f, 3.0f};
  r = build_status(in, {}, false);
  EXPECT_EQ(dump_at(r, "streetLights"), "1");
  EXPECT_EQ(dump_at(r, "windowLights"), "2");

  // Without a clock the time goes out as null rather than as minute 0, which would mean midnight.
  in.scene.clock = std::nullopt;
  in.scene.weather = Weather::Night;
  r = at(build_status(in, {}, false), "celestial");
  EXPECT_EQ(dump_at(r, "localTimeMinutes"), "null");
  // The expected direction comes from sky_light itself, so this checks that the report passes it
  // on unchanged for the weather and absent clock, not that the direction is right.
  const SkyLight night = sky_light(Weather::Night, std::nullopt);
  EXPECT_EQ(dump_at(r, "moon"), JsonValue(JsonValue::Array{night.moon_direction.x, night.moon_direction.y,
                                                           night.moon_direction.z})
                                    .dump());
  in.scene.clock = SkyClock(1439);
  EXPECT_EQ(dump_at(at(build_status(in, {}, false), "celestial"), "localTimeMinutes"), "1439");

  in.drive.native.values[3] = std::numeric_limits<float>::infinity();
  in.drive.native.values[4] = std::nanf("");
  in.drive.native.values[5] = 0.1f;
  // Non-finite entries become null in place, so the list keeps its eleven positions. The value 0.1
  // shows the digits of the widened float.
  EXPECT_EQ(dump_at(build_status(in, {}, false), "nativePose"),
            "[0.0,0.0,0.0,null,null,0.10000000149011612,0.0,0.0,0.0,0.0,0.0]");
}

}  // namespace
}  // namespace kelvo::game::status
