/*
 * Drives the binned and sorted phase plugins through a real render sub-app and checks what they
 * leave in the render world's resources. A test fills the phases and the InstanceTable by hand,
 * runs the Render schedule, then reads back bins, batches, work items or counts. Which batching
 * path runs depends on the resources present: CpuInstanceBuffer selects the CPU path,
 * MeshInstanceBuffers with its companions the GPU-driven one, and with neither a binned phase is
 * merely sorted. RenderStartup has to run before a phase is touched, since the phase maps exist
 * from then on.
 */
#include "kelvo/render/batching/phase_plugins.hpp"

#include <gtest/gtest.h>

#include "batch_test_support.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using namespace testing;
using Binned = BinnedRenderPhasePlugin<BinnedItem, TableProvider>;
using Sorted = SortedRenderPhasePlugin<MergingItem, TableProvider>;

// The render sub-app and its schedules are in place before the plugins are added, because without
// that sub-app they register nothing. No instance buffer is inserted here, so a test opts into CPU
// batching by adding CpuInstanceBuffer itself.
class PhasePluginsTest : public ::testing::Test {
protected:
  PhasePluginsTest() {
    auto sub = std::make_unique<fw::SubApp>();
    sub->add_schedule(build_render_schedule());
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::move(sub));
    app.add_plugins(Binned{}, Sorted{});
    run(fw::label<RenderStartup>());
    render().insert_resource(InstanceTable{});
  }
  fw::World& render() { return app.sub_app(fw::label<fw::RenderApp>()).world(); }
  // Runs a single render-world schedule directly: no main-world update or extraction happens,
  // which is why the tests queue phase items themselves.
  void run(fw::Label label) {
    render().schedule_scope(label, [](fw::World& w, fw::Schedule& s) { s.run(w); });
  }
  // Every call starts a new frame for the view. Items queued earlier survive that, so repeated
  // phase().add calls accumulate, but batches built by a previous run are dropped. Read batches
  // through the resource instead of through this helper.
  BinnedRenderPhase<PhaseBatchSetKey>& phase() {
    return render().resource_mut<ViewBinnedRenderPhases<BinnedItem>>().bypass_change_detection().prepare_for_new_frame(
        VIEW, GpuPreprocessingLevel::Off);
  }

  fw::App app;
};

TEST_F(PhasePluginsTest, start_up_leaves_empty_phase_maps) {
  ASSERT_TRUE(render().contains_resource<ViewBinnedRenderPhases<BinnedItem>>());
  ASSERT_TRUE(render().contains_resource<ViewSortedRenderPhases<MergingItem>>());
  EXPECT_TRUE(render().resource<ViewBinnedRenderPhases<BinnedItem>>().phases.empty());
  EXPECT_TRUE(render().resource<ViewSortedRenderPhases<MergingItem>>().phases.empty());
  // The type index of each phase map must be on the allowed list, so that systems sharing a map
  // are not reported as ambiguous with one another.
  const auto& allowed = render().resource<fw::AllowedAmbiguities>();
  EXPECT_TRUE(allowed.allows(fw::detail::type_index<ViewBinnedRenderPhases<BinnedItem>>()));
  EXPECT_TRUE(allowed.allows(fw::detail::type_index<ViewSortedRenderPhases<MergingItem>>()));
}

TEST_F(PhasePluginsTest, with_the_cpu_instance_buffer_bins_are_sorted_then_batched) {
  render().insert_resource(CpuInstanceBuffer(gpu_core::Limits{}));
  // The keys go in as 3, 1, 2, so the order 1, 2, 3 found after the run can come only from
  // sorting, not from insertion.
  for (std::uint32_t b : {3u, 1u, 2u}) {
    phase().add(set_key(1), bin_key(b), pair(b), 0, BinKind::Batched);
    render().resource_mut<InstanceTable>().bypass_change_detection().add(main_entity(b));
  }
  run(fw::label<Render>());
  const auto& p = phase();  // prepares the next frame: the batches are gone again
  EXPECT_EQ(p.batched_bins.at_index(0).first.second, bin_key(1));
  EXPECT_EQ(p.batched_bins.at_index(2).first.second, bin_key(3));
  const auto& instances = render().resource<CpuInstanceBuffer>().buffer;
  EXPECT_EQ(instances.storage()->size(), 3u);  // batched; no cleanup system here
}

