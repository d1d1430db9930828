// The GPU-driven path's CPU batching on a synthetic scene: a direct view, an
// indirect view and an occlusion-culled view over one binned phase type
// (an unbatchable bin whose middle entity has no input, a batchable bin and
// a cached multi-draw batch set of two bins) and a sorted merging phase.

#include "kelvo/render/batching/gpu_preprocessing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <unordered_map>

#include "batch_test_support.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using testing::bin_key;
using testing::main_entity;
using testing::pair;
using testing::set_key;

// Two neighbours equal in both fields can be instances of one draw. The sorted tests also use
// pairs that share `bind` but not `mesh`, which in indirect mode become separate draws of one
// multi-draw.
struct MeshCompare {
  std::uint32_t bind = 0;
  std::uint32_t mesh = 0;
  friend bool operator==(const MeshCompare&, const MeshCompare&) = default;
};

// Inputs by entity; an entity without an input has no answer.
struct InputTable {
  std::unordered_map<fw::Entity, std::uint32_t> inputs;
  std::unordered_map<fw::Entity, MeshCompare> compare;
};
// The parameter is the plain table rather than a system parameter, so these tests call the
// batching functions directly, without a world or schedule.
struct InputProvider {
  using Param = InputTable;
  using CompareData = MeshCompare;
  static std::optional<std::uint32_t> get_binned_index(Param& t, fw::Entity main) {
    auto it = t.inputs.find(main);
    return it == t.inputs.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }
  static std::optional<std::pair<std::uint32_t, std::optional<MeshCompare>>> get_index_and_compare_data(Param& t,
                                                                                                        PhaseEntity e) {
    auto input = get_binned_index(t, e.main);
    if (!input) return std::nullopt;
    auto c = t.compare.find(e.main);
    // Three answers are possible: nothing, an input without compare data, or both. SortedScene
    // uses all three, at items d, f and the rest.
    return std::pair{*input, c == t.compare.end() ? std::nullopt : std::optional<MeshCompare>(c->second)};
  }
};

using Item = testing::BinnedItem;
using Phase = BinnedRenderPhase<PhaseBatchSetKey>;

// The index slab is what puts a batch set in the indexed class. Keys made by set_key alone end up
// in the non-indexed lists, so the scene fills both classes.
PhaseBatchSetKey indexed_key(std::uint64_t pipeline) {
  PhaseBatchSetKey k = set_key(pipeline);
  k.index_slab = 1;
  return k;
}

const RetainedViewEntity DIRECT{fw::Entity::from_raw(501, 1), std::nullopt, 0};
const RetainedViewEntity INDIRECT{fw::Entity::from_raw(502, 1), std::nullopt, 0};
const RetainedViewEntity OCCLUDED{fw::Entity::from_raw(503, 1), std::nullopt, 0};

// For a direct view `target` is an output slot, for an indirect view a draw slot. This is why
// wi(40, 2) and wi(50, 3) in the direct view correspond to wi(40, 0) and wi(50, 0) in the indirect
// one.
PreprocessWorkItem wi(std::uint32_t input, std::uint32_t target) { return {input, target}; }
// `base` is the first output slot of the draw and `set` its batch set, or NO_BATCH_SET. The rest
// must be zero, because the comparison covers the whole struct.
IndirectParametersMetadata md(std::uint32_t base, std::uint32_t set) { return {base, set, 0, 0, 0}; }

std::vector<std::pair<std::uint32_t, std::uint32_t>> batch_sets(const MeshClassIndirectBuffers& c) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  // The count comes first in the pair and the base second, so {0, 3} reads as no draws counted
  // yet, starting at draw slot 3.
  for (const IndirectBatchSet& s : c.batch_sets.values) out.emplace_back(s.indirect_parameters_count, s.indirect_parameters_base);
  return out;
}
// A view without an entry and a view with an empty list give the same result, so a check for no
// jobs does not tell them apart.
std::vector<IndirectBatchRange> jobs(const MeshClassIndirectBuffers& c, const RetainedViewEntity& v) {
  auto it = c.ranges.find(v);
  return it == c.ranges.end() ? std::vector<IndirectBatchRange>{} : it->second;
}
// Compares raw bytes, which also catches a stray value in a field the test does not name. The
// sizes are checked first so that `b` is not read past its end.
bool same(const std::vector<IndirectParametersMetadata>& a, const std::vector<IndirectParametersMetadata>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(IndirectParametersMetadata)) != 0) return false;
  return true;
}

// Holds the scene that the binned tests share. Each test gets its own instance, so changes to
// views, bins or buffers do not carry over to the next one.
struct Scene : ::testing::Test {
  // Declared before the device and queue because they are made from its pair; members are
  // destroyed in reverse order, so it also outlives them.
  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
  InputTable table;
  ViewBinnedRenderPhases<Item> phases;
  PhaseInstanceBuffers instances;
  PhaseIndirectParametersBuffers indirect;
  PreprocessingMetadataBuffers metadata;
  // The flags are no-indirect drawing, then occlusion culling. The order matters to the
  // expectations: views are batched in this order and take output and draw slots from shared
  // counters.
  std::vector<BatchingView> views{{DIRECT, true, false}, {INDIRECT, false, false}, {OCCLUDED, false, true}};

