// What the binned and sorted renderers hand to draw functions: a recording
// draw function logs every item it is asked to draw.
#include <gtest/gtest.h>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

struct TestBinned : BinnedPhaseItem<PhaseBatchSetKey> {};
struct TestSorted : SortedPhaseItem {
  float distance = 0;
  float sort_key() const { return distance; }
};

// One logged draw. `bin` stays empty for sorted items, which have no bin key, and the defaulted
// equality lets a test compare whole logs, order included.
struct Drawn {
  std::uint64_t pipeline = 0;
  std::optional<std::uint32_t> bin;
  PhaseEntity entity;
  std::uint32_t start = 0, end = 0;
  ExtraDrawIndex extra;
  friend bool operator==(const Drawn&, const Drawn&) = default;
};

template <class P>
class RecordingDrawFunction final : public DrawFunction<P> {
public:
  RecordingDrawFunction(std::vector<Drawn>* log, int* prepares) : log_(log), prepares_(prepares) {}
  void prepare(fw::World&) override { ++*prepares_; }
  DrawResult draw(fw::World&, TrackedRenderPass&, fw::Entity, const P& item) override {
    Drawn d{item.cached_pipeline(), std::nullopt, item.entity(), item.batch_start, item.batch_end, item.extra_index};
    // Compiled in just for item types with a bin_key, so one template serves binned and sorted
    // items. The asset id must hold an AssetIndex, as the ids from bin_key() do.
    if constexpr (requires { item.bin_key; }) d.bin = std::get<fw::AssetIndex>(item.bin_key.asset_id.repr()).index;
    // Returns before the log is written, so an item that fails leaves no entry.
    if (d.pipeline == FAILING_PIPELINE) return fw::unexpected(DrawFailure{DrawFailure::Kind::RenderCommandFailure, "no mesh"});
    log_->push_back(d);
    return {};
  }
  static constexpr std::uint64_t FAILING_PIPELINE = 666;

private:
  std::vector<Drawn>* log_;
  int* prepares_;
};

fw::Entity main_entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }
// The halves of a pair share an index but differ in the second number, 7 here against 1 for the
// main entity, so a swapped pair compares unequal.
fw::Entity render_entity(std::uint32_t i) { return fw::Entity::from_raw(i, 7); }
PhaseEntity pair(std::uint32_t i) { return {render_entity(i), main_entity(i)}; }
// The default index 0 is the recording function, the first one the fixture adds to each registry.
PhaseBatchSetKey set_key(std::uint64_t pipeline, DrawFunctionIndex f = 0) {
  PhaseBatchSetKey k;
  k.pipeline = pipeline;
  k.draw_function = f;
  return k;
}
// The index `i` comes back as Drawn::bin, which ties a logged draw to its bin.
PhaseBinKey bin_key(std::uint32_t i) { return {fw::UntypedAssetId(fw::TypeId(5), fw::AssetIndex{i, 0})}; }

class PhaseRenderTest : public ::testing::Test {
protected:
  PhaseRenderTest() {
    world.insert_resource(DrawFunctions<TestBinned>{});
    world.insert_resource(DrawFunctions<TestSorted>{});
    // Binned and sorted items have separate registries, so both functions can use TypeId(1) and
    // both land at index 0.
    world.resource<DrawFunctions<TestBinned>>().write()->add(
        fw::TypeId(1), std::make_unique<RecordingDrawFunction<TestBinned>>(&drawn, &prepares));
    world.resource<DrawFunctions<TestSorted>>().write()->add(
        fw::TypeId(1), std::make_unique<RecordingDrawFunction<TestSorted>>(&drawn, &prepares));
    target = device.create_texture(gpu_api::TextureDescriptor{.label = "target",
                                                              .size = {4, 4, 1},
                                                              .format = gpu_core::TextureFormat::Rgba8Unorm,
                                                              .usage = gpu_core::texture_usage::RENDER_ATTACHMENT});
    target_view = create_view(*target);
  }

  template <class F>
  void with_pass(F&& fn) {
    auto encoder = gpu.pair.first.create_command_encoder("e");
    gpu_api::RenderPassColorAttachment color{&target_view->object};
    TrackedRenderPass pass(device, encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"phase", {color}}));
    fn(pass);
  }
  DrawResult render(const BinnedRenderPhase<PhaseBatchSetKey>& phase) {
    DrawResult out;
    // The phase is typed by its batch-set key alone, so the item type has to be named here; it
    // selects the DrawFunctions registry to use.
    with_pass([&](TrackedRenderPass& pass) { out = phase.render<TestBinned>(pass, world, view); });
    return out;
  }
  DrawResult render_range(const SortedRenderPhase<TestSorted>& phase, std::size_t start, std::size_t end) {
    DrawResult out;
    with_pass([&](TrackedRenderPass& pass) { out = phase.render_range(pass, world, view, start, end); });
    return out;
  }

  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  std::optional<Texture> target;
  std::optional<TextureView> target_view;
  fw::World world;
  std::vector<Drawn> drawn;
  int prepares = 0;
  fw::Entity view = fw::Entity::from_raw(500, 1);
};

