/*
 * Follows the scatter pipeline for sparse buffer updates from creation to refusal. The first two
 * tests tick a whole render app and then look into its render world: one waits for the compute
 * pipeline, the other records a job by hand, runs the updates and clears the job list. The third
 * works on a bare world whose device allows too few storage buffers, calling the init function and
 * then the queue function directly and reading the state that each leaves behind.
 */
#include "kelvo/render/core/sparse_buffer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fw/asset/embedded.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

TEST(SparseBufferPlugin, registers_the_shader_and_makes_the_scatter_pipeline_at_render_start_up) {
  fw::App app = testing::render_app();
  EXPECT_TRUE(app.world().resource<fw::EmbeddedAssetRegistry>().get(SPARSE_BUFFER_UPDATE_SHADER_PATH).has_value());
  for (int i = 0; i < 4; ++i) app.update();
  fw::World& render = testing::render_world(app);
  ASSERT_TRUE(render.resource<SparseBufferUpdatePipeline>().ready.has_value());
  const auto& bind_groups = render.resource<SparseBufferUpdateBindGroups>();
  ASSERT_TRUE(bind_groups.pipeline_id.has_value());
  // Creation runs on a background task: a few frames may pass first.
  for (int i = 0; i < 500 && !render.resource<PipelineCache>().get_compute_pipeline(*bind_groups.pipeline_id); ++i) {
    // The pause gives the background task time between frames. At most 500 rounds of 2 ms are
    // spent, so a pipeline that never finishes fails the checks below and does not hang the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    app.update();
  }
  const auto& cache = render.resource<PipelineCache>();
  const CachedPipeline* entry = cache.pipeline(bind_groups.pipeline_id->id);
  ASSERT_NE(entry, nullptr);
  // A failed creation is reported here with its own text and kind; the null check below could
  // print only the index of the state.
  if (const auto* err = std::get_if<pipeline_state::Err>(&entry->state)) ADD_FAILURE() << err->text << " kind " << int(err->kind);
  EXPECT_NE(cache.get_compute_pipeline(*bind_groups.pipeline_id), nullptr) << entry->state.index();
  EXPECT_TRUE(render.resource<SparseBufferUpdateJobs>().jobs.empty());
}

// Jobs recorded in a frame are gone at the next extraction; a job whose
// vector has no bind group records an empty pass.
TEST(SparseBufferPlugin, jobs_last_one_frame_and_a_job_without_a_bind_group_dispatches_nothing) {
  fw::App app = testing::render_app();
  for (int i = 0; i < 4; ++i) app.update();
  fw::World& render = testing::render_world(app);
  auto& core = render.resource<RenderInstance>().instance.core();
  // Clearing after the warm-up frames leaves only the calls of the single run below in the log.
  core.clear_call_log();
  render.resource_mut<SparseBufferUpdateJobs>().write().jobs.push_back(
      SparseBufferUpdateJob{std::make_shared<const std::uint64_t>(~0ull), 4, 1});
  run_sparse_buffer_updates(render);
  clear_sparse_buffer_update_jobs(render);
  EXPECT_TRUE(render.resource<SparseBufferUpdateJobs>().jobs.empty());
  for (const auto& line : core.call_log()) EXPECT_EQ(line.rfind("dispatch", 0), std::string::npos) << line;
}

TEST(SparseBufferPlugin, a_device_with_fewer_than_three_storage_buffers_per_stage_turns_the_scatter_off) {
  testing::SoftwareGpu gpu;
  gpu_core::Limits limits = gpu.adapter.limits();
  // One less than the scatter needs, so init logs the shortfall and leaves the ready state empty.
  limits.max_storage_buffers_per_shader_stage = 2;
  auto [device, queue] = testing::SoftwareGpu::request_device(gpu.adapter, limits);
  fw::World world;
  world.insert_resource(RenderDevice{device});
  fw::testing::LogCapture logs;
  init_sparse_buffer_update_pipeline(world);
  EXPECT_FALSE(world.resource<SparseBufferUpdatePipeline>().ready.has_value());
  EXPECT_TRUE(logs.contains(
      "Sparse buffer updates disabled. RenderDevice lacks support: max_storage_buffers_per_shader_stage (2) < 3."));
  queue_sparse_buffer_update_pipeline(world);
  EXPECT_FALSE(world.resource<SparseBufferUpdateBindGroups>().pipeline_id.has_value());
}

}  // namespace
}  // namespace kelvo::render
