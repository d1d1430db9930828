// The per-frame sort of a binned phase whose bins persist: bins already in
// key order stay where they are without touching the heap, and one bin out
// of order still puts the map in order with its index following.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fw/testing/counting_allocator.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"

namespace kelvo::render {
namespace {

using Phase = BinnedRenderPhase<PhaseBatchSetKey>;

fw::Entity main_entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }
PhaseEntity pair(std::uint32_t i) { return {fw::Entity::from_raw(i, 7), main_entity(i)}; }
PhaseBatchSetKey set_key(std::uint32_t i) {
  PhaseBatchSetKey k;
  k.pipeline = 100 + i;
  return k;
}
PhaseBinKey bin_key(std::uint32_t i) { return {fw::UntypedAssetId(fw::TypeId(5), fw::AssetIndex{i, 0})}; }

// Entity e is filed in bin `bin` of set 0 of every kind, so each of the four
// maps gets the bins in the order of `bins`.
void file(Phase& phase, const std::vector<std::uint32_t>& bins) {
  std::uint32_t e = 0;
  for (const std::uint32_t bin : bins) {
    for (const BinKind kind : {BinKind::Batched, BinKind::Unbatched, BinKind::NonMeshItem}) {
      phase.add(set_key(0), bin_key(bin), pair(e), e, kind);
      ++e;
    }
    phase.add(set_key(bin), bin_key(bin), pair(e), e, BinKind::MultiDraw);
    ++e;
  }
}

template <class Map, class Key>
std::vector<Key> keys_of(const Map& map) {
  std::vector<Key> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

TEST(BinSort, bins_already_in_key_order_are_sorted_without_a_heap_allocation) {
  Phase phase(GpuPreprocessingLevel::PreprocessAndCull);
  file(phase, {1, 2, 3, 4});
  const auto batched = keys_of<decltype(phase.batched_bins), Phase::KeyPair>(phase.batched_bins);
  const std::uint64_t before = fw::testing::thread_allocation_count;
  phase.sort_bins();
  EXPECT_EQ(fw::testing::thread_allocation_count - before, 0u);
  EXPECT_EQ((keys_of<decltype(phase.batched_bins), Phase::KeyPair>(phase.batched_bins)), batched);
  // The maps' indices still find every bin where it is.
  for (std::size_t i = 0; i < phase.batched_bins.size(); ++i) {
    EXPECT_EQ(phase.batched_bins.get_index_of(phase.batched_bins.at_index(i).first), std::optional<std::size_t>(i));
    EXPECT_EQ(phase.unbatched_bins.get_index_of(phase.unbatched_bins.at_index(i).first), std::optional<std::size_t>(i));
    EXPECT_EQ(phase.non_mesh_bins.get_index_of(phase.non_mesh_bins.at_index(i).first), std::optional<std::size_t>(i));
    EXPECT_EQ(phase.multidraw_bins.get_index_of(phase.multidraw_bins.at_index(i).first), std::optional<std::size_t>(i));
  }
}

TEST(BinSort, one_bin_out_of_order_sorts_every_map_and_the_indices_follow) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> bins;
  };
  const Case cases[] = {
      {"last bin first", {4, 1, 2, 3}},
      {"first bin last", {2, 3, 4, 1}},
      {"two neighbours swapped", {1, 3, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Phase phase(GpuPreprocessingLevel::PreprocessAndCull);
    file(phase, c.bins);
    phase.sort_bins();
    for (std::uint32_t i = 0; i < 4; ++i) {
      const Phase::KeyPair expected{set_key(0), bin_key(i + 1)};
      EXPECT_TRUE(phase.batched_bins.at_index(i).first == expected);
      EXPECT_TRUE(phase.unbatched_bins.at_index(i).first == expected);
      EXPECT_TRUE(phase.non_mesh_bins.at_index(i).first == expected);
      EXPECT_TRUE(phase.multidraw_bins.at_index(i).first == set_key(i + 1));
      EXPECT_EQ(phase.batched_bins.get_index_of(expected), std::optional<std::size_t>(i));
      EXPECT_EQ(phase.multidraw_bins.get_index_of(set_key(i + 1)), std::optional<std::size_t>(i));
    }
  }
}

}  // namespace
}  // namespace kelvo::render