TEST_F(PhasePluginsTest, without_an_instance_buffer_only_the_sort_runs) {
  phase().add(set_key(1), bin_key(2), pair(2), 0, BinKind::Batched);
  phase().add(set_key(1), bin_key(1), pair(1), 0, BinKind::Batched);
  render().resource_mut<InstanceTable>().bypass_change_detection().add(main_entity(1));
  run(fw::label<Render>());
  // Fetched with get and not with phase(), which would prepare a new frame and drop any batches,
  // making the emptiness check below pass whatever the run had done.
  auto& p = *render().resource_mut<ViewBinnedRenderPhases<BinnedItem>>().bypass_change_detection().get(VIEW);
  EXPECT_EQ(p.batched_bins.at_index(0).first.second, bin_key(1));
  EXPECT_TRUE(std::get<PhaseBatchSets::DynamicUniform>(p.batch_sets.sets).empty());
}

TEST_F(PhasePluginsTest, sorted_items_are_batched_but_not_sorted_by_their_plugin) {
  render().insert_resource(CpuInstanceBuffer(gpu_core::Limits{}));
  auto& phases = render().resource_mut<ViewSortedRenderPhases<MergingItem>>().bypass_change_detection();
  // Entity 2 goes in first with distance 2, entity 1 second with distance 1. An ascending sort by
  // distance would swap them, so finding pair(2) still at index 0 shows that insertion order was
  // kept.
  for (std::uint32_t e : {2u, 1u}) {
    MergingItem item;
    item.entity_pair = pair(e);
    item.distance = float(e);
    phases.prepare_for_new_frame(VIEW).insert(item);
    render().resource_mut<InstanceTable>().bypass_change_detection().add(main_entity(e));
  }
  run(fw::label<Render>());
  const auto& items = render().resource<ViewSortedRenderPhases<MergingItem>>().phases.at(VIEW).items;
  EXPECT_EQ(items.at_index(0).first, pair(2));
  // Batch starts follow the stored order: the item at index 0 takes instance 0 and the one at
  // index 1 takes instance 1.
  EXPECT_EQ(items.at_index(0).second.batch_start, 0u);
  EXPECT_EQ(items.at_index(1).second.batch_start, 1u);
}

TEST_F(PhasePluginsTest, counts_phase_maps_views_and_the_batches_drawing_will_issue) {
  render().insert_resource(CpuInstanceBuffer(gpu_core::Limits{}));
  auto& table = render().resource_mut<InstanceTable>().bypass_change_detection();
  // Binned: two entities of one bin make one batch, a second bin another; an
  // entity without a record makes none.
  phase().add(set_key(1), bin_key(1), pair(1), 0, BinKind::Batched);
  phase().add(set_key(1), bin_key(1), pair(2), 0, BinKind::Batched);
  phase().add(set_key(1), bin_key(2), pair(3), 0, BinKind::Batched);
  phase().add(set_key(1), bin_key(3), pair(4), 0, BinKind::Batched);
  for (std::uint32_t e : {1u, 2u, 3u}) table.add(main_entity(e));
  // Sorted: two items sharing compare data merge, a third stands alone.
  auto& sorted = render().resource_mut<ViewSortedRenderPhases<MergingItem>>().bypass_change_detection();
  // Each pair is an entity and its compare data: 5 and 6 share 7 and can merge, while 7 carries 9
  // and starts a batch of its own.
  for (auto [e, compare] : {std::pair{5u, 7u}, std::pair{6u, 7u}, std::pair{7u, 9u}}) {
    MergingItem item;
    item.entity_pair = pair(e);
    sorted.prepare_for_new_frame(VIEW).insert(item);
    table.add(main_entity(e), compare);
  }
  run(fw::label<Render>());
  const RenderPhaseCounts::Counts& c = *render().resource<RenderPhaseCounts>().counts;
  EXPECT_EQ(c.phase_maps.load(), 2u);
  // Both phase maps hold the same VIEW, and it is expected to count once, not once per map.
  EXPECT_EQ(c.views.load(), 1u);
  // Two binned batches (bins 1 and 2) plus two sorted ones (entities 5 and 6 merged, 7 alone) make
  // 4; bin 3 adds nothing.
  EXPECT_EQ(c.batches.load(), 4u);
  EXPECT_TRUE(c.cpu_batching.load());
  // The next frame publishes its own counts, not a sum.
  phase();
  // Nothing is queued again: the binned and sorted items are still in their phases and get batched
  // anew. Counts that added up over frames would read 8 here. The reference c stays usable because
  // the run updates the same counts object.
  run(fw::label<Render>());
  EXPECT_EQ(c.batches.load(), 4u);
}

