/*
 * Runs the guide simulation as a compute pass in the render world. The pipeline is queued once,
 * then each frame a bind group is prepared for the current job and the pass is recorded. The steps
 * share the job extracted in GpuDispatch and the Bound resource, whose generation ties a bind
 * group to the job it was built for. When something is missing, the step returns and a later frame
 * tries again.
 */
#include "kelvo/digitaltwin/hair_physics/gpu/compute_pass.hpp"

#include <string>
#include <utility>

#include "fw/asset/asset_server.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/gpu_job.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/guide_words.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/storage.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::digitaltwin::hair::hair_physics::gpu {
namespace {

render::BindGroupLayoutEntry storage(std::uint32_t binding, gpu_core::BindingKind kind) {
  render::BindGroupLayoutEntry e = render::layout_entry(binding, render::shader_stage::COMPUTE, kind);
  // One 32-bit word is the smallest binding accepted, so a single layout serves jobs with any
  // number of guides.
  e.min_binding_size = 4;
  return e;
}

// The pointer refers into the GpuDispatch resource, so it must not be kept after that resource is
// replaced or cleared.
const GpuDispatchJob* current_job(const fw::World& render) {
  const GpuDispatch* dispatch = render.get_resource<GpuDispatch>();
  return dispatch != nullptr && dispatch->job ? &*dispatch->job : nullptr;
}

}  // namespace

render::BindGroupLayoutDescriptor guide_layout() {
  render::BindGroupLayoutDescriptor d;
  d.label = std::string(GUIDE_LAYOUT_LABEL);
  // Binding 0 is the input the shader reads and binding 1 the output it writes;
  // prepare_guide_bind_group must fill them in the same order.
  d.entries = {storage(0, gpu_core::BindingKind::ReadOnlyStorageBuffer), storage(1, gpu_core::BindingKind::StorageBuffer)};
  return d;
}

void init_guide_pipeline(fw::World& render) {
  const render::PipelineCache* cache = render.get_resource<render::PipelineCache>();
  const fw::AssetServer* server = render.get_resource<fw::AssetServer>();
  // Without a cache no HairGuidePipeline is inserted, and the two later systems then return early.
  if (cache == nullptr) return;
  render::ComputePipelineDescriptor d;
  d.label = std::string(GUIDE_PIPELINE_LABEL);
  d.layout = {guide_layout()};
  if (server != nullptr) d.stage.shader = server->load<render::Shader>(fw::AssetPath(HAIR_PHYSICS_SHADER_PATH));
  d.stage.entry_point = std::string(GUIDE_ENTRY_POINT);
  HairGuidePipeline pipeline{guide_layout(), cache->queue_compute_pipeline(std::move(d))};
  render.insert_resource(std::move(pipeline));
}

void prepare_guide_bind_group(fw::World& render) {
  const GpuDispatchJob* job = current_job(render);
  const Bound* bound = render.get_resource<Bound>();
  if (job == nullptr) {
    // Drops the group once the job is gone, so it does not hold on to the ended job's buffers.
    if (bound != nullptr) render.remove_resource<Bound>();
    return;
  }
  // A group is built once per generation and reused for as long as the same job is current.
  if (bound != nullptr && bound->generation == job->generation) return;
  const auto* pipeline = render.get_resource<HairGuidePipeline>();
  const auto* prepared = render.get_resource<render::RenderAssets<render::GpuShaderBuffer>>();
  const auto* cache = render.get_resource<render::PipelineCache>();
  const auto* device = render.get_resource<render::RenderDevice>();
  if (pipeline == nullptr || prepared == nullptr || cache == nullptr || device == nullptr) return;
  const render::GpuShaderBuffer* input = prepared->get(job->input.id());
  const render::GpuShaderBuffer* output = prepared->get(job->output.id());
  // Not prepared yet: tried again next frame.
  if (input == nullptr || output == nullptr) return;
  const render::BindGroupLayout layout = cache->get_bind_group_layout(pipeline->layout);
  gpu_api::BindGroupDescriptor g;
  g.layout = &layout.object;
  g.entries.push_back({0, {gpu_api::BufferBinding{&input->buffer.object, 0, std::nullopt}}});
  g.entries.push_back({1, {gpu_api::BufferBinding{&output->buffer.object, 0, std::nullopt}}});
  Bound next{device->create_bind_group(g), job->generation};
  render.insert_resource(std::move(next));
}

void dispatch_guide_compute(fw::World& render, render::RenderContext context) {
  const GpuDispatchJob* job = current_job(render);
  if (job == nullptr) return;
  const auto* pipeline = render.get_resource<HairGuidePipeline>();
  const auto* cache = render.get_resource<render::PipelineCache>();
  // The id is compared with the cache's length before the lookup, so an id the cache does not hold
  // yet is skipped for this frame.
  if (pipeline == nullptr || cache == nullptr || pipeline->pipeline.id >= cache->len()) return;
  const render::ComputePipeline* compute = cache->get_compute_pipeline(pipeline->pipeline);
  if (compute == nullptr) return;
  const Bound* bound = render.get_resource<Bound>();
  // The group may still belong to an earlier job when the new buffers were not ready in time;
  // dispatching with it would run on the wrong data.
  if (bound == nullptr || bound->generation != job->generation) return;
  gpu_api::ComputePass pass =
      context.command_encoder().begin_compute_pass(gpu_api::ComputePassDescriptor{std::string(GUIDE_PASS_LABEL), std::nullopt});
  pass.set_pipeline(compute->object);
  pass.set_bind_group(0, &bound->group.object, {});
  // Nothing here marks the job as done, so the pass is recorded again each frame while the job
  // remains. The input binding is read-only, so each run starts from the same words.
  pass.dispatch_workgroups(workgroup_count(static_cast<std::uint32_t>(job->guide_count)), 1, 1);
}

}  // namespace kelvo::digitaltwin::hair::hair_physics::gpu
