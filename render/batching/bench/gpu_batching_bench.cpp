// GPU-path batching of 100,000 binned entities in 1,000 batchable bins of
// one indirect view (work items, output slots, one indirect slot with its
// metadata, batch set and build job per bin) against a loop pushing the
// same work items into vectors, in the same run. Goal: at most 1.5x the
// loop. A counting allocator reports the allocations of each batched frame
// after warm-up ("allocs_per_frame").

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fw/testing/counting_allocator.hpp"
#include "kelvo/render/batching/gpu_preprocessing.hpp"

namespace kelvo::render {
namespace {

constexpr std::uint32_t ENTITIES = 100000;
constexpr std::uint32_t BINS = 1000;

struct Item : BinnedPhaseItem<PhaseBatchSetKey> {};

struct IndexProvider {
  using Param = int;
  using CompareData = std::uint32_t;
  static std::optional<std::uint32_t> get_binned_index(Param&, fw::Entity main) { return main.index(); }
  static std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>> get_index_and_compare_data(Param&,
                                                                                                        PhaseEntity) {
    return std::nullopt;
  }
};

const RetainedViewEntity VIEW{fw::Entity::from_raw(1, 1), std::nullopt, 0};

void BM_GpuBatchBinnedPhase(benchmark::State& state) {
  ViewBinnedRenderPhases<Item> phases;
  BinnedRenderPhase<PhaseBatchSetKey>& phase = phases.prepare_for_new_frame(VIEW, GpuPreprocessingLevel::PreprocessAndCull);
  for (std::uint32_t i = 0; i < ENTITIES; ++i) {
    const fw::Entity e = fw::Entity::from_raw(i, 1);
    phase.add(PhaseBatchSetKey{}, {fw::UntypedAssetId(fw::TypeId(5), fw::AssetIndex{i % BINS, 0})}, {e, e}, i,
              BinKind::Batched);
  }
  PhaseInstanceBuffers instances;
  PhaseIndirectParametersBuffers indirect;
  const std::vector<BatchingView> views{{VIEW, false, false}};
  int param = 0;
  auto frame = [&] {
    phase.prepare_for_new_frame();
    instances.clear();
    indirect.clear();
    gpu_preprocessing::batch_binned_views<Item, IndexProvider>(views, phases, instances, indirect, param);
  };
  frame();
  frame();
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    const std::uint64_t before = fw::testing::allocation_count.load(std::memory_order_relaxed);
    frame();
    allocs += fw::testing::allocation_count.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(instances.work_item_buffers.begin()->second.indirect()->non_indexed.values.data());
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * ENTITIES);
}
BENCHMARK(BM_GpuBatchBinnedPhase);

void BM_WorkItemPushReference(benchmark::State& state) {
  std::vector<PreprocessWorkItem> out;
  for (auto _ : state) {
    out.clear();
    for (std::uint32_t i = 0; i < ENTITIES; ++i) out.push_back(PreprocessWorkItem{i, i % BINS});
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * ENTITIES);
}
BENCHMARK(BM_WorkItemPushReference);

}  // namespace
}  // namespace kelvo::render
