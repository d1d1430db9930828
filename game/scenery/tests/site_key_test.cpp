// City site key: the worked examples byte for byte and random points
// against a plain sort of all fifteen distances.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/scenery/site_key.hpp"

namespace kelvo::game {
namespace {

// Unpacks the 48-bit site key into six bytes, lowest first, and compares them with worked examples
// and with a slow reference calculation. The bytes are the weather, the lower and higher index of
// the two nearest sites, a blend weight from 0 to 40, a nearness from 0 to 20 and the daylight
// from 0 to 20. Any bit set above the sixth byte fails the test that made the key.
std::array<unsigned, 6> bytes_of(std::uint64_t key) {
  std::array<unsigned, 6> b{};
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned>((key >> (8 * i)) & 0xff);
  EXPECT_EQ(key >> 48, 0u);
  return b;
}

using Bytes = std::array<unsigned, 6>;

// Half-way between two sites the weight is 20 from either side, so it does not jump when the
// nearest site changes. At site 13 the nearest has the higher index and the weight is 40. At 115
// units the nearness has halved, 20 / (1 + 1) = 10. Positions that are not finite keep weather and
// daylight but zero the site bytes, while a disabled key is zero throughout.
TEST(SiteKey, worked_examples_byte_for_byte) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float s13x = 546.2051f, s13z = -708.98267f;
  struct Case {
    const char* what;
    bool enabled;
    fw::Vec3 at;
    std::uint8_t weather;
    Bytes bytes;
  } cases[] = {
      {"at site 0", true, {42.0f, 0.0f, -22.0f}, 0, {0, 0, 2, 7, 20, 20}},
      {"half-way between 0 and 2", true, {65.5f, 5.0f, -21.0f}, 0, {0, 0, 2, 20, 19, 20}},
      {"at site 13", true, {s13x, 0.0f, s13z}, 0, {0, 6, 13, 40, 20, 20}},
      {"115 units from site 13", true, {s13x + 115.0f, 0.0f, s13z}, 0, {0, 6, 13, 40, 10, 20}},
      {"night at site 0", true, {42.0f, 0.0f, -22.0f}, 4, {4, 0, 2, 7, 20, 0}},
      {"disabled", false, {42.0f, 0.0f, -22.0f}, 6, {0, 0, 0, 0, 0, 0}},
      {"NaN", true, {nan, 0.0f, nan}, 3, {3, 0, 0, 0, 0, 20}},
      {"infinitely far", true, {std::numeric_limits<float>::infinity(), 0.0f, 0.0f}, 1, {1, 0, 0, 0, 0, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bytes_of(nearest_sites_key(c.enabled, c.at, c.weather, std::nullopt)), c.bytes);
  }
}

TEST(SiteKey, random_points_match_a_sort_of_all_distances) {
  std::mt19937 rng(48);
  std::uniform_real_distribution<float> x(-3500.0f, 2500.0f), z(-3600.0f, 2100.0f), near(-60.0f, 60.0f);
  for (int i = 0; i < 5000; ++i) {
    fw::Vec3 p{x(rng), 0.0f, z(rng)};
    if (i % 2) {  // half the points close to a site, where the blend moves
      const Vec2& s = CITY_SITES[rng() % CITY_SITES.size()];
      p = {s[0] + near(rng), 0.0f, s[1] + near(rng)};
    }
    std::array<std::pair<float, unsigned>, 15> d{};
    for (unsigned k = 0; k < 15; ++k) {
      const float dx = CITY_SITES[k][0] - p.x, dz = CITY_SITES[k][1] - p.z;
      d[k] = {std::sqrt(dx * dx + dz * dz), k};
    }
    // Stable, so sites at equal distance stay in index order.
    std::stable_sort(d.begin(), d.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto [dn, n] = d[0];
    const auto [ds, s] = d[1];
    const float t = std::clamp(1.0f - (ds - dn) / 80.0f, 0.0f, 1.0f);
    // Smoothstep of the gap between the two distances: sites 40 units apart in distance give t =
    // 0.5 and w = 10, and a gap of 80 or more gives 0.
    const auto w = static_cast<unsigned>(std::lround(20.0f * (t * t) * (3.0f - 2.0f * t)));
    const float r = dn / 115.0f;
    // The site indices are stored sorted, so the weight has to tell which one is nearer: w = 10 is
    // stored as 10 when the nearest has the lower index and as 30 when it has the higher.
    const Bytes want{5, std::min(n, s), std::max(n, s), n < s ? w : 40 - w,
                     static_cast<unsigned>(std::lround(20.0f / (1.0f + r * r))),
                     static_cast<unsigned>(std::lround(20.0f * sky_light(Weather::AfterRain, std::nullopt).daylight))};
    ASSERT_EQ(bytes_of(nearest_sites_key(true, p, 5, std::nullopt)), want) << p.x << ", " << p.z;
  }
}

TEST(SiteKey, daylight_follows_the_sky_clock) {
  // Midnight: no daylight whatever the preset; noon: full.
  EXPECT_EQ(bytes_of(nearest_sites_key(true, {42.0f, 0.0f, -22.0f}, 0, SkyClock{0}))[5], 0u);
  // Minute 720 is noon, and it beats weather 4, which gives daylight 0 without a sky clock.
  EXPECT_EQ(bytes_of(nearest_sites_key(true, {42.0f, 0.0f, -22.0f}, 4, SkyClock{720}))[5], 20u);
}

}  // namespace
}  // namespace kelvo::game
