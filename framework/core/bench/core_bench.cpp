#include <benchmark/benchmark.h>

#include <string>

#include "fw/core/channel.hpp"
#include "fw/core/hash.hpp"
#include "fw/core/log.hpp"
#include "fw/core/mutex.hpp"
#include "fw/core/task_pool.hpp"
#include "fw/core/text.hpp"
#include "fw/core/unique_function.hpp"

namespace {

// A debug line under the default info filter: must cost next to nothing.
void BM_FilteredLogCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    FW_DEBUG("fw::bench", "value {}", x);
    benchmark::DoNotOptimize(++x);
  }
}
BENCHMARK(BM_FilteredLogCall);

void BM_FloatDisplay(benchmark::State& state) {
  float v = 0.1f;
  for (auto _ : state) {
    std::string s = fw::display(v);
    benchmark::DoNotOptimize(s);
    v += 0.37f;
  }
}
BENCHMARK(BM_FloatDisplay);

void BM_UniqueFunctionCall(benchmark::State& state) {
  int acc = 0;
  fw::UniqueFunction<void(int)> f = [&acc](int v) { acc += v; };
  for (auto _ : state) f(1);
  benchmark::DoNotOptimize(acc);
}
BENCHMARK(BM_UniqueFunctionCall);

void BM_FixedHasherString(benchmark::State& state) {
  const std::string key = "volmar_render::view::ColorGradingGlobal";
  fw::FixedHasher h;
  for (auto _ : state) benchmark::DoNotOptimize(h(key));
}
BENCHMARK(BM_FixedHasherString);

void BM_MutexLockUnwrap(benchmark::State& state) {
  fw::Mutex<int> m(0);
  for (auto _ : state) ++*m.lock().unwrap();
}
BENCHMARK(BM_MutexLockUnwrap);

// try_send then try_recv on one thread: the uncontended cost per message.
void BM_ChannelSendRecv(benchmark::State& state) {
  auto [tx, rx] = fw::bounded<int>(16);
  for (auto _ : state) {
    (void)tx.try_send(1);
    benchmark::DoNotOptimize(rx.try_recv());
  }
}
BENCHMARK(BM_ChannelSendRecv);

// A scope of N empty tasks on the compute pool: the fixed cost of fanning
// out work.
void BM_ScopeEmptyTasks(benchmark::State& state) {
  fw::init_task_pools();
  auto& pool = fw::ComputeTaskPool::get();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto r = pool.scope([&](fw::Scope<int>& s) {
      for (int i = 0; i < n; ++i) s.spawn([i] { return i; });
    });
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ScopeEmptyTasks)->Arg(1)->Arg(64);

}  // namespace