  void SetUp() override {
    fw::testing::init_task_pools();
    // Only the unbatchable entities are looked up here. The batched and multi-draw entities bring
    // their input index with them as the fourth argument of `add`.
    table.inputs = {{main_entity(1), 10}, {main_entity(3), 30}};  // entity 2 has none
    fill(phases.prepare_for_new_frame(DIRECT, GpuPreprocessingLevel::PreprocessOnly), false);
    fill(phases.prepare_for_new_frame(INDIRECT, GpuPreprocessingLevel::PreprocessAndCull), true);
    fill(phases.prepare_for_new_frame(OCCLUDED, GpuPreprocessingLevel::PreprocessAndCull), true);
  }
  static void fill(Phase& phase, bool multidraw) {
    // The 0 passed as input index is not what the work items show; they carry the table's 10 and
    // 30. Entity 2 stays in the bin and takes up a draw slot in indirect views, but gets no work
    // item.
    for (std::uint32_t e : {1u, 2u, 3u}) phase.add(indexed_key(1), bin_key(1), pair(e), 0, BinKind::Unbatched);
    phase.add(set_key(2), bin_key(2), pair(4), 40, BinKind::Batched);
    phase.add(set_key(2), bin_key(2), pair(5), 50, BinKind::Batched);
    // The direct view gets no multi-draw bins, so it has four instances with an input while each
    // indirect view has eight.
    if (!multidraw) return;
    phase.add(indexed_key(3), bin_key(7), pair(6), 60, BinKind::MultiDraw);
    phase.add(indexed_key(3), bin_key(7), pair(7), 70, BinKind::MultiDraw);
    phase.add(indexed_key(3), bin_key(8), pair(8), 80, BinKind::MultiDraw);
    phase.add(indexed_key(3), bin_key(8), pair(9), 90, BinKind::MultiDraw);
  }
  void batch() { gpu_preprocessing::batch_binned_views<Item, InputProvider>(views, phases, instances, indirect, table); }
  IndirectWorkItemBuffers& indirect_items(const RetainedViewEntity& v) {
    return *instances.work_item_buffers.at(v).indirect();
  }
};

