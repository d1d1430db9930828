/*
 * Turns a weather preset, and the minute of the day when a clock is set, into sun and moon
 * directions, daylight, twilight and night factors, and a level for artificial lights. With a
 * clock, the sun's height drives the factors and the weather only sets a floor under the lamp
 * level; without one, fixed values per preset decide. The overloads without a clock argument read
 * SKY_CLOCK and pass its value on.
 */
#include "kelvo/game/scene_look/sky_light.hpp"

#include <cmath>

namespace kelvo::game {
namespace {

constexpr float TAU = 6.2831855f;

// Unnormalised fixed directions by preset, used without a sky clock.
constexpr fw::Vec3 PRESET_DIRECTIONS[WEATHER_PRESET_COUNT] = {
    {0.72f, 0.63f, 0.32f},   {0.9f, 0.16f, -0.4f}, {-0.97f, 0.185f, -0.31f}, {0.38f, 0.77f, 0.44f},
    {-0.93f, 0.36f, 0.24f},  {0.35f, 0.53f, -0.7f}, {0.35f, 0.53f, -0.7f},
};
// Already unit length.
constexpr fw::Vec3 FIXED_MOON{0.657719f, 0.3095148f, 0.686736f};

constexpr float FIXED_LEVEL[WEATHER_PRESET_COUNT] = {0.0f, 0.31f, 0.55f, 0.0f, 1.0f, 0.0f, 0.14f};
// Overcast floor of the artificial lights while the clock runs; night has
// none because the clock already makes it dark.
constexpr float CLOCK_FLOOR[WEATHER_PRESET_COUNT] = {0.0f, 0.0f, 0.0f, 0.1008f, 0.0f, 0.0702f, 0.1494f};

// The float just below 0.125: the night ramp ends a hair before y = -0.115.
const float NIGHT_RAMP = std::nextafter(0.125f, 0.0f);

// The remainder keeps an enum value past the last preset inside the tables, which are all indexed
// through here.
std::size_t index(Weather w) noexcept { return static_cast<std::size_t>(w) % WEATHER_PRESET_COUNT; }

// The factors follow the unit sun's height y. At minute 360 the angle a is 0, so y is 0, daylight
// is smoothstep01(0.6) = 0.648 and night is 0. The moon's angle runs 10.1 hours ahead of the
// sun's.
SkyLight clock_light(std::uint16_t minute) noexcept {
  const float hours = static_cast<float>(minute) / 60.0f;
  const float a = (hours - 6.0f) * TAU / 24.0f;
  const fw::Vec3 sun = fw::Vec3{std::cos(a), 0.84f * std::sin(a), -0.32f}.normalize();
  const float b = (hours + 10.1f - 6.0f) * TAU / 24.0f;
  const fw::Vec3 moon = fw::Vec3{std::cos(b), 0.71f * std::sin(b), 0.38f}.normalize();
  const float y = sun.y;
  return SkyLight{
      .sun_direction = sun,
      .moon_direction = moon,
      .daylight = smoothstep01(4.0f * (y + 0.15f)),
      .twilight = (1.0f - smoothstep01((y - 0.06f) / 0.24f)) * smoothstep01((y + 0.17f) / 0.205f),
      .night = 1.0f - smoothstep01((y + 0.24f) / NIGHT_RAMP),
      .moon_is_key = y < -0.04f,
  };
}

SkyLight preset_light(Weather weather) noexcept {
  const fw::Vec3 fixed = PRESET_DIRECTIONS[index(weather)].normalize();
  // For Night the table row is the moon's direction, so the sun is pointed straight down instead.
  if (weather == Weather::Night) {
    return SkyLight{.sun_direction = {0.0f, -1.0f, 0.0f},
                    .moon_direction = fixed,
                    .daylight = 0.0f,
                    .twilight = 0.0f,
                    .night = 1.0f,
                    .moon_is_key = true};
  }
  const float twilight = weather == Weather::Sunrise ? 0.68f : (weather == Weather::Sunset ? 1.0f : 0.0f);
  return SkyLight{.sun_direction = fixed,
                  .moon_direction = FIXED_MOON,
                  .daylight = 1.0f,
                  .twilight = twilight,
                  .night = 0.0f,
                  .moon_is_key = false};
}

}  // namespace

// Clamps first, so the result stays within 0 to 1; a NaN fails the first comparison and gives 0.
float smoothstep01(float x) noexcept {
  const float c = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
  return c * c * (3.0f - 2.0f * c);
}

SkyLight sky_light(Weather weather, SkyClock clock) noexcept {
  return clock ? clock_light(*clock) : preset_light(weather);
}

float artificial_light_level(Weather weather, SkyClock clock) noexcept {
  if (!clock) return FIXED_LEVEL[index(weather)];
  const float t = 1.0f - clock_light(*clock).daylight;
  // Maps t = 0 to 0 and t = 1 to 1. At daylight 0.648, t is 0.352 and base about 0.409; a floor of
  // 0.1008 then lifts the level to about 0.469, and it can't pass 1.
  const float base = t * (1.25f - 0.25f * t);
  return base + (1.0f - base) * CLOCK_FLOOR[index(weather)];
}

SkyLight sky_light(Weather weather) { return sky_light(weather, SKY_CLOCK.get()); }

float artificial_light_level(Weather weather) { return artificial_light_level(weather, SKY_CLOCK.get()); }

}  // namespace kelvo::game
