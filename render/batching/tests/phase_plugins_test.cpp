#include "kelvo/render/batching/phase_plugins.hpp"

#include <gtest/gtest.h>

#include "batch_test_support.hpp"
#include "fw/testing/fatal.hpp"

namespace kelvo::render {
namespace {

using namespace testing;
using Binned = BinnedRenderPhasePlugin<BinnedItem, TableProvider>;
using Sorted = SortedRenderPhasePlugin<MergingItem, TableProvider>;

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
  void run(fw::Label label) {
    render().schedule_scope(label, [](fw::World& w, fw::Schedule& s) { s.run(w); });
  }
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
  const auto& allowed = render().resource<fw::AllowedAmbiguities>();
  EXPECT_TRUE(allowed.allows(fw::detail::type_index<ViewBinnedRenderPhases<BinnedItem>>()));
  EXPECT_TRUE(allowed.allows(fw::detail::type_index<ViewSortedRenderPhases<MergingItem>>()));
}

TEST_F(PhasePluginsTest, with_the_cpu_instance_buffer_bins_are_sorted_then_batched) {
  render().insert_resource(CpuInstanceBuffer(gpu_core::Limits{}));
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
  auto& p = *render().resource_mut<ViewBinnedRenderPhases<BinnedItem>>().bypass_change_detection().get(VIEW);
  EXPECT_EQ(p.batched_bins.at_index(0).first.second, bin_key(1));
  EXPECT_TRUE(std::get<PhaseBatchSets::DynamicUniform>(p.batch_sets.sets).empty());
}

TEST_F(PhasePluginsTest, sorted_items_are_batched_but_not_sorted_by_their_plugin) {
  render().insert_resource(CpuInstanceBuffer(gpu_core::Limits{}));
  auto& phases = render().resource_mut<ViewSortedRenderPhases<MergingItem>>().bypass_change_detection();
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
  for (auto [e, compare] : {std::pair{5u, 7u}, std::pair{6u, 7u}, std::pair{7u, 9u}}) {
    MergingItem item;
    item.entity_pair = pair(e);
    sorted.prepare_for_new_frame(VIEW).insert(item);
    table.add(main_entity(e), compare);
  }
  run(fw::label<Render>());
  const RenderPhaseCounts::Counts& c = *render().resource<RenderPhaseCounts>().counts;
  EXPECT_EQ(c.phase_maps.load(), 2u);
  EXPECT_EQ(c.views.load(), 1u);
  EXPECT_EQ(c.batches.load(), 4u);
  EXPECT_TRUE(c.cpu_batching.load());
  // The next frame publishes its own counts, not a sum.
  phase();
  run(fw::label<Render>());
  EXPECT_EQ(c.batches.load(), 4u);
}

TEST(PhasePlugins, without_a_render_sub_app_they_register_nothing_and_refuse_a_second_copy) {
  fw::App app;
  app.add_plugins(Binned{}, Sorted{});
  EXPECT_TRUE(app.is_plugin_added<Binned>());
  EXPECT_TRUE(app.is_plugin_added<Sorted>());
  EXPECT_EQ(app.get_sub_app(fw::label<fw::RenderApp>()), nullptr);
  EXPECT_NE(fw::detail::type_name<Binned>().find("BinnedItem"), std::string::npos);
  EXPECT_FATAL(app.add_plugins(Binned{}),
               "Error adding plugin " + fw::detail::type_name<Binned>() + ": : plugin was already added in application");
}

}  // namespace
}  // namespace kelvo::render