Drawn drawn_binned(std::uint64_t pipeline, std::uint32_t bin, std::uint32_t e, std::uint32_t start, std::uint32_t end,
                   ExtraDrawIndex extra = {}) {
  return Drawn{pipeline, bin, pair(e), start, end, extra};
}

TEST_F(PhaseRenderTest, an_empty_phase_draws_nothing_and_still_prepares) {
  BinnedRenderPhase<PhaseBatchSetKey> phase(GpuPreprocessingLevel::PreprocessAndCull);
  EXPECT_TRUE(render(phase));
  EXPECT_TRUE(drawn.empty());
  // Both recording functions share this counter, so 1 means the binned one was prepared once and
  // the sorted one not at all.
  EXPECT_EQ(prepares, 1);
}

TEST_F(PhaseRenderTest, dynamic_uniform_and_direct_batches_draw_with_their_bins_keys) {
  BinnedRenderPhase<PhaseBatchSetKey> phase(GpuPreprocessingLevel::Off);
  phase.add(set_key(1), bin_key(10), pair(1), 0, BinKind::Batched);
  phase.add(set_key(2), bin_key(20), pair(2), 0, BinKind::Batched);
  // The preprocessing level decides which alternative `sets` holds, and std::get throws on a
  // mismatch. Off gives DynamicUniform, with one inner list per batched bin in the order the bins
  // were added.
  auto& lists = std::get<PhaseBatchSets::DynamicUniform>(phase.batch_sets.sets);
  lists.resize(2);
  // Two batches in one list become two draws under the same keys: pipeline 1 and bin 10, with
  // ranges 0..3 and 0..2.
  lists[0].push_back(PhaseBatch{pair(1), 0, 3, ExtraDrawIndex::offset(0)});
  lists[0].push_back(PhaseBatch{pair(1), 0, 2, ExtraDrawIndex::offset(65536)});
  lists[1].push_back(PhaseBatch{pair(2), 3, 4, ExtraDrawIndex::none()});
  ASSERT_TRUE(render(phase));
  EXPECT_EQ(drawn, (std::vector<Drawn>{drawn_binned(1, 10, 1, 0, 3, ExtraDrawIndex::offset(0)),
                                       drawn_binned(1, 10, 1, 0, 2, ExtraDrawIndex::offset(65536)),
                                       drawn_binned(2, 20, 2, 3, 4)}));

  drawn.clear();
  BinnedRenderPhase<PhaseBatchSetKey> direct(GpuPreprocessingLevel::PreprocessOnly);
  direct.add(set_key(1), bin_key(10), pair(1), 0, BinKind::MultiDraw);  // becomes batched
  direct.add(set_key(2), bin_key(20), pair(2), 0, BinKind::Batched);
  // One batch list short: the walk stops at the shorter list.
  std::get<PhaseBatchSets::Direct>(direct.batch_sets.sets).push_back(PhaseBatch{pair(1), 5, 9, {}});
  ASSERT_TRUE(render(direct));
  EXPECT_EQ(drawn, (std::vector<Drawn>{drawn_binned(1, 10, 1, 5, 9)}));
}

