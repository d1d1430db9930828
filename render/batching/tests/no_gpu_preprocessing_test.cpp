/*
 * Runs the CPU batching systems on small hand-filled phases and checks the instance ranges they
 * leave in bins and sorted items. A fixture test first calls use() to install fresh resources,
 * then fills the phases and the record table, runs a batching system and reads the phases back.
 * Phases, table and instance buffer share one World, so a second batching run continues after the
 * first run's instances unless the buffer is cleared. The last two tests skip the fixture: one
 * drives the Render schedule on a software GPU, the other pins byte offsets of the mesh record.
 */
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"

#include <gtest/gtest.h>

#include "batch_test_support.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using namespace testing;

// With no storage buffers allowed, the instance buffer has to take its uniform form. A 65536-byte
// binding holds 372 records of 176 bytes (65472 bytes), and the next batch starts at the following
// multiple of 256, which is 65536.
gpu_core::Limits uniform_batch_limits() {
  gpu_core::Limits limits;
  limits.max_storage_buffers_per_shader_stage = 0;
  limits.max_uniform_buffer_binding_size = 65536;
  limits.min_uniform_buffer_offset_alignment = 256;
  return limits;
}

class CpuBatchingTest : public ::testing::Test {
protected:
  // Must run before any accessor below: they dereference the phase looked up for VIEW, which
  // exists only once it has been prepared here. The level decides which alternative the binned
  // phase's batch sets hold.
  void use(const gpu_core::Limits& limits, GpuPreprocessingLevel level = GpuPreprocessingLevel::Off) {
    world.insert_resource(CpuInstanceBuffer(limits));
    world.insert_resource(InstanceTable{});
    ViewBinnedRenderPhases<BinnedItem> binned;
    binned.prepare_for_new_frame(VIEW, level);
    world.insert_resource(std::move(binned));
    ViewSortedRenderPhases<MergingItem> merging;
    merging.prepare_for_new_frame(VIEW);
    world.insert_resource(std::move(merging));
    ViewSortedRenderPhases<SeparateItem> separate;
    separate.prepare_for_new_frame(VIEW);
    world.insert_resource(std::move(separate));
  }
  InstanceTable& table() { return world.resource_mut<InstanceTable>().bypass_change_detection(); }
  BinnedRenderPhase<PhaseBatchSetKey>& binned() {
    return *world.resource_mut<ViewBinnedRenderPhases<BinnedItem>>().bypass_change_detection().get(VIEW);
  }
  template <class P>
  SortedRenderPhase<P>& sorted() {
    return *world.resource_mut<ViewSortedRenderPhases<P>>().bypass_change_detection().get(VIEW);
  }
  // std::get throws if the phase was prepared for another preprocessing level, so this suits only
  // phases prepared with Off.
  const PhaseBatchSets::DynamicUniform& lists() {
    return std::get<PhaseBatchSets::DynamicUniform>(binned().batch_sets.sets);
  }
  void batch_binned() { fw::run_system_once(world, fw::sys<&no_gpu_preprocessing::batch_binned_phase<BinnedItem, TableProvider>>); }
  template <class P>
  void batch_sorted() {
    fw::run_system_once(world, fw::sys<&no_gpu_preprocessing::batch_sorted_phase<P, TableProvider>>);
  }
  // Adds entities first..first+count to one batched bin, each with a record.
  void fill_bin(std::uint32_t bin, std::uint32_t first, std::uint32_t count, bool records = true) {
    // All bins share one set key and differ only in bin key. With records false the entities are
    // queued but the provider finds nothing for them.
    for (std::uint32_t e = first; e < first + count; ++e) {
      binned().add(set_key(1), bin_key(bin), pair(e), 0, BinKind::Batched);
      if (records) table().add(main_entity(e));
    }
  }

  fw::World world;
};

TEST_F(CpuBatchingTest, a_storage_form_bin_is_one_batch_over_consecutive_instances) {
  use(gpu_core::Limits{});
  fill_bin(0, 1, 5);
  batch_binned();
  ASSERT_EQ(lists().size(), 1u);
  ASSERT_EQ(lists()[0].size(), 1u);
  // The batch is represented by its first entity. Storage form needs no dynamic offset, hence the
  // empty extra index.
  EXPECT_EQ(lists()[0][0], (PhaseBatch{{fw::Entity::PLACEHOLDER, main_entity(1)}, 0, 5, ExtraDrawIndex::none()}));
}