TEST_F(Scene, binned_phases_yield_the_expected_work_items_slots_metadata_batch_sets_and_build_jobs) {
  batch();
  // Each of the three views takes 4 outputs for entities 1, 3, 4 and 5, which makes 12. The
  // multi-draw sets of the two indirect views then add 4 each: 12 + 8 = 20.
  EXPECT_EQ(instances.output_slots.len, 20u);

  // Direct: output slots as targets, no slots, sets or jobs; pass 2 ignores it.
  const auto& direct = instances.work_item_buffers.at(DIRECT);
  ASSERT_TRUE(direct.is_direct());
  EXPECT_EQ(direct.direct()->items.values, (std::vector{wi(10, 0), wi(30, 1), wi(40, 2), wi(50, 3)}));
  const Phase& d = *phases.get(DIRECT);
  const auto& d_list = std::get<PhaseBatchSets::Direct>(d.batch_sets.sets);
  ASSERT_EQ(d_list.size(), 1u);
  // Entities 4 and 5 form one batch over outputs 2 to 4, end excluded. The batch stands for many
  // entities, so the render half is the placeholder and the main half is the first entity of the
  // bin.
  EXPECT_EQ(d_list[0], (PhaseBatch{PhaseEntity{fw::Entity::PLACEHOLDER, main_entity(4)}, 2, 4, ExtraDrawIndex::none()}));
  const UnbatchableBin& d_bin = d.unbatched_bins.at_index(0).second;
  EXPECT_EQ(d_bin.buffer_indices.indices_at(0), (UnbatchableEntityIndices{0, ExtraDrawIndex::none()}));
  EXPECT_EQ(d_bin.buffer_indices.indices_at(1), (UnbatchableEntityIndices{1, ExtraDrawIndex::none()}));
  // Three entities but two index entries: the one without an input adds none, and entity 3 moves
  // up to position 1.
  EXPECT_FALSE(d_bin.buffer_indices.indices_at(2));

  // Indirect: three slots for the unbatchable bin, the third left zero.
  IndirectWorkItemBuffers& i = indirect_items(INDIRECT);
  EXPECT_FALSE(i.occlusion);
  EXPECT_EQ(i.indexed.values, (std::vector{wi(10, 0), wi(30, 1)}));
  EXPECT_EQ(i.indexed.tail, 4u);  // the multi-draw set's four instances, unpacked on the GPU
  EXPECT_EQ(i.non_indexed.values, (std::vector{wi(40, 0), wi(50, 0)}));
  const UnbatchableBin& i_bin = phases.get(INDIRECT)->unbatched_bins.at_index(0).second;
  // Entity 3 writes to output 5, as its metadata shows, but its entry here holds 1, its draw slot.
  // Its range of draw slots is 1 to 2, end excluded.
  EXPECT_EQ(i_bin.buffer_indices.indices_at(1), (UnbatchableEntityIndices{1, ExtraDrawIndex::indirect(std::nullopt, 1, 2)}));

  // Occlusion: the same, one slot block further on, with late counts and
  // one late dispatch record per class.
  IndirectWorkItemBuffers& o = indirect_items(OCCLUDED);
  ASSERT_TRUE(o.occlusion);
  EXPECT_EQ(o.indexed.values, (std::vector{wi(10, 3), wi(30, 4)}));
  EXPECT_EQ(o.non_indexed.values, (std::vector{wi(40, 1), wi(50, 1)}));
  // Two items pushed on the CPU plus the four multi-draw instances that the GPU unpacks. Without
  // the four, the late buffer would be too small for the set.
  EXPECT_EQ(o.occlusion->late_indexed.len, 2u + 4u);  // grown by the multi-draw instance count too
  EXPECT_EQ(o.occlusion->late_non_indexed.len, 2u);
  EXPECT_EQ(instances.late_indexed_dispatch.size(), 1u);
  EXPECT_EQ(instances.late_non_indexed_dispatch.size(), 1u);
  EXPECT_EQ(o.occlusion->late_indexed_dispatch_index, 0u);
  EXPECT_EQ(instances.late_indexed_dispatch.values[0].dispatch_y, 1u);

  // Slots and metadata: CPU-written first, the GPU-written tail behind.
  EXPECT_EQ(indirect.indexed.slot_count(), 10u);
  EXPECT_EQ(indirect.indexed.metadata.tail, 4u);
  // The bases continue from the direct view, which used outputs 0 to 3: the indirect view starts
  // at 4 and the occluded one at 8. The empty entries are the slots reserved for entity 2.
  EXPECT_TRUE(same(indirect.indexed.metadata.values,
                   {md(4, NO_BATCH_SET), md(5, NO_BATCH_SET), {}, md(8, NO_BATCH_SET), md(9, NO_BATCH_SET), {}}));
  EXPECT_TRUE(same(indirect.non_indexed.metadata.values, {md(6, 0), md(10, 1)}));
  EXPECT_EQ(indirect.non_indexed.slot_count(), 2u);
  using Sets = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // The bases 2 and 5 are absent because entity 2 draws nothing. The last two sets are the
  // multi-draws, added after both views' unbatchable draws.
  EXPECT_EQ(batch_sets(indirect.indexed), (Sets{{0, 0}, {0, 1}, {0, 3}, {0, 4}, {0, 6}, {0, 8}}));
  EXPECT_EQ(batch_sets(indirect.non_indexed), (Sets{{0, 0}, {0, 1}}));
  using Jobs = std::vector<IndirectBatchRange>;
  // Jobs are ranges of draw slots, not of batch sets: the last one covers slots 6 and 7, while its
  // batch set has index 4.
  EXPECT_EQ(jobs(indirect.indexed, INDIRECT), (Jobs{{0, 1}, {1, 2}, {6, 8}}));
  EXPECT_EQ(jobs(indirect.indexed, OCCLUDED), (Jobs{{3, 4}, {4, 5}, {8, 10}}));
  EXPECT_EQ(jobs(indirect.non_indexed, INDIRECT), (Jobs{{0, 1}, {2, 2}}));  // the empty job of the class
  EXPECT_EQ(jobs(indirect.non_indexed, OCCLUDED), (Jobs{{1, 2}, {2, 2}}));
  EXPECT_TRUE(jobs(indirect.indexed, DIRECT).empty());

  // The phase's batch sets: the multi-draw set first, then the batchable bin.
  for (const auto& [view, first_output, first_slot, set_index, batched_output, batched_slot, batched_set] :
       {std::tuple{INDIRECT, 12u, 6u, 4u, 6u, 0u, 0u}, std::tuple{OCCLUDED, 16u, 8u, 5u, 10u, 1u, 1u}}) {
    // The multi-draw outputs start at 12, after three views with 4 each, and at 16 after the first
    // set's 4. Their draw slots start at 6 and 8, two bins apart. The batchable bin is numbered in
    // the non-indexed class, so its slot and set start again from 0.
    const Phase& p = *phases.get(view);
    const auto& sets = std::get<PhaseBatchSets::IndirectMultiDraw>(p.batch_sets.sets);
    ASSERT_EQ(sets.size(), 2u);
    const FirstMultidrawBin first = first_multidraw_bin(p.multidraw_bins.at_index(0).second);
    EXPECT_EQ(sets[0].first_bin, *first.key);
    // The representative is taken from the first bin of the map rather than written out, so the
    // test does not depend on which of the two bins comes first. The range covers that bin's two
    // instances, not all four of the set.
    EXPECT_EQ(sets[0].first_batch,
              (PhaseBatch{PhaseEntity{fw::Entity::PLACEHOLDER, *first.entity}, first_output, first_output + 2,
                          ExtraDrawIndex::indirect(std::nullopt, first_slot, first_slot + 1)}));
    EXPECT_EQ(sets[0].batch_count, 2u);
    EXPECT_EQ(sets[0].index, set_index);
    // The set's work items lie behind the two that the CPU wrote for entities 1 and 3, so the GPU
    // starts writing at index 2.
    EXPECT_EQ(sets[0].first_work_item_index, 2u);
    EXPECT_EQ(sets[0].first_indirect_parameters_index, first_slot);
    EXPECT_EQ(sets[0].first_output_index, first_output);
    EXPECT_EQ(sets[1].first_bin, bin_key(2));
    EXPECT_EQ(sets[1].first_batch,
              (PhaseBatch{PhaseEntity{fw::Entity::PLACEHOLDER, main_entity(4)}, batched_output, batched_output + 2,
                          ExtraDrawIndex::indirect(batched_set, batched_slot, batched_slot + 1)}));
    EXPECT_EQ(sets[1].index, batched_set);
  }
}

