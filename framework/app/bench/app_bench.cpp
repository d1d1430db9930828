// Cost of one App::update with the minimal plugins and nothing else.

#include <benchmark/benchmark.h>

#include "fw/app.hpp"

namespace {

void BM_AppUpdateEmpty(benchmark::State& state) {
  fw::App app;
  // One update before timing keeps the start-up schedules, which run only the first time, out of
  // the measurement.
  app.update();
  for (auto _ : state) app.update();
}

struct Counter {
  int n = 0;
};

void BM_AppUpdate100Systems(benchmark::State& state) {
  fw::App app;
  app.init_resource<Counter>();
  for (int i = 0; i < 100; ++i) {
    // Each system writes the same Counter, so their conflicting access keeps them from running
    // side by side.
    app.add_systems(fw::Update{}, fw::system("inc", [](fw::ResMut<Counter> c) { c.write().n++; }));
  }
  app.update();
  for (auto _ : state) app.update();
}

BENCHMARK(BM_AppUpdateEmpty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppUpdate100Systems)->Unit(benchmark::kMicrosecond);

}  // namespace