TEST_F(CpuBatchingTest, a_bin_crossing_a_uniform_batch_splits_at_the_new_dynamic_offset) {
  use(uniform_batch_limits());
  fill_bin(0, 1000, 370);  // positions 0..369 of the first uniform batch
  // The first 370 instances leave room for two more of the 372, so entities 1 and 2 fill the batch
  // and entity 3 opens the next one at index 0.
  fill_bin(1, 1, 5);       // 370, 371, then 0, 1, 2 of the next
  batch_binned();
  ASSERT_EQ(lists().size(), 2u);
  ASSERT_EQ(lists()[1].size(), 2u);
  EXPECT_EQ(lists()[1][0], (PhaseBatch{{fw::Entity::PLACEHOLDER, main_entity(1)}, 370, 372, ExtraDrawIndex::offset(0)}));
  EXPECT_EQ(lists()[1][1], (PhaseBatch{{fw::Entity::PLACEHOLDER, main_entity(3)}, 0, 3, ExtraDrawIndex::offset(65536)}));
}

TEST_F(CpuBatchingTest, entities_without_records_neither_split_a_batch_nor_drop_their_bins_list) {
  use(gpu_core::Limits{});
  fill_bin(0, 1, 3);
  // Entity 2 stays in the bin but loses its record. Entities 1 and 3 then take instances 0 and 1,
  // giving the single range 0..2.
  table().tags.erase(main_entity(2));
  fill_bin(1, 10, 2, false);
  batch_binned();
  ASSERT_EQ(lists().size(), 2u);
  ASSERT_EQ(lists()[0].size(), 1u);
  EXPECT_EQ(lists()[0][0].start, 0u);
  EXPECT_EQ(lists()[0][0].end, 2u);
  // The list of a bin without records is kept, though empty, so that list positions still line up
  // with bin positions.
  EXPECT_TRUE(lists()[1].empty());
}

TEST_F(CpuBatchingTest, unbatched_entities_get_their_instance_indices) {
  use(gpu_core::Limits{});
  for (std::uint32_t e = 1; e <= 3; ++e) {
    binned().add(set_key(1), bin_key(0), pair(e), 0, BinKind::Unbatched);
    table().add(main_entity(e));
  }
  batch_binned();
  // sparse() gives null when the index set is held in another form, so the pointer is asserted
  // before it is dereferenced.
  const auto* sparse = binned().unbatched_bins.at_index(0).second.buffer_indices.sparse();
  ASSERT_NE(sparse, nullptr);
  EXPECT_EQ(*sparse, (UnbatchableBinnedEntityIndexSet::Sparse{0, 3, std::nullopt}));
}

TEST_F(CpuBatchingTest, a_phase_prepared_for_gpu_preprocessing_logs_and_drops_each_bins_batches) {
  use(gpu_core::Limits{}, GpuPreprocessingLevel::PreprocessOnly);
  fill_bin(0, 1, 2);
  fill_bin(1, 5, 2);
  // The capture has to exist before the system runs. The message is expected once per bin, hence
  // two.
  fw::testing::LogCapture log;
  batch_binned();
  EXPECT_EQ(log.count("Dynamic uniform batch sets should be used when GPU preprocessing is off"), 2u);
  EXPECT_TRUE(std::get<PhaseBatchSets::Direct>(binned().batch_sets.sets).empty());
}

// Pipeline is the same for every item, so in the tests below only the compare data or a missing
// record can keep neighbours apart.
template <class P>
P sorted_item(std::uint32_t e, float distance) {
  P item;
  item.entity_pair = pair(e);
  item.pipeline = 3;
  item.distance = distance;
  return item;
}

TEST_F(CpuBatchingTest, transparent_runs_merge_into_their_first_item_and_a_gap_ends_the_run) {
  use(gpu_core::Limits{});
  for (std::uint32_t e = 1; e <= 3; ++e) {
    sorted<MergingItem>().insert(sorted_item<MergingItem>(e, float(e)));
    table().add(main_entity(e), 42);
  }
  batch_sorted<MergingItem>();
  const auto& items = sorted<MergingItem>().items;
  // The first item's range grows to cover all three instances, while the absorbed items keep
  // ranges of width one.
  EXPECT_EQ(items.at_index(0).second.batch_start, 0u);
  EXPECT_EQ(items.at_index(0).second.batch_end, 3u);
  EXPECT_EQ(items.at_index(1).second.batch_end - items.at_index(1).second.batch_start, 1u);
  EXPECT_EQ(items.at_index(2).second.batch_end - items.at_index(2).second.batch_start, 1u);

  // The next frame the middle item has no record: the other two stay apart.
  world.resource_mut<CpuInstanceBuffer>().bypass_change_detection().buffer.clear();
  // Items 1 and 3 now own adjacent instances 0 and 1 and still have equal compare data, yet they
  // must not merge across the item between them. Clearing the buffer first makes the indices
  // restart at 0.
  table().tags.erase(main_entity(2));
  batch_sorted<MergingItem>();
  EXPECT_EQ(items.at_index(0).second.batch_end - items.at_index(0).second.batch_start, 1u);
  EXPECT_EQ(items.at_index(2).second.batch_start, 1u);
  EXPECT_EQ(items.at_index(2).second.batch_end, 2u);
}

