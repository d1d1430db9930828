// Re-binning against a plain map in the same run: every frame 1,000 of
// 100,000 binned entities in 500 bins leave their bin and enter another
// (remove, then add), against the same erases and inserts on a
// std::unordered_map from entity to its keys. Goal: at most 2x the map.

#include <benchmark/benchmark.h>

#include <unordered_map>

#include "kelvo/render/render_phase/binned_render_phase.hpp"

namespace kelvo::render {
namespace {

constexpr std::uint32_t ENTITIES = 100000;
constexpr std::uint32_t BINS = 500;
constexpr std::uint32_t MOVED = 1000;

fw::Entity entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }
PhaseBinKey bin_key(std::uint32_t i) { return {fw::UntypedAssetId(fw::TypeId(5), fw::AssetIndex{i, 0})}; }

void BM_RebinBinnedPhase(benchmark::State& state) {
  BinnedRenderPhase<PhaseBatchSetKey> phase(GpuPreprocessingLevel::Off);
  const PhaseBatchSetKey key;
  for (std::uint32_t i = 0; i < ENTITIES; ++i) phase.add(key, bin_key(i % BINS), {entity(i), entity(i)}, i, BinKind::Batched);
  std::uint32_t frame = 0;
  for (auto _ : state) {
    ++frame;
    for (std::uint32_t k = 0; k < MOVED; ++k) {
      const std::uint32_t i = (k * 97 + frame * 1009) % ENTITIES;
      phase.remove(entity(i));
      phase.add(key, bin_key((i + frame) % BINS), {entity(i), entity(i)}, i, BinKind::Batched);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * MOVED);
}
BENCHMARK(BM_RebinBinnedPhase);

void BM_RebinUnorderedMapReference(benchmark::State& state) {
  std::unordered_map<fw::Entity, std::pair<PhaseBatchSetKey, PhaseBinKey>> map;
  const PhaseBatchSetKey key;
  for (std::uint32_t i = 0; i < ENTITIES; ++i) map.emplace(entity(i), std::pair{key, bin_key(i % BINS)});
  std::uint32_t frame = 0;
  for (auto _ : state) {
    ++frame;
    for (std::uint32_t k = 0; k < MOVED; ++k) {
      const std::uint32_t i = (k * 97 + frame * 1009) % ENTITIES;
      map.erase(entity(i));
      map.emplace(entity(i), std::pair{key, bin_key((i + frame) % BINS)});
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * MOVED);
}
BENCHMARK(BM_RebinUnorderedMapReference);

}  // namespace
}  // namespace kelvo::render
