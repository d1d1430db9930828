// River lighting: parameters over weather, day and night, tier and cloud
// cover, and the rule that unchanged parameters are never rewritten.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kelvo/game/scenery/river_material.hpp"

namespace kelvo::game::rivers {
namespace {

// Compares component by component with a tolerance, since some wanted values come from a rotation
// or an sRGB conversion and are not exact in float. The 1e-5 margin is far below one cloud step
// (1/48, about 0.021), so a wrongly rounded step still fails. A mismatch does not stop the test,
// so every differing component is reported.
void expect_vec(const fw::Vec4& got, const fw::Vec4& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
  EXPECT_NEAR(got.w, want.w, 1e-5f);
}

// A default-constructed material must already hold usable values, because the plugin test expects
// exactly these to remain after updates without a sun.
TEST(RiverMaterial, starting_values) {
  const RiverMaterial m{};
  expect_vec(m.q0, {0.72f, 0.63f, 0.32f, 1.0f});
  expect_vec(m.q1, {1.0f, 0.0f, 0.0f, 0.0f});
  expect_vec(m.q2, {1.0f, 1.0f, 1.0f, 0.0f});
  expect_vec(m.q3, {0.95f, 0.14f, 1.0f, 1.0f});
}

TEST(RiverMaterial, parameters_follow_weather_sun_tier_and_clouds) {
  // The haze and after-rain rows below reuse the daylight sky, so weather and sky are varied
  // independently of each other.
  const SkyLight day = sky_light(Weather::Daylight, std::nullopt);
  const SkyLight sunset = sky_light(Weather::Sunset, std::nullopt);
  const SkyLight night = sky_light(Weather::Night, std::nullopt);
  // Turned a quarter turn about +y, the light's +z points along +x.
  const fw::Quat quarter = fw::Quat::from_rotation_y(std::numbers::pi_v<float> / 2.0f);
  // In each row the wanted values start with the light's +z after rotation and end with the tier
  // and the environment intensity, passed through unchanged. By day cloud scales the strength:
  // 0.51 * 48 = 24.48 rounds to 24, giving 0.5 at 72000 lux. At night 900 lux gives 0.115 even at
  // zero transmission. The sunset row expects linear colour, so an sRGB 0.5 becomes about 0.214.
  struct Case {
    const char* what;
    RiverLightInputs in;
    RiverMaterial want;
  } cases[] = {
      {"clear daylight, power",
       {Weather::Daylight, 2, SceneSunlight{.cloud_transmission = 1.0f, .environment_intensity = 1.06f, .sun_lux = 72000.0f},
        fw::Quat::IDENTITY, fw::Color::WHITE, day},
       {{0, 0, 1, 1}, {1, 0, 0.2f, 0}, {1, 1, 1, 0}, {0.95f, 0.14f, 2, 1.06f}}},
      {"rain under half cloud, eco",
       {Weather::Rain, 0, SceneSunlight{.cloud_transmission = 0.5f, .environment_intensity = 0.8f, .sun_lux = 18000.0f},
        quarter, fw::Color::WHITE, sky_light(Weather::Rain, std::nullopt)},
       {{1, 0, 0, 0.25f}, {1, 0, 0.88f, 1}, {1, 1, 1, 0}, {1.63f, 0.35f, 0, 0.8f}}},
      {"cloud steps of 1/48: 0.51 reads as 24/48",
       {Weather::Haze, 3, SceneSunlight{.cloud_transmission = 0.51f, .environment_intensity = 1.0f, .sun_lux = 72000.0f},
        fw::Quat::IDENTITY, fw::Color::WHITE, day},
       {{0, 0, 1, 0.5f}, {1, 0, 0.57f, 0}, {1, 1, 1, 0}, {0.81f, 0.23f, 3, 1}}},
      {"sunset glow and a warm sun in sRGB",
       {Weather::Sunset, 1, SceneSunlight{.cloud_transmission = 1.0f, .environment_intensity = 1.0f, .sun_lux = 200000.0f},
        fw::Quat::IDENTITY, fw::Color::srgb(1.0f, 0.5f, 0.0f), sunset},
       {{0, 0, 1, 1}, {1, 1, 0.2f, 0}, {1, 0.21404114f, 0, 0}, {0.95f, 0.14f, 1, 1}}},
      {"night: capped moonlight whatever the clouds",
       {Weather::Night, 2, SceneSunlight{.cloud_transmission = 0.0f, .environment_intensity = 0.2f, .sun_lux = 900.0f},
        fw::Quat::IDENTITY, fw::Color::WHITE, night},
       {{0, 0, 1, 0.115f}, {0, 0, 0.2f, 0}, {1, 1, 1, 1}, {0.95f, 0.14f, 2, 0.2f}}},
      {"night: dim moon",
       {Weather::Night, 2, SceneSunlight{.cloud_transmission = 1.0f, .environment_intensity = 0.2f, .sun_lux = 35.0f},
        fw::Quat::IDENTITY, fw::Color::WHITE, night},
       {{0, 0, 1, 0.023f}, {0, 0, 0.2f, 0}, {1, 1, 1, 1}, {0.95f, 0.14f, 2, 0.2f}}},
      {"after rain",
       {Weather::AfterRain, 1, SceneSunlight{.cloud_transmission = 1.0f, .environment_intensity = 1.0f, .sun_lux = 0.0f},
        fw::Quat::IDENTITY, fw::Color::WHITE, day},
       {{0, 0, 1, 0}, {1, 0, 0.51f, 0}, {1, 1, 1, 0}, {1.12f, 0.19f, 1, 1}}},
  };
  for (const Case& c : cases) {
    // Names the failing row, since the helper reports its own lines, which are the same for every
    // row and vector.
    SCOPED_TRACE(c.what);
    const RiverMaterial got = river_parameters(c.in);
    expect_vec(got.q0, c.want.q0);
    expect_vec(got.q1, c.want.q1);
    expect_vec(got.q2, c.want.q2);
    expect_vec(got.q3, c.want.q3);
  }
}

// Counts only modifications of the given handle but empties the whole queue, so each call covers
// the writes since the previous clear. Calling it twice in a row gives zero the second time.
std::size_t modified_events(fw::Assets<RiverMaterial>& store, const fw::Handle<RiverMaterial>& h) {
  std::size_t n = 0;
  for (const auto& e : store.queued_events()) n += e.is_modified(h.id());
  store.queued_events().clear();
  return n;
}

TEST(RiverMaterial, unchanged_inputs_or_a_change_under_half_a_cloud_step_write_nothing) {
  fw::Assets<RiverMaterial> store;
  const fw::Handle<RiverMaterial> h = store.add(RiverMaterial{});
  // Starts from an empty queue so that the first count covers only the writes below.
  store.queued_events().clear();
  RiverLightInputs in{.weather = Weather::Daylight,
                      .tier = 2,
                      .sunlight = SceneSunlight{.cloud_transmission = 0.5f, .sun_lux = 72000.0f},
                      .sky = sky_light(Weather::Daylight, std::nullopt)};
  // The first write differs from the default material, so it must report true and queue one event.
  EXPECT_TRUE(write_river_material(store, h, river_parameters(in)));
  EXPECT_EQ(modified_events(store, h), 1u);
  EXPECT_FALSE(write_river_material(store, h, river_parameters(in)));
  // 0.5 is exactly 24/48; 0.51 is under half a step away, 0.515 over it.
  in.sunlight.cloud_transmission = 0.51f;
  EXPECT_FALSE(write_river_material(store, h, river_parameters(in)));
  // Covers both refused writes above: neither the identical parameters nor the 0.51 transmission
  // may queue an event.
  EXPECT_EQ(modified_events(store, h), 0u);
  in.sunlight.cloud_transmission = 0.515f;
  // 0.515 * 48 = 24.72 rounds to 25, so the strength moves from 24/48 to 25/48 and the material is
  // written once.
  EXPECT_TRUE(write_river_material(store, h, river_parameters(in)));
  EXPECT_EQ(modified_events(store, h), 1u);
  // A missing material is left alone.
  fw::Assets<RiverMaterial> other;
  // The store is empty and the handle default-constructed, so the lookup finds nothing. The result
  // is false, the same as for unchanged parameters, so a caller cannot tell the two apart.
  EXPECT_FALSE(write_river_material(other, fw::Handle<RiverMaterial>{}, river_parameters(in)));
}

}  // namespace
}  // namespace kelvo::game::rivers
