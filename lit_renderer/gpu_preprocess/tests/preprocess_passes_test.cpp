/*
 * Checks the commands that the preprocessing passes record, without running any shader.
 * RecordingDevice stands in for the real recorder and writes each call as a line of text, which
 * the tests compare with an expected list or count by prefix. Fixture supplies filled pipeline
 * slots, one view and one phase; each test adds the jobs, work items or bind groups it needs and
 * then calls a record function. Between them the tests cover workgroup counts, pipeline choice,
 * skipped views, and whether a slot that is not ready warns or stays silent.
 */
#include "kelvo/lit_renderer/gpu_preprocess/preprocess_passes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/testing/log_capture.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// An empty tag; its type id serves as the phase key.
struct PhaseA {};

// What a pass asked for, one line per call; "compiled" is every slot with
// an id unless listed in `uncompiled`.
class RecordingDevice final : public PreprocessPassRecorder {
public:
  std::vector<std::string> calls;
  std::vector<const PreprocessPipelineSlot*> uncompiled;
  // Must be set before a pipeline is recorded, because name() dereferences it unchecked.
  const MeshPreprocessPipelines* pipelines = nullptr;

  // Slots are compared by address, so `uncompiled` has to point into the same pipelines object
  // that is given to the pass. This lets a test separate a slot without an id from one whose
  // pipeline is still compiling.
  bool compiled(const PreprocessPipelineSlot& slot) const override {
    if (!slot.pipeline_id) return false;
    for (const auto* s : uncompiled)
      if (s == &slot) return false;
    return true;
  }
  void begin(std::string_view label, std::optional<std::string_view> span) override {
    calls.push_back("begin " + std::string(label) + (span ? " span " + std::string(*span) : ""));
  }
  void end() override { calls.push_back("end"); }
  void set_pipeline(const PreprocessPipelineSlot& slot) override { calls.push_back("pipeline " + name(slot)); }
  // Gives lines such as "bind 7 +512": the group's id, then each dynamic offset. A group without
  // offsets is just "bind 7".
  void set_bind_group(const render::BindGroup& group, std::span<const std::uint32_t> offsets) override {
    std::string line = "bind " + std::to_string(group.id.value());
    for (std::uint32_t o : offsets) line += " +" + std::to_string(o);
    calls.push_back(line);
  }
  void set_immediate(std::uint32_t value) override { calls.push_back("immediate " + std::to_string(value)); }
  void dispatch(std::uint32_t x) override { calls.push_back("dispatch " + std::to_string(x)); }
  // The buffer is left out of the line, so the tests can check the offset but not which buffer was
  // used.
  void dispatch_indirect(const render::Buffer& buffer, std::uint64_t offset) override {
    (void)buffer;
    calls.push_back("indirect +" + std::to_string(offset));
  }
  std::size_t count_prefix(std::string_view prefix) const {
    std::size_t n = 0;
    // rfind with position 0 matches at the start alone, and the bool adds 0 or 1. Indirect
    // dispatches are recorded as "indirect", so the prefix "dispatch" does not count them.
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

private:
  // Finds the label by the slot's address. The late and main phase slots and the two frustum
  // culling builds are not in the table and would show as "?".
  std::string name(const PreprocessPipelineSlot& slot) const {
    const MeshPreprocessPipelines& p = *pipelines;
    const std::pair<const PreprocessPipelineSlot*, const char*> names[] = {
        {&p.direct, "direct"}, {&p.frustum_culling, "frustum"}, {&p.early_occlusion_culling, "early"},
        {&p.late_occlusion_culling, "late"}, {&p.bin_unpacking, "unpack"}, {&p.allocate_local_scan, "local"},
        {&p.allocate_global_scan, "global"}, {&p.allocate_fan, "fan"}, {&p.early_phase.reset, "reset"},
        {&p.early_phase.build_indexed, "build_indexed"}, {&p.early_phase.build_non_indexed, "build_non_indexed"}};
    for (const auto& [s, n] : names)
      if (s == &slot) return n;
    return "?";
  }
};

// The handle is null, which is enough because the recorder reads nothing but the id. Each call
// takes a new id, so groups can be told apart in the recorded lines.
render::BindGroup fake_bind_group() { return render::BindGroup{gpu_api::BindGroup{nullptr}, render::BindGroupId::next()}; }

// Every slot with an id.
MeshPreprocessPipelines filled_pipelines() {
  // The list below includes the early phase but not late_phase or main_phase, whose ids stay
  // empty. Tests of the build pass therefore use early_phase.
  MeshPreprocessPipelines p = MeshPreprocessPipelines::create({});
  std::size_t next = 1;
  for (PreprocessPipelineSlot* s :
       {&p.direct, &p.frustum_culling, &p.early_occlusion_culling, &p.late_occlusion_culling,
        &p.frustum_culling_build_indexed, &p.frustum_culling_build_non_indexed, &p.early_phase.reset,
        &p.early_phase.build_indexed, &p.early_phase.build_non_indexed, &p.bin_unpacking, &p.allocate_local_scan,
        &p.allocate_global_scan, &p.allocate_fan})
    s->pipeline_id = render::CachedComputePipelineId{next++};
  return p;
}

const render::RetainedViewEntity VIEW{fw::Entity::from_raw(5, 0), std::nullopt, 0};
const fw::TypeId PHASE = fw::TypeId::of<PhaseA>();

// device and view hold pointers to the fixture's own members, so a copied fixture would still
// refer to the original.
struct Fixture {
  MeshPreprocessPipelines pipelines = filled_pipelines();
  render::MeshInstanceBuffers buffers;
  RecordingDevice device;
  PreprocessBindGroups groups;
  // The 512 is the view's dynamic offset and appears as " +512" in the bind lines. Tests switch
  // the flags by name.
  PreprocessPassView view{VIEW, true, false, false, false, &groups, 512u};