TEST_F(Scene, multidraw_jobs_match_the_batched_sets_and_carry_their_records) {
  batch();
  // Needs the batch sets that `batch` leaves in the phases; the slot, set and output numbers of
  // the jobs come from there.
  gpu_preprocessing::prepare_multidraw_jobs<Item>(views, phases, metadata, device, queue);
  EXPECT_FALSE(metadata.jobs.contains(MultidrawJobKey{DIRECT, fw::TypeId::of<Item>()}));  // not multi-draw
  ASSERT_EQ(metadata.bin_unpacking_metadata.size(), 2u);
  ASSERT_EQ(metadata.uniform_allocation_metadata.size(), 2u);
  // The first number is the position in the metadata lists, which follows the order of the views.
  // The others equal the multi-draw values that the batching test finds for the same view.
  for (const auto& [n, view, first_slot, set_index, first_output] :
       {std::tuple{0u, INDIRECT, 6u, 4u, 12u}, std::tuple{1u, OCCLUDED, 8u, 5u, 16u}}) {
    SCOPED_TRACE(n);
    const MultidrawJobLists& lists = metadata.jobs.at(MultidrawJobKey{view, fw::TypeId::of<Item>()});
    EXPECT_TRUE(lists.non_indexed.empty());
    ASSERT_EQ(lists.indexed.size(), 1u);
    const MultidrawComputeJob& job = lists.indexed[0];
    EXPECT_EQ(job.bin_unpacking_metadata_index, n);
    EXPECT_EQ(job.uniform_allocation_metadata_index, n);
    EXPECT_EQ(job.binned_instance_count, 4u);
    EXPECT_EQ(job.bin_count, 2u);
    const auto& unpacking = metadata.bin_unpacking_metadata.values[n].words;
    EXPECT_EQ((std::array{unpacking[0], unpacking[1], unpacking[2], unpacking[3]}), (std::array{2u, first_slot, 4u, 0u}));
    const auto& allocation = metadata.uniform_allocation_metadata.values[n].words;
    EXPECT_EQ((std::array{allocation[0], allocation[1], allocation[2], allocation[3], allocation[4]}),
              (std::array{set_index, 2u, first_slot, first_output, 0u}));
    const auto& gpu = phases.get(view)->multidraw_bins.at_index(0).second.gpu;
    // The job must bind the phase's own bin buffer, so identity is checked rather than equal
    // contents. The fan buffer's size is in bytes, at 4 per entry.
    EXPECT_TRUE(job.render_bin_entries.id == gpu.render_bin_entries.buffer()->id);
    EXPECT_EQ(job.fan_buffer.object.size(), 4u * gpu.fan_buffer_length);
  }
  // A view gone from the query loses its entry the same frame.
  const std::vector<BatchingView> remaining{views[0], views[1]};
  gpu_preprocessing::prepare_multidraw_jobs<Item>(remaining, phases, metadata, device, queue);
  EXPECT_TRUE(metadata.jobs.contains(MultidrawJobKey{INDIRECT, fw::TypeId::of<Item>()}));
  EXPECT_FALSE(metadata.jobs.contains(MultidrawJobKey{OCCLUDED, fw::TypeId::of<Item>()}));
}

