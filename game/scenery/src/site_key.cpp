/*
 * Packs the two nearest city sites, their blend, the proximity, the weather and the daylight into
 * one 64-bit key. Distances and daylight are rounded to coarse steps first, so small movements
 * often leave the key as it was. The two public overloads differ only in how they obtain daylight.
 */
#include "kelvo/game/scenery/site_key.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fw/math/float.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"

namespace kelvo::game {
namespace {

constexpr float FAR = std::numeric_limits<float>::infinity();

// Round half away from zero after clamping; NaN becomes 0 through the
// saturating cast, never through a plain one.
std::uint64_t rounded_byte(float v, float hi) {
  const float r = fw::round_half_away(std::clamp(v, 0.0f, hi));
  return fw::saturating_cast<std::uint8_t>(r);
}

std::uint64_t pack(bool enabled, const fw::Vec3& position, std::uint8_t weather, float daylight) {
  if (!enabled) return 0;
  std::uint64_t nearest = 0, second = 0;
  float d_nearest = FAR, d_second = FAR;
  for (std::uint64_t i = 0; i < CITY_SITES.size(); ++i) {
    const float dx = CITY_SITES[i][0] - position.x;
    const float dz = CITY_SITES[i][1] - position.z;
    float d = std::sqrt(dx * dx + dz * dz);
    // A NaN distance counts as infinitely far, and since infinity is not below infinity, such a
    // site is never picked.
    if (d != d) d = FAR;
    if (d < d_nearest) {
      second = nearest;
      d_second = d_nearest;
      nearest = i;
      d_nearest = d;
    } else if (d < d_second) {
      second = i;
      d_second = d;
    }
  }
  // t is 1 at equal distances and 0 once the second site is 80 farther. At 40 farther, t = 0.5 and
  // w = 20 * 0.25 * 2 = 10.
  const float t = std::clamp(1.0f - (d_second - d_nearest) / 80.0f, 0.0f, 1.0f);
  const std::uint64_t w = rounded_byte(20.0f * (t * t) * (3.0f - 2.0f * t), 20.0f);
  const std::uint64_t low = std::min(nearest, second), high = std::max(nearest, second);
  // The pair is stored in index order, so the weight is mirrored when the nearest site has the
  // higher index. Both forms give 20 at equal distance, so the blend does not jump when the sites
  // swap rank.
  const std::uint64_t blend = nearest <= second ? w : 40 - w;
  const float ratio = d_nearest / 115.0f;
  const std::uint64_t proximity = rounded_byte(20.0f / (1.0f + ratio * ratio), 255.0f);
  const std::uint64_t day = rounded_byte(20.0f * daylight, 255.0f);
  // Each field has one byte. Site indices are not clamped, so they must stay below 256 or they
  // would spill into the next field.
  return std::uint64_t{weather} | low << 8 | high << 16 | blend << 24 | proximity << 32 | day << 40;
}

}  // namespace

std::uint64_t nearest_sites_key(bool enabled, const fw::Vec3& position, std::uint8_t weather) {
  if (!enabled) return 0;
  return pack(true, position, weather, sky_light(static_cast<Weather>(weather)).daylight);
}

std::uint64_t nearest_sites_key(bool enabled, const fw::Vec3& position, std::uint8_t weather, SkyClock clock) {
  if (!enabled) return 0;
  return pack(true, position, weather, sky_light(static_cast<Weather>(weather), clock).daylight);
}

}  // namespace kelvo::game