  Fixture() {
    device.pipelines = &pipelines;
    buffers.phases.emplace(PHASE, render::PhaseInstanceBuffers{});
  }
  render::PhaseInstanceBuffers& phase() { return buffers.phases.at(PHASE); }
};

// The local scan takes one workgroup per 256 bins, rounded up: 256 gives 1, 257 gives 2, 600 gives
// 3. With more than one, the global scan runs once and the fan takes one fewer than the local
// scan, so 600 bins give 2. Zero bins still bind the group.
TEST(UniformAllocationPass, dispatches_the_global_scan_and_fan_only_past_256_bins) {
  struct Case {
    std::uint32_t bins;
    std::vector<std::string> after_bind;
  };
  for (const Case& c : {Case{0, {}}, Case{256, {"dispatch 1"}}, Case{257, {"dispatch 2", "pipeline global", "dispatch 1", "pipeline fan", "dispatch 1"}},
                        Case{600, {"dispatch 3", "pipeline global", "dispatch 1", "pipeline fan", "dispatch 2"}}}) {
    Fixture f;
    UniformAllocationBindGroups jobs;
    const render::BindGroup g = fake_bind_group();
    jobs.jobs[render::MultidrawJobKey{VIEW, PHASE}].indexed.push_back(UniformAllocationJob{g, 0, c.bins});
    record_uniform_allocation_pass(f.pipelines, std::span(&f.view, 1), f.buffers, jobs, f.device);
    // The group is bound once and stays bound while the global and fan pipelines are set, which
    // works because the three stages share a layout.
    std::vector<std::string> want{"begin uniform allocation span uniform_allocation", "pipeline local",
                                  "bind " + std::to_string(g.id.value())};
    want.insert(want.end(), c.after_bind.begin(), c.after_bind.end());
    want.push_back("end");
    EXPECT_EQ(f.device.calls, want) << c.bins;
  }
  // Without every allocation pipeline compiled no pass is begun.
  Fixture f;
  // The job needs just the local scan with its 10 bins, yet the uncompiled fan stops the whole
  // pass.
  f.device.uncompiled = {&f.pipelines.allocate_fan};
  UniformAllocationBindGroups jobs;
  jobs.jobs[render::MultidrawJobKey{VIEW, PHASE}].indexed.push_back(UniformAllocationJob{fake_bind_group(), 0, 10});
  record_uniform_allocation_pass(f.pipelines, std::span(&f.view, 1), f.buffers, jobs, f.device);
  EXPECT_TRUE(f.device.calls.empty());
}

// The pipeline is set once for both lists, indexed jobs first. The 65 instances of the second job
// take two workgroups.
TEST(BinUnpackingPass, a_job_without_instances_binds_but_dispatches_nothing) {
  Fixture f;
  BinUnpackingBindGroups jobs;
  auto& lists = jobs.jobs[render::MultidrawJobKey{VIEW, PHASE}];
  const render::BindGroup empty = fake_bind_group(), full = fake_bind_group();
  lists.indexed.push_back(BinUnpackingJob{empty, 0, 0});
  lists.non_indexed.push_back(BinUnpackingJob{full, 1, 65});
  record_bin_unpacking_pass(f.pipelines, std::span(&f.view, 1), f.buffers, jobs, f.device);
  EXPECT_EQ(f.device.calls, (std::vector<std::string>{"begin bin unpacking span bin_unpacking", "pipeline unpack",
                                                      "bind " + std::to_string(empty.id.value()),
                                                      "bind " + std::to_string(full.id.value()), "dispatch 2", "end"}));
  // Uncompiled: the pass is begun and ended with nothing in it.
  Fixture g;
  // An empty id counts as uncompiled. Unlike the allocation pass, which records nothing in that
  // state, this one still opens and closes its pass.
  g.pipelines.bin_unpacking.pipeline_id.reset();
  record_bin_unpacking_pass(g.pipelines, std::span(&g.view, 1), g.buffers, jobs, g.device);
  EXPECT_EQ(g.device.calls, (std::vector<std::string>{"begin bin unpacking span bin_unpacking", "end"}));
}

// The dispatch has to cover both sources, the items pushed on the CPU and the room reserved for
// the GPU: 10 + 60 = 70, which takes 2 workgroups.
TEST(EarlyMeshPreprocessingPass, ten_cpu_work_items_and_sixty_reserved_take_two_workgroups) {
  Fixture f;
  auto& items = f.phase().get_or_create_view_work_item_buffers(VIEW, false, true);
  // Gives the view its late dispatch record; the index read back further down is the immediate
  // value the early pass must set.
  f.phase().init_late_dispatch_records(items);
  for (std::uint32_t i = 0; i < 10; ++i) items.push_work_item(true, i, 0);
  items.indirect()->indexed.reserve_gpu(60);
  PhasePreprocessBindGroupSet set;
  set.kind = PhasePreprocessBindGroupSet::Kind::IndirectOcclusionCulling;
  // With no non-indexed group set, the pass records nothing for that class.
  set.early_indexed = fake_bind_group();
  f.groups.phases[PHASE] = set;
  f.view.occlusion_culling = true;
  record_early_mesh_preprocessing_pass(f.pipelines, std::span(&f.view, 1), f.buffers, f.device);
  const std::uint32_t late = items.indirect()->occlusion->late_indexed_dispatch_index;
  EXPECT_EQ(f.device.calls,
            (std::vector<std::string>{"begin early_mesh_preprocessing span early_mesh_preprocessing", "pipeline early",
                                      "immediate " + std::to_string(late),
                                      "bind " + std::to_string(set.early_indexed->id.value()) + " +512", "dispatch 2",
                                      "end"}));
}

// The no-indirect flag wins over occlusion culling, as the first case shows: both are set and the
// direct pipeline is chosen.
TEST(EarlyMeshPreprocessingPass, chooses_its_pipeline_by_the_view_markers) {
  struct Case {
    bool no_indirect, occlusion;
    const char* pipeline;
  };
  for (const Case c : {Case{true, true, "pipeline direct"}, Case{true, false, "pipeline direct"},
                       Case{false, true, "pipeline early"}, Case{false, false, "pipeline frustum"}}) {
    Fixture f;
    f.view.no_indirect_drawing = c.no_indirect;
    f.view.occlusion_culling = c.occlusion;
    // There are no work items yet, so the pipeline is set even when nothing follows it.
    record_early_mesh_preprocessing_pass(f.pipelines, std::span(&f.view, 1), f.buffers, f.device);
    EXPECT_EQ(f.device.count_prefix(c.pipeline), 1u) << c.pipeline;
    // Together with the line above, this shows that the expected pipeline was set and no other.
    EXPECT_EQ(f.device.count_prefix("pipeline"), 1u);
  }
  // A direct view: one dispatch over its direct list.
  Fixture f;
  f.view.no_indirect_drawing = true;
  // The first flag matches the view's no_indirect_drawing and asks for a direct list, which needs
  // no late dispatch records and no immediate.
  auto& items = f.phase().get_or_create_view_work_item_buffers(VIEW, true, true);
  for (std::uint32_t i = 0; i < 65; ++i) items.push_work_item(true, i, i);
  PhasePreprocessBindGroupSet set;
  set.direct = fake_bind_group();
  f.groups.phases[PHASE] = set;
  record_early_mesh_preprocessing_pass(f.pipelines, std::span(&f.view, 1), f.buffers, f.device);
  EXPECT_EQ(f.device.count_prefix("dispatch 2"), 1u);
  EXPECT_EQ(f.device.count_prefix("immediate"), 0u);
}

// The two states differ: a slot without an id is worth a warning, while one that is still
// compiling is expected for a while and passes quietly.
TEST(EarlyMeshPreprocessingPass, an_empty_slot_warns_for_every_view_and_an_uncompiled_one_is_silent) {
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  Fixture f;
  f.pipelines.frustum_culling.pipeline_id.reset();
  // Two copies of the same view give two warnings, so this pass does not limit itself to one per
  // call.
  const PreprocessPassView views[] = {f.view, f.view};
  record_early_mesh_preprocessing_pass(f.pipelines, views, f.buffers, f.device);
  EXPECT_EQ(logs.count(MESH_UNIFORMS_PIPELINE_NOT_READY), 2u);
  Fixture g;
  g.device.uncompiled = {&g.pipelines.frustum_culling};
  record_early_mesh_preprocessing_pass(g.pipelines, std::span(&g.view, 1), g.buffers, g.device);
  // The log capture is still running, so an unchanged count means the second fixture added no
  // warning.
  EXPECT_EQ(logs.count(MESH_UNIFORMS_PIPELINE_NOT_READY), 2u);
  EXPECT_EQ(g.device.count_prefix("pipeline"), 0u);
}

// Every body gets a real job or work item for the view, so the missing calls come from the skip
// flag and not from a lack of work. Begin and end lines may still appear, which is why binds and
// dispatches are counted instead of expecting an empty list.
TEST(PreprocessPasses, a_skipped_view_binds_and_dispatches_nothing_in_any_body) {
  Fixture f;
  f.view.skip = true;
  auto& items = f.phase().get_or_create_view_work_item_buffers(VIEW, false, false);
  items.push_work_item(true, 0, 0);
  PhasePreprocessBindGroupSet set;
  set.kind = PhasePreprocessBindGroupSet::Kind::IndirectFrustumCulling;
  set.indexed = fake_bind_group();
  f.groups.phases[PHASE] = set;
  UniformAllocationBindGroups allocation;
  allocation.jobs[render::MultidrawJobKey{VIEW, PHASE}].indexed.push_back(UniformAllocationJob{fake_bind_group(), 0, 9});
  BinUnpackingBindGroups unpacking;
  unpacking.jobs[render::MultidrawJobKey{VIEW, PHASE}].indexed.push_back(BinUnpackingJob{fake_bind_group(), 0, 9});
  record_uniform_allocation_pass(f.pipelines, std::span(&f.view, 1), f.buffers, allocation, f.device);
  record_bin_unpacking_pass(f.pipelines, std::span(&f.view, 1), f.buffers, unpacking, f.device);
  record_early_mesh_preprocessing_pass(f.pipelines, std::span(&f.view, 1), f.buffers, f.device);
  EXPECT_EQ(f.device.count_prefix("bind"), 0u);
  EXPECT_EQ(f.device.count_prefix("dispatch"), 0u);
}

// The late pass dispatches from GPU buffers, and these exist once written, so this fixture needs a
// real device and queue. gpu is declared before both because their initializers read it.
struct LateFixture : Fixture {
  render::testing::SoftwareGpu gpu;
  render::RenderDevice render_device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  PhasePreprocessBindGroupSet set;