TEST_F(CpuBatchingTest, differing_compare_data_or_none_keeps_transparent_items_apart) {
  use(gpu_core::Limits{});
  // Two empty optionals compare equal in C++, so the last two entries check that missing compare
  // data is treated as no match rather than as a match.
  const std::optional<std::uint32_t> compare[] = {7, 8, std::nullopt, std::nullopt};
  for (std::uint32_t e = 0; e < 4; ++e) {
    sorted<MergingItem>().insert(sorted_item<MergingItem>(e, float(e)));
    table().add(main_entity(e), compare[e]);
  }
  batch_sorted<MergingItem>();
  for (const auto& [entities, item] : sorted<MergingItem>().items) EXPECT_EQ(item.batch_end - item.batch_start, 1u);
}

TEST_F(CpuBatchingTest, transmissive_items_always_keep_ranges_of_one) {
  use(gpu_core::Limits{});
  for (std::uint32_t e = 1; e <= 3; ++e) {
    sorted<SeparateItem>().insert(sorted_item<SeparateItem>(e, float(e)));
    // The same records and compare data as in the merging test, so the different outcome comes
    // from the item type alone.
    table().add(main_entity(e), 42);
  }
  batch_sorted<SeparateItem>();
  std::uint32_t expected = 0;
  for (const auto& [entities, item] : sorted<SeparateItem>().items) {
    EXPECT_EQ(item.batch_start, expected);
    // The increment happens before the comparison, so the ranges checked are 0..1, 1..2 and 2..3.
    EXPECT_EQ(item.batch_end, ++expected);
  }
}

TEST(CpuInstanceBuffer, is_written_in_the_flush_set_and_emptied_at_cleanup) {
  testing::SoftwareGpu gpu;
  fw::SubApp render_app;
  render_app.add_schedule(build_render_schedule());
  add_cpu_instance_buffer_systems(render_app);
  fw::World& world = render_app.world();
  world.insert_resource(RenderDevice{gpu.pair.first});
  world.insert_resource(RenderQueue{gpu.pair.second});
  auto run = [&] { world.schedule_scope(fw::label<Render>(), [](fw::World& w, fw::Schedule& s) { s.run(w); }); };
  run();  // without the resource nothing runs

  world.insert_resource(CpuInstanceBuffer(gpu_core::Limits{}));
  MeshUniform record;
  record.tag = 77;
  // Three identical records make the expected GPU size three strides, and any of them would carry
  // the tag read back below.
  for (int i = 0; i < 3; ++i) world.resource_mut<CpuInstanceBuffer>().write().buffer.push(record);
  run();
  const auto& instances = world.resource<CpuInstanceBuffer>().buffer;
  ASSERT_TRUE(instances.buffer());
  EXPECT_EQ(instances.buffer()->object.size(), 3u * MESH_UNIFORM_SIZE);
  // Only the CPU-side copy is emptied; the GPU buffer keeps its contents and is read back next.
  EXPECT_EQ(instances.storage()->size(), 0u);  // emptied after the write
  gpu.flush();
  const auto bytes = gpu.core().debug_read_buffer(instances.buffer()->object.id());
  const auto words = testing::read_as<std::uint32_t>(bytes);
  // With a stride of 176 bytes the second record's tag sits at byte 176 + 156 = 332, which is word
  // 83.
  EXPECT_EQ(words[(MESH_UNIFORM_SIZE + 156) / 4], 77u);  // tag of the second record
}

// Shaders read this record by offset, so a moved field would silently feed them wrong data. The
// two-word rectangle needs 8-byte alignment, which 136 satisfies directly after the 4-byte flags
// at 132.
TEST(MeshUniform, lays_out_as_the_176_byte_mesh_record) {
  EXPECT_EQ(gpu_size<MeshUniform>(), 176u);
  EXPECT_EQ(gpu_core::layout::offset_of(MeshUniform::gpu_layout(), "flags"), 132u);
  EXPECT_EQ(gpu_core::layout::offset_of(MeshUniform::gpu_layout(), "lightmap_uv_rect"), 136u);
  EXPECT_EQ(gpu_core::layout::offset_of(MeshUniform::gpu_layout(), "tag"), 156u);
}

}  // namespace
}  // namespace kelvo::render
