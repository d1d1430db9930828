// Per-frame cost of the quality controller: one record_frame with a full
// sample ring, in Auto mode, under alternating pressure.

#include <benchmark/benchmark.h>

#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/engine/core/runtime_metrics.hpp"

namespace kelvo::engine {
namespace {

void BM_RecordFrameMetrics(benchmark::State& state) {
  DynamicQualityController c;
  RuntimeMetrics m;
  float dt = 1.0f / 60.0f;
  for (int i = 0; i < 200; ++i) record_frame_metrics_step(dt, c, m);
  int n = 0;
  for (auto _ : state) {
    dt = (++n & 1024) ? 0.030f : 0.010f;
    benchmark::DoNotOptimize(record_frame_metrics_step(dt, c, m));
  }
}
BENCHMARK(BM_RecordFrameMetrics);

}  // namespace
}  // namespace kelvo::engine
