// The report as a system: runs only with exactly one game camera, paces
// itself on the real-time clock and fills its records from the world.

#include "kelvo/game/status/status_system.hpp"

#include <gtest/gtest.h>

#include "fw/scene.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/game/map_overview/overview_map.hpp"
#include "kelvo/game/records/car_center.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/scene_look/game_camera.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/scene_look/street_fixtures.hpp"
#include "kelvo/game/scenery/window_lights.hpp"
#include "status_fixtures.hpp"

namespace kelvo::game::status {
namespace {

// Drives the status report through whole app frames and checks the JSON that comes out of its
// sink. Every test builds its own fixture, whose sink appends to a vector, so the vector's size
// tells how many reports were sent and its order tells when. World data a report should show must
// be in place before the update that sends it. Time moves only by the amounts the tests give,
// which makes the pacing exact. HUD_VIEW lies outside the app and outlives a fixture, so a test
// that changes it has to put it back.
struct Fixture {
  fw::App app;
  std::vector<hud::JsonValue> reports;

  Fixture() {
    app.insert_resource(fw::Time<fw::Real>{});
    app.insert_resource(testing::two_models());
    app.insert_resource(Weather::AfterRain);
    // The sink holds a pointer to this fixture, so a fixture must stay where it was built; a
    // copied or moved one would still append to the old vector.
    app.insert_resource(ReportSink{.send = [this](const hud::JsonValue& r) { reports.push_back(r); }});
    add_status_report(app);
  }
  // The report of the first frame with the game camera spawned.
  const hud::JsonValue& first_report_with_camera() {
    add_game_camera(app);
    app.update();
    EXPECT_EQ(reports.size(), 1u);
    // A failed EXPECT_EQ does not stop the test, and front() on an empty vector is undefined, so
    // an empty object takes the place of the missing report. The returned reference points into
    // the vector and may dangle once a further report is appended.
    if (reports.empty()) reports.emplace_back(hud::JsonValue::Object{});
    return reports.front();
  }
  // One call is one frame: the clock moves first, so the update already sees the new time. A long
  // step is therefore a single late frame, not several short ones.
  void advance(double secs) {
    app.world().resource_mut<fw::Time<fw::Real>>().write().advance_by(fw::Duration::from_secs_f64(secs));
    app.update();
  }
};

TEST(StatusSystem, reports_from_the_spawned_camera_at_most_every_fifth_of_a_second) {
  Fixture f;
  add_game_camera(f.app);
  f.app.update();
  ASSERT_EQ(f.reports.size(), 1u);
  const auto& first = f.reports[0].as_object();
  EXPECT_TRUE(first.at("vehicle").as_object().contains("choices"));
  EXPECT_EQ(first.at("weather").as_string(), "after-rain");
  // The height is a float widened to double before printing, hence 1.690000057220459 rather than
  // 1.69.
  EXPECT_EQ(first.at("camera").dump(), "[35.0,1.690000057220459,-22.0]");
  // The angle goes from radians to degrees, about 59. The product is taken in float so that its
  // rounded text matches the reported one digit for digit.
  EXPECT_EQ(first.at("verticalFov").dump(), hud::JsonValue(1.029744f * 57.29578f).dump());
  EXPECT_EQ(first.at("phase").as_string(), "loading");
  EXPECT_EQ(first.at("startupStage").as_string(), "streets");

  f.advance(0.1);
  EXPECT_EQ(f.reports.size(), 1u);
  f.advance(0.1);
  ASSERT_EQ(f.reports.size(), 2u);
  // The choices travel in the first report only; later ones still carry the vehicle object,
  // without that key.
  EXPECT_FALSE(f.reports[1].as_object().at("vehicle").as_object().contains("choices"));
  f.advance(0.5);  // late: one report, not two
  EXPECT_EQ(f.reports.size(), 3u);
  // The wait counts from the late report and not from a fixed grid. Reports went out at 0, 0.2 and
  // 0.7 s, so 0.85 s is too early and 0.9 s is due; a grid of 0.2 s steps would have sent one at
  // 0.85 s.
  f.advance(0.15);
  EXPECT_EQ(f.reports.size(), 3u);
  f.advance(0.05);
  EXPECT_EQ(f.reports.size(), 4u);
  EXPECT_EQ(f.app.world().resource<ReportCount>().sent, 4u);
}

// A game without the vegetation field or the grass resource reports what
// their writers give over empty data, not an empty object.
TEST(StatusSystem, vegetation_and_grass_come_from_their_writers_over_empty_data) {
  Fixture f;
  const auto& r = f.first_report_with_camera().as_object();
  // Species and totalTrees stay non-zero without a field, so neither an empty object nor a row of
  // zeros would pass.
  EXPECT_EQ(r.at("vegetation").dump(),
            R"({"far":0,"fullCanopyTrees":0,"middle":0,"near":0,"residentTrees":0,"species":8,"totalTrees":6487,)"
            R"("trunkChunks":0})");
  EXPECT_EQ(r.at("grass").dump(), R"({"blades":0,"patches":0})");
}

// A game without the weapons, the drive state, the wardrobe or the quality
// controller reports each as its owner starts, not as zeros.
TEST(StatusSystem, absent_owners_read_their_start_values) {
  Fixture f;
  const auto& r = f.first_report_with_camera().as_object();
  EXPECT_EQ(r.at("weaponDetail").as_string(), "portable");
  const auto& range = r.at("range").as_object();
  EXPECT_EQ(range.at("loaded").dump(), "7");
  EXPECT_EQ(range.at("reserve").dump(), "35");
  EXPECT_EQ(range.at("available").dump(), "9");
  EXPECT_TRUE(range.at("equipping").as_bool());
  const auto& walk = r.at("walkUi").as_object();
  EXPECT_EQ(walk.at("stamina").dump(), "100");
  EXPECT_EQ(walk.at("gait").as_string(), "walk");
  // Comparing the text also fixes the kind of number: stamina prints as 100, the charge as 1.0.
  EXPECT_EQ(r.at("nitro").as_object().at("charge").dump(), "1.0");
  EXPECT_EQ(r.at("backend").as_string(), "Unknown");
  EXPECT_EQ(r.at("qualityMode").as_string(), "Auto");
  EXPECT_EQ(r.at("profile").as_string(), "Balanced");
  EXPECT_EQ(r.at("qualityReason").as_string(), "initial_auto");
}

TEST(StatusSystem, the_map_reads_ready_once_placed_and_reports_its_visibility) {
  Fixture f;
  add_game_camera(f.app);
  HUD_VIEW.update([](HudView& v) { v.map_zoom = 0.7f; });
  // No overview set-up, then requested but not placed, then placed.
  f.app.update();
  f.app.insert_resource(map_overview::OverviewAssets{.fade_material = {}, .map_material = {}, .geometry = fw::Handle<map_overview::OverviewGeometry>{}});
  f.advance(0.2);
  // An empty geometry handle is what marks the overview as placed; the resource itself was already
  // there in the second report.
  f.app.world().resource_mut<map_overview::OverviewAssets>().write().geometry.reset();
  f.advance(0.2);
  // Restored before the ASSERT below, which returns on failure and would otherwise leave the zoom
  // of 0.7 to later tests.
  HUD_VIEW.set(HudView{});
  ASSERT_EQ(f.reports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = f.reports[i].as_object();
    EXPECT_EQ(r.at("mapOverviewReady").as_bool(), i == 2) << i;
    // The zoom is the same in all three frames, so the step from 0 to 0.5 comes from the placing
    // alone.
    EXPECT_EQ(r.at("mapOverview").dump(), i == 2 ? hud::JsonValue(0.5f).dump() : hud::JsonValue(0.0f).dump()) << i;
  }
}

TEST(StatusSystem, car_centres_come_from_their_entities_hidden_ones_only_count_as_near) {
  Fixture f;
  // The focus is 2 and 4 units off the square garage's record point (42, -24), which gives about
  // 4.47; from its transform it would be about 5.2.
  f.app.insert_resource(ViewFocus{.focus = {44.0f, 0.0f, -20.0f}});
  fw::World& w = f.app.world();
  w.spawn(car_centers::CarCenter{"squareGarage", {42.0f, -24.0f}, 0.0f}, fw::Transform::from_xyz(49.0f, 0.5f, -21.5f),
          fw::Visibility::Hidden);
  w.spawn(car_centers::CarCenter{"alphaGarage", {-37.0f, -151.0f}, 0.0f}, fw::Transform::from_xyz(-30.0f, 0.0f, -150.0f),
          fw::Visibility::Inherited);
  const auto& r = f.first_report_with_camera().as_object();
  // The hidden square garage is near (4.5 units) but not listed.
  EXPECT_TRUE(r.at("nearCarCenter").as_bool());
  // The listed position is the transform's, not the record's (-37, -151).
  EXPECT_EQ(r.at("carCenters").dump(), R"([["alphaGarage",[-30.0,0.0,-150.0]]])");
}

TEST(StatusSystem, street_and_window_lights_count_the_lit_pooled_lights_only) {
  Fixture f;
  fw::World& w = f.app.world();
  fw::SpotLight lamp = street_lights::pooled_street_light();
  w.spawn(street_lights::StreetLight{0}, lamp);  // dark: the pool starts unlit
  lamp.intensity = 9000.0f;
  w.spawn(street_lights::StreetLight{1}, lamp);
  w.spawn(street_lights::StreetLight{2}, lamp);
  w.spawn(lamp);  // a spot light of something else is not a street lamp
  fw::PointLight window = windows::window_point_light();
  window.intensity = 120.0f;
  w.spawn(windows::WindowLight{0}, window);
  window.intensity = 0.0f;
  w.spawn(windows::WindowLight{1}, window);
  const auto& r = f.first_report_with_camera().as_object();
  // Four lit or unlit lamps were spawned: number 0 is dark and the last has no StreetLight, which
  // leaves numbers 1 and 2.
  EXPECT_EQ(r.at("streetLights").dump(), "2");
  EXPECT_EQ(r.at("windowLights").dump(), "1");
}

TEST(StatusSystem, surface_relief_counts_the_depth_images_the_relief_mode_uses) {
  Fixture f;
  add_game_camera(f.app);
  world::CitySurfaces surfaces;
  // Three depth images are present throughout, so a count of 2 can come only from the relief mode,
  // held in surface_settings[1].
  for (const std::uint64_t kind : {2, 4, 7}) surfaces.depth_images.emplace(kind, world::ImageHandle{});
  surfaces.surface_settings = {1, 2, 0, 0};
  f.app.update();
  f.app.insert_resource(std::move(surfaces));
  f.advance(0.2);
  // The local surfaces were moved into the world, so the mode has to be changed on the resource
  // there.
  f.app.world().resource_mut<world::CitySurfaces>().write().surface_settings[1] = 3;
  f.advance(0.2);
  ASSERT_EQ(f.reports.size(), 3u);
  // None before the world build; mode 2 relieves streets and walls only,
  // mode 3 the kerb too.
  const std::array<const char*, 3> want{"0", "2", "3"};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(f.reports[i].as_object().at("surfaceRelief").dump(), want[i]) << i;
}

TEST(StatusSystem, no_camera_or_two_cameras_send_nothing) {
  Fixture f;
  // Each step is longer than the 0.2 s interval, so the silence is due to the camera count and not
  // to the pacing.
  for (int i = 0; i < 5; ++i) f.advance(0.3);
  EXPECT_TRUE(f.reports.empty());
  const fw::Entity a = f.app.world().spawn(GameCamera{}, fw::Camera3d{}, fw::Transform{}).id();
  const fw::Entity b = f.app.world().spawn(GameCamera{}, fw::Camera3d{}, fw::Transform{}).id();
  for (int i = 0; i < 5; ++i) f.advance(0.3);
  EXPECT_TRUE(f.reports.empty());
  (void)f.app.world().despawn(b);
  f.advance(0.3);
  ASSERT_EQ(f.reports.size(), 1u);
  // The first report that goes out is the first one, however late.
  EXPECT_TRUE(f.reports[0].as_object().at("vehicle").as_object().contains("choices"));
  (void)a;
}

TEST(StatusSystem, each_report_is_logged_at_trace_level_as_its_compact_text) {
  ::fw::testing::LogCapture capture(fw::LogLevel::Trace);
  Fixture f;
  add_game_camera(f.app);
  f.app.update();
  // At 0.05 s no report is due, and the log must stay silent too; the next frame, at 0.25 s, sends
  // the second.
  f.advance(0.05);
  f.advance(0.2);
  ASSERT_EQ(f.reports.size(), 2u);
  std::vector<std::string> logged;
  for (const auto& r : capture.records()) {
    // The capture takes in records of other targets as well, which would upset the count.
    if (r.target == REPORT_LOG_TARGET) {
      EXPECT_EQ(r.level, fw::LogLevel::Trace);
      logged.push_back(r.message);
    }
  }
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], f.reports[0].dump());
  EXPECT_EQ(logged[1], f.reports[1].dump());
}

}  // namespace
}  // namespace kelvo::game::status
