// Query iteration against a plain array loop doing the same work (including
// the change-tick store), command application and per-system dispatch cost.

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

constexpr std::size_t N = 1'000'000;

// Built out of line, so the timed loops never share a function with the
// spawn code (see BM_QueryForEach2_100Tables).
template <int K>
struct QueryFixture {
  fw::World world;
  [[gnu::noinline]] QueryFixture() {
    for (std::size_t i = 0; i < N; ++i) {
      if constexpr (K == 1) world.spawn(A{});
      if constexpr (K == 2) world.spawn(A{}, B{});
      if constexpr (K == 3) world.spawn(A{}, B{}, C{});
      if constexpr (K == 4) world.spawn(A{}, B{}, C{}, D{});
    }
  }
};

// ---- plain loops: the data as parallel vectors plus the written column's ticks ----

template <int K>
void BM_PlainLoop(benchmark::State& state) {
  std::vector<A> a(N);
  std::vector<B> b(N);
  std::vector<C> c(N);
  std::vector<D> d(N);
  std::vector<fw::Tick> ticks(N);
  fw::Tick now{7};
  for (auto _ : state) {
    for (std::size_t i = 0; i < N; ++i) {
      if constexpr (K == 1) {
        a[i].v += 1.0f;
      } else if constexpr (K == 2) {
        b[i].v += a[i].v;
      } else if constexpr (K == 3) {
        c[i].v += a[i].v + b[i].v;
      } else {
        d[i].v += a[i].v + b[i].v + c[i].v;
      }
      ticks[i] = now;
    }
    benchmark::DoNotOptimize(ticks.data());
    benchmark::ClobberMemory();
    now.value++;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
}

template <int K>
void BM_QueryForEach(benchmark::State& state) {
  QueryFixture<K> f;
  auto run = [&](auto& qs) {
    for (auto _ : state) {
      fw::Query q(f.world, qs, fw::Tick{0}, f.world.increment_change_tick());
      if constexpr (K == 1) {
        q.for_each([](fw::Mut<A> a) { a.write().v += 1.0f; });
      } else if constexpr (K == 2) {
        q.for_each([](const A& a, fw::Mut<B> b) { b.write().v += a.v; });
      } else if constexpr (K == 3) {
        q.for_each([](const A& a, const B& b, fw::Mut<C> c) { c.write().v += a.v + b.v; });
      } else {
        q.for_each([](const A& a, const B& b, const C& c, fw::Mut<D> d) { d.write().v += a.v + b.v + c.v; });
      }
      benchmark::ClobberMemory();
    }
  };
  if constexpr (K == 1) {
    fw::QueryState<fw::Mut<A>> qs(f.world);
    run(qs);
  } else if constexpr (K == 2) {
    fw::QueryState<std::tuple<const A&, fw::Mut<B>>> qs(f.world);
    run(qs);
  } else if constexpr (K == 3) {
    fw::QueryState<std::tuple<const A&, const B&, fw::Mut<C>>> qs(f.world);
    run(qs);
  } else {
    fw::QueryState<std::tuple<const A&, const B&, const C&, fw::Mut<D>>> qs(f.world);
    run(qs);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
}

// Range-for over the same query (tuple items destructured).
void BM_QueryRangeFor2(benchmark::State& state) {
  QueryFixture<2> f;
  fw::QueryState<std::tuple<const A&, fw::Mut<B>>> qs(f.world);
  for (auto _ : state) {
    fw::Query q(f.world, qs, fw::Tick{0}, f.world.increment_change_tick());
    for (auto [a, b] : q) b.write().v += a.v;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
}

// The same query over 100 tables of 10k entities. The world is built out of
// line: spawned in this function, the inlined spawn code left the compiler
// short of registers for the query loop beside it, which then kept its row
// index on the stack (a store and a reload on every row's dependency chain)
// and ran ~1.3x the one-table line for a reason that has nothing to do with
// tables. Both lines read ~12 MB a pass from the shared last-level cache, so
// other processes move both; compare them in one run, interleaved
// (--benchmark_enable_random_interleaving=true).
struct T0 {};
template <int I>
struct Marker {};
[[gnu::noinline]] void spawn_100_tables(fw::World& world) {
  auto spawn_block = [&]<int I>(std::integral_constant<int, I>) {
    for (int k = 0; k < 10'000; ++k) world.spawn(A{}, B{}, Marker<I>{});
  };
  [&]<int... I>(std::integer_sequence<int, I...>) {
    (spawn_block(std::integral_constant<int, I>{}), ...);
  }(std::make_integer_sequence<int, 100>{});
}
void BM_QueryForEach2_100Tables(benchmark::State& state) {
  fw::World world;
  spawn_100_tables(world);
  fw::QueryState<std::tuple<const A&, fw::Mut<B>>> qs(world);
  for (auto _ : state) {
    fw::Query q(world, qs, fw::Tick{0}, world.increment_change_tick());
    q.for_each([](const A& a, fw::Mut<B> b) { b.write().v += a.v; });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
}

// The plain reference for the Changed filter: a tick vector beside the data,
// every row's tick tested against the last run.
void BM_PlainChanged1Percent(benchmark::State& state) {
  std::vector<B> b(N);
  std::vector<fw::Tick> ticks(N, fw::Tick{1});
  for (std::size_t i = 0; i < N; i += 100) ticks[i] = fw::Tick{3};
  const fw::Tick last{2}, now{4};
  for (auto _ : state) {
    float sum = 0;
    for (std::size_t i = 0; i < N; ++i)
      if (ticks[i].is_newer_than(last, now)) sum += b[i].v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
}

// Changed<A> over 1M entities with 1% changed.
void BM_ChangedFilter1Percent(benchmark::State& state) {
  QueryFixture<2> f;
  fw::QueryState<fw::Mut<A>> all(f.world);
  fw::QueryState<const B&, fw::Changed<A>> changed(f.world);
  const fw::Tick last = f.world.increment_change_tick();
  {
    fw::Query q(f.world, all, last, f.world.increment_change_tick());
    std::size_t i = 0;
    q.for_each([&](fw::Mut<A> a) {
      if (i++ % 100 == 0) a.set_changed();
    });
  }
  for (auto _ : state) {
    fw::Query q(f.world, changed, last, f.world.change_tick());
    float sum = 0;
    q.for_each([&](const B& b) { sum += b.v; });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
}

void BM_QueryGetRandom(benchmark::State& state) {
  QueryFixture<2> f;
  fw::QueryState<std::tuple<const A&, const B&>> qs(f.world);
  fw::Query q(f.world, qs, fw::Tick{0}, f.world.change_tick());
  std::uint64_t x = 88172645463325252ull;
  for (auto _ : state) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    auto r = q.get(fw::Entity::from_raw(static_cast<std::uint32_t>(x % N), 1));
    benchmark::DoNotOptimize(r);
  }
}

// ---- commands ----

void BM_CommandsSpawn3(benchmark::State& state) {
  constexpr int BATCH = 10'000;
  for (auto _ : state) {
    state.PauseTiming();
    fw::World world;
    fw::CommandQueue queue;
    state.ResumeTiming();
    fw::Commands c(queue, world.entities());
    for (int i = 0; i < BATCH; ++i) c.spawn(A{}, B{}, C{});
    world.apply_commands(queue);
    state.PauseTiming();
    benchmark::DoNotOptimize(world.entities().len());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}

// Each iteration is one frame's worth of commands in a long-lived world:
// the frame's end (clear_trackers) recycles the removal buffers, as an app's
// frame does, so removals do not pile up across iterations.
void BM_CommandsInsertOne(benchmark::State& state) {
  constexpr int BATCH = 10'000;
  fw::World world;
  std::vector<fw::Entity> es;
  for (int i = 0; i < BATCH; ++i) es.push_back(world.spawn(A{}, B{}).id());
  fw::CommandQueue queue;
  bool with = false;
  for (auto _ : state) {
    fw::Commands c(queue, world.entities());
    if (!with) {
      for (auto e : es) c.entity(e).insert(C{});
    } else {
      for (auto e : es) c.entity(e).remove<C>();
    }
    with = !with;
    world.apply_commands(queue);
    world.clear_trackers();
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}

// Despawns of 10k entities in a long-lived world; the spawns that refill it
// and the frame's end are outside the timing (a fresh world per iteration
// would time its teardown as well).
void BM_CommandsDespawn(benchmark::State& state) {
  constexpr int BATCH = 10'000;
  fw::World world;
  fw::CommandQueue queue;
  std::vector<fw::Entity> es;
  for (auto _ : state) {
    state.PauseTiming();
    es.clear();
    for (int i = 0; i < BATCH; ++i) es.push_back(world.spawn(A{}, B{}, C{}).id());
    world.clear_trackers();
    state.ResumeTiming();
    fw::Commands c(queue, world.entities());
    for (auto e : es) c.entity(e).despawn();
    world.apply_commands(queue);
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}

// ---- system dispatch ----

struct R1 {
  int v = 0;
};
void empty_system(fw::Res<R1>, fw::Query<const A&>, fw::Commands) {}

void BM_DispatchOneSystem(benchmark::State& state) {
  fw::World world;
  world.insert_resource(R1{});
  fw::Schedule s(fw::Label::intern("Bench"));
  s.add_systems(fw::sys<empty_system>);
  s.run(world);
  for (auto _ : state) s.run(world);
}

void BM_Dispatch300Systems(benchmark::State& state) {
  fw::World world;
  world.insert_resource(R1{});
  fw::Schedule s(fw::Label::intern("Bench"));
  for (int i = 0; i < 300; ++i) s.add_systems(fw::sys<empty_system>);
  s.run(world);
  for (auto _ : state) s.run(world);
  state.SetItemsProcessed(state.iterations() * 300);
}

void BM_MessageWriteRead(benchmark::State& state) {
  fw::Messages<int> m;
  fw::MessageCursor<int> cursor;
  int sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) m.write(i);
    for (int v : cursor.read(m)) sum += v;
    m.update();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_PlainLoop<1>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryForEach<1>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop<2>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryForEach<2>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryRangeFor2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryForEach2_100Tables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop<3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryForEach<3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop<4>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryForEach<4>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainChanged1Percent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangedFilter1Percent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryGetRandom);
BENCHMARK(BM_CommandsSpawn3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandsInsertOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandsDespawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DispatchOneSystem);
BENCHMARK(BM_Dispatch300Systems)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessageWriteRead)->Unit(benchmark::kMicrosecond);

}  // namespace