TEST_F(PhasePluginsTest, start_up_makes_both_gpu_path_resources_empty_on_either_path) {
  // Neither CpuInstanceBuffer nor MeshInstanceBuffers has been inserted at this point, so these
  // resources come from start-up alone and do not depend on the path chosen later.
  const auto& instances = render().resource<PhaseInstanceBuffersOf<BinnedItem>>().value;
  EXPECT_TRUE(instances.work_item_buffers.empty());
  EXPECT_EQ(instances.output_slots.len, 0u);
  EXPECT_TRUE(render().contains_resource<PhaseInstanceBuffersOf<MergingItem>>());
  const auto& indirect = render().resource<PhaseIndirectParametersBuffersOf<MergingItem>>().value;
  EXPECT_EQ(indirect.indexed.slot_count(), 0u);
}

// The GPU-driven path: MeshInstanceBuffers present, no CpuInstanceBuffer.
struct GpuPathApp {
  // Declared before app so that it is destroyed after it: the render world holds the device and
  // queue taken from this pair.
  testing::SoftwareGpu gpu;
  fw::App app;
  fw::World& render() { return app.sub_app(fw::label<fw::RenderApp>()).world(); }
  void run(fw::Label label) {
    render().schedule_scope(label, [](fw::World& w, fw::Schedule& s) { s.run(w); });
  }
  // The copy flag is inserted before RenderStartup runs, as the indirect buffers made at start-up
  // take their usages from it. The device, queue and shared tables are needed only once Render
  // runs or buffers are written, so they can follow.
  void start(bool copyable) {
    fw::testing::init_task_pools();
    auto sub = std::make_unique<fw::SubApp>();
    sub->add_schedule(build_render_schedule());
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::move(sub));
    render().insert_resource(IndirectBuffersCopyable{copyable});
    app.add_plugins(Binned{}, Sorted{});
    run(fw::label<RenderStartup>());
    render().insert_resource(InstanceTable{});
    render().insert_resource(RenderDevice{gpu.pair.first});
    render().insert_resource(RenderQueue{gpu.pair.second});
    render().insert_resource(MeshInstanceBuffers{});
    render().insert_resource(IndirectParametersBufferMap{});
    render().insert_resource(PreprocessingMetadataBuffers{});
  }
};

// Inherits the helpers so that test bodies can call them directly, while GpuPathApp remains a
// plain struct that a test can also create several times.
struct GpuPathPlugins : ::testing::Test, GpuPathApp {};

TEST_F(GpuPathPlugins, a_binned_phase_is_sorted_batched_on_the_gpu_path_and_handed_over) {
  start(false);
  render().spawn(ExtractedView{VIEW}, OcclusionCulling{});
  auto& p = render().resource_mut<ViewBinnedRenderPhases<BinnedItem>>().bypass_change_detection().prepare_for_new_frame(
      VIEW, GpuPreprocessingLevel::PreprocessAndCull);
  for (std::uint32_t b : {3u, 1u}) {
    // The input index is 10 + b, giving 13 for bin 3 and 11 for bin 1, so that it cannot be
    // mistaken for an entity number or an output position.
    p.add(set_key(1), bin_key(b), pair(b), 10 + b, BinKind::Batched);
    render().resource_mut<InstanceTable>().bypass_change_detection().add(main_entity(b));
  }
  MergingItem item;
  item.entity_pair = pair(5);
  render().resource_mut<ViewSortedRenderPhases<MergingItem>>().bypass_change_detection().prepare_for_new_frame(VIEW).insert(item);
  render().resource_mut<InstanceTable>().bypass_change_detection().add(main_entity(5));
  run(fw::label<Render>());
  const auto& tables = render().resource<MeshInstanceBuffers>();
  ASSERT_EQ(tables.phases.size(), 2u);
  const PhaseInstanceBuffers& binned = tables.phases.at(fw::TypeId::of<BinnedItem>());
  const IndirectWorkItemBuffers& items = *binned.work_item_buffers.at(VIEW).indirect();
  // Sorted first: bin 1's entity is batched before bin 3's.
  EXPECT_EQ(items.non_indexed.values, (std::vector<PreprocessWorkItem>{{11, 0}, {13, 1}}));
  // Present because the view was spawned with OcclusionCulling.
  ASSERT_TRUE(items.occlusion);
  EXPECT_EQ(binned.output_slots.len, 2u);
  const PhaseInstanceBuffers& sorted = tables.phases.at(fw::TypeId::of<MergingItem>());
  // Unlike the binned entities, this item was queued without an input index; the expected 5
  // matches its entity number. The second value starts at 0 again because each phase has its own
  // buffers.
  EXPECT_EQ(sorted.work_item_buffers.at(VIEW).indirect()->non_indexed.values, (std::vector<PreprocessWorkItem>{{5, 0}}));
  const auto& indirect = render().resource<IndirectParametersBufferMap>().phases.at(fw::TypeId::of<BinnedItem>());
  // Both bins share set_key(1), yet each batch gets a batch set of its own here.
  EXPECT_EQ(indirect.non_indexed.batch_sets.size(), 2u);
  // The CPU path stayed idle, and the phase kept a fresh set.
  EXPECT_FALSE(render().contains_resource<CpuInstanceBuffer>());
  // The filled buffers now sit in MeshInstanceBuffers under the phase's type, leaving the phase's
  // own resource empty for the next frame.
  EXPECT_TRUE(render().resource<PhaseInstanceBuffersOf<BinnedItem>>().value.work_item_buffers.empty());
  EXPECT_TRUE(render().resource<PreprocessingMetadataBuffers>().jobs.contains(
      MultidrawJobKey{VIEW, fw::TypeId::of<BinnedItem>()}));
  // What the game prints: three work items, a batch set per batch, no jobs.
  const RenderPhaseCounts::Counts& c = *render().resource<RenderPhaseCounts>().counts;
  EXPECT_TRUE(c.gpu_batching.load());
  EXPECT_FALSE(c.cpu_batching.load());
  // Two binned entities and one sorted item: 2 + 1 = 3. The batch sets below add up the same way.
  EXPECT_EQ(c.gpu_work_items.load(), 3u);
  EXPECT_EQ(c.gpu_batch_sets.load(), 3u);
  EXPECT_EQ(c.gpu_jobs.load(), 0u);
}

