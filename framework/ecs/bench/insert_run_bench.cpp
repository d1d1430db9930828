// Several inserts on one entity in one flush: 100k entities holding A each
// get B, C and D through Commands, as three inserts in a row and, for the
// reference in the same run, as one insert of the three. Divide the first
// line by the second for the cost of giving the components one at a time.
// The removals that reset the world run outside the timing.

#include <benchmark/benchmark.h>

#include <vector>

#include "fw/ecs.hpp"

namespace {

struct A {
  float v = 1.0f;
};
struct B {
  float v = 2.0f;
};
struct C {
  float v = 3.0f;
};
struct D {
  float v = 4.0f;
};

constexpr int N = 100'000;

template <class Fill>
void time_inserts(benchmark::State& state, Fill&& fill) {
  fw::World world;
  std::vector<fw::Entity> es;
  es.reserve(N);
  for (int i = 0; i < N; ++i) es.push_back(world.spawn(A{static_cast<float>(i)}).id());
  fw::CommandQueue queue;
  for (auto _ : state) {
    {
      fw::Commands c(queue, world.entities());
      for (fw::Entity e : es) fill(c.entity(e));
    }
    world.apply_commands(queue);
    state.PauseTiming();
    for (fw::Entity e : es) world.remove<B, C, D>(e);
    world.clear_trackers();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void BM_CommandsInsert3InARow(benchmark::State& state) {
  time_inserts(state, [](fw::EntityCommands ec) { ec.insert(B{}).insert(C{}).insert(D{}); });
}

void BM_CommandsInsert3AsOneBundle(benchmark::State& state) {
  time_inserts(state, [](fw::EntityCommands ec) { ec.insert(B{}, C{}, D{}); });
}

}  // namespace

BENCHMARK(BM_CommandsInsert3InARow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandsInsert3AsOneBundle)->Unit(benchmark::kMillisecond);