TEST_F(Scene, a_view_that_changes_its_drawing_mode_gets_an_entry_of_the_new_mode) {
  batch();
  // Batching appends to what is there, so both sets are emptied first. The clear keeps the view
  // entries with their old modes, which is what makes the second batching meet an entry of the
  // wrong mode.
  instances.clear();
  indirect.clear();
  views[0].no_indirect_drawing = false;  // the direct view turns indirect
  views[1].no_indirect_drawing = true;   // and the indirect one direct
  // Starts a new frame but keeps the entities already added; the expectations below find the same
  // inputs without another fill.
  for (auto& [view, phase] : phases.phases) phase.prepare_for_new_frame();
  batch();
  ASSERT_FALSE(instances.work_item_buffers.at(DIRECT).is_direct());
  // The view is still first in the list and the first to take draw slots, so its items now point
  // at draw slots 0 and 1. They look like the earlier output slots but come from a different
  // counter.
  EXPECT_EQ(indirect_items(DIRECT).indexed.values, (std::vector{wi(10, 0), wi(30, 1)}));
  const auto& now_direct = instances.work_item_buffers.at(INDIRECT);
  ASSERT_TRUE(now_direct.is_direct());
  // Entities 1, 3, 4 and 5. The phase still holds its multi-draw bins, but they add no work items
  // to a direct view.
  EXPECT_EQ(now_direct.direct()->items.values.size(), 4u);
  EXPECT_TRUE(jobs(indirect.indexed, INDIRECT).empty());
  // Occlusion culling switched off drops the late part; on again, empty.
  views[2].occlusion_culling = false;
  ViewWorkItemBuffers& o = instances.get_or_create_view_work_item_buffers(OCCLUDED, false, false);
  EXPECT_FALSE(o.indirect()->occlusion);
  instances.init_late_dispatch_records(o);
  // The call above adds nothing because the view has no late part any more. The one record is that
  // of the second `batch`, when the view was still culled.
  EXPECT_EQ(instances.late_indexed_dispatch.size(), 1u);  // from this frame's batching only
  ViewWorkItemBuffers& again = instances.get_or_create_view_work_item_buffers(OCCLUDED, false, true);
  ASSERT_TRUE(again.indirect()->occlusion);
  EXPECT_EQ(again.indirect()->occlusion->late_indexed.len, 0u);
}

TEST(CachedBatchSets, a_set_whose_first_bin_is_empty_gets_the_placeholder_and_no_job) {
  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
  ViewBinnedRenderPhases<Item> phases;
  Phase& phase = phases.prepare_for_new_frame(INDIRECT, GpuPreprocessingLevel::PreprocessAndCull);
  phase.add(indexed_key(3), bin_key(7), pair(6), 60, BinKind::MultiDraw);
  // An empty bin kept in the set (its entity table emptied by hand).
  BinnedRenderPhaseBins& bins = phase.multidraw_bins.at_index(0).second;
  // Read before the bin is emptied, as the same slot is freed further down.
  const std::uint32_t slot = bins.key_to_slot.begin()->second;
  // Removes the entities but leaves the key and the slot, so the set still counts as having a
  // first bin.
  bins.slots[slot]->clear();
  PhaseInstanceBuffers instances;
  PhaseIndirectParametersBuffers indirect;
  InputTable table;
  const std::vector<BatchingView> views{{INDIRECT, false, false}};
  gpu_preprocessing::batch_binned_views<Item, InputProvider>(views, phases, instances, indirect, table);
  const auto& sets = std::get<PhaseBatchSets::IndirectMultiDraw>(phase.batch_sets.sets);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].first_batch.representative.main, fw::Entity::PLACEHOLDER);
  // An empty range, so the set stays in the list without drawing anything.
  EXPECT_EQ(sets[0].first_batch.start, sets[0].first_batch.end);
  PreprocessingMetadataBuffers metadata;
  gpu_preprocessing::prepare_multidraw_jobs<Item>(views, phases, metadata, device, queue);
  // `at` also checks that the view has an entry; it is the job list inside it that is empty. No
  // metadata is written either, as there is no job to refer to it.
  EXPECT_TRUE(metadata.jobs.at(MultidrawJobKey{INDIRECT, fw::TypeId::of<Item>()}).indexed.empty());
  EXPECT_EQ(metadata.bin_unpacking_metadata.size(), 0u);
  // A bin-key entry naming a free slot is a broken phase.
  bins.slots[slot].reset();
  EXPECT_FATAL((void)first_multidraw_bin(bins), "Bin should be present");
}

// ---- sorted phases ----

struct SortedScene : ::testing::Test {
  // Holds two views with the same seven items, so the same neighbours can be compared in direct
  // and indirect mode. Item k belongs to entity k + 1 and has the input 100 + k.
  InputTable table;
  ViewSortedRenderPhases<testing::MergingItem> merging;
  PhaseInstanceBuffers instances;
  PhaseIndirectParametersBuffers indirect;