TEST_F(PhaseRenderTest, indirect_batch_sets_draw_multi_draw_keys_first_without_counts_here) {
  BinnedRenderPhase<PhaseBatchSetKey> phase(GpuPreprocessingLevel::PreprocessAndCull);
  phase.add(set_key(1), bin_key(10), pair(1), 0, BinKind::MultiDraw);
  phase.add(set_key(2), bin_key(20), pair(2), 0, BinKind::MultiDraw);
  phase.add(set_key(3), bin_key(30), pair(3), 0, BinKind::Batched);
  // Sets are matched to keys by position, multi-draw bins before batched ones, so the first two
  // entries belong to bins 10 and 20 and the third to bin 30.
  auto& sets = std::get<PhaseBatchSets::IndirectMultiDraw>(phase.batch_sets.sets);
  // The batch count widens the first batch's indirect range: start 0 with count 4 turns 0..1 into
  // 0..4, and start 4 with count 2 turns 4..5 into 4..6. An offset, as in the third set, passes
  // through unchanged.
  sets.push_back(PhaseIndirectBatchSet{bin_key(10), {pair(1), 0, 1, ExtraDrawIndex::indirect(std::nullopt, 0, 1)}, 4, 0});
  sets.push_back(PhaseIndirectBatchSet{bin_key(20), {pair(2), 0, 1, ExtraDrawIndex::indirect(std::nullopt, 4, 5)}, 2, 1});
  sets.push_back(PhaseIndirectBatchSet{bin_key(30), {pair(3), 0, 1, ExtraDrawIndex::offset(256)}, 1, 2});
  ASSERT_TRUE(render(phase));
  // No render device in this world: no count-buffer multi-draw, so no
  // batch-set index; the range covers the set's batch count.
  EXPECT_EQ(drawn, (std::vector<Drawn>{drawn_binned(1, 10, 1, 0, 1, ExtraDrawIndex::indirect(std::nullopt, 0, 4)),
                                       drawn_binned(2, 20, 2, 0, 1, ExtraDrawIndex::indirect(std::nullopt, 4, 6)),
                                       drawn_binned(3, 30, 3, 0, 1, ExtraDrawIndex::offset(256))}));
  EXPECT_FALSE(count_buffer_multi_draw_supported(world));
}

TEST_F(PhaseRenderTest, unbatched_bins_draw_each_entity_at_its_index_and_empty_sets_draw_none) {
  BinnedRenderPhase<PhaseBatchSetKey> phase(GpuPreprocessingLevel::PreprocessAndCull);
  for (std::uint32_t e = 1; e <= 3; ++e) phase.add(set_key(1), bin_key(10), pair(e), 0, BinKind::Unbatched);
  phase.add(set_key(2), bin_key(20), pair(9), 0, BinKind::Unbatched);  // no indices this frame
  // Indices are filled in by hand, one entry per entity in the order the entities were added; bin
  // 20 gets none and so yields no draw.
  auto& set = phase.unbatched_bins.get(std::pair{set_key(1), bin_key(10)})->buffer_indices;
  // Entity 2 sits at i = 1, so it is drawn with range 11..12 and indirect range 5..6.
  for (std::uint32_t i = 0; i < 3; ++i) set.add({10 + i, ExtraDrawIndex::indirect(std::nullopt, 4 + i, 5 + i)});
  // A non-mesh item needs no batch or index data. It is drawn after the unbatched bins, with range
  // 0..1 and a default extra index.
  phase.add(set_key(3), bin_key(30), pair(20), 0, BinKind::NonMeshItem);
  ASSERT_TRUE(render(phase));
  EXPECT_EQ(drawn, (std::vector<Drawn>{drawn_binned(1, 10, 1, 10, 11, ExtraDrawIndex::indirect(std::nullopt, 4, 5)),
                                       drawn_binned(1, 10, 2, 11, 12, ExtraDrawIndex::indirect(std::nullopt, 5, 6)),
                                       drawn_binned(1, 10, 3, 12, 13, ExtraDrawIndex::indirect(std::nullopt, 6, 7)),
                                       drawn_binned(3, 30, 20, 0, 1)}));
}

TEST_F(PhaseRenderTest, binned_items_without_a_draw_function_are_skipped_and_a_failure_ends_the_phase) {
  // The order of the adds matters: pipeline 1 is skipped, 2 is logged, the third fails, and 4 is
  // there to show that nothing after the failure is drawn.
  BinnedRenderPhase<PhaseBatchSetKey> phase(GpuPreprocessingLevel::Off);
  phase.add(set_key(1, 5), bin_key(10), pair(1), 0, BinKind::NonMeshItem);  // index 5: nothing registered
  phase.add(set_key(2), bin_key(20), pair(2), 0, BinKind::NonMeshItem);
  phase.add(set_key(RecordingDrawFunction<TestBinned>::FAILING_PIPELINE), bin_key(30), pair(3), 0, BinKind::NonMeshItem);
  phase.add(set_key(4), bin_key(40), pair(4), 0, BinKind::NonMeshItem);
  const DrawResult r = render(phase);
  ASSERT_FALSE(r);
  EXPECT_EQ(debug_string(r.error()), "RenderCommandFailure(\"no mesh\")");
  EXPECT_EQ(drawn, (std::vector<Drawn>{drawn_binned(2, 20, 2, 0, 1)}));
}

