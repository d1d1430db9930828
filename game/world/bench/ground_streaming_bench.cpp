// Ground streaming over the generated catalogs: an idle frame of the
// streaming chain (ground and detail cells, nothing to do), a frame that
// re-plans, and the planner against the brute-force scorer on the same
// inputs.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fw/app/main_schedule.hpp"
#include "kelvo/game/streaming_testing/stream_sim.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/world/detail_cells.hpp"
#include "kelvo/game/world/ground_streaming.hpp"

namespace kelvo::game::world {
namespace {

using streaming_testing::StreamSim;
using streaming_testing::SyntheticCity;

// The game's city around the start point, everything near it placed and
// acknowledged.
struct Settled {
  StreamSim sim{SyntheticCity::builtin(KELVO_CITY_ASSETS), {.tier = engine::QualityProfile::Ultra}};
  std::vector<GroundPlanInputs> inputs;

  Settled() {
    sim.app().add_systems(fw::Update{}, fw::chain(fw::system("kelvo::world::stream_ground", &stream_ground),
                                                  fw::system("kelvo::world::stream_detail_cells", &stream_detail_cells)));
    sim.auto_acknowledge(true);
    sim.set_startup_stage(uploads::STARTUP_READY);
    sim.set_focus(START_POINT);
    sim.run(600);
    if (!sim.ground().spawn_ready || !sim.ground().ground_loading.empty()) std::abort();
    // Planning inputs over the whole grid.
    double lo_x = 1e9, hi_x = -1e9, lo_z = 1e9, hi_z = -1e9;
    for (const auto& [cell, raw] : sim.ground().ground_catalog) {
      lo_x = std::min(lo_x, cell.x * 48.0);
      hi_x = std::max(hi_x, (cell.x + 1) * 48.0);
      lo_z = std::min(lo_z, cell.z * 48.0);
      hi_z = std::max(hi_z, (cell.z + 1) * 48.0);
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(lo_x, hi_x), z(lo_z, hi_z), v(-90, 90);
    for (int i = 0; i < 64; ++i) {
      GroundPlanInputs in;
      in.focus = {static_cast<float>(x(rng)), 1.0f, static_cast<float>(z(rng))};
      in.velocity = {static_cast<float>(v(rng)), 0.0f, static_cast<float>(v(rng))};
      in.tier = 3;
      inputs.push_back(in);
    }
  }
};

Settled& settled() {
  static Settled s;
  return s;
}

void BM_IdleChainFrame(benchmark::State& state) {
  Settled& s = settled();
  fw::World& world = s.sim.world();
  for (auto _ : state) world.run_schedule(fw::label<fw::Update>());
  state.counters["planned"] = static_cast<double>(s.sim.ground().planned_cells.size());
  state.counters["placed"] = static_cast<double>(s.sim.ground().ground_cells.size());
  state.counters["details"] = static_cast<double>(s.sim.ground().detail_cells.size());
}
BENCHMARK(BM_IdleChainFrame);

// A frame whose plan is due (same focus, so the plan holds and nothing
// loads or drops).
void BM_ReplanChainFrame(benchmark::State& state) {
  Settled& s = settled();
  fw::World& world = s.sim.world();
  for (auto _ : state) {
    s.sim.ground().next_plan_at = 0.0;
    world.run_schedule(fw::label<fw::Update>());
  }
}
BENCHMARK(BM_ReplanChainFrame);

void BM_GroundPlan(benchmark::State& state) {
  Settled& s = settled();
  std::size_t i = 0, cells = 0;
  for (auto _ : state) {
    auto plan = plan_ground_cells(s.sim.ground(), s.inputs[i++ % s.inputs.size()]);
    cells += plan ? plan->size() : 0;
    benchmark::DoNotOptimize(plan);
  }
  state.counters["cells"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GroundPlan);

// Reference: every catalog cell tested and scored, the whole list sorted.
void BM_GroundPlanBruteForce(benchmark::State& state) {
  Settled& s = settled();
  std::size_t i = 0;
  for (auto _ : state) {
    auto plan = streaming_testing::brute_force_ground_plan(s.sim.ground(), s.inputs[i++ % s.inputs.size()]);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_GroundPlanBruteForce);

// The largest grid the cell index takes (64 x 64 cells), with a resident
// neighbourhood around each planning focus.
struct LargeGrid {
  StreamSim sim{SyntheticCity::grid({-32, -32, 31, 31}, {}, {.cell_details = false})};
  std::vector<GroundPlanInputs> inputs;

  LargeGrid() {
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> x(-32 * 48.0f, 32 * 48.0f), v(-90, 90);
    const fw::Vec3 centre{x(rng), 1.0f, x(rng)};
    CityGround& g = sim.ground();
    engine::residency::ResidencyRequest request;
    const auto around = ground_cell_of(centre.x, centre.z, 48.0);
    for (const auto& [cell, raw] : g.ground_catalog)
      if (std::abs(cell.x - around.x) <= 2 && std::abs(cell.z - around.z) <= 2) request.wanted.push_back(cell);
    auto plan = g.residency->plan(std::move(request));
    if (!plan || !g.residency->commit_plan(std::move(plan).value())) std::abort();
    std::uniform_real_distribution<float> near(-60, 60);
    for (int i = 0; i < 64; ++i) {
      GroundPlanInputs in;
      in.focus = {centre.x + near(rng), 1.0f, centre.z + near(rng)};
      in.velocity = {v(rng), 0.0f, v(rng)};
      in.tier = 3;
      inputs.push_back(in);
    }
  }
};

LargeGrid& large() {
  static LargeGrid g;
  return g;
}

void BM_GroundPlan4096(benchmark::State& state) {
  LargeGrid& l = large();
  std::size_t i = 0;
  for (auto _ : state) {
    auto plan = plan_ground_cells(l.sim.ground(), l.inputs[i++ % l.inputs.size()]);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_GroundPlan4096);

void BM_GroundPlan4096BruteForce(benchmark::State& state) {
  LargeGrid& l = large();
  std::size_t i = 0;
  for (auto _ : state) {
    auto plan = streaming_testing::brute_force_ground_plan(l.sim.ground(), l.inputs[i++ % l.inputs.size()]);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_GroundPlan4096BruteForce);

}  // namespace
}  // namespace kelvo::game::world
