#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fw/asset/assets.hpp"

namespace {

struct Blob {
  int value = 0;
};

// Assets::get on random live ids of a store of 10k assets.
void BM_AssetsGet(benchmark::State& state) {
  fw::Assets<Blob> assets;
  std::vector<fw::Handle<Blob>> handles;
  for (int i = 0; i < 10000; ++i) handles.push_back(assets.add(Blob{i}));
  std::vector<fw::AssetId<Blob>> ids;
  std::mt19937 rng(7);
  for (int i = 0; i < 4096; ++i) ids.push_back(handles[rng() % handles.size()].id());
  std::size_t i = 0;
  long sum = 0;
  for (auto _ : state) {
    const Blob* b = assets.get(ids[i++ & 4095]);
    sum += b->value;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_AssetsGet);

// Copying (and then dropping) a strong handle: one atomic increment and one
// decrement of the shared control block.
void BM_StrongHandleCopy(benchmark::State& state) {
  fw::Assets<Blob> assets;
  const fw::Handle<Blob> h = assets.add(Blob{1});
  for (auto _ : state) {
    fw::Handle<Blob> copy = h;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StrongHandleCopy);

// A plain vector index with the same access pattern, for the ratio.
void BM_VectorIndexBaseline(benchmark::State& state) {
  std::vector<Blob> v(10000);
  std::vector<std::uint32_t> idx;
  std::mt19937 rng(7);
  for (int i = 0; i < 4096; ++i) idx.push_back(rng() % v.size());
  std::size_t i = 0;
  long sum = 0;
  for (auto _ : state) {
    sum += v[idx[i++ & 4095]].value;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_VectorIndexBaseline);

}  // namespace