  // a, b equal; c another mesh; d no answer; e; f no compare data; g.
  void SetUp() override {
    const std::array<std::optional<MeshCompare>, 7> compare{MeshCompare{1, 1}, MeshCompare{1, 1}, MeshCompare{1, 2},
                                                            std::nullopt,      MeshCompare{1, 1}, std::nullopt,
                                                            MeshCompare{1, 1}};
    for (const RetainedViewEntity& view : {DIRECT, INDIRECT}) {
      auto& phase = merging.prepare_for_new_frame(view);
      for (std::uint32_t k = 0; k < 7; ++k) {
        testing::MergingItem item;
        item.entity_pair = pair(k + 1);
        item.pipeline = 9;
        item.indexed = true;
        // Rising distances keep the items in the order of `k`, which the index lookups in the
        // tests rely on.
        item.distance = float(k);
        // A range that batching does not produce in this scene, so an item that was skipped can be
        // told from one that was written.
        item.batch_start = 77;
        item.batch_end = 78;
        phase.insert(item);
        // Item 3 gets no input, so the provider has no answer for it. Item 5 has an input but no
        // compare data: it is drawn, but merges with neither neighbour.
        if (k != 3) table.inputs[main_entity(k + 1)] = 100 + k;
        if (compare[k]) table.compare[main_entity(k + 1)] = *compare[k];
      }
    }
    const std::vector<BatchingView> views{{DIRECT, true, false}, {INDIRECT, false, false}};
    gpu_preprocessing::batch_sorted_views<testing::MergingItem, InputProvider>(views, merging, instances, indirect,
                                                                               table);
  }
  const testing::MergingItem& item(const RetainedViewEntity& v, std::size_t k) {
    return merging.get(v)->items.at_index(k).second;
  }
};

TEST_F(SortedScene, neighbours_merge_and_in_indirect_mode_other_meshes_become_draws_of_one_multidraw) {
  // `item` is the position of the item that opens the batch. Items merged into an earlier batch,
  // such as item 1, are not listed.
  struct Expect {
    std::size_t item;
    std::uint32_t start, end;
    ExtraDrawIndex extra;
  };
  // Items 0 and 1 are equal and share outputs 0 and 1. Item 2 has another mesh and needs a batch
  // of its own here. Item 4 equals item 0 but cannot join it, as the batch between them has ended.
  const std::vector<Expect> direct{{0, 0, 2, ExtraDrawIndex::none()}, {2, 2, 3, ExtraDrawIndex::none()},
                                   {4, 3, 4, ExtraDrawIndex::none()}, {5, 4, 5, ExtraDrawIndex::none()},
                                   {6, 5, 6, ExtraDrawIndex::none()}};
  // Outputs start at 6, after the direct view's six. Item 2 now joins items 0 and 1, giving
  // outputs 6 to 9 and draw slots 0 to 2, ends excluded: one slot for the equal pair and one for
  // the other mesh.
  const std::vector<Expect> indirect_batches{{0, 6, 9, ExtraDrawIndex::indirect(std::nullopt, 0, 2)},
                                             {4, 9, 10, ExtraDrawIndex::indirect(std::nullopt, 2, 3)},
                                             {5, 10, 11, ExtraDrawIndex::indirect(std::nullopt, 3, 4)},
                                             {6, 11, 12, ExtraDrawIndex::indirect(std::nullopt, 4, 5)}};
  for (const auto& [view, expected] : {std::pair{DIRECT, direct}, std::pair{INDIRECT, indirect_batches}}) {
    for (const Expect& e : expected) {
      SCOPED_TRACE(e.item);
      EXPECT_EQ(item(view, e.item).batch_start, e.start);
      EXPECT_EQ(item(view, e.item).batch_end, e.end);
      EXPECT_EQ(item(view, e.item).extra_index, e.extra);
    }
    // The item without an answer keeps what it had.
    EXPECT_EQ(item(view, 3).batch_start, 77u);
    EXPECT_EQ(item(view, 3).batch_end, 78u);
  }
  // Input 103 is missing and takes no output, so the targets run on without a gap from 102 to 104.
  EXPECT_EQ(instances.work_item_buffers.at(DIRECT).direct()->items.values,
            (std::vector{wi(100, 0), wi(101, 1), wi(102, 2), wi(104, 3), wi(105, 4), wi(106, 5)}));
  const IndirectWorkItemBuffers& i = *instances.work_item_buffers.at(INDIRECT).indirect();
  // Inputs 100 and 101 share draw slot 0 because they are instances of one draw; 102 has slot 1 in
  // the same multi-draw.
  EXPECT_EQ(i.indexed.values, (std::vector{wi(100, 0), wi(101, 0), wi(102, 1), wi(104, 2), wi(105, 3), wi(106, 4)}));
  // Slot 1 starts at output 8, past the two instances of slot 0; after that each slot holds one
  // instance.
  EXPECT_TRUE(same(indirect.indexed.metadata.values, {md(6, NO_BATCH_SET), md(8, NO_BATCH_SET), md(9, NO_BATCH_SET),
                                                       md(10, NO_BATCH_SET), md(11, NO_BATCH_SET)}));
  using Sets = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Base 1 is absent because slot 1 belongs to the set that starts at 0. The first job covers both
  // slots, {0, 2}.
  EXPECT_EQ(batch_sets(indirect.indexed), (Sets{{0, 0}, {0, 2}, {0, 3}, {0, 4}}));
  EXPECT_EQ(jobs(indirect.indexed, INDIRECT), (std::vector<IndirectBatchRange>{{0, 2}, {2, 3}, {3, 4}, {4, 5}}));
  EXPECT_TRUE(jobs(indirect.indexed, DIRECT).empty());
}

