#pragma once
// Compute probes of the lit shader library on this run's GPU back end: the
// pipeline test device (see PipelineTestGpu) holding the render core's, the
// globals', the mesh and the lit renderer's shader libraries, plus what
// every probe repeats: a compute pipeline from the synchronous cache (or
// its error text), bind groups of buffers, and a dispatch whose vec4
// outputs are read back. On the software back end the passes are recorded
// and the outputs read zero; under KELVO_GPU_TEST_BACKEND=vulkan they come
// from the machine's Vulkan device.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::testing {

using ProbeValue = render::shader_reference::Vec4;

class ComputeProbeGpu : public render::testing::PipelineTestGpu {
public:
  explicit ComputeProbeGpu(std::string_view purpose);

  // Read-only storage inputs at binding 0, storage outputs at binding 1.
  static render::BindGroupLayoutDescriptor probe_io_layout(std::string label);

  std::variant<const render::ComputePipeline*, std::string> compute_pipeline(render::ComputePipelineDescriptor d);

  render::Buffer storage_buffer(std::string label, std::span<const std::byte> bytes) const;
  render::Buffer output_buffer(std::size_t values) const;
  // A group over `layout` binding whole buffers.
  render::BindGroup buffer_group(const render::BindGroupLayoutDescriptor& layout,
                                 const std::vector<std::pair<std::uint32_t, const render::Buffer*>>& buffers);
  render::BindGroup empty_group();

  // Two 8 x 8 Depth32Float cascade layers, layer 0 at the nearest depth
  // (a receiver reads shadowed) and layer 1 at the farthest (lit), with
  // their array view and a linear GreaterEqual comparison sampler.
  struct CascadeMaps {
    render::Texture texture;
    render::TextureView view;
    render::Sampler sampler;
  };
  CascadeMaps shadowed_and_lit_cascades() const;

  // Binds `groups` (group index, group) and dispatches `workgroups` along x;
  // `out` read back as `values` vec4 values.
  std::vector<ProbeValue> dispatch(const render::ComputePipeline& pipeline,
                                   const std::vector<std::pair<std::uint32_t, const render::BindGroup*>>& groups,
                                   std::uint32_t workgroups, const render::Buffer& out, std::size_t values);
};

}  // namespace kelvo::lit_renderer::testing