TestSorted sorted_item(std::uint32_t e, std::uint32_t start, std::uint32_t end, float distance = 0) {
  TestSorted item;
  item.entity_pair = pair(e);
  item.pipeline = e;
  item.batch_start = start;
  item.batch_end = end;
  item.distance = distance;
  return item;
}

TEST_F(PhaseRenderTest, a_sorted_range_lets_the_first_item_of_a_batch_draw_it) {
  SortedRenderPhase<TestSorted> phase;
  // The length of an item's range says how many list positions its batch covers. Rendering 2..6,
  // item 2 has 0..3, so it draws and the walk jumps to 5, passing 4 although that has a range of
  // its own. Item 5 then draws and the walk ends at 6.
  const std::uint32_t ranges[][2] = {{0, 1}, {0, 1}, {0, 3}, {0, 0}, {0, 1}, {0, 1}, {0, 1}};
  for (std::uint32_t i = 0; i < 7; ++i) phase.insert(sorted_item(i, ranges[i][0], ranges[i][1]));
  ASSERT_TRUE(render_range(phase, 2, 6));
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].entity, pair(2));
  EXPECT_EQ(drawn[1].entity, pair(5));
  drawn.clear();
  ASSERT_TRUE(render_range(phase, 3, 3));
  EXPECT_TRUE(drawn.empty());
  // The end may not pass the item count of 7, and the start may not pass the end; an empty range
  // such as 3..3 is valid.
  EXPECT_FATAL((void)render_range(phase, 2, 8), "`Range` provided to `render_range()` is out of bounds");
  EXPECT_FATAL((void)render_range(phase, 4, 3), "`Range` provided to `render_range()` is out of bounds");
}

TEST_F(PhaseRenderTest, a_sorted_item_without_a_draw_function_stops_the_program) {
  SortedRenderPhase<TestSorted> phase;
  TestSorted item = sorted_item(1, 0, 1);
  // Index 0 is the one registered. A sorted phase stops the program on an unknown index, whereas a
  // binned phase skips the item.
  item.draw_function_index = 3;
  phase.insert(item);
  EXPECT_FATAL((void)render_range(phase, 0, 1), "Draw function 3 of a sorted phase item is not registered");
}

TEST_F(PhaseRenderTest, sorted_items_sort_stably_and_insert_replaces_in_place) {
  SortedRenderPhase<TestSorted> phase;
  phase.insert(sorted_item(1, 0, 1, 3.0f));
  phase.insert(sorted_item(2, 0, 1, 1.0f));
  phase.insert(sorted_item(3, 0, 1, 3.0f));
  phase.insert(sorted_item(4, 0, 1, 2.0f));
  phase.insert(sorted_item(2, 0, 1, 5.0f));  // replaced, same position
  EXPECT_EQ(phase.items.at_index(1).second.distance, 5.0f);
  phase.remove(pair(4));
  // This pair was not inserted, so removing it changes nothing.
  phase.remove(pair(40));
  phase.sort();
  std::vector<std::uint32_t> order;
  for (const auto& [e, item] : phase.items) order.push_back(e.main.index());
  // Entities 1 and 3 tie at 3.0 and keep their insertion order. Entity 2 comes last because its
  // new distance of 5.0 counts; the old 1.0 would have put it first.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 3, 2}));
}

TEST_F(PhaseRenderTest, sort_sorted_phases_orders_every_extracted_views_phase) {
  ViewSortedRenderPhases<TestSorted> phases;
  const RetainedViewEntity a{main_entity(70), std::nullopt, 0}, b{main_entity(71), std::nullopt, 0};
  for (const auto& v : {a, b}) {
    auto& phase = phases.prepare_for_new_frame(v);
    // Inserted in descending distance, so a sorted phase starts with entity 2 and an untouched one
    // with entity 1.
    phase.insert(sorted_item(1, 0, 1, 2.0f));
    phase.insert(sorted_item(2, 0, 1, 1.0f));
  }
  // The phases are moved into the world, so they have to be filled before this and read back
  // through the resource afterwards.
  world.insert_resource(std::move(phases));
  world.spawn(ExtractedView{a});  // only view a is extracted this frame
  fw::run_system_once(world, fw::sys<&sort_sorted_phases<TestSorted>>);
  auto& after = world.resource_mut<ViewSortedRenderPhases<TestSorted>>().bypass_change_detection();
  EXPECT_EQ(after.get(a)->items.at_index(0).first, pair(2));
  // No ExtractedView names b, so its phase keeps insertion order.
  EXPECT_EQ(after.get(b)->items.at_index(0).first, pair(1));
}

}  // namespace
}  // namespace kelvo::render
