#pragma once
// The district plan written straight from its rules, as a reference for the
// tests and the benchmark: every catalog district against every probe, the
// best score kept, sorted, cut greedily to the budget. It takes the run's
// look-ahead point, anchor, view radius and budget from the plan step.

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "fw/math/float.hpp"
#include "kelvo/game/districts/district_plan.hpp"

namespace kelvo::game::districts::testing {

// The plan written straight from its rules: every catalog district against
// every probe, best score kept, sorted, cut greedily.
inline std::vector<WorldCellId> reference_plan(const world::CityGround& g, const PlanInputs& in, const PlanRun& run) {
  const float d = g.district_cell_size;
  struct P {
    float x, z, r, bias;
  };
  std::vector<P> probes;
  const float v = run.view_radius;
  const fw::Vec3 f = in.focus;
  const fw::Vec3 a = run.ahead;
  probes.push_back({f.x, f.z, in.travel_target ? std::min(v, 105.0f) : v, 0.0f});
  if ((a.x - f.x) * (a.x - f.x) + (a.z - f.z) * (a.z - f.z) > 324.0f) {
    probes.push_back({(f.x + a.x) * 0.5f, (f.z + a.z) * 0.5f, std::min(v, 85.0f), -25000.0f});
    probes.push_back({a.x, a.z, std::min(v, 100.0f), -20000.0f});
  }
  if (in.travel_target) probes.push_back({in.travel_target->x, in.travel_target->z, v, -60000.0f});
  const WorldCellId fd = world::district_cell_of(f.x, f.z, d);
  std::vector<std::pair<float, WorldCellId>> scored;
  for (const auto& [key, entry] : g.district_catalog) {
    std::optional<float> best;
    for (const P& p : probes) {
      const float gx = std::max(std::fabs((key.x + 0.5f) * d - p.x) - d / 2, 0.0f);
      const float gz = std::max(std::fabs((key.z + 0.5f) * d - p.z) - d / 2, 0.0f);
      const float gap = gx * gx + gz * gz;
      if (!(gap <= p.r * p.r)) continue;
      float s;
      if (in.travel_target && key == world::district_cell_of(in.travel_target->x, in.travel_target->z, d)) s = -1e9f;
      else if (key == fd) s = -1e8f;
      else if (run.anchor && key == *run.anchor) s = -1e7f;
      else {
        const float dx = (key.x + 0.5f) * d - p.x;
        const float dz = (key.z + 0.5f) * d - p.z;
        s = 0.01f * (dx * dx + dz * dz) + gap + p.bias;
        if (g.districts.contains(key)) s -= 400.0f;
      }
      if (!best || fw::total_cmp(s, *best) < 0) best = s;
    }
    if (best) scored.push_back({*best, key});
  }
  std::sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) {
    if (const auto c = fw::total_cmp(x.first, y.first); c != 0) return c < 0;
    return x.second < y.second;
  });
  std::vector<WorldCellId> out;
  std::uint64_t total = 0;
  for (const auto& [score, key] : scored) {
    const auto& e = g.district_catalog.at(key);
    const std::uint64_t cost = std::max(e.bytes, e.upload_bytes);
    if (total + cost <= run.budget) {
      total += cost;
      out.push_back(key);
    }
  }
  return out;
}

}  // namespace kelvo::game::districts::testing