TEST(SortedPhases, neighbours_of_different_mesh_classes_never_share_a_multidraw) {
  // Equal bind state, other mesh, but one indexed and one not: their draw
  // slots live in different class buffers, so the second opens a batch.
  ViewSortedRenderPhases<testing::MergingItem> phases;
  auto& phase = phases.prepare_for_new_frame(INDIRECT);
  InputTable table;
  for (std::uint32_t k = 0; k < 2; ++k) {
    testing::MergingItem item;
    item.entity_pair = pair(k + 1);
    // The one difference besides the mesh that matters here: with equal classes the two items
    // would join one multi-draw, as items 0 and 2 of SortedScene do.
    item.indexed = k == 0;
    phase.insert(item);
    table.inputs[main_entity(k + 1)] = k;
    table.compare[main_entity(k + 1)] = MeshCompare{1, k};
  }
  PhaseInstanceBuffers instances;
  PhaseIndirectParametersBuffers indirect;
  const std::vector<BatchingView> views{{INDIRECT, false, false}};
  gpu_preprocessing::batch_sorted_views<testing::MergingItem, InputProvider>(views, phases, instances, indirect, table);
  // Both batches have slots 0 to 1 because each class numbers its slots from 0. The equal ranges
  // refer to different buffers, which the slot counts below confirm.
  EXPECT_EQ(phase.items.at_index(0).second.extra_index, ExtraDrawIndex::indirect(std::nullopt, 0, 1));
  EXPECT_EQ(phase.items.at_index(1).second.extra_index, ExtraDrawIndex::indirect(std::nullopt, 0, 1));
  EXPECT_EQ(indirect.indexed.slot_count(), 1u);
  EXPECT_EQ(indirect.non_indexed.slot_count(), 1u);
}

TEST(SortedPhases, an_empty_phase_still_gets_its_entry_and_late_dispatch_records) {
  ViewSortedRenderPhases<testing::SeparateItem> phases;
  (void)phases.prepare_for_new_frame(OCCLUDED);
  PhaseInstanceBuffers instances;
  PhaseIndirectParametersBuffers indirect;
  InputTable table;
  const std::vector<BatchingView> views{{OCCLUDED, false, true}};
  // The phase has no items, so whatever exists afterwards was set up for the view itself and not
  // for a draw.
  gpu_preprocessing::batch_sorted_views<testing::SeparateItem, InputProvider>(views, phases, instances, indirect, table);
  ASSERT_TRUE(instances.work_item_buffers.at(OCCLUDED).indirect()->occlusion);
  EXPECT_EQ(instances.late_indexed_dispatch.size(), 1u);
  EXPECT_EQ(instances.late_non_indexed_dispatch.size(), 1u);
}

// ---- hand-over and prune ----

struct PhaseA {};

