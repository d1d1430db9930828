// Window lights: the plan for one search, and the system's timing over
// frames (quarter-second searches, at once on a weather or tier change).

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "kelvo/game/scenery/window_lights.hpp"

namespace kelvo::game::windows {
namespace {

// Tests the choice of windows as a plain function first, then the system that applies it over a
// scripted run of frames. Sites made by at differ in x and share the focus height of 2, so the
// distance is simply the difference in x. In the app, place_window_lights runs in Update and
// collect copies the lights into Seen in PostUpdate, so the test reads the result of the same
// frame.
WindowSite at(float x, float size = 1.0f, float warmth = 0.0f) { return {{x, 2.0f, 0.0f}, warmth, size}; }

// Intensity is level * full * (1 - (distance / 32)^3), with full 1800 for size 1 and 820 for size
// 0.5. At 16 units the falloff is 1 - 0.125 = 0.875, giving 1800 * 0.875 = 1575. The limits are
// strict: 32 units is already out of reach, and the level must be above 0.015.
TEST(WindowLights, plan_picks_the_nearest_windows_within_reach) {
  const fw::Vec3 focus{0.0f, 2.0f, 0.0f};
  struct Case {
    const char* what;
    std::vector<WindowSite> sites;
    float level;
    std::uint8_t tier;
    std::vector<float> intensities;  // per lit slot, nearest first
    std::vector<float> xs;
  } cases[] = {
      {"distance 16, large, full level", {at(16.0f)}, 1.0f, 2, {1575.0f}, {16.0f}},
      {"small window at half level", {at(16.0f, 0.5f)}, 0.5f, 3, {0.5f * 820.0f * 0.875f}, {16.0f}},
      {"32 units is out of reach", {at(32.0f), at(-31.5f)}, 1.0f, 2, {1800.0f * (1.0f - 0.984375f * 0.984375f * 0.984375f)}, {-31.5f}},
      {"three windows fill slots 0 to 2, nearest first", {at(20.0f), at(-5.0f), at(10.0f)}, 1.0f, 2, {}, {-5.0f, 10.0f, 20.0f}},
      {"equal distances keep catalog order", {at(8.0f, 0.5f), at(-8.0f)}, 1.0f, 2, {}, {8.0f, -8.0f}},
      {"eight windows light only six", {at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8)}, 1.0f, 3, {}, {1, 2, 3, 4, 5, 6}},
      {"level 0.015 exactly is dark", {at(4.0f)}, 0.015f, 3, {}, {}},
      {"eco is dark", {at(4.0f)}, 1.0f, 0, {}, {}},
      {"balanced is dark", {at(4.0f)}, 1.0f, 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowPlan plan = plan_window_lights(c.sites, focus, c.level, c.tier);
    for (std::size_t k = 0; k < WINDOW_LIGHT_COUNT; ++k) {
      // Lit slots are packed from 0 without gaps, and every slot after them must be empty.
      ASSERT_EQ(plan[k].has_value(), k < c.xs.size()) << k;
      if (!plan[k]) continue;
      EXPECT_EQ(plan[k]->position.x, c.xs[k]);
      // Rows with an empty intensity list check only which windows are chosen and in what order.
      if (k < c.intensities.size()) { EXPECT_FLOAT_EQ(plan[k]->intensity, c.intensities[k]); }
    }
  }
  const WindowPlan warm = plan_window_lights({at(3.0f, 1.0f, 1.0f)}, focus, 1.0f, 2);
  ASSERT_TRUE(warm[0].has_value());
  EXPECT_EQ(warm[0]->colour, fw::Color::srgb(1.0f, 0.86f, 0.68f));
}

struct Seen {
  std::vector<std::tuple<std::uint8_t, float, float>> rows;  // slot, x, intensity
};
void collect(fw::Query<std::tuple<const WindowLight&, const fw::Transform&, const fw::PointLight&>> lights,
             fw::ResMut<Seen> seen) {
  // Cleared first, so the rows never mix two frames.
  seen.write().rows.clear();
  for (auto [light, transform, point] : lights) seen.write().rows.emplace_back(light.slot, transform.translation.x, point.intensity);
}

// One step of the script: what changes before the update, then what slot 0 must show after it. An
// empty optional leaves that resource untouched, so the system sees no change there.
struct Frame {
  double real_dt;
  std::optional<Weather> weather;
  std::optional<engine::QualityProfile> quality;
  float focus_x;
  float slot0_x;  // where slot 0 stands after the frame
  float slot0_intensity;
};

TEST(WindowLights, system_searches_four_times_a_second_or_at_once_on_a_change) {
  fw::App app;
  app.insert_resource(fw::Time<fw::Real>{});
  app.insert_resource(Weather::Night);
  app.insert_resource(engine::DynamicQualityController(engine::QualityProfile::Power, engine::QualityProfile::Power, 60.0f));
  app.insert_resource(ViewFocus{.focus = {0.0f, 2.0f, 0.0f}});
  app.init_resource<Seen>();
  app.add_systems(fw::Update{}, fw::system("place_window_lights", &place_window_lights));
  app.add_systems(fw::PostUpdate{}, fw::system("collect", &collect));
  {
    fw::Commands commands = app.world().commands();
    // At the start only the window at 10 is in reach. From x = 38 the one at 40 is 2 units away
    // and takes slot 0, with the other 28 units away and still in reach.
    spawn_window_lights(commands, {at(10.0f), at(40.0f)});
  }
  app.world().flush_commands();
  // Night lights a window 10 units away at 1800 * (1 - (10/32)^3).
  const float near10 = 1800.0f * (1.0f - 0.3125f * 0.3125f * 0.3125f);
  const float near2 = 1800.0f * (1.0f - 0.0625f * 0.0625f * 0.0625f);
  const Frame frames[] = {
      {0.0, {}, {}, 0.0f, 10.0f, near10},
      {0.1, {}, {}, 38.0f, 10.0f, near10},           // moved, but the next search is not due
      {0.2, {}, {}, 38.0f, 40.0f, near2},            // due at 0.25
      {0.05, Weather::Daylight, {}, 38.0f, 40.0f, 0.0f},  // at once: daylight switches them off
      {0.05, Weather::Night, {}, 38.0f, 40.0f, near2},
      {0.05, {}, engine::QualityProfile::Balanced, 38.0f, 40.0f, 0.0f},
      {0.05, {}, engine::QualityProfile::Ultra, 38.0f, 40.0f, near2},
  };
  // Real time reaches 0.1 in the second frame, too early, and 0.3 in the third, past the quarter
  // second. The last four frames all fall within 0.2 s of that search, so they test the immediate
  // response to a change.
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    const Frame& f = frames[i];
    SCOPED_TRACE(i);
    // The clock is moved by hand before the update, so timing does not depend on how fast the test
    // runs.
    app.world().resource_mut<fw::Time<fw::Real>>().write().advance_by(fw::Duration::from_secs_f64(f.real_dt));
    if (f.weather) app.world().resource_mut<Weather>().write() = *f.weather;
    if (f.quality) app.world().resource_mut<engine::DynamicQualityController>().write().select(*f.quality, *f.quality);
    if (app.world().resource<ViewFocus>().focus.x != f.focus_x)
      app.world().resource_mut<ViewFocus>().write().focus = {f.focus_x, 2.0f, 0.0f};
    app.update();
    const auto& rows = app.world().resource<Seen>().rows;
    // All six lights exist in every frame; an unused one has intensity 0 instead of being removed.
    EXPECT_EQ(rows.size(), 6u);
    for (const auto& [slot, x, intensity] : rows) {
      if (slot == 0) {
        // A light that is switched off keeps its last position, which is why the dark frames still
        // expect x = 40.
        EXPECT_EQ(x, f.slot0_x);
        EXPECT_FLOAT_EQ(intensity, f.slot0_intensity);
      } else if (slot > 1) {
        // With two windows, slots 2 to 5 can never be lit. Slot 1 is not checked, as it may hold
        // the second window.
        EXPECT_EQ(intensity, 0.0f);
      }
    }
  }
}

}  // namespace
}  // namespace kelvo::game::windows
