// River queries on the built-in map against a scan of every polygon (the
// ratio is the figure to watch), the map build, and the site key.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kelvo/game/scenery/river_map.hpp"
#include "kelvo/game/scenery/site_key.hpp"

namespace {

using kelvo::game::rivers::Polygon;
using kelvo::game::rivers::RiverMap;

// Compares indexed river queries with a plain scan over the same map and the same points, and also
// times the map build and the site key. The map and the points are built once, on first use, and
// shared. Each benchmark fetches them before its timed loop, which keeps that set-up out of the
// figures.
const RiverMap& built_in() {
  static const RiverMap map = RiverMap::from_embedded();
  return map;
}

// Points near the channels: half of them over water.
const std::vector<fw::Vec3>& sample_points() {
  static const std::vector<fw::Vec3> points = [] {
    std::vector<fw::Vec3> out;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(-30.0f, 30.0f);
    const auto& channels = built_in().channels();
    for (int i = 0; i < 4096; ++i) {
      // Points are scattered up to 30 units around channel corners, which exercises the borders
      // rather than empty land far from water.
      const auto& corner = channels[rng() % channels.size()][rng() % 4];
      out.push_back({corner[0] + jitter(rng), 0.0f, corner[1] + jitter(rng)});
    }
    return out;
  }();
  return points;
}

void BM_River_IsDryGround_Map(benchmark::State& state) {
  const RiverMap& map = built_in();
  const auto& points = sample_points();
  std::size_t i = 0;
  for (auto _ : state) {
    // Masking with 4095 wraps the counter only because there are exactly 4096 points, a power of
    // two.
    benchmark::DoNotOptimize(map.is_dry_ground(points[i++ & 4095], true));
  }
}
BENCHMARK(BM_River_IsDryGround_Map);

void BM_River_InChannel_Map(benchmark::State& state) {
  const RiverMap& map = built_in();
  const auto& points = sample_points();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.in_channel(points[i++ & 4095]));
  }
}
BENCHMARK(BM_River_InChannel_Map);

// The reference: every channel, then every deck, without the cell index.
void BM_River_IsDryGround_Scan(benchmark::State& state) {
  const RiverMap& map = built_in();
  const auto& points = sample_points();
  std::size_t i = 0;
  for (auto _ : state) {
    const fw::Vec3 p = points[i++ & 4095];
    bool water = false;
    for (const Polygon& c : map.channels())
      if (kelvo::game::rivers::polygon_contains(c, p.x, p.z)) {
        water = true;
        break;
      }
    bool dry = !water;
    // Decks are searched only for points over water, and the scan stops at the first hit.
    if (water)
      for (const auto& b : map.bridges())
        if (b.carries_vehicles && kelvo::game::rivers::polygon_contains(b.deck, p.x, p.z)) {
          dry = true;
          break;
        }
    benchmark::DoNotOptimize(dry);
  }
}
BENCHMARK(BM_River_IsDryGround_Scan);

void BM_River_BuildMap(benchmark::State& state) {
  for (auto _ : state) {
    RiverMap map = RiverMap::from_embedded();
    // Using the cell count keeps the build from being optimised away.
    benchmark::DoNotOptimize(map.cells().size());
  }
}
BENCHMARK(BM_River_BuildMap)->Unit(benchmark::kMillisecond);

void BM_SiteKey(benchmark::State& state) {
  const auto& points = sample_points();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelvo::game::nearest_sites_key(true, points[i++ & 4095], 4, std::nullopt));
  }
}
BENCHMARK(BM_SiteKey);

}  // namespace
