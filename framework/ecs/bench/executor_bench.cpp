// The parallel executor against the single-threaded one, same schedules in
// the same run: 300 systems each doing about 20 us of work on their own
// component (the speed-up), and 300 empty systems (the executor's own
// overhead). Compare the /single and /multi lines of each pair.
//
// The machine is shared: `cores_busy` is the process's CPU time over the
// wall time of the timed loop, the number of cores the run actually had
// (helpers' brief spinning for more work included).
// A speed-up near cores_busy means the executor used what it was given;
// BM_PoolScope300Work20us is the same work as one plain pool scope.
// BM_SpinningThreads300Work20us is the ceiling the machine allows at the
// moment: the same work on as many threads as the pool has plus the caller,
// started once and spinning between runs, so no run waits for a wake-up.
// On a virtual machine whose host is short of cores the threads are stalled
// for milliseconds now and then even so; compare the executor with it.
// `run_p50_us` is the median run, which such stalls move less than the mean.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "fw/core/task_pool.hpp"
#include "fw/ecs.hpp"

namespace {

constexpr int SYSTEMS = 300;

template <int N>
struct Part {
  std::uint64_t v = N;
};

std::uint64_t g_work_iterations = 0;

std::uint64_t churn(std::uint64_t x, std::uint64_t iterations) {
  for (std::uint64_t i = 0; i < iterations; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x;
}

// Iterations of churn that take about 20 us on this machine: the fastest
// of several timings, as a loaded machine preempts some of them.
std::uint64_t calibrate_20us() {
  constexpr std::uint64_t n = 200'000;
  double best_us = 1e30;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(churn(static_cast<std::uint64_t>(attempt), n));
    best_us = std::min(best_us, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  return static_cast<std::uint64_t>(static_cast<double>(n) * 20.0 / best_us);
}

template <int N>
void work(fw::Query<fw::Mut<Part<N>>> q) {
  for (auto p : q) p.write().v = churn(p->v, g_work_iterations);
}

template <int N>
void nothing(fw::Query<fw::Mut<Part<N>>>) {}

template <template <int> class Make, std::size_t... I>
void add_all(fw::Schedule& s, fw::World& w, std::index_sequence<I...>) {
  (w.spawn(Part<static_cast<int>(I)>{}), ...);
  (s.add_systems(Make<static_cast<int>(I)>::get()), ...);
}
// The same, positions [FIRST, FIRST + size) of the components.
template <int FIRST, template <int> class Make, std::size_t... I>
void add_range(fw::Schedule& s, fw::World& w, std::index_sequence<I...>) {
  (w.spawn(Part<FIRST + static_cast<int>(I)>{}), ...);
  (s.add_systems(Make<FIRST + static_cast<int>(I)>::get()), ...);
}
template <int N>
struct MakeWork {
  static auto get() { return fw::sys<work<N>>; }
};
template <int N>
struct MakeNothing {
  static auto get() { return fw::sys<nothing<N>>; }
};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs the timed loop and records how many cores it kept busy on average
// and the median run (from the first 4096).
template <class F>
void timed_loop(benchmark::State& state, F&& body) {
  std::vector<float> runs_us;
  runs_us.reserve(4096);
  const double cpu0 = process_cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    if (runs_us.size() < runs_us.capacity())
      runs_us.push_back(std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  state.counters["cores_busy"] = wall > 0.0 ? (process_cpu_seconds() - cpu0) / wall : 0.0;
  if (!runs_us.empty()) {
    auto mid = runs_us.begin() + static_cast<std::ptrdiff_t>(runs_us.size() / 2);
    std::nth_element(runs_us.begin(), mid, runs_us.end());
    state.counters["run_p50_us"] = *mid;
  }
}

fw::ExecutorKind kind_of(const benchmark::State& state) {
  return state.range(0) ? fw::ExecutorKind::MultiThreaded : fw::ExecutorKind::SingleThreaded;
}

template <template <int> class Make>
void run_schedule(benchmark::State& state) {
  fw::init_task_pools();
  if (g_work_iterations == 0) g_work_iterations = calibrate_20us();
  fw::World world;
  fw::Schedule s(fw::Label::intern("Bench"));
  s.set_executor_kind(kind_of(state));
  add_all<Make>(s, world, std::make_index_sequence<SYSTEMS>{});
  for (int warm = 0; warm < 3; ++warm) s.run(world);
  timed_loop(state, [&] { s.run(world); });
  state.SetItemsProcessed(state.iterations() * SYSTEMS);
  state.counters["pool_threads"] = static_cast<double>(fw::ComputeTaskPool::get().thread_num());
}

void BM_Schedule300Work20us(benchmark::State& state) { run_schedule<MakeWork>(state); }
void BM_Schedule300Empty(benchmark::State& state) { run_schedule<MakeNothing>(state); }

// An app's frame: three schedules, each with its own executor, run back to
// back, 100 of the work systems each on components of their own. Helpers
// of one schedule's run must pass to the next one's without a trip through
// sleep and wake-up; compare with BM_Schedule300Work20us (the same work in
// one schedule). /distinct:0 runs the first schedule three times instead:
// the same frame without a hand-over between executors.
constexpr int PER_SCHEDULE = SYSTEMS / 3;

void BM_ThreeSchedules100Work20us(benchmark::State& state) {
  fw::init_task_pools();
  if (g_work_iterations == 0) g_work_iterations = calibrate_20us();
  fw::World world;
  fw::Schedule first(fw::Label::intern("BenchFirst"));
  fw::Schedule update(fw::Label::intern("BenchUpdate"));
  fw::Schedule last(fw::Label::intern("BenchPostUpdate"));
  for (fw::Schedule* s : {&first, &update, &last}) s->set_executor_kind(kind_of(state));
  add_range<0, MakeWork>(first, world, std::make_index_sequence<PER_SCHEDULE>{});
  add_range<PER_SCHEDULE, MakeWork>(update, world, std::make_index_sequence<PER_SCHEDULE>{});
  add_range<2 * PER_SCHEDULE, MakeWork>(last, world, std::make_index_sequence<PER_SCHEDULE>{});
  const bool distinct = state.range(1) != 0;
  auto frame = [&] {
    first.run(world);
    (distinct ? update : first).run(world);
    (distinct ? last : first).run(world);
  };
  for (int warm = 0; warm < 3; ++warm) frame();
  timed_loop(state, frame);
  state.SetItemsProcessed(state.iterations() * 3 * PER_SCHEDULE);
  state.counters["pool_threads"] = static_cast<double>(fw::ComputeTaskPool::get().thread_num());
}

// The dispatch benchmark's system (a resource, a query and commands): every
// pair conflicts on the entity allocator, so the parallel executor runs the
// chain in order; this is its overhead where nothing can overlap.
struct R1 {
  int v = 0;
};
struct A {
  float v = 1.0f;
};
void empty_system(fw::Res<R1>, fw::Query<const A&>, fw::Commands) {}

void BM_Schedule300EmptyWithCommands(benchmark::State& state) {
  fw::init_task_pools();
  fw::World world;
  world.insert_resource(R1{});
  fw::Schedule s(fw::Label::intern("Bench"));
  s.set_executor_kind(kind_of(state));
  for (int i = 0; i < SYSTEMS; ++i) s.add_systems(fw::sys<empty_system>);
  for (int warm = 0; warm < 3; ++warm) s.run(world);
  for (auto _ : state) s.run(world);
  state.SetItemsProcessed(state.iterations() * SYSTEMS);
}

}  // namespace

BENCHMARK(BM_Schedule300Work20us)->ArgName("multi")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThreeSchedules100Work20us)->ArgNames({"multi", "distinct"})->Args({0, 1})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Schedule300Empty)->ArgName("multi")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Schedule300EmptyWithCommands)->ArgName("multi")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

