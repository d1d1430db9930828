// The render-world half of a GPU guide job on the test device: the bind
// group follows GpuDispatch once both buffers are prepared, is kept while
// the generation stays, replaced for a new job and removed when the job
// goes; the pass is recorded only while job, pipeline and group agree.

#include "kelvo/digitaltwin/hair_physics/gpu/compute_pass.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fw/asset/assets.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/gpu_job.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/storage.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"

namespace kelvo::digitaltwin::hair::hair_physics::gpu {
namespace {

std::string shader_text() {
  std::ifstream in(KELVO_HAIR_PHYSICS_SHADER, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RenderWorld {
  render::testing::PipelineTestGpu gpu{"hair guide"};
  fw::World render;
  fw::Assets<render::ShaderBuffer> buffers;

  RenderWorld() {
    gpu.add_shader(HAIR_PHYSICS_SHADER_PATH, shader_text());
    render::ComputePipelineDescriptor d;
    d.label = std::string(GUIDE_PIPELINE_LABEL);
    d.layout = {guide_layout()};
    d.stage.shader = gpu.shader(HAIR_PHYSICS_SHADER_PATH);
    d.stage.entry_point = std::string(GUIDE_ENTRY_POINT);
    const render::CachedComputePipelineId id = gpu.cache.queue_compute_pipeline(std::move(d));
    gpu.cache.process_queue();
    render.insert_resource(gpu.device);
    render.insert_resource(HairGuidePipeline{guide_layout(), id});
    render.insert_resource(std::move(gpu.cache));
    render.insert_resource(render::RenderAssets<render::GpuShaderBuffer>{});
  }

  // A job of `generation` over two new buffers, not prepared yet.
  GpuDispatchJob job(std::uint64_t generation, std::uint64_t guides = 1) {
    GpuDispatchJob j;
    j.input = buffers.add(render::ShaderBuffer::with_size(4 * (34 + 145 * guides)));
    j.output = buffers.add(render::ShaderBuffer::with_size(4 * (1 + 96 * guides)));
    j.generation = generation;
    j.guide_count = guides;
    return j;
  }

  void prepare(const fw::Handle<render::ShaderBuffer>& h) {
    const render::ShaderBuffer& source = *buffers.get(h.id());
    render::GpuShaderBuffer prepared{
        .label = std::nullopt,
        .buffer = render.resource<render::RenderDevice>().create_buffer(
            gpu_api::BufferDescriptor{"hair guide words", source.size(), render::DEFAULT_SHADER_BUFFER_USAGE, false}),
        .buffer_usage = render::DEFAULT_SHADER_BUFFER_USAGE,
        .had_data = false};
    render.resource_mut<render::RenderAssets<render::GpuShaderBuffer>>().write().assets.emplace(h.id(),
                                                                                               std::move(prepared));
  }

  void dispatch(std::optional<GpuDispatchJob> j) { render.insert_resource(GpuDispatch{std::move(j)}); }

  // Runs the pass system once; the number of encoders it queued.
  std::size_t record() {
    render.insert_resource(render::PendingCommandBuffers{});
    fw::Schedule s(fw::label<PassSchedule>());
    s.add_systems(fw::system("dispatch_guide_compute", &dispatch_guide_compute));
    s.run(render);
    return render.resource<render::PendingCommandBuffers>().entries.size();
  }
  struct PassSchedule {};
  const Bound* bound() { return render.get_resource<Bound>(); }
};

TEST(GuideBindGroup, follows_the_job_once_both_buffers_are_prepared) {
  RenderWorld w;
  ASSERT_NE(w.render.resource<render::PipelineCache>().get_compute_pipeline(
                w.render.resource<HairGuidePipeline>().pipeline),
            nullptr)
      << "the shader makes a compute pipeline with the one layout";
  const GpuDispatchJob first = w.job(1);
  w.dispatch(first);
  prepare_guide_bind_group(w.render);
  EXPECT_EQ(w.bound(), nullptr) << "no buffer prepared";
  w.prepare(first.input);
  prepare_guide_bind_group(w.render);
  EXPECT_EQ(w.bound(), nullptr) << "the output not prepared";
  w.prepare(first.output);
  prepare_guide_bind_group(w.render);
  ASSERT_NE(w.bound(), nullptr);
  EXPECT_EQ(w.bound()->generation, 1u);
  const auto group = w.bound()->group.id;
  prepare_guide_bind_group(w.render);
  EXPECT_EQ(w.bound()->group.id, group) << "kept while the generation stays";

  // A new job: the old group stays until the new buffers are prepared, then
  // the group of generation 2 replaces it.
  const GpuDispatchJob second = w.job(2, 65);
  w.dispatch(second);
  prepare_guide_bind_group(w.render);
  EXPECT_EQ(w.bound()->generation, 1u);
  w.prepare(second.input);
  w.prepare(second.output);
  prepare_guide_bind_group(w.render);
  EXPECT_EQ(w.bound()->generation, 2u);
  EXPECT_NE(w.bound()->group.id, group);

  w.dispatch(std::nullopt);
  prepare_guide_bind_group(w.render);
  EXPECT_EQ(w.bound(), nullptr);
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

TEST(GuideComputePass, is_recorded_only_with_a_job_its_pipeline_and_its_bind_group) {
  RenderWorld w;
  EXPECT_EQ(w.record(), 0u) << "no job";
  const GpuDispatchJob first = w.job(1, 64);
  w.dispatch(first);
  EXPECT_EQ(w.record(), 0u) << "no bind group yet";
  w.prepare(first.input);
  w.prepare(first.output);
  prepare_guide_bind_group(w.render);
  EXPECT_EQ(w.record(), 1u);
  EXPECT_EQ(w.record(), 1u) << "dispatched every frame while the job stays";
  // A new generation: no pass with the old group until the new one is bound.
  const GpuDispatchJob second = w.job(2, 0);
  w.dispatch(second);
  EXPECT_EQ(w.record(), 0u);
  w.prepare(second.input);
  w.prepare(second.output);
  prepare_guide_bind_group(w.render);
  EXPECT_EQ(w.record(), 1u) << "G = 0 records a pass of no workgroups";
  w.dispatch(std::nullopt);
  EXPECT_EQ(w.record(), 0u);
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::hair_physics::gpu
