// A district re-plan over the generated district catalog, against the
// brute-force scorer that tries every district of the catalog against every
// probe, on the same inputs: random foci over the city, a quarter of them
// travelling, speeds up to 110 units per second, every view range and level.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kelvo/game/districts/district_plan.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/world/world_build.hpp"
#include "reference_plan.hpp"

namespace kelvo::game::districts {
namespace {

struct Scene {
  world::CityGround ground;
  std::vector<PlanInputs> inputs;
  std::vector<PlanRun> runs;

  Scene() {
    world::GameCatalog c = world::read_game_catalog_or_stop(builtin::world_catalog_json());
    ground = world::build_city_ground(c, builtin::district_catalog_json(), rivers::RiverMap{});
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(-37 * 320.0f, 38 * 320.0f), z(-51 * 320.0f, 65 * 320.0f),
        v(-110.0f, 110.0f), unit(0.0f, 1.0f);
    for (int i = 0; i < 256; ++i) {
      PlanInputs in;
      // Mostly within the oval core where the catalog is dense.
      in.focus = {x(rng) * 0.5f, 0.0f, z(rng) * 0.5f};
      in.focus_velocity = {v(rng), 0.0f, v(rng)};
      if (unit(rng) < 0.25f) in.travel_target = fw::Vec3{x(rng) * 0.5f, 0.0f, z(rng) * 0.5f};
      in.view_range = static_cast<std::uint16_t>(250 + unit(rng) * 550);
      in.quality_level = static_cast<std::uint8_t>(unit(rng) * 3.99f);
      inputs.push_back(in);
      ground.district_plan_inputs.travelling = 0xFFFFFFFFu;
      runs.push_back(plan_districts(ground, in));
    }
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_DistrictReplan(benchmark::State& state) {
  Scene& s = scene();
  std::size_t i = 0;
  for (auto _ : state) {
    s.ground.district_plan_inputs.travelling = 0xFFFFFFFFu;  // every run makes a new plan
    const PlanRun run = plan_districts(s.ground, s.inputs[i++ % s.inputs.size()]);
    benchmark::DoNotOptimize(run);
    benchmark::DoNotOptimize(s.ground.district_plan.data());
  }
}
BENCHMARK(BM_DistrictReplan);

void BM_DistrictBruteForceScorer(benchmark::State& state) {
  Scene& s = scene();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = i++ % s.inputs.size();
    auto plan = testing::reference_plan(s.ground, s.inputs[k], s.runs[k]);
    benchmark::DoNotOptimize(plan.data());
  }
}
BENCHMARK(BM_DistrictBruteForceScorer);

}  // namespace
}  // namespace kelvo::game::districts
