/*
 * Checks three layers of binned rendering: an index set that stays a compact range until its
 * entries break the run, an ordered bin of entities, and GPU-side bins whose entries are counted
 * through metadata records. Removal in both bin kinds fills the hole with the last entry, so
 * results name what moved and the caller has to record its new position. The GPU tests pass one
 * position table from call to call, and later calls depend on what earlier ones left in it. Misuse
 * is expected to stop the program with an exact message.
 */
#include "kelvo/render/render_phase/render_bin.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"

namespace kelvo::render {
namespace {

// Matched against captured log output, so a rewording of the renderer's warning has to be repeated
// here.
constexpr const char* DEMOTION =
    "Unbatchable binned entity index set was demoted from sparse to dense. This is a bug in the renderer. Please "
    "report it.";

// The second raw part is fixed at 1, which is why entity(1) appears as 1v1 in the double-insert
// message.
fw::Entity entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }

UnbatchableEntityIndices plain(std::uint32_t instance) { return {instance, ExtraDrawIndex::none()}; }
// Covers exactly one indirect slot, first to first + 1, so a run continues only while both
// instance and first go up by one.
UnbatchableEntityIndices indirect(std::uint32_t instance, std::uint32_t first) {
  return {instance, ExtraDrawIndex::indirect(std::nullopt, first, first + 1)};
}

TEST(UnbatchableBinnedEntityIndexSet, index_sets_stay_sparse_along_runs_and_demote_once_off_them) {
  struct Case {
    const char* name;
    std::vector<UnbatchableEntityIndices> added;
    // The end is exclusive: instances 10, 11 and 12 give 10 to 13. The third value is the first
    // indirect slot of the run, empty for plain entries.
    std::optional<UnbatchableBinnedEntityIndexSet::Sparse> sparse;  // else dense
    std::size_t dense_length;
    // Counts demotions, not dense sets: a set whose first entry has a dynamic offset is dense from
    // the start and warns zero times.
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"a plain run", {plain(10), plain(11), plain(12)}, UnbatchableBinnedEntityIndexSet::Sparse{10, 13, {}}, 0, 0},
      {"a gap in a plain run", {plain(10), plain(11), plain(12), plain(14)}, std::nullopt, 4, 1},
      {"an indirect run", {indirect(5, 20), indirect(6, 21)}, UnbatchableBinnedEntityIndexSet::Sparse{5, 7, 20u}, 0, 0},
      {"a jump in the indirect run", {indirect(5, 20), indirect(6, 21), indirect(7, 23)}, std::nullopt, 3, 1},
      {"a dynamic offset first", {{3, ExtraDrawIndex::offset(256)}, plain(4)}, std::nullopt, 2, 0},
      {"a plain entry after an indirect run", {indirect(5, 20), plain(6)}, std::nullopt, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps one case's warning out of the next case's count.
    fw::testing::LogCapture log;
    UnbatchableBinnedEntityIndexSet set;
    for (const auto& e : c.added) set.add(e);
    if (c.sparse) {
      ASSERT_NE(set.sparse(), nullptr);
      EXPECT_EQ(*set.sparse(), *c.sparse);
    } else {
      // ASSERT leaves the test on failure, which protects the dereference below but also skips the
      // remaining cases.
      ASSERT_NE(set.dense(), nullptr);
      EXPECT_EQ(set.dense()->size(), c.dense_length);
    }
    EXPECT_EQ(log.count(DEMOTION), c.warnings);
    // Whatever the form, entity i reads back what was added for it.
    for (std::size_t i = 0; i < c.added.size(); ++i) EXPECT_EQ(set.indices_at(i), c.added[i]) << i;
    // One past the last entry must read as empty in both forms.
    EXPECT_FALSE(set.indices_at(c.added.size()));
  }
}

TEST(UnbatchableBinnedEntityIndexSet, clear_empties_sparse_sets_and_keeps_dense_storage) {
  UnbatchableBinnedEntityIndexSet sparse;
  sparse.add(plain(1));
  sparse.clear();
  EXPECT_TRUE(sparse.is_empty_state());
  EXPECT_FALSE(sparse.indices_at(0));

  UnbatchableBinnedEntityIndexSet dense;
  // Dynamic offsets make the set dense at once; nine entries give its vector a capacity worth
  // comparing after the clear.
  for (std::uint32_t i = 0; i < 9; ++i) dense.add({i, ExtraDrawIndex::offset(i * 256)});
  const std::size_t capacity = dense.dense()->capacity();
  dense.clear();
  ASSERT_NE(dense.dense(), nullptr);
  EXPECT_EQ(dense.dense()->size(), 0u);
  EXPECT_EQ(dense.dense()->capacity(), capacity);
  dense.add(plain(7));  // a dense set stays dense
  ASSERT_NE(dense.dense(), nullptr);
  EXPECT_EQ(dense.dense()->size(), 1u);
}

TEST(RenderBin, keeps_insertion_order_and_swap_removes) {
  RenderBin bin = RenderBin::from_entity(entity(1), 10);
  bin.insert(entity(2), 20);
  bin.insert(entity(3), 30);
  // Entity 1 is already present, so its index changes from 10 to 11 at position 0 and the bin
  // stays at three entries.
  bin.insert(entity(1), 11);  // replaced in place
  EXPECT_EQ(bin.entities()[0], (std::pair<fw::Entity, std::uint32_t>{entity(1), 11}));
  EXPECT_TRUE(bin.remove(entity(1)));
  EXPECT_FALSE(bin.remove(entity(1)));
  // The order was 1, 2, 3; removing 1 moved the last entry into its place, leaving 3, 2.
  EXPECT_EQ(bin.entities()[0].first, entity(3));
  EXPECT_EQ(bin.size(), 2u);
}

TEST(RenderBin, the_position_forms_swap_remove_and_name_the_moved_entity) {
  RenderBin bin = RenderBin::from_entity(entity(1), 10);
  EXPECT_EQ(bin.push(entity(2), 20), 1u);
  EXPECT_EQ(bin.push(entity(3), 30), 2u);
  bin.set_index_at(1, entity(2), 21);
  // Returns entity 3 because it moved from position 2 to 0; a caller that stores positions must
  // update that one.
  EXPECT_EQ(bin.remove_at(0, entity(1)), std::optional<fw::Entity>(entity(3)));
  EXPECT_EQ(bin.entities(), (std::vector<RenderBin::Entry>{{entity(3), 30}, {entity(2), 21}}));
  EXPECT_EQ(bin.remove_at(1, entity(2)), std::nullopt);  // the last entry moves nothing
  EXPECT_EQ(bin.size(), 1u);
}

TEST(RenderBin, a_position_outside_the_bin_or_holding_another_entity_stops) {
  RenderBin bin = RenderBin::from_entity(entity(1), 10);
  EXPECT_FATAL((void)bin.remove_at(1, entity(1)), "Render bin position 1 is outside the bin's 1 entities");
  // Position 0 exists here, so it is the occupant check that fires: callers pass the entity they
  // expect to find there.
  EXPECT_FATAL(bin.set_index_at(0, entity(2), 5),
               "Render bin position 0 holds " + fw::to_string(entity(1)) + ", not " + fw::to_string(entity(2)));
}

class RenderBinGpuBuffersTest : public ::testing::Test {
protected:
  // Bin 4 is live with metadata record 0; slots 0..3 are free.
  void SetUp() override {
    gpu.bin_metadata.values.push_back(BinMetadata{0, 4, 0});
    // Indexed by bin, with the metadata position as value: slot 4 leads to record 0.
    gpu.bin_index_to_bin_metadata_index.values = {FREE_BIN_SLOT, FREE_BIN_SLOT, FREE_BIN_SLOT, FREE_BIN_SLOT, 0};
  }
  RenderBinGpuBuffers gpu;
  // Maps an entity to its position within its bin; inserts and removals in one test share it.
  BinEntityTable table;
};

TEST_F(RenderBinGpuBuffersTest, entries_are_counted_in_their_bins_metadata_and_swap_removed) {
  EXPECT_EQ(gpu.insert_entity(table, entity(1), 100, 4), 0u);
  EXPECT_EQ(gpu.insert_entity(table, entity(2), 200, 4), 1u);
  EXPECT_EQ(gpu.insert_entity(table, entity(3), 300, 4), 2u);
  EXPECT_EQ(gpu.bin_metadata.values[0].instance_count, 3u);

  const RemovedBinEntry first = gpu.remove_entity(table, 4, entity(1));
  EXPECT_TRUE(first.displaced);
  EXPECT_EQ(first.position, 0u);
  EXPECT_EQ(first.new_length, 2u);
  // Entries were 100, 200, 300; the last one now sits at position 0, still tagged with bin 4.
  EXPECT_EQ(first.moved, (GpuRenderBinnedMeshInstance{300, 4}));
  EXPECT_EQ(gpu.bin_metadata.values[0].instance_count, 2u);

  // The caller points the moved entity at its new position; the last entry
  // then goes without moving anything.
  table[entity(3)] = 0;
  // Entity 2 is at position 1 of two entries, so it is already last and nothing has to move.
  const RemovedBinEntry last = gpu.remove_entity(table, 4, entity(2));
  EXPECT_FALSE(last.displaced);
  EXPECT_EQ(last.new_length, 1u);
  EXPECT_EQ(gpu.render_bin_entries.values, (std::vector<GpuRenderBinnedMeshInstance>{{300, 4}}));
}

TEST_F(RenderBinGpuBuffersTest, broken_calls_stop_instead_of_writing_past_the_vectors) {
  gpu.insert_entity(table, entity(1), 100, 4);
  EXPECT_FATAL(gpu.insert_entity(table, entity(1), 100, 4),
               "Binning main entity 1v1 when it was already binned. This should never happen.");
  EXPECT_FATAL(gpu.remove_entity(table, 4, entity(9)), "Entity not in bin");
  BinEntityTable other;
  // Five slots allow bins 0 to 4. Bin 0 below passes that check but is free, and its marker
  // 4294967295 then fails the metadata range check.
  EXPECT_FATAL(gpu.insert_entity(other, entity(5), 1, 5), "Bin index 5 is outside the 5 bin slots");
  EXPECT_FATAL(gpu.insert_entity(other, entity(5), 1, 0),
               "Bin metadata index 4294967295 of bin 0 is outside the 1 bin metadata records");
}

TEST(RenderBinGpuBuffers, new_buffers_are_empty_and_labelled) {
  RenderBinGpuBuffers gpu;
  EXPECT_EQ(gpu.render_bin_entries.size(), 0u);
  EXPECT_EQ(gpu.fan_buffer_length, 0u);
  // No device is involved in construction, so there is no GPU buffer yet.
  EXPECT_FALSE(gpu.bin_metadata.buffer());
}

}  // namespace
}  // namespace kelvo::render
