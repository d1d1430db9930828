#pragma once
// Bind groups for the prepass GPU tests: every entry of a layout bound to
// the buffer (and size) its binding names.

#include <optional>
#include <utility>

#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"

namespace kelvo::lit_renderer::testing {

using Bound = std::pair<const render::Buffer*, std::optional<std::uint64_t>>;

template <class BufferOf>
render::BindGroup bind_buffers(render::testing::PipelineTestGpu& gpu, const render::BindGroupLayoutDescriptor& l,
                               BufferOf buffer_of) {
  const render::BindGroupLayout layout = gpu.cache.get_bind_group_layout(l);
  gpu_api::BindGroupDescriptor g;
  g.label = l.label;
  g.layout = &layout.object;
  for (const auto& e : l.entries) {
    const Bound b = buffer_of(e.binding);
    g.entries.push_back({e.binding, {gpu_api::BufferBinding{&b.first->object, 0, b.second}}});
  }
  return gpu.device.create_bind_group(g);
}

}  // namespace kelvo::lit_renderer::testing
