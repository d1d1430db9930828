// Cloud shadows: one frame of the shadow step (16 cells of 16 samples, two
// trilinear lookups each, the blend and the statistics) against a plain
// loop of its 512 trilinear lookups. The goal is at most 1.5 times the loop.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kelvo/game/clouds/clouds.hpp"

namespace kelvo::game::clouds {
namespace {

const std::vector<std::uint8_t>& volume() {
  static const std::vector<std::uint8_t> v = generate_noise_volume();
  return v;
}

void BM_update_cloud_shadows(benchmark::State& state) {
  CloudShadowState s;
  lit_renderer::PrimaryDirectionalTransmission t;
  SceneSunlight sun;
  CloudShadowInputs in{.wrapped_secs = 100.0f,
                       .dt = 1.0f / 60.0f,
                       .weather = Weather::Rain,
                       .tier = engine::QualityProfile::Power,
                       .camera = {0.0f, 2.0f, 0.0f},
                       .sun_translation = {20.0f, 40.0f, 10.0f},
                       .clock = {}};
  (void)update_cloud_shadows_step(in, volume(), s, t, sun, std::nullopt);  // past the first resample
  for (auto _ : state) {
    in.wrapped_secs += in.dt;
    benchmark::DoNotOptimize(update_cloud_shadows_step(in, volume(), s, t, sun, std::nullopt));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_update_cloud_shadows);

// Reference: the 512 lookups alone, at coordinates spread like the march's.
void BM_reference_512_trilinear_lookups(benchmark::State& state) {
  float t = 0.01f;
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < 512; ++i) {
      const float u = 0.013f * static_cast<float>(i) + t, v = 0.007f * static_cast<float>(i) - t;
      sum += sample_volume(volume(), u, v, 0.0425f + 0.0001f * static_cast<float>(i));
    }
    t += 0.0001f;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_reference_512_trilinear_lookups);

}  // namespace
}  // namespace kelvo::game::clouds