  explicit LateFixture(bool both_buffers) {
    auto& items = phase().get_or_create_view_work_item_buffers(VIEW, false, true);
    phase().init_late_dispatch_records(items);
    phase().init_late_dispatch_records(items);  // a second record: this view's are at 1
    phase().late_indexed_dispatch.write_buffer(render_device, queue);
    // Leaving this buffer unwritten is the one difference that the flag makes.
    if (both_buffers) phase().late_non_indexed_dispatch.write_buffer(render_device, queue);
    set.kind = PhasePreprocessBindGroupSet::Kind::IndirectOcclusionCulling;
    set.late_indexed = fake_bind_group();
    set.late_non_indexed = fake_bind_group();
    // The set is copied in, so the member stays available for comparing bind group ids.
    groups.phases[PHASE] = set;
    view.occlusion_culling = true;
  }
};

// The view's record index is 1 and a record is 32 bytes, so both indirect dispatches start at
// offset 32. The immediate is set again for each class, ahead of its bind.
TEST(LateMeshPreprocessingPass, dispatches_each_class_indirectly_from_the_views_record) {
  LateFixture f(true);
  std::atomic<bool> flag{true};
  record_late_mesh_preprocessing_pass(f.pipelines, f.view, f.buffers, flag, f.device);
  const std::uint32_t index = f.phase().work_item_buffers.at(VIEW).indirect()->occlusion->late_indexed_dispatch_index;
  ASSERT_EQ(index, 1u);
  EXPECT_EQ(f.device.calls,
            (std::vector<std::string>{"begin late_mesh_preprocessing span late_mesh_preprocessing", "pipeline late",
                                      "immediate 1", "bind " + std::to_string(f.set.late_indexed->id.value()) + " +512",
                                      "indirect +32", "immediate 1",
                                      "bind " + std::to_string(f.set.late_non_indexed->id.value()) + " +512",
                                      "indirect +32", "end"}));
}

// The indexed class has its buffer and bind group, but it is held back as well: the phase needs
// both buffers.
TEST(LateMeshPreprocessingPass, a_missing_non_indexed_dispatch_buffer_skips_the_whole_phase) {
  LateFixture f(false);
  std::atomic<bool> flag{true};
  record_late_mesh_preprocessing_pass(f.pipelines, f.view, f.buffers, flag, f.device);
  EXPECT_EQ(f.device.count_prefix("indirect"), 0u);
  EXPECT_EQ(f.device.count_prefix("bind"), 0u);
}

// The flag belongs to the caller and lives across the 20 calls, which is what limits the warning
// to one. The early pass has no such flag and warns again each time.
TEST(LateMeshPreprocessingPass, an_empty_slot_warns_once_over_many_frames) {
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  Fixture f;
  f.pipelines.late_occlusion_culling.pipeline_id.reset();
  std::atomic<bool> flag{true};
  for (int frame = 0; frame < 20; ++frame) record_late_mesh_preprocessing_pass(f.pipelines, f.view, f.buffers, flag, f.device);
  EXPECT_EQ(logs.count(MESH_UNIFORMS_PIPELINE_NOT_READY), 1u);
  EXPECT_TRUE(f.device.calls.empty());
}

// A job is a dynamic offset and a count: {0, 100} binds at +0 and takes 2 workgroups, {256, 0}
// binds but dispatches nothing, and {512, 3} takes 1. Resets follow the batch sets: 65 indexed
// sets take 2 workgroups, while the non-indexed class has none, so its group is bound without a
// dispatch. Each class is reset before its builds.
TEST(BuildIndirectParametersPass, resets_then_builds_each_job_at_its_dynamic_offset_per_class) {
  Fixture f;
  IndirectParametersBuildBindGroups groups;
  PhaseBuildBindGroups& g = groups.phases[PHASE];
  g.reset_indexed = fake_bind_group();
  g.reset_non_indexed = fake_bind_group();
  g.build_indexed = fake_bind_group();
  g.build_non_indexed = fake_bind_group();
  render::IndirectParametersBufferMap indirect;
  render::PhaseIndirectParametersBuffers& buffers = indirect.phases.emplace(PHASE, render::PhaseIndirectParametersBuffers{}).first->second;
  for (int i = 0; i < 65; ++i) buffers.add_batch_set(true, 0);
  render::IndirectParametersBuildDispatches dispatches;
  dispatches.views[VIEW][PHASE] = {{0, 100}, {256, 0}};
  dispatches.non_indexed_views[VIEW][PHASE] = {{512, 3}};
  record_build_indirect_parameters_pass("early_prepass_indirect_parameters_building", f.pipelines.early_phase, VIEW, &groups,
                                        &indirect, dispatches, f.device);
  auto id = [](const std::optional<render::BindGroup>& b) { return std::to_string(b->id.value()); };
  EXPECT_EQ(f.device.calls,
            (std::vector<std::string>{"begin early_prepass_indirect_parameters_building", "pipeline reset",
                                      "bind " + id(g.reset_indexed), "dispatch 2", "pipeline build_indexed",
                                      "bind " + id(g.build_indexed) + " +0", "dispatch 2",
                                      "bind " + id(g.build_indexed) + " +256", "pipeline reset",
                                      "bind " + id(g.reset_non_indexed), "pipeline build_non_indexed",
                                      "bind " + id(g.build_non_indexed) + " +512", "dispatch 1", "end"}));
  // No jobs for the view: nothing at all.
  RecordingDevice quiet;
  quiet.pipelines = &f.pipelines;
  // Entity 9 has no entry in either dispatch map, so not even begin and end are recorded.
  record_build_indirect_parameters_pass("x", f.pipelines.early_phase, render::RetainedViewEntity{fw::Entity::from_raw(9, 0), std::nullopt, 0},
                                        &groups, &indirect, dispatches, quiet);
  EXPECT_TRUE(quiet.calls.empty());
  // An empty phase slot: a warning and an empty pass, every time.
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  // Clearing the reset slot alone is enough to hold back both builds.
  f.pipelines.early_phase.reset.pipeline_id.reset();
  for (int i = 0; i < 3; ++i)
    record_build_indirect_parameters_pass("x", f.pipelines.early_phase, VIEW, &groups, &indirect, dispatches, quiet);
  EXPECT_EQ(logs.count(INDIRECT_PARAMETERS_PIPELINES_NOT_READY), 3u);
  EXPECT_EQ(quiet.count_prefix("bind"), 0u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
