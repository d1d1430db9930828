// Streaming cost over the largest catalog: 4096 cells (a 64 x 64 grid of
// 64-unit squares, one asset each) and 64 point interests.

#include <benchmark/benchmark.h>

#include <random>

#include "kelvo/engine/residency/world_cell_spatial.hpp"
#include "kelvo/engine/residency/world_residency.hpp"

namespace kelvo::engine::residency {
namespace {

// Cell coordinates run from -32 to 31 on both axes, which puts the grid between -2048 and 2048
// units.
constexpr int GRID = 64;
constexpr double CELL_SIZE = 64.0;

// The two halves describe the same cells: the index knows where they lie, the ledger what is
// registered and resident. A query needs both, so they are built and passed around together.
struct World {
  WorldResidency ledger;
  CellSpatialIndex index;
};

World make_world() {
  // The first figure equals 4096 assets of 1 << 15 each, so the whole grid can be resident at
  // once, as BM_PlanAll4096Resident requires.
  WorldResidency ledger = WorldResidency::create({134217728, 1}).value();
  std::vector<CellBounds> bounds;
  std::uint64_t id = 1;
  for (int x = 0; x < GRID; ++x) {
    for (int z = 0; z < GRID; ++z) {
      const WorldCellId cell{x - GRID / 2, z - GRID / 2};
      (void)ledger.register_asset(AssetId{id}, {1 << 15, 0}).value();
      (void)ledger.register_cell(cell, {AssetId{id}}).value();
      bounds.push_back({.bounds = {.min = {cell.x * CELL_SIZE, cell.z * CELL_SIZE},
                                   .max = {(cell.x + 1) * CELL_SIZE, (cell.z + 1) * CELL_SIZE}},
                        .cell = cell});
      ++id;
    }
  }
  return {std::move(ledger), CellSpatialIndex::build(std::move(bounds)).value()};
}

// 64 interests scattered over the grid, shifted by `step` each update.
std::vector<CellInterest> interests(int step) {
  // The seed is the same on every call, so two steps give the same scatter, moved by 8 units along
  // x per step. A changing seed would make the interests jump instead of drift.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> coord(-GRID / 2 * CELL_SIZE, GRID / 2 * CELL_SIZE);
  std::vector<CellInterest> out(MAX_INTERESTS);
  for (CellInterest& interest : out) {
    const double x = coord(rng) + step * 8.0, z = coord(rng);
    // Equal corners make each interest a point. The keep radius is 36 units wider than the enter
    // radius, more than four steps of drift.
    interest = {.min = {x, z}, .max = {x, z}, .enter_radius = 160.0, .keep_radius = 196.0};
  }
  return out;
}

// The city world's request: selection as wanted and retained, the rest evicted.
ResidencyRequest request_from(const InterestSelection& selection) {
  return {.wanted = selection.selected,
          .retained = selection.retained,
          .additional = {},
          .evict = selection.evicted};
}

// Brings the ledger to the state after a committed update, so that a benchmark starts with cells
// resident and not from an empty world.
void settle(World& world, int step) {
  auto selection = world.index.query(world.ledger, interests(step), MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
  (void)world.ledger.commit_plan(world.ledger.plan(request_from(selection.value())).value()).value();
}

void BM_Query4096Cells64Interests(benchmark::State& state) {
  World world = make_world();
  settle(world, 0);
  const std::vector<CellInterest> moved = interests(1);
  std::size_t selected = 0;
  // Nothing is committed in the loop, so each pass queries the same ledger state.
  for (auto _ : state) {
    auto selection = world.index.query(world.ledger, moved, MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
    selected = selection->selected_count;
    benchmark::DoNotOptimize(selection);
  }
  state.counters["selected"] = static_cast<double>(selected);
}
BENCHMARK(BM_Query4096Cells64Interests);

void BM_Plan4096Cells64Interests(benchmark::State& state) {
  World world = make_world();
  settle(world, 0);
  const InterestSelection selection =
      world.index.query(world.ledger, interests(1), MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET).value();
  for (auto _ : state) {
    // The request is built anew in each pass, so its cost is part of the measured time. The plan
    // is dropped without a commit and the ledger stays as it was.
    auto plan = world.ledger.plan(request_from(selection));
    benchmark::DoNotOptimize(plan);
  }
  state.counters["resident"] = static_cast<double>(world.ledger.resident_count());
}
BENCHMARK(BM_Plan4096Cells64Interests);

// One full streaming update: query, plan and commit, interests moving.
void BM_StreamingUpdate4096Cells64Interests(benchmark::State& state) {
  World world = make_world();
  settle(world, 0);
  std::vector<std::vector<CellInterest>> frames;
  // Prepared ahead of the loop to keep random number generation out of the timing.
  for (int step = 0; step < 16; ++step) frames.push_back(interests(step));
  std::size_t frame = 0;
  for (auto _ : state) {
    auto selection = world.index.query(world.ledger, frames[frame], MAX_VISIT_BUDGET, MAX_OUTPUT_BUDGET);
    auto plan = world.ledger.plan(request_from(*selection));
    // The commit makes each pass start from the state the last one left. After the sixteenth frame
    // the interests jump back by 15 x 8 = 120 units, so that pass has a larger change to handle
    // than the others.
    benchmark::DoNotOptimize(world.ledger.commit_plan(std::move(*plan)));
    frame = (frame + 1) % frames.size();
  }
}
BENCHMARK(BM_StreamingUpdate4096Cells64Interests);

// The largest plan the limits allow in cells: 4096 resident, all retargeted.
void BM_PlanAll4096Resident(benchmark::State& state) {
  World world = make_world();
  // Copies the cell list once, for use in the commit below and in both parts of the timed request.
  const std::vector<WorldCellId> all(world.ledger.registered_cells().begin(),
                                     world.ledger.registered_cells().end());
  (void)world.ledger.commit_plan(world.ledger.plan({.wanted = all}).value()).value();
  for (auto _ : state) {
    auto plan = world.ledger.plan({.wanted = all, .retained = all});
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanAll4096Resident);

}  // namespace
}  // namespace kelvo::engine::residency
