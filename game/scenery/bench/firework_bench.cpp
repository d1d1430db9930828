// The firework show's busiest frame: the finale's fullest instant on the
// power tier with reflections on, the camera 60 m from the show centre.
// The reference writes the same number of vertices with no geometry at
// all (the memory floor of the frame); the ratio is the figure to watch.
// The frame must stay within 14,400 vertices and 0.5 ms, and its buffers
// must not grow after the first busy frame (checked in the setup).

#include <benchmark/benchmark.h>

#include <vector>

#include "kelvo/game/scenery/firework_show.hpp"
#include "kelvo/game/scenery/show_score.hpp"

namespace {

namespace th = kelvo::game::shahrdari;

const th::Score& score() {
  static const th::Score s = th::default_score();
  return s;
}

th::ShowSettings busy_settings() {
  return th::ShowSettings{.camera = {0.0f, 1.7f, 41.0f},  // 60 m from (0, -19)
                          .weather = kelvo::game::Weather::Night,
                          .view_range = 500,
                          .reflections = true,
                          .tier = kelvo::engine::QualityProfile::Power};
}

constexpr std::uint32_t DAY = 20439;

// The finale instant (10 ms steps) with the most vertices.
struct Busiest {
  double tod = 0.0;
  std::size_t vertices = 0;
};
const Busiest& busiest() {
  static const Busiest b = [] {
    Busiest best;
    th::FireworkScratch scratch;
    for (double t = 84'580'000.0; t < 84'600'000.0; t += 10.0) {
      (void)th::plan_show_frame(score(), {t, DAY}, busy_settings(), scratch);
      if (scratch.buffers.positions.size() > best.vertices) best = {t, scratch.buffers.positions.size()};
    }
    return best;
  }();
  return b;
}

void BM_Fireworks_BusiestFrame(benchmark::State& state) {
  const Busiest& b = busiest();
  th::FireworkScratch scratch;
  (void)th::plan_show_frame(score(), {b.tod, DAY}, busy_settings(), scratch);
  const std::size_t capacity = scratch.buffers.positions.capacity();
  const std::size_t shells = scratch.shells.capacity();
  // Every later frame of the show reuses the storage.
  for (double t = 82'800'000.0; t < 84'600'000.0; t += 997.0)
    (void)th::plan_show_frame(score(), {t, DAY}, busy_settings(), scratch);
  if (scratch.buffers.positions.capacity() != capacity || scratch.shells.capacity() != shells) {
    state.SkipWithError("the buffers grew after the first busy frame");
    return;
  }
  if (b.vertices > th::MAX_SPARK_VERTICES) {
    state.SkipWithError("more than 14,400 vertices");
    return;
  }
  for (auto _ : state) {
    const th::ShowFrame frame = th::plan_show_frame(score(), {b.tod, DAY}, busy_settings(), scratch);
    benchmark::DoNotOptimize(frame);
    benchmark::DoNotOptimize(scratch.buffers.positions.data());
  }
  state.counters["vertices"] = static_cast<double>(b.vertices);
  state.counters["tod_ms"] = b.tod;
}
BENCHMARK(BM_Fireworks_BusiestFrame)->Unit(benchmark::kMicrosecond);

// The floor: the same vertex count written with constant values.
void BM_Fireworks_WriteVerticesReference(benchmark::State& state) {
  const std::size_t n = busiest().vertices;
  th::SparkBuffers buffers;
  buffers.positions.reserve(th::MAX_SPARK_VERTICES);
  buffers.colours.reserve(th::MAX_SPARK_VERTICES);
  buffers.uvs.reserve(th::MAX_SPARK_VERTICES);
  for (auto _ : state) {
    buffers.clear();
    for (std::size_t i = 0; i < n; ++i) {
      buffers.positions.push_back({static_cast<float>(i), 1.0f, 2.0f});
      buffers.colours.push_back({1.0f, 0.5f, 0.25f, 1.0f});
      buffers.uvs.push_back({0.0f, 1.0f});
    }
    benchmark::DoNotOptimize(buffers.positions.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Fireworks_WriteVerticesReference)->Unit(benchmark::kMicrosecond);

}  // namespace