namespace {
// The same work as 300 tasks of one pool scope: the most the pool itself
// gives on this machine at this moment.
void BM_PoolScope300Work20us(benchmark::State& state) {
  fw::init_task_pools();
  if (g_work_iterations == 0) g_work_iterations = calibrate_20us();
  std::vector<std::uint64_t> values(SYSTEMS, 1);
  timed_loop(state, [&] {
    fw::ComputeTaskPool::get().scope([&](fw::Scope<void>& s) {
      for (auto& v : values) s.spawn([&v] { v = churn(v, g_work_iterations); });
    });
  });
  state.SetItemsProcessed(state.iterations() * SYSTEMS);
}

// Threads that never sleep take the work items by a shared counter; a run
// is a new batch of SYSTEMS items, the caller takes items too and waits for
// the last to end.
void BM_SpinningThreads300Work20us(benchmark::State& state) {
  fw::init_task_pools();
  if (g_work_iterations == 0) g_work_iterations = calibrate_20us();
  std::vector<std::uint64_t> values(SYSTEMS, 1);
  std::atomic<int> next{SYSTEMS};
  std::atomic<int> left{0};
  std::atomic<bool> stop{false};
  auto take_all = [&] {
    for (int k = next.fetch_add(1); k < SYSTEMS; k = next.fetch_add(1)) {
      values[static_cast<std::size_t>(k)] = churn(values[static_cast<std::size_t>(k)], g_work_iterations);
      left.fetch_sub(1, std::memory_order_release);
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < fw::ComputeTaskPool::get().thread_num(); ++t) threads.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (next.load(std::memory_order_relaxed) < SYSTEMS) take_all();
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    });
  timed_loop(state, [&] {
    left.store(SYSTEMS, std::memory_order_relaxed);
    next.store(0, std::memory_order_release);
    take_all();
    while (left.load(std::memory_order_acquire) != 0) {
    }
  });
  stop.store(true);
  for (auto& t : threads) t.join();
  state.SetItemsProcessed(state.iterations() * SYSTEMS);
}
}  // namespace
BENCHMARK(BM_PoolScope300Work20us)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SpinningThreads300Work20us)->Unit(benchmark::kMicrosecond)->UseRealTime();
