#pragma once
// The city site key: where a position lies among fifteen fixed city sites
// (the two nearest, how far between them, how close to the nearest) with
// the weather preset and its daylight level, packed into 48 bits for the
// material and lighting set-up of that place.
//
//   bits  0-7   weather preset, as passed in
//   bits  8-15  lower of the two nearest site numbers
//   bits 16-23  higher of the two nearest site numbers
//   bits 24-31  blend 0..40: 0 at the lower-numbered site, 40 at the higher
//   bits 32-39  proximity to the nearest site, 0..20
//   bits 40-47  daylight level, 0..20
//
// Every step is single precision in a fixed order, so all callers get the
// same key for the same inputs. Never fails: NaN coordinates give sites 0
// and 0 with blend and proximity 0. Cost: fifteen square roots; the
// sky-clock variant is safe on any thread (it reads the process-wide clock
// under its lock).

#include <array>
#include <cstdint>

#include "fw/math/vec3.hpp"
#include "kelvo/game/records/vectors.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game {

inline constexpr std::array<Vec2, 15> CITY_SITES = {{
    {42.0f, -22.0f},
    {-19.0f, -21.0f},
    {89.0f, -20.0f},
    {32.757538f, -3348.3394f},
    {292.3494f, -2751.7212f},
    {510.9f, -1388.28f},
    {759.57184f, -81.646866f},
    {1241.9589f, 269.07446f},
    {2110.7817f, 323.44525f},
    {-2921.4258f, 1106.6001f},
    {-2383.7905f, 1309.3586f},
    {-116.27208f, 1431.6022f},
    {820.32996f, 1895.5131f},
    {546.2051f, -708.98267f},
    {-83.70971f, 1249.4948f},
}};

// 0 when `enabled` is false. Only x and z of the position count; the
// daylight level comes from the sky light of the preset and the HUD's
// sky clock.
std::uint64_t nearest_sites_key(bool enabled, const fw::Vec3& position, std::uint8_t weather);
// The same for a given sky clock (none: the preset's fixed light).
std::uint64_t nearest_sites_key(bool enabled, const fw::Vec3& position, std::uint8_t weather, SkyClock clock);

}  // namespace kelvo::game
