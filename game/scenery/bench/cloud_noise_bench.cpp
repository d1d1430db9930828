// Filling the whole 128^3 cloud volume, one byte per texel.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kelvo/game/scenery/cloud_noise.hpp"

namespace kelvo::game::scenery {
namespace {

// Times one pass over the volume, computing each texel from its index and two lattices of random
// values, 16 and 32 cells wide. The seed is fixed and storage is allocated before timing, so runs
// differ only in speed.
void BM_cloud_volume(benchmark::State& state) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> l1(16 * 16 * 16), l2(32 * 32 * 32);
  for (auto& v : l1) v = u(rng);
  for (auto& v : l2) v = u(rng);
  std::vector<std::uint8_t> texels(CLOUD_TEXELS);
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < CLOUD_TEXELS; ++i) texels[i] = noise_texel(i, l1, l2);
    benchmark::DoNotOptimize(texels.data());
  }
}

BENCHMARK(BM_cloud_volume)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::game::scenery
