// An idle frame of the district and detail-district streaming: a city of
// 15 x 15 districts whose plan around a standing focus is loaded, placed,
// acknowledged, ray-ready and detailed, so a run only checks that nothing
// is due (no plan, no load, no placement, no collider, no detail).

#include <benchmark/benchmark.h>

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/game/districts/detail_districts.hpp"
#include "kelvo/game/districts/district_streaming.hpp"
#include "kelvo/game/streaming_testing/stream_sim.hpp"
#include "kelvo/game/world/ground_streaming.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::districts {
namespace {

using streaming_testing::StreamSim;
using streaming_testing::SyntheticCity;

// A city brought to rest before any timing starts. The constructor does all the streaming work,
// and the benchmarks then call the run functions directly on what it left behind.
struct SteadyCity {
  StreamSim sim;
  SteadyCity()
      : sim(SyntheticCity::grid({-60, -60, -60, -60}, {-7, -7, 7, 7}, streaming_testing::CityOptions{.district_bytes = 1 << 20}),
            streaming_testing::SimOptions{.request_ground = false}) {
    // Chained, because each step builds on the one before: details go only onto districts that are
    // already placed and uploaded.
    sim.app().add_systems(fw::Update{},
                          fw::chain(fw::system("kelvo::world::stream_ground", &world::stream_ground),
                                    fw::system("kelvo::districts::stream_districts", &stream_districts),
                                    fw::system("kelvo::districts::stream_detail_districts", &stream_detail_districts)));
    sim.ground().spawn_ready = true;
    sim.set_startup_stage(4);
    sim.set_view_range(800);
    // The benchmarks pass this same focus and view range; other values could make a new plan due
    // and the run would no longer be idle.
    sim.set_focus({150, 0, 170});
    // Without acknowledged uploads no district would qualify for detail, since only uploaded ones
    // are chosen.
    sim.auto_acknowledge(true);
    // Has to be long enough for everything to settle; details load one at a time, so they finish
    // last.
    sim.run(600);
  }
};

// Built on first use and shared by both benchmarks, so neither may leave it changed.
SteadyCity& steady() {
  static SteadyCity s;
  return s;
}

// The steady city's stores, reached without marking anything changed.
DistrictStores idle_stores(fw::World& w, fw::Commands& commands) {
  return district_stores(commands, w.resource_mut<world::CityGround>(), w.resource<fw::AssetServer>(),
                         w.resource_mut<fw::Assets<world::CityMesh>>(), w.resource_mut<fw::Assets<fw::Mesh>>(),
                         w.resource_mut<uploads::StreamMeshBudget>(), w.resource_mut<world::CitySurfaces>(),
                         w.resource_mut<fw::Assets<lit_renderer::StandardMaterial>>(), StoreMarks::Unmarked);
}

void BM_DistrictStreamingIdleRun(benchmark::State& state) {
  StreamSim& sim = steady().sim;
  fw::World& w = sim.world();
  fw::Commands commands = w.commands();
  DistrictStreamingWorld world{idle_stores(w, commands), {}};
  DistrictStreamingInputs in;
  in.plan.focus = {150, 0, 170};
  in.plan.view_range = 800;
  in.plan.quality_level = 3;
  // Read once before the loop: time stands still for every iteration, so no retry or other timed
  // work comes due midway.
  in.plan.now_s = sim.now();
  in.startup_ready = true;
  // Reported so that a reader can tell an idle run over a full city from one over an empty city.
  state.counters["placed"] = static_cast<double>(sim.ground().districts.size());
  for (auto _ : state) benchmark::DoNotOptimize(stream_districts_run(world, in));
  // A load in flight after the loop means that some iteration had work to do, so the timing is
  // rejected.
  if (!sim.ground().district_loading.empty()) state.SkipWithError("the city was not steady");
}
BENCHMARK(BM_DistrictStreamingIdleRun);

void BM_DetailDistrictsIdleRun(benchmark::State& state) {
  StreamSim& sim = steady().sim;
  fw::World& w = sim.world();
  fw::Commands commands = w.commands();
  DetailDistrictWorld world = idle_stores(w, commands);
  DetailDistrictInputs in;
  in.focus = {150, 0, 170};
  in.now_s = sim.now();
  // At tier 0 detail is off and the run would have no set to check. Velocity and travel keep their
  // defaults, so the focus counts as standing still.
  in.quality.tier = 3;
  in.quality.selection = 3;
  state.counters["details"] = static_cast<double>(sim.ground().detail_districts.size());
  for (auto _ : state) stream_detail_districts_run(world, in);
  // A pending detail load shows that the set was not complete, and the result is thrown out as
  // above.
  if (sim.ground().detail_district_load) state.SkipWithError("the city was not steady");
}
BENCHMARK(BM_DetailDistrictsIdleRun);

}  // namespace
}  // namespace kelvo::game::districts
