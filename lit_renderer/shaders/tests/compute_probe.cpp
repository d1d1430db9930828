/*
 * Runs a compute shader over an array of input values on the test device and reads its output
 * values back. Construction registers the shader libraries, after which a test adds its own probe
 * module and asks for a pipeline, which comes back ready or as an error text. Buffers and bind
 * groups are then made from the same layout descriptors as the pipeline, and a dispatch records,
 * submits, polls and copies the results out. The device, queue and pipeline cache of the base
 * fixture are shared by these steps.
 */
#include "compute_probe.hpp"

#include <algorithm>
#include <cstring>

#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer::testing {

ComputeProbeGpu::ComputeProbeGpu(std::string_view purpose) : PipelineTestGpu(purpose) {
  add_shaders(render::render_core_shader_library());
  add_shaders(render::globals_shader_library());
  add_shaders(render::mesh_shader_library());
  add_shaders(pbr_shader_library());
}

// Binding 0 is read-only and binding 1 writable, as the probes declare them. The group index is
// left to the caller, who sets it by the position in the pipeline's layout list.
render::BindGroupLayoutDescriptor ComputeProbeGpu::probe_io_layout(std::string label) {
  const std::uint32_t c = render::shader_stage::COMPUTE;
  return {std::move(label),
          {render::layout_entry(0, c, gpu_core::BindingKind::ReadOnlyStorageBuffer),
           render::layout_entry(1, c, gpu_core::BindingKind::StorageBuffer)}};
}

// Queues the descriptor and processes the queue once. A pipeline that is neither ready nor failed
// after that is reported as "not ready", not waited for. The returned pointer refers to the
// cache's own pipeline.
std::variant<const render::ComputePipeline*, std::string> ComputeProbeGpu::compute_pipeline(
    render::ComputePipelineDescriptor d) {
  const render::CachedComputePipelineId id = cache.queue_compute_pipeline(std::move(d));
  cache.process_queue();
  if (const render::ComputePipeline* p = cache.get_compute_pipeline(id)) return p;
  const render::CachedPipeline* state = cache.pipeline(id.id);
  if (state == nullptr) return std::string("not queued");
  if (const auto* err = std::get_if<render::pipeline_state::Err>(&state->state)) return err->display();
  return std::string("not ready");
}

render::Buffer ComputeProbeGpu::storage_buffer(std::string label, std::span<const std::byte> bytes) const {
  return device.create_buffer_with_data(std::move(label), bytes, gpu_core::buffer_usage::STORAGE);
}

// Takes a count of values, not bytes. COPY_SRC is there for the readback in dispatch().
render::Buffer ComputeProbeGpu::output_buffer(std::size_t values) const {
  return device.create_buffer({"probe outputs", values * sizeof(ProbeValue),
                               gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_SRC, false});
}

render::BindGroup ComputeProbeGpu::buffer_group(const render::BindGroupLayoutDescriptor& layout,
                                                const std::vector<std::pair<std::uint32_t, const render::Buffer*>>& buffers) {
  // Resolved through the cache from the descriptor, as the tests do for their pipelines, so equal
  // descriptors describe equal layouts.
  const render::BindGroupLayout l = cache.get_bind_group_layout(layout);
  gpu_api::BindGroupDescriptor g;
  g.label = layout.label;
  g.layout = &l.object;
  for (const auto& [binding, buffer] : buffers) {
    g.entries.push_back({binding, {gpu_api::BufferBinding{&buffer->object, 0, std::nullopt}}});
  }
  return device.create_bind_group(g);
}

// Makes a two-layer depth array with a known answer per layer. The first 64 texels, layer 0, stay
// at 1.0 and the next 64, layer 1, become 0.0. Under GreaterEqual a reference depth of 0.5 fails
// against 1.0 (shadowed) and passes against 0.0 (lit).
ComputeProbeGpu::CascadeMaps ComputeProbeGpu::shadowed_and_lit_cascades() const {
  std::vector<float> depths(std::size_t{8} * 8 * 2, 1.0f);
  std::fill(depths.begin() + 64, depths.end(), 0.0f);
  gpu_api::TextureDescriptor t;
  t.label = "cascades";
  t.size = {8, 8, 2};
  t.format = fw::TextureFormat::Depth32Float;
  t.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST;
  // LayerMajor matches the fill above: all of layer 0 comes before layer 1.
  render::Texture maps =
      device.create_texture_with_data(queue, t, gpu_api::TextureDataOrder::LayerMajor, std::as_bytes(std::span(depths)));
  gpu_api::TextureViewDescriptor array_view;
  array_view.dimension = fw::TextureViewDimension::D2Array;
  render::TextureView view = render::create_view(maps, array_view);
  gpu_api::SamplerDescriptor s;
  s.label = "shadow comparison";
  // Linear filtering blends comparison results between texels; as each layer is uniform, the blend
  // does not alter the answer.
  s.mag_filter = s.min_filter = gpu_core::FilterMode::Linear;
  s.compare = fw::CompareFunction::GreaterEqual;
  return {std::move(maps), std::move(view), device.create_sampler(s)};
}

render::BindGroup ComputeProbeGpu::empty_group() { return buffer_group({"empty", {}}, {}); }

std::vector<ProbeValue> ComputeProbeGpu::dispatch(const render::ComputePipeline& pipeline,
                                                  const std::vector<std::pair<std::uint32_t, const render::BindGroup*>>& groups,
                                                  std::uint32_t workgroups, const render::Buffer& out, std::size_t values) {
  gpu_api::CommandEncoder encoder = device.device.create_command_encoder("probes");
  {
    // The inner scope ends the pass before finish() is called on the encoder.
    gpu_api::ComputePass pass = encoder.begin_compute_pass({"probes", std::nullopt});
    pass.set_pipeline(pipeline.object);
    for (const auto& [index, group] : groups) pass.set_bind_group(index, &group->object, {});
    pass.dispatch_workgroups(workgroups, 1, 1);
  }
  (void)queue.queue.submit(std::move(encoder).finish());
  (void)device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  const std::vector<std::byte> bytes = core().debug_read_buffer(out.object.id());
  std::vector<ProbeValue> result(values);
  // The result keeps the requested length even when the readback is too short; it then stays
  // value-initialised. Callers can index it freely, but should compare values only when the back
  // end draws.
  if (bytes.size() >= values * sizeof(ProbeValue)) std::memcpy(result.data(), bytes.data(), values * sizeof(ProbeValue));
  return result;
}

}  // namespace kelvo::lit_renderer::testing