TEST(HandOver, steady_frames_swap_two_sets_without_new_allocations_and_prune_vanished_views_in_two_steps) {
  fw::testing::init_task_pools();
  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  RenderQueue queue{gpu.pair.second};
  PhaseInstanceBuffers phase;
  PhaseIndirectParametersBuffers phase_indirect;
  MeshInstanceBuffers tables;
  IndirectParametersBufferMap indirect_table;
  const fw::TypeId id = fw::TypeId::of<PhaseA>();
  const RetainedViewEntity views[2] = {INDIRECT, OCCLUDED};

  // One frame in the order the buffers need: prune the table, build into the phase's set, hand it
  // over, upload from the table. The prune comes before the hand-over, so an old entry in the set
  // handed over now stays until the next frame.
  auto frame = [&](std::span<const RetainedViewEntity> live) {
    gpu_preprocessing::prune_view_work_item_buffers(tables, live);
    for (const RetainedViewEntity& v : live) {
      ViewWorkItemBuffers& items = phase.get_or_create_view_work_item_buffers(v, false, false);
      // Five items and one batch set per view give both sets the same size in each frame, so no
      // buffer has a reason to grow.
      for (std::uint32_t k = 0; k < 5; ++k) items.push_work_item(true, k, phase.take_output_slot());
      phase_indirect.add_batch_set(true, phase_indirect.allocate(true, 1));
    }
    gpu_preprocessing::hand_over_phase_buffers(id, phase, phase_indirect, tables, indirect_table, false);
    fw::ComputeTaskPool::get().scope(
        [&](fw::Scope<int>& scope) { gpu_preprocessing::spawn_phase_buffer_uploads(scope, tables, device, queue); });
  };
  // First frame: the built set goes into the table, the phase keeps a fresh one.
  frame(views);
  EXPECT_TRUE(phase.work_item_buffers.empty());
  EXPECT_EQ(tables.phases.at(id).work_item_buffers.size(), 2u);
  EXPECT_EQ(indirect_table.phases.at(id).indexed.batch_sets.size(), 2u);
  // Fills the second set for the first time. Both sets have their storage and buffers only after
  // this frame, so the checks for steady state start with the next one.
  frame(views);
  // Steady state: the sets alternate; each keeps its storage and GPU buffers.
  std::vector<const PreprocessWorkItem*> storage;
  std::vector<decltype(Buffer::id)> buffer_ids;
  for (int f = 0; f < 4; ++f) {
    // Empties the log so that each round sees just the buffers created in its own frame.
    gpu.core().clear_call_log();
    frame(views);
    const auto& held = tables.phases.at(id).work_item_buffers.at(INDIRECT).indirect()->indexed;
    storage.push_back(held.values.data());
    buffer_ids.push_back(held.buffer->id);
    EXPECT_TRUE(gpu.log_lines({"device_create_buffer"}).empty()) << f;
    EXPECT_EQ(phase.work_item_buffers.at(INDIRECT).indirect()->indexed.size(), 0u);  // handed back emptied
  }
  // Rounds 0 and 2 use one set, rounds 1 and 3 the other. The unequal pair below rules out that a
  // single set is used throughout.
  EXPECT_EQ(storage[0], storage[2]);
  EXPECT_EQ(storage[1], storage[3]);
  EXPECT_NE(storage[0], storage[1]);
  EXPECT_TRUE(buffer_ids[0] == buffer_ids[2]);
  // Still one batch set per view after six frames; without the clear after the swap they would add
  // up.
  EXPECT_EQ(indirect_table.phases.at(id).indexed.batch_sets.size(), 2u);

  // OCCLUDED vanishes: the table's set loses it at the next prune, the
  // phase's set one frame later, once it has been handed over.
  const RetainedViewEntity one[1] = {INDIRECT};
  gpu_preprocessing::prune_view_work_item_buffers(tables, one);
  EXPECT_FALSE(tables.phases.at(id).work_item_buffers.contains(OCCLUDED));
  EXPECT_TRUE(phase.work_item_buffers.contains(OCCLUDED));
  // The phase's set still had its emptied OCCLUDED entry and is now the one in the table. The set
  // that came back was pruned above, so the two have changed places.
  frame(one);
  EXPECT_TRUE(tables.phases.at(id).work_item_buffers.contains(OCCLUDED));
  EXPECT_FALSE(phase.work_item_buffers.contains(OCCLUDED));
  frame(one);
  EXPECT_FALSE(tables.phases.at(id).work_item_buffers.contains(OCCLUDED));
  EXPECT_FALSE(phase.work_item_buffers.contains(OCCLUDED));
  EXPECT_TRUE(tables.phases.at(id).work_item_buffers.contains(INDIRECT));
}

TEST(HandOver, the_clear_empties_every_phase_in_the_table_and_needs_the_resource) {
  // A null table stands for an absent resource and must be accepted without effect.
  gpu_preprocessing::clear_batched_gpu_instance_buffers(nullptr);
  MeshInstanceBuffers tables;
  PhaseInstanceBuffers& p = tables.phases[fw::TypeId::of<PhaseA>()];
  // This reference is used again after the clear, which works because clearing keeps the view's
  // entry and its late part.
  ViewWorkItemBuffers& v = p.get_or_create_view_work_item_buffers(OCCLUDED, false, true);
  p.init_late_dispatch_records(v);
  v.push_work_item(false, 1, p.take_output_slot());
  // Adds to the tail, not to the values, so the test also shows that the clear resets both. Before
  // it, the list has 1 value and a tail of 3, and the late list a length of 1.
  v.indirect()->non_indexed.reserve_gpu(3);
  gpu_preprocessing::clear_batched_gpu_instance_buffers(&tables);
  EXPECT_EQ(p.output_slots.len, 0u);
  EXPECT_EQ(p.late_indexed_dispatch.size(), 0u);
  ASSERT_TRUE(p.work_item_buffers.contains(OCCLUDED));
  const IndirectWorkItemBuffers& i = *v.indirect();
  EXPECT_EQ(i.non_indexed.size() + i.non_indexed.tail, 0u);
  EXPECT_EQ(i.occlusion->late_non_indexed.len, 0u);
}

}  // namespace
}  // namespace kelvo::render
