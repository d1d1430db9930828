/*
 * Tests binned phases by driving them with random changes and comparing them after each step with
 * a simple map from entity to place. Smaller cases then pin exact slot numbers, buffer contents,
 * map order, preprocessing levels and key ordering. The helpers build keys and entities from small
 * numbers that the checks can read back, which lets the model work with plain integers instead of
 * phase keys.
 */
#include "kelvo/render/render_phase/binned_render_phase.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "fw/testing/fatal.hpp"

namespace kelvo::render {
namespace {

using Phase = BinnedRenderPhase<PhaseBatchSetKey>;

// Main and render entities share an index but differ in the second number, so a bin that mixed up
// the two would fail the comparison.
fw::Entity main_entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }
fw::Entity render_entity(std::uint32_t i) { return fw::Entity::from_raw(i, 7); }
PhaseEntity pair(std::uint32_t i) { return {render_entity(i), main_entity(i)}; }
// The vertex slab repeats the number so that check_against can recover it from the key. Odd
// numbers also get an index slab, so keys with and without the optional field both occur.
PhaseBatchSetKey set_key(std::uint32_t i) {
  PhaseBatchSetKey k;
  k.pipeline = 100 + i;
  k.vertex_slab = i;
  if (i % 2) k.index_slab = i;
  return k;
}
PhaseBinKey bin_key(std::uint32_t i) { return {fw::UntypedAssetId(fw::TypeId(5), fw::AssetIndex{i, 0})}; }

// Every structural promise of the multi-draw bins of one batch set.
void check_multidraw(const BinnedRenderPhaseBins& bins) {
  const auto& metadata = bins.gpu.bin_metadata.values;
  const auto& slot_to_metadata = bins.gpu.bin_index_to_bin_metadata_index.values;
  const auto& entries = bins.gpu.render_bin_entries.values;
  ASSERT_FALSE(bins.is_empty());
  std::size_t live = 0;
  for (std::uint32_t s = 0; s < bins.slots.size(); ++s) {
    // A slot must be either on the free list or hold a table, never both or neither.
    const bool free = std::find(bins.free_slots.begin(), bins.free_slots.end(), s) != bins.free_slots.end();
    ASSERT_EQ(free, !bins.slots[s].has_value()) << "slot " << s;
    ASSERT_LT(s, slot_to_metadata.size());
    if (free) {
      EXPECT_EQ(slot_to_metadata[s], FREE_BIN_SLOT);
      continue;
    }
    ++live;
    const std::uint32_t m = slot_to_metadata[s];
    ASSERT_LT(m, metadata.size());
    // Follows the links in both directions: slot to metadata and back, then metadata to offset and
    // back. A removal that moved a record without repairing its partner breaks one of these.
    EXPECT_EQ(metadata[m].bin_index, s);
    EXPECT_EQ(metadata[m].instance_count, bins.slots[s]->size());
    ASSERT_LT(metadata[m].indirect_parameters_offset, bins.offset_to_bin.size());
    EXPECT_EQ(bins.offset_to_bin[metadata[m].indirect_parameters_offset], s);
    for (const auto& [e, q] : *bins.slots[s]) {
      // Each table position must lead to an entry of the same bin and to the same entity in the
      // parallel list.
      ASSERT_LT(q, entries.size());
      EXPECT_EQ(entries[q].bin_index, s);
      EXPECT_EQ(bins.entry_entities[q], e);
    }
  }
  EXPECT_EQ(live, bins.key_to_slot.size());
  // Packed lists hold exactly one element per live bin, while the slot list may also contain free
  // slots.
  EXPECT_EQ(metadata.size(), live);
  EXPECT_EQ(bins.offset_to_bin.size(), live);
  for (const auto& [key, slot] : bins.key_to_slot) ASSERT_TRUE(slot < bins.slots.size() && bins.slots[slot]);
  EXPECT_EQ(bins.entry_entities.size(), entries.size());
  EXPECT_EQ(bins.instance_count, entries.size());
  const std::size_t n = bins.slots.size();
  // The length follows the number of slots ever opened, free ones included. One slot gives 1, two
  // to 257 slots give 2, and 258 slots give 3.
  EXPECT_EQ(bins.gpu.fan_buffer_length, n == 0 ? 0 : 1 + (n - 1 + 255) / 256);
}

// The naive model: which entity sits where, by kind.
struct Model {
  struct Where {
    std::uint32_t set, bin;
    BinKind kind;
  };
  // An empty value stands for an entity that is recorded but has no bin, which is different from
  // an entity missing from the map.
  std::map<std::uint32_t, std::optional<Where>> placements;
};

void check_against(const Phase& phase, const Model& model) {
  // Both maps gain a key only when an entity is filed under it, so comparing them finds lost,
  // extra and misplaced entities alike.
  std::map<std::pair<BinKind, std::pair<std::uint32_t, std::uint32_t>>, std::set<std::uint32_t>> expected, actual;
  for (const auto& [e, where] : model.placements) {
    if (where) expected[{where->kind, {where->set, where->bin}}].insert(e);
  }
  auto set_of = [](const PhaseBatchSetKey& k) { return k.vertex_slab; };
  auto bin_of = [](const PhaseBinKey& k) { return std::get<fw::AssetIndex>(k.asset_id.repr()).index; };
  for (const auto& [keys, bin] : phase.batched_bins) {
    ASSERT_FALSE(bin.is_empty());
    for (std::uint32_t p = 0; p < bin.size(); ++p) {
      const auto& [e, index] = bin.entities()[p];
      actual[{BinKind::Batched, {set_of(keys.first), bin_of(keys.second)}}].insert(e.index());
      // The random test passes three times the entity index as the input index, so an entry paired
      // with the wrong entity shows up here.
      EXPECT_EQ(index, e.index() * 3);
      // The placement names this bin and this position.
      const auto placed = phase.cached_placements.find(e);
      ASSERT_NE(placed, phase.cached_placements.end());
      ASSERT_TRUE(placed->second.has_value());
      // Batched bins are edited through the cached position, so each swap removal has to update
      // the placement of the entity it moved.
      EXPECT_EQ(placed->second->position, p);
      EXPECT_TRUE(placed->second->batch_set_key == keys.first && placed->second->bin_key == keys.second);
    }
  }
  for (const auto& [keys, bin] : phase.unbatched_bins) {
    ASSERT_FALSE(bin.entities.empty());
    for (const auto& [e, r] : bin.entities) {
      EXPECT_EQ(r, render_entity(e.index()));
      actual[{BinKind::Unbatched, {set_of(keys.first), bin_of(keys.second)}}].insert(e.index());
    }
  }
  for (const auto& [keys, bin] : phase.non_mesh_bins) {
    ASSERT_FALSE(bin.entities.empty());
    for (const auto& [e, r] : bin.entities) actual[{BinKind::NonMeshItem, {set_of(keys.first), bin_of(keys.second)}}].insert(e.index());
  }
  for (const auto& [key, bins] : phase.multidraw_bins) {
    // Also asserts that the batch set is not empty, which means an emptied set must have left the
    // map.
    check_multidraw(bins);
    for (const auto& [bin, slot] : bins.key_to_slot) {
      for (const auto& [e, q] : *bins.slots[slot]) {
        actual[{BinKind::MultiDraw, {set_of(key), bin_of(bin)}}].insert(e.index());
        EXPECT_EQ(bins.gpu.render_bin_entries.values[q].input_uniform_index, e.index() * 3);
      }
    }
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(phase.cached_placements.size(), model.placements.size());
  for (const auto& [e, where] : model.placements) {
    auto it = phase.cached_placements.find(main_entity(e));
    ASSERT_NE(it, phase.cached_placements.end());
    ASSERT_EQ(it->second.has_value(), where.has_value());
    if (where) {
      EXPECT_EQ(it->second->kind, where->kind);
    }
  }
}

// Requires strictly rising keys, so equal neighbours fail as well as reversed ones.
template <class Map>
bool ascending(const Map& map) {
  for (std::size_t i = 1; i < map.size(); ++i) {
    if (!(map.at_index(i - 1).first < map.at_index(i).first)) return false;
  }
  return true;
}

TEST(BinnedRenderPhase, random_changes_keep_every_bin_in_step_with_a_naive_model) {
  const GpuPreprocessingLevel levels[] = {GpuPreprocessingLevel::Off, GpuPreprocessingLevel::PreprocessOnly,
                                          GpuPreprocessingLevel::PreprocessAndCull};
  for (GpuPreprocessingLevel level : levels) {
    SCOPED_TRACE(static_cast<int>(level));
    // A fixed seed per level makes a failing step repeatable.
    std::mt19937 rng(1234 + static_cast<unsigned>(level));
    Phase phase(level);
    Model model;
    for (int step = 0; step < 3000; ++step) {
      // With only 48 entities over 3 sets and 5 bins, bins fill, empty and reuse their slots many
      // times.
      const std::uint32_t e = rng() % 48;
      const auto it = model.placements.find(e);
      // An entity recorded without a bin counts as not binned, so it may still be added or
      // recorded again.
      const bool binned = it != model.placements.end() && it->second.has_value();
      switch (rng() % 8) {
        case 0: case 1: case 2: {
          if (binned) break;  // callers remove before moving an entity
          const std::uint32_t s = rng() % 3, b = rng() % 5;
          BinKind kind = static_cast<BinKind>(rng() % 4);
          phase.add(set_key(s), bin_key(b), pair(e), e * 3, kind);
          // The model has to mirror the phase here: at this level a multi-draw request is filed in
          // a batched bin.
          if (kind == BinKind::MultiDraw && level == GpuPreprocessingLevel::PreprocessOnly) kind = BinKind::Batched;
          model.placements[e] = Model::Where{s, b, kind};
          break;
        }
        case 3: case 4: case 5:
          // Runs for entities that were never added too, which must leave everything unchanged.
          phase.remove(main_entity(e));
          model.placements.erase(e);
          break;
        case 6:
          if (binned) break;
          phase.record_without_bin(main_entity(e));
          model.placements[e] = std::nullopt;
          break;
        case 7:
          if (rng() % 2) {
            // The model is left alone, so the check after this step proves that preparing a frame
            // keeps bins and placements.
            phase.prepare_for_new_frame();
          } else {
            phase.sort_bins();
            EXPECT_TRUE(ascending(phase.multidraw_bins));
            EXPECT_TRUE(ascending(phase.batched_bins));
            EXPECT_TRUE(ascending(phase.unbatched_bins));
            EXPECT_TRUE(ascending(phase.non_mesh_bins));
          }
          break;
      }
      check_against(phase, model);
      // A failed assertion inside check_against only returns from that helper, so the loop has to
      // look for failures and stop itself.
      if (::testing::Test::HasFailure()) FAIL() << "at step " << step;
    }
  }
}

class BinnedRenderPhaseEdges : public ::testing::Test {
protected:
  Phase phase{GpuPreprocessingLevel::PreprocessAndCull};
  // Looks the set up again on each call, because removing or sorting batch sets can move them
  // within the map. The set must exist.
  BinnedRenderPhaseBins& bins(std::uint32_t s = 0) { return *phase.multidraw_bins.get(set_key(s)); }
};

TEST_F(BinnedRenderPhaseEdges, freed_slots_are_reused_last_freed_first_and_marked_free_for_the_gpu) {
  for (std::uint32_t b = 0; b < 3; ++b) phase.add(set_key(0), bin_key(b), pair(b), 0, BinKind::MultiDraw);
  EXPECT_EQ(bins().key_to_slot.at(bin_key(0)), 0u);
  EXPECT_EQ(bins().gpu.bin_metadata.values[0], (BinMetadata{0, 0, 1}));
  // The free list now receives slot 0 and then slot 1, which is why the later additions take slot
  // 1 first and slot 0 second.
  phase.remove(main_entity(0));
  phase.remove(main_entity(1));
  EXPECT_EQ(bins().gpu.bin_index_to_bin_metadata_index.values,
            (std::vector<std::uint32_t>{FREE_BIN_SLOT, FREE_BIN_SLOT, 0}));
  // Bin 2 moved into metadata position 0 and offset 0.
  EXPECT_EQ(bins().gpu.bin_metadata.values, (std::vector<BinMetadata>{{0, 2, 1}}));
  // Slot 2 keeps its number although its record and offset both moved to 0.
  EXPECT_EQ(bins().offset_to_bin, (std::vector<std::uint32_t>{2}));
  phase.add(set_key(0), bin_key(7), pair(7), 0, BinKind::MultiDraw);
  phase.add(set_key(0), bin_key(8), pair(8), 0, BinKind::MultiDraw);
  EXPECT_EQ(bins().key_to_slot.at(bin_key(7)), 1u);
  EXPECT_EQ(bins().key_to_slot.at(bin_key(8)), 0u);
  check_multidraw(bins());
}

TEST_F(BinnedRenderPhaseEdges, the_fan_buffer_grows_at_slots_0_1_and_257) {
  std::vector<std::uint32_t> lengths;
  // Bin b opens slot b because nothing is freed during the loop, so lengths[b] is the length right
  // after slot b was opened.
  for (std::uint32_t b = 0; b < 258; ++b) {
    phase.add(set_key(0), bin_key(b), pair(b), 0, BinKind::MultiDraw);
    lengths.push_back(bins().gpu.fan_buffer_length);
  }
  EXPECT_EQ(lengths[0], 1u);
  EXPECT_EQ(lengths[1], 2u);
  EXPECT_EQ(lengths[256], 2u);
  EXPECT_EQ(lengths[257], 3u);
  // Empties the bins in slot order, so the last removal must also drop the batch set itself.
  for (std::uint32_t b = 0; b < 258; ++b) phase.remove(main_entity(b));
  EXPECT_TRUE(phase.multidraw_bins.empty());
}

TEST_F(BinnedRenderPhaseEdges, removing_the_last_live_bin_removes_its_batch_set_and_the_last_set_moves_in) {
  for (std::uint32_t s = 0; s < 3; ++s) phase.add(set_key(s), bin_key(0), pair(s), 0, BinKind::MultiDraw);
  phase.remove(main_entity(0));
  ASSERT_EQ(phase.multidraw_bins.size(), 2u);
  // Set 2 fills the gap left by set 0, giving the order 2, 1 until the sort restores 1, 2.
  EXPECT_EQ(phase.multidraw_bins.at_index(0).first, set_key(2));
  phase.sort_bins();
  EXPECT_EQ(phase.multidraw_bins.at_index(0).first, set_key(1));
}

TEST_F(BinnedRenderPhaseEdges, a_second_remove_and_an_unknown_entity_change_nothing) {
  phase.add(set_key(0), bin_key(0), pair(1), 3, BinKind::MultiDraw);
  phase.add(set_key(0), bin_key(0), pair(2), 6, BinKind::MultiDraw);
  phase.remove(main_entity(1));
  // A copy, so the comparison below sees the entries as they were after the first removal.
  const auto entries = bins().gpu.render_bin_entries.values;
  phase.remove(main_entity(1));
  phase.remove(main_entity(40));
  phase.record_without_bin(main_entity(41));
  // Removing an entity that has a record but no bin must erase the record without touching a bin.
  phase.remove(main_entity(41));
  EXPECT_EQ(bins().gpu.render_bin_entries.values, entries);
  EXPECT_EQ(bins().instance_count, 1u);
  EXPECT_TRUE(phase.cached_placements.find(main_entity(41)) == phase.cached_placements.end());
}

TEST(BinnedRenderPhase, multi_draw_entities_of_a_preprocess_only_phase_go_to_batched_bins) {
  Phase phase(GpuPreprocessingLevel::PreprocessOnly);
  phase.add(set_key(0), bin_key(0), pair(1), 3, BinKind::MultiDraw);
  EXPECT_TRUE(phase.multidraw_bins.empty());
  ASSERT_EQ(phase.batched_bins.size(), 1u);
  // The placement must name the kind actually used, since removal relies on it to find the bin.
  EXPECT_EQ(phase.cached_placements.at(main_entity(1))->kind, BinKind::Batched);
  phase.remove(main_entity(1));
  EXPECT_TRUE(phase.batched_bins.empty());

  // The redirection belongs to the preprocess-only level; a phase with preprocessing off still
  // files the entity as multi-draw.
  Phase off(GpuPreprocessingLevel::Off);
  off.add(set_key(0), bin_key(0), pair(1), 3, BinKind::MultiDraw);
  EXPECT_EQ(off.multidraw_bins.size(), 1u);
}

TEST(BinnedRenderPhase, preparing_an_existing_view_again_keeps_its_level_and_bins) {
  struct Item : BinnedPhaseItem<PhaseBatchSetKey> {};
  ViewBinnedRenderPhases<Item> views;
  const RetainedViewEntity view{main_entity(90), std::nullopt, 0};
  auto& phase = views.prepare_for_new_frame(view, GpuPreprocessingLevel::Off);
  phase.add(set_key(0), bin_key(0), pair(1), 3, BinKind::Unbatched);
  // Leaves data from a frame behind, a batch set and a buffer index, so that the second
  // preparation has something to clear.
  std::get<PhaseBatchSets::DynamicUniform>(phase.batch_sets.sets).emplace_back();
  phase.unbatched_bins.at_index(0).second.buffer_indices.add({4, ExtraDrawIndex::none()});
  auto& again = views.prepare_for_new_frame(view, GpuPreprocessingLevel::PreprocessAndCull);
  EXPECT_EQ(&again, &phase);
  // The level passed for an existing view is ignored; it counts only when the phase is created.
  EXPECT_EQ(again.gpu_preprocessing, GpuPreprocessingLevel::Off);
  EXPECT_TRUE(std::get<PhaseBatchSets::DynamicUniform>(again.batch_sets.sets).empty());
  EXPECT_EQ(again.unbatched_bins.size(), 1u);
  EXPECT_TRUE(again.unbatched_bins.at_index(0).second.buffer_indices.is_empty_state());
}

TEST(BinnedRenderPhase, view_maps_drop_the_phases_of_views_that_are_gone) {
  struct Item : BinnedPhaseItem<PhaseBatchSetKey> {};
  ViewBinnedRenderPhases<Item> views;
  EXPECT_TRUE(views.empty());
  for (std::uint32_t v = 0; v < 4; ++v) views.prepare_for_new_frame({main_entity(80 + v), std::nullopt, 0}, GpuPreprocessingLevel::Off);
  // Views 80 and 82 pass and 81 and 83 are dropped; removing 80 afterwards leaves one phase.
  views.retain([](const RetainedViewEntity& v) { return v.main_entity.index() % 2 == 0; });
  EXPECT_TRUE(views.contains({main_entity(80), std::nullopt, 0}));
  EXPECT_FALSE(views.contains({main_entity(81), std::nullopt, 0}));
  views.remove({main_entity(80), std::nullopt, 0});
  EXPECT_EQ(views.phases.size(), 1u);
}

TEST(PhaseBatchSetKey, orders_field_by_field_with_absent_before_present) {
  PhaseBatchSetKey a, b;
  a.pipeline = b.pipeline = 1;
  // A present 0 must sort after an absent value, so absence cannot be treated as zero.
  b.material_bind_group_index = 0;
  EXPECT_LT(a, b);
  a.material_bind_group_index = 0;
  a.vertex_slab = 2;
  b.vertex_slab = 1;
  // The smaller vertex slab makes b the lesser key even though its index slab is present and that
  // of a is absent, which shows that the earlier field decides.
  b.index_slab = 9;
  EXPECT_LT(b, a);
  // The base keys are equal, so the lightmap slab alone orders these two, again with absent before
  // a present 0.
  OpaquePhaseBatchSetKey o1{a, std::nullopt}, o2{a, 0u};
  EXPECT_LT(o1, o2);
  EXPECT_NE(o1, o2);
  EXPECT_LT(bin_key(1), bin_key(2));
}

}  // namespace
}  // namespace kelvo::render
