// Sky light and artificial light level: golden values at fixed clocks and
// per preset, and random clocks against a double-precision evaluation.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kelvo/game/scene_look/sky_light.hpp"

namespace kelvo::game {
namespace {

// Checks the sun and moon directions, the day, twilight and night weights, and the artificial
// light level. Fixed clocks pin golden numbers, cases without a clock pin the constants of the
// presets, and a long sweep recomputes the formulas in double precision from the minute. With a
// clock set, the weather changes only the floor under the light level; without one, it selects the
// sky itself. The order of this array matters, because the noon test pairs it by position with its
// table of levels.
constexpr Weather ALL[] = {Weather::Daylight, Weather::Sunrise, Weather::Sunset,  Weather::Haze,
                           Weather::Night,    Weather::AfterRain, Weather::Rain};

void expect_vec(fw::Vec3 got, double x, double y, double z, double tol = 1e-6) {
  EXPECT_NEAR(got.x, x, tol);
  EXPECT_NEAR(got.y, y, tol);
  EXPECT_NEAR(got.z, z, tol);
}

TEST(SkyLight, clock_six_oclock_sunrise_in_plus_x) {
  const SkyLight s = sky_light(Weather::Night, SkyClock{360});
  // At 6:00 the orbit angle is zero, so the sun before normalising is (1, 0, -0.32).
  const double len = std::sqrt(1.0 + 0.32 * 0.32);
  expect_vec(s.sun_direction, 1.0 / len, 0.0, -0.32 / len);
  // With the sun's y at 0, daylight is the smoothstep of 4 * 0.15 = 0.6, which is 0.36 * 1.8 =
  // 0.648.
  EXPECT_NEAR(s.daylight, 0.648, 1e-6);
  EXPECT_NEAR(s.twilight, 0.9225055, 1e-6);
  // Exact equality holds because the ramp input 0.24 / 0.125 = 1.92 is clamped to 1, leaving 1 -
  // 1.
  EXPECT_EQ(s.night, 0.0f);
  EXPECT_FALSE(s.moon_is_key);
  expect_vec(s.moon_direction, -0.8652972, 0.3335708, 0.3741540);
}

TEST(SkyLight, clock_noon_is_full_day_for_every_preset) {
  for (Weather w : ALL) {
    const SkyLight s = sky_light(w, SkyClock{720});
    EXPECT_NEAR(s.sun_direction.y, 0.9344877, 1e-6);
    EXPECT_EQ(s.daylight, 1.0f);
    EXPECT_EQ(s.twilight, 0.0f);
    EXPECT_EQ(s.night, 0.0f);
    EXPECT_FALSE(s.moon_is_key);
  }
  // Only the weather floor still depends on the preset.
  const float levels[] = {0.0f, 0.0f, 0.0f, 0.1008f, 0.0f, 0.0702f, 0.1494f};
  for (std::size_t i = 0; i < std::size(ALL); ++i) EXPECT_FLOAT_EQ(artificial_light_level(ALL[i], SkyClock{720}), levels[i]);
}

TEST(SkyLight, clock_midnight_is_full_night_lit_by_the_moon) {
  for (Weather w : ALL) {
    const SkyLight s = sky_light(w, SkyClock{0});
    expect_vec(s.sun_direction, 0.0, -0.9344877, -0.3559953);
    expect_vec(s.moon_direction, 0.5468328, 0.7150699, 0.4354870);
    EXPECT_EQ(s.daylight, 0.0f);
    EXPECT_EQ(s.twilight, 0.0f);
    EXPECT_EQ(s.night, 1.0f);
    EXPECT_TRUE(s.moon_is_key);
    // The clock's own share is already 1 here and the floor only fills the gap up to 1, so the
    // weather cannot push the level past it.
    EXPECT_EQ(artificial_light_level(w, SkyClock{0}), 1.0f);
  }
}

TEST(SkyLight, presets_without_clock) {
  struct Case {
    Weather weather;
    double x, y, z;  // unnormalised fixed direction
    float twilight;
    float level;
  };
  const Case cases[] = {
      {Weather::Daylight, 0.72, 0.63, 0.32, 0.0f, 0.0f},  {Weather::Sunrise, 0.9, 0.16, -0.4, 0.68f, 0.31f},
      {Weather::Sunset, -0.97, 0.185, -0.31, 1.0f, 0.55f}, {Weather::Haze, 0.38, 0.77, 0.44, 0.0f, 0.0f},
      {Weather::AfterRain, 0.35, 0.53, -0.7, 0.0f, 0.0f},  {Weather::Rain, 0.35, 0.53, -0.7, 0.0f, 0.14f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fw::enum_name(c.weather)));
    const SkyLight s = sky_light(c.weather, std::nullopt);
    const double len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    expect_vec(s.sun_direction, c.x / len, c.y / len, c.z / len);
    EXPECT_EQ(s.moon_direction, (fw::Vec3{0.657719f, 0.3095148f, 0.686736f}));
    EXPECT_EQ(s.daylight, 1.0f);
    EXPECT_EQ(s.twilight, c.twilight);
    EXPECT_EQ(s.night, 0.0f);
    EXPECT_FALSE(s.moon_is_key);
    // Preset levels are constants, not results of the clock formula: Rain gives 0.14 here but
    // 0.1494 at noon with a clock.
    EXPECT_EQ(artificial_light_level(c.weather, std::nullopt), c.level);
  }
  const SkyLight night = sky_light(Weather::Night, std::nullopt);
  EXPECT_EQ(night.sun_direction, (fw::Vec3{0.0f, -1.0f, 0.0f}));
  const double len = std::sqrt(0.93 * 0.93 + 0.36 * 0.36 + 0.24 * 0.24);
  expect_vec(night.moon_direction, -0.93 / len, 0.36 / len, 0.24 / len);
  EXPECT_EQ(night.daylight, 0.0f);
  EXPECT_EQ(night.twilight, 0.0f);
  EXPECT_EQ(night.night, 1.0f);
  EXPECT_TRUE(night.moon_is_key);
  EXPECT_EQ(artificial_light_level(Weather::Night, std::nullopt), 1.0f);
}

TEST(SkyLight, reads_the_shared_sky_clock) {
  // The overloads without a clock argument read this global. It is set before each pair of checks
  // and cleared at the end, so that no clock leaks into tests that run later in the same process.
  SKY_CLOCK.set(std::nullopt);
  EXPECT_EQ(sky_light(Weather::Sunset).twilight, 1.0f);
  EXPECT_EQ(artificial_light_level(Weather::Sunset), 0.55f);
  // The clock overrides the preset: night at noon is full day.
  SKY_CLOCK.set(720);
  EXPECT_EQ(sky_light(Weather::Night).daylight, 1.0f);
  EXPECT_EQ(artificial_light_level(Weather::Night), 0.0f);
  SKY_CLOCK.set(std::nullopt);
}

double ss(double x) {
  const double c = std::fmin(std::fmax(x, 0.0), 1.0);
  return c * c * (3.0 - 2.0 * c);
}

TEST(SkyLight, random_clocks_match_a_double_precision_evaluation) {
  std::mt19937 rng(1440);
  const double pi = std::acos(-1.0);
  for (int i = 0; i < 20000; ++i) {
    // The first 1440 passes visit each minute of the day once, and the later ones draw minutes at
    // random to pair them with more weathers.
    const auto minute = static_cast<std::uint16_t>(i < 1440 ? i : rng() % 1440);
    const Weather w = ALL[rng() % std::size(ALL)];
    const double h = minute / 60.0;
    const double a = (h - 6.0) * 2.0 * pi / 24.0;
    double sx = std::cos(a), sy = 0.84 * std::sin(a), sz = -0.32;
    const double sl = std::sqrt(sx * sx + sy * sy + sz * sz);
    sx /= sl, sy /= sl, sz /= sl;
    // The moon runs on the same daily circle as the sun but 10.1 hours ahead, with a lower arc and
    // a positive z.
    const double b = (h + 10.1 - 6.0) * 2.0 * pi / 24.0;
    double mx = std::cos(b), my = 0.71 * std::sin(b), mz = 0.38;
    const double ml = std::sqrt(mx * mx + my * my + mz * mz);
    mx /= ml, my /= ml, mz /= ml;
    // The ramps use the normalised sun height. Daylight climbs from 0 at -0.15 to 1 at 0.1, and
    // night falls from 1 at -0.24 to 0 at -0.115.
    const double day = ss(4.0 * (sy + 0.15));
    const double twilight = (1.0 - ss((sy - 0.06) / 0.24)) * ss((sy + 0.17) / 0.205);
    const double night = 1.0 - ss((sy + 0.24) / 0.125);
    const double t = 1.0 - day;
    const double base = t * (1.25 - 0.25 * t);
    const double floors[] = {0, 0, 0, 0.1008, 0, 0.0702, 0.1494};
    // The table is indexed by the enum's numeric value, so reordering Weather would pair floors
    // with the wrong presets.
    const double level = base + (1.0 - base) * floors[static_cast<int>(w)];

    SCOPED_TRACE(minute);
    const SkyLight s = sky_light(w, SkyClock{minute});
    expect_vec(s.sun_direction, sx, sy, sz, 1e-5);
    expect_vec(s.moon_direction, mx, my, mz, 1e-5);
    ASSERT_NEAR(s.daylight, day, 1e-5);
    ASSERT_NEAR(s.twilight, twilight, 1e-5);
    ASSERT_NEAR(s.night, night, 1e-5);
    // Right at the -0.04 threshold, float and double rounding may land on different sides, so that
    // narrow band is left out.
    if (std::abs(sy + 0.04) > 1e-5) { ASSERT_EQ(s.moon_is_key, sy < -0.04); }
    ASSERT_NEAR(artificial_light_level(w, SkyClock{minute}), level, 1e-5);
  }
}

}  // namespace
}  // namespace kelvo::game
