// Structural changes against plain vectors, same run: spawning 1M entities
// with three components through World::spawn and through Commands, one by
// one and as one batch, against appending the same three values to three
// std::vectors. Divide the world lines by the plain line for the ratios.
//
// Each iteration builds and frees some tens of MB. Left to itself the
// allocator hands the plain vectors' few MB back for reuse but returns the
// world's larger blocks to the kernel, so the world lines alone would pay
// for fresh zeroed pages every iteration; keep_freed_memory puts both sides
// on reused memory, so the ratio compares the work done.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <limits>
#include <memory>
#include <ranges>
#include <tuple>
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

void keep_freed_memory() {
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

// The reference loop on its own, at the start of a cache-line-aligned
// function: inlined into the benchmark body its placement followed the
// code around it, and the same loop ran up to half again as long in one
// build as in another, which moved every ratio against it.
[[gnu::noinline, gnu::aligned(64)]] void append_plain(std::vector<A>& a, std::vector<B>& b, std::vector<C>& c) {
  for (int i = 0; i < N; ++i) {
    a.push_back(A{static_cast<float>(i)});
    b.push_back(B{});
    c.push_back(C{});
  }
}

void BM_Spawn1M_PlainVectors(benchmark::State& state) {
  keep_freed_memory();
  for (auto _ : state) {
    std::vector<A> a;
    std::vector<B> b;
    std::vector<C> c;
    append_plain(a, b, c);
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

// Times spawn(world, commands) into a fresh world each iteration; what the
// commands queue is applied inside the timing, the teardown outside it.
template <class F>
void time_fresh_world(benchmark::State& state, F&& spawn) {
  keep_freed_memory();
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<fw::World>();
    fw::CommandQueue queue;
    state.ResumeTiming();
    {
      fw::Commands c(queue, world->entities());
      spawn(*world, c);
    }
    world->apply_commands(queue);
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * N);
}

void BM_Spawn1M_WorldSpawn(benchmark::State& state) {
  time_fresh_world(state, [](fw::World& w, fw::Commands&) {
    for (int i = 0; i < N; ++i) w.spawn(A{static_cast<float>(i)}, B{}, C{});
  });
}

void BM_Spawn1M_Commands(benchmark::State& state) {
  time_fresh_world(state, [](fw::World&, fw::Commands& c) {
    for (int i = 0; i < N; ++i) c.spawn(A{static_cast<float>(i)}, B{}, C{});
  });
}

// The same spawns as one batch (World::spawn_batch / Commands::spawn_batch).
auto bundles_1m() {
  return std::views::iota(0, N) |
         std::views::transform([](int i) { return std::tuple{A{static_cast<float>(i)}, B{}, C{}}; });
}

void BM_Spawn1M_WorldSpawnBatch(benchmark::State& state) {
  time_fresh_world(state, [](fw::World& w, fw::Commands&) { w.spawn_batch(bundles_1m()); });
}

void BM_Spawn1M_CommandsSpawnBatch(benchmark::State& state) {
  time_fresh_world(state, [](fw::World&, fw::Commands& c) { c.spawn_batch(bundles_1m()); });
}

}  // namespace

BENCHMARK(BM_Spawn1M_PlainVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spawn1M_WorldSpawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spawn1M_Commands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spawn1M_WorldSpawnBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spawn1M_CommandsSpawnBatch)->Unit(benchmark::kMillisecond);
