// Structural changes against plain vectors, same run: spawning 1M entities
// with three components through World::spawn and through Commands, against
// appending the same three values to three std::vectors. Divide the world
// lines by the plain line for the ratios.

#include <benchmark/benchmark.h>

#include <memory>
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

constexpr int N = 1'000'000;

void BM_Spawn1M_PlainVectors(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<A> a;
    std::vector<B> b;
    std::vector<C> c;
    for (int i = 0; i < N; ++i) {
      a.push_back(A{static_cast<float>(i)});
      b.push_back(B{});
      c.push_back(C{});
    }
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::DoNotOptimize(c.data());
    state.PauseTiming();
    {
      auto drop_a = std::move(a);
      auto drop_b = std::move(b);
      auto drop_c = std::move(c);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void BM_Spawn1M_WorldSpawn(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<fw::World>();
    state.ResumeTiming();
    for (int i = 0; i < N; ++i) world->spawn(A{static_cast<float>(i)}, B{}, C{});
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void BM_Spawn1M_Commands(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<fw::World>();
    fw::CommandQueue queue;
    state.ResumeTiming();
    {
      fw::Commands c(queue, world->entities());
      for (int i = 0; i < N; ++i) c.spawn(A{static_cast<float>(i)}, B{}, C{});
    }
    world->apply_commands(queue);
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

}  // namespace

BENCHMARK(BM_Spawn1M_PlainVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spawn1M_WorldSpawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spawn1M_Commands)->Unit(benchmark::kMillisecond);