TEST(GpuPathPhasePlugins, the_copy_flag_gives_every_phase_copy_source_use_or_not) {
  for (const bool copyable : {true, false}) {
    SCOPED_TRACE(copyable);
    // A new app per round, since the flag has to be set before start-up.
    GpuPathApp f;
    f.start(copyable);
    auto& p = f.render().resource_mut<PhaseIndirectParametersBuffersOf<BinnedItem>>().bypass_change_detection().value;
    // One indexed batch set gives the three buffers below something to hold, so that they are
    // really created and have a usage to inspect.
    p.add_batch_set(true, p.allocate(true, 1));
    const RenderDevice& device = f.render().resource<RenderDevice>();
    const RenderQueue& queue = f.render().resource<RenderQueue>();
    p.indexed.data.reserve_for_len(device);
    p.indexed.batch_sets.write_buffer(device, queue);
    p.indexed.metadata.write_buffer(device, queue);
    const std::uint32_t copy = copyable ? gpu_core::buffer_usage::COPY_SRC : 0u;
    const std::uint32_t indirect_use = gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::INDIRECT |
                                       gpu_core::buffer_usage::COPY_DST | copy;
    EXPECT_EQ(p.indexed.data.buffer()->object.usage(), indirect_use);
    EXPECT_EQ(p.indexed.batch_sets.buffer()->object.usage(), indirect_use);
    // The metadata buffer is expected to have the same usage for both flag values: it gets neither
    // INDIRECT nor COPY_SRC.
    EXPECT_EQ(p.indexed.metadata.buffer->object.usage(), gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST);
  }
}

TEST(PhasePlugins, without_a_render_sub_app_they_register_nothing_and_refuse_a_second_copy) {
  fw::App app;
  app.add_plugins(Binned{}, Sorted{});
  // The plugins still count as added although they found no render sub-app, and adding them did
  // not create one.
  EXPECT_TRUE(app.is_plugin_added<Binned>());
  EXPECT_TRUE(app.is_plugin_added<Sorted>());
  EXPECT_EQ(app.get_sub_app(fw::label<fw::RenderApp>()), nullptr);
  // The item type is part of the plugin's name, so the duplicate error below tells which phase's
  // plugin was added twice.
  EXPECT_NE(fw::detail::type_name<Binned>().find("BinnedItem"), std::string::npos);
  EXPECT_FATAL(app.add_plugins(Binned{}),
               "Error adding plugin " + fw::detail::type_name<Binned>() + ": : plugin was already added in application");
}

}  // namespace
}  // namespace kelvo::render
