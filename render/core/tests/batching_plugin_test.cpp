/*
 * Turns the batch ranges that phases record per view into indirect-parameters build jobs, and
 * checks the result. The fixture starts a render app for each test; a test fills the phases of the
 * buffer map, runs the prepare and write systems, then compares the job records with the dispatch
 * lists that point into them. GPU buffers last as long as the app, so some expected sizes depend
 * on earlier steps of the same test. Other tests cover start-up, a renderer rebuilt after device
 * loss, and the upload and emptying of phase buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kelvo/render/core/error_handler.hpp"
#include "kelvo/render/core/gpu_preprocessing.hpp"
#include "kelvo/render/core/sub_plugins.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_app;
using testing::render_world;

struct PhaseA {};
struct PhaseB {};

// The entity is fixed, so view(0) and view(1) are two keys that differ only in their subview.
RetainedViewEntity view(std::uint32_t subview) { return RetainedViewEntity{fw::Entity::from_raw(7, 1), std::nullopt, subview}; }

class BatchingPluginTest : public ::testing::Test {
protected:
  void SetUp() override { app.update(); }  // renderer Ready, start-up resources in place
  fw::World& render() { return render_world(app); }
  IndirectParametersBufferMap& map() {
    return render().resource_mut<IndirectParametersBufferMap>().bypass_change_detection();
  }
  // An existing entry is left alone, so calling this again with the same id adds to the same
  // buffers.
  PhaseIndirectParametersBuffers& phase(fw::TypeId id) { return map().phases.try_emplace(id).first->second; }
  // Prepare comes before write. Afterwards jobs() holds the records, its buffer their GPU copy,
  // and dispatches() the byte offsets into that buffer; ranges changed later have no effect on
  // them until this runs again.
  void build_jobs() {
    prepare_indirect_parameters_build_jobs(render());
    write_indirect_parameters_build_jobs(render());
  }
  const RawBufferVec<IndirectParametersBuildJob>& jobs() { return render().resource<IndirectParametersBuildJobs>().jobs; }
  const IndirectParametersBuildDispatches& dispatches() { return render().resource<IndirectParametersBuildDispatches>(); }
  // Needs an existing job buffer. Reads all of it as 32-bit words, which can be more than the
  // current jobs fill.
  std::vector<std::uint32_t> job_words() {
    const auto bytes = render().resource<RenderDevice>().device.inner()->core().debug_read_buffer(jobs().buffer()->object.id());
    std::vector<std::uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  fw::App app = render_app();
};

TEST_F(BatchingPluginTest, start_up_inserts_the_resources_and_bit_0_picks_copyable_buffers) {
  EXPECT_TRUE(render().contains_resource<IndirectParametersBufferMap>());
  EXPECT_TRUE(render().contains_resource<GpuPreprocessingMetadataBuffers>());
  EXPECT_TRUE(render().contains_resource<IndirectParametersBuildJobs>());
  EXPECT_TRUE(render().contains_resource<IndirectParametersBuildDispatches>());
  EXPECT_FALSE(render().resource<IndirectBuffersCopyable>().copyable);
  // Decided at start-up from the device and its adapter.
  ASSERT_TRUE(render().contains_resource<GpuPreprocessingSupport>());
  EXPECT_EQ(render().resource<GpuPreprocessingSupport>().max_supported_mode,
            GpuPreprocessingSupport::from_world(render()).max_supported_mode);
}

RenderErrorPolicy recover(const RenderError&, fw::World&, fw::World&) {
  return RenderErrorPolicy::recover(RenderCreation::automatic(WebvaneSettings::from_env(testing::FakeEnv{}.env())));
}

// A renderer made again after its device was lost runs the start-up again,
// and the support is decided again for the new device: a stale record of
// the old renderer does not survive it.
TEST_F(BatchingPluginTest, a_renderer_made_again_decides_the_gpu_preprocessing_support_again) {
  const std::uint8_t decided = render().resource<GpuPreprocessingSupport>().max_supported_mode;
  ASSERT_GT(decided, 0u) << "the test adapter culls; a stale 0 must be replaced";
  render().insert_resource(GpuPreprocessingSupport{0});
  // The handler has to be in the main app before the device is lost, because the very next update
  // already deals with the loss.
  app.insert_resource(RenderErrorHandler{&recover});
  const auto old_device = render().resource<RenderDevice>().device.inner();
  gpu_core::Core& core = render().resource<RenderInstance>().instance.core();
  core.device_lose(render().resource<RenderDevice>().device.id(), gpu_core::DeviceLostReason::Unknown, "gone");
  app.update();  // the loss handled: a new renderer is on its way
  ASSERT_EQ(render().resource<RenderState>().kind, RenderState::Kind::Reinitializing);
  // The cap of four updates makes a renderer that never becomes Ready fail the check below instead
  // of hanging the test.
  for (int i = 0; i < 4 && render().resource<RenderState>().kind != RenderState::Kind::Ready; ++i) app.update();
  ASSERT_EQ(render().resource<RenderState>().kind, RenderState::Kind::Ready);
  ASSERT_NE(render().resource<RenderDevice>().device.inner(), old_device);
  EXPECT_EQ(render().resource<GpuPreprocessingSupport>().max_supported_mode, decided);
}

TEST_F(BatchingPluginTest, one_job_and_one_dispatch_per_range_in_phase_view_and_range_order) {
  const fw::TypeId a = fw::TypeId::of<PhaseA>(), b = fw::TypeId::of<PhaseB>();
  struct Row {
    const char* name;
    std::vector<std::pair<fw::TypeId, IndirectBatchRange>> indexed;  // all for view(0)
    std::vector<std::pair<fw::TypeId, IndirectBatchRange>> non_indexed;
    std::size_t jobs;
    std::uint64_t buffer_bytes;  // 0: no buffer written this frame
  };
  // The rows share one app, so their order matters. Records are 256 bytes apart: two jobs need
  // 512, the third row's single job finds the 512-byte buffer of the rows before it, and the
  // fourth row grows it to 3 × 256 = 768.
  const std::vector<Row> rows = {
      {"two ranges of one phase", {{a, {0, 4}}, {a, {4, 6}}}, {}, 2, 512},
      {"two phases, one range each", {{a, {0, 3}}, {b, {5, 9}}}, {}, 2, 512},
      {"non-indexed ranges make their own jobs", {}, {{a, {0, 2}}}, 1, 512},  // the buffer never shrinks
      {"indexed jobs come before non-indexed ones", {{a, {0, 3}}}, {{a, {3, 5}}, {b, {0, 1}}}, 3, 768},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    map().phases.clear();
    for (const auto& [id, range] : row.indexed) phase(id).indexed.ranges[view(0)].push_back(range);
    for (const auto& [id, range] : row.non_indexed) phase(id).non_indexed.ranges[view(0)].push_back(range);
    const auto before = jobs().buffer() ? std::optional<BufferId>(jobs().buffer()->id) : std::nullopt;
    build_jobs();
    ASSERT_EQ(jobs().size(), row.jobs);
    EXPECT_EQ(dispatches().dispatch_count(), row.jobs);
    if (row.jobs == 0) {
      EXPECT_TRUE(dispatches().views.empty());
      if (before) {
        EXPECT_EQ(jobs().buffer()->id, *before);  // the earlier buffer stays
      }
      continue;
    }
    ASSERT_TRUE(jobs().buffer());
    EXPECT_EQ(jobs().buffer()->object.size(), row.buffer_bytes);
    EXPECT_EQ(jobs().buffer()->object.usage(), INDIRECT_PARAMETERS_BUILD_JOB_USAGE | gpu_core::buffer_usage::COPY_DST);
    // Job i's record sits at i × 256 and names its range; the dispatch
    // lists keep the ranges' order.
    (void)render().resource<RenderQueue>().queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)render().resource<RenderDevice>().device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
    const std::vector<std::uint32_t> words = job_words();
    std::size_t seen = 0;
    // Inside this loop map is a set of dispatch lists and hides the fixture's map(). The table
    // uses view(0) alone, so each set has one view, or none if the row has no ranges of that
    // class.
    for (const auto* map : {&dispatches().views, &dispatches().non_indexed_views}) {
      ASSERT_LE(map->size(), 1u);
      if (map->empty()) continue;
      for (const auto& [id, list] : map->at(view(0))) {
      for (const IndirectParametersBuildDispatch& d : list) {
        ASSERT_EQ(d.offset % 256, 0u);
        // Offsets are in bytes, so offset 256 reads words 64 and 65. For the range {4, 6} these
        // hold 4 and 6, and the dispatch must carry 6 − 4 = 2 batches.
        const std::uint32_t first = words[d.offset / 4], last = words[d.offset / 4 + 1];
        EXPECT_EQ(last - first, d.batch_count);
        for (std::uint32_t k = 2; k < 64; ++k) EXPECT_EQ(words[d.offset / 4 + k], 0u);
        ++seen;
      }
      }
    }
    EXPECT_EQ(seen, row.jobs);
    if (!row.indexed.empty() && !row.non_indexed.empty()) {
      // The indexed classes' jobs take the first records.
      EXPECT_EQ(dispatches().views.at(view(0)).at(a).front().offset, 0u);
      // A lower bound, since the records of the two non-indexed phases may come in either order:
      // this one sits at 256 or at 512.
      EXPECT_GE(dispatches().non_indexed_views.at(view(0)).at(a).front().offset, 256u);
    }
  }
  // The first row's exact vectors.
  map().phases.clear();
  phase(a).indexed.ranges[view(0)] = {{0, 4}, {4, 6}};
  build_jobs();
  // A dispatch is {byte offset, batch count}, while the job values below keep the range's own
  // ends: {4, 6} gives {256, 2} here and 4 and 6 there.
  EXPECT_EQ(dispatches().views.at(view(0)).at(a),
            (std::vector<IndirectParametersBuildDispatch>{{0, 4}, {256, 2}}));
  EXPECT_EQ(jobs().values[1].first_batch_index, 4u);
  EXPECT_EQ(jobs().values[1].last_batch_index, 6u);
}

// A cleared class keeps each view's emptied range list for the next frame;
// a view whose list is empty had no batches and gets no dispatch list.
TEST_F(BatchingPluginTest, a_view_with_an_emptied_range_list_gets_no_job_and_no_dispatch_list) {
  const fw::TypeId a = fw::TypeId::of<PhaseA>();
  map().phases.clear();
  phase(a).indexed.ranges[view(0)] = {{0, 4}};
  phase(a).indexed.ranges[view(1)] = {{4, 6}};
  // Empties both lists but keeps their keys, so view(0) is still in the map with nothing in it
  // when the jobs are built. Only view(1) gets a range again, {0, 2}, which becomes the single job
  // at offset 0.
  phase(a).clear();
  phase(a).add_build_job(true, view(1), 0, 2);
  build_jobs();
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(dispatches().views.size(), 1u);
  EXPECT_FALSE(dispatches().views.contains(view(0)));
  EXPECT_EQ(dispatches().views.at(view(1)).at(a), (std::vector<IndirectParametersBuildDispatch>{{0, 2}}));
  EXPECT_TRUE(dispatches().non_indexed_views.empty());
}

TEST_F(BatchingPluginTest, the_frame_empties_then_uploads_every_phase_through_the_task_pool) {
  const fw::TypeId a = fw::TypeId::of<PhaseA>(), b = fw::TypeId::of<PhaseB>();
  upload_indirect_parameters_buffers(render());  // no phases: nothing
  for (fw::TypeId id : {a, b}) {
    PhaseIndirectParametersBuffers& p = phase(id);
    // The flag picks the indexed class. Three indexed slots of 20 bytes give the 60 expected
    // below; one non-indexed slot takes 16.
    p.allocate(true, 3);
    p.allocate(false, 1);
    p.indexed.batch_sets.push(IndirectBatchSet{0, 0});
  }
  upload_indirect_parameters_buffers(render());
  for (fw::TypeId id : {a, b}) {
    const PhaseIndirectParametersBuffers& p = map().phases.at(id);
    ASSERT_TRUE(p.indexed.data.buffer() && p.non_indexed.data.buffer());
    EXPECT_EQ(p.indexed.data.buffer()->object.size(), 60u);
    EXPECT_EQ(p.non_indexed.data.buffer()->object.size(), 16u);
    EXPECT_EQ(p.indexed.metadata.buffer->object.size(), 60u);
    EXPECT_EQ(p.indexed.batch_sets.buffer()->object.size(), 8u);
    // Nothing was pushed here for the non-indexed class, and an empty vector gets no buffer.
    EXPECT_FALSE(p.non_indexed.batch_sets.buffer());
  }
  const BufferId kept = map().phases.at(a).indexed.data.buffer()->id;
  // Emptying sets the slot count to 0 but keeps the phase entries and their GPU buffers, so the
  // same buffer id must be found afterwards.
  empty_indirect_parameters_buffers(render());
  EXPECT_EQ(map().phases.at(a).indexed.slot_count(), 0u);
  EXPECT_EQ(map().phases.at(a).indexed.data.buffer()->id, kept);
  EXPECT_EQ(map().phases.size(), 2u);
}

}  // namespace
}  // namespace kelvo::render
