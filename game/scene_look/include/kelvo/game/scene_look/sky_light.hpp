#pragma once
// Light factors of the weather preset and the HUD's sky clock. With a
// clock the sun and moon follow the minute of the day and the preset is
// ignored (except for the overcast floor of the artificial lights); without
// one each preset has fixed values.
//
// Every step is single precision in the order written, so callers on
// different threads and systems get the same bits. Safe on any thread: the
// only shared state is the sky-clock slot, read under its lock (a poisoned
// lock ends the program). Cost: a few sines and a square root.

#include "fw/math/vec3.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game {

struct SkyLight {
  fw::Vec3 sun_direction;   // unit, from the scene towards the sun, y up
  fw::Vec3 moon_direction;  // unit, towards the moon
  float daylight = 0.0f;    // 0..1, 1 in full day
  float twilight = 0.0f;    // 0..1, low-sun glow around sunrise and sunset
  float night = 0.0f;       // 0..1, 1 in full night
  bool moon_is_key = false; // the moon rather than the sun lights the scene
  friend bool operator==(const SkyLight&, const SkyLight&) = default;
};

// x*x*(3 - 2x) of x first clamped to 0..1 (NaN counts as 0).
float smoothstep01(float x) noexcept;

// Reads the process-wide sky clock.
SkyLight sky_light(Weather weather);
// How strongly the city's artificial lights burn, 0 (off) to 1 (full).
float artificial_light_level(Weather weather);

// The same for a given clock (none: the preset's fixed values).
SkyLight sky_light(Weather weather, SkyClock clock) noexcept;
float artificial_light_level(Weather weather, SkyClock clock) noexcept;

}  // namespace kelvo::game
