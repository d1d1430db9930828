// CPU batching of 100,000 binned entities (storage form: one batch per bin,
// 500 bins) against a loop pushing the same records into a std::vector, in
// the same run. Goal: at most 1.5x the loop. A counting allocator reports
// the allocations of each batched frame after warm-up ("allocs_per_frame").

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "kelvo/render/batching/no_gpu_preprocessing.hpp"

// The counting allocator is replaced once per executable, in
// gpu_batching_bench.cpp; this file reads its count.
namespace fw::testing {
inline std::atomic<std::uint64_t> allocation_count{0};
}  // namespace fw::testing

namespace kelvo::render {
namespace {

constexpr std::uint32_t ENTITIES = 100000;
constexpr std::uint32_t BINS = 500;

struct VectorProvider {
  using Param = const std::vector<MeshUniform>*;
  using CompareData = std::uint32_t;
  static std::optional<MeshUniform> get_binned_batch_data(Param& records, fw::Entity main) {
    return (*records)[main.index()];
  }
};

std::vector<MeshUniform> records() {
  std::vector<MeshUniform> out(ENTITIES);
  for (std::uint32_t i = 0; i < ENTITIES; ++i) out[i].tag = i;
  return out;
}

void BM_CpuBatchBinnedPhase(benchmark::State& state) {
  const std::vector<MeshUniform> table = records();
  VectorProvider::Param param = &table;
  BinnedRenderPhase<PhaseBatchSetKey> phase(GpuPreprocessingLevel::Off);
  for (std::uint32_t i = 0; i < ENTITIES; ++i) {
    const fw::Entity e = fw::Entity::from_raw(i, 1);
    phase.add(PhaseBatchSetKey{}, {fw::UntypedAssetId(fw::TypeId(5), fw::AssetIndex{i % BINS, 0})}, {e, e}, i,
              BinKind::Batched);
  }
  CpuInstanceBuffer instances{gpu_core::Limits{}};
  auto frame = [&] {
    phase.prepare_for_new_frame();
    instances.buffer.clear();
    no_gpu_preprocessing::batch_binned_view<PhaseBatchSetKey, VectorProvider>(phase, instances, param);
  };
  frame();
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    const std::uint64_t before = fw::testing::allocation_count.load(std::memory_order_relaxed);
    frame();
    allocs += fw::testing::allocation_count.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(instances.buffer.storage()->data().data());
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * ENTITIES);
}
BENCHMARK(BM_CpuBatchBinnedPhase);

void BM_VectorPushReference(benchmark::State& state) {
  const std::vector<MeshUniform> table = records();
  std::vector<MeshUniform> out;
  for (auto _ : state) {
    out.clear();
    for (std::uint32_t i = 0; i < ENTITIES; ++i) out.push_back(table[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * ENTITIES);
}
BENCHMARK(BM_VectorPushReference);

}  // namespace
}  // namespace kelvo::render
