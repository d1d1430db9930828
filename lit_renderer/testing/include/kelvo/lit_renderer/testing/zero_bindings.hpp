/*
 * Each call to `group` walks the layout's entries once, taking the caller's resource where the
 * binding number is in the override maps and otherwise creating a placeholder that fits the
 * entry's kind. The descriptor being filled holds raw pointers, so placeholders are parked in
 * member deques before their addresses are taken. Overrides must be in the maps before the call;
 * being keyed by binding number alone, they also apply to every later group. Placeholders are not
 * reused between calls.
 */
#pragma once
// Bind groups for GPU tests of passes that bind the mesh view layouts: every
// entry of a layout bound to something of its kind (a zeroed buffer, a 1×1
// texture, a sampler; comparison samplers compare GreaterEqual, all sample
// nearest), except the bindings named in `buffers` and `textures`, which are
// bound to the given resources (buffers whole). Zeroed storage buffers hold
// 64 KiB, so that every index a zeroed cluster record yields lies inside
// them. The resources live as long as the object.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::lit_renderer::testing {

class ZeroBindings {
public:
  static constexpr std::uint64_t STORAGE_BYTES = 65536;

  // Only references to the device and the cache are kept, so both must outlive the last call to
  // `group` or `empty`.
  ZeroBindings(const render::RenderDevice& device, const render::PipelineCache& cache) : device_(device), cache_(cache) {}

  // Not owned. Pointers are dereferenced inside `group`, so they must be non-null and their
  // targets alive at that call; a number the layout doesn't contain is ignored.
  std::map<std::uint32_t, const render::Buffer*> buffers;
  std::map<std::uint32_t, const render::TextureView*> textures;

  // The group of `layout`; one 0 is appended to `offsets` per dynamic entry.
  render::BindGroup group(const render::BindGroupLayoutDescriptor& layout, std::vector<std::uint32_t>& offsets) {
    using namespace gpu_core::texture_usage;
    // Must stay in scope until create_bind_group below, because the descriptor points at its
    // object.
    const render::BindGroupLayout l = cache_.get_bind_group_layout(layout);
    gpu_api::BindGroupDescriptor g;
    g.label = layout.label + " (test zeros)";
    g.layout = &l.object;
    for (const render::BindGroupLayoutEntry& e : layout.entries) {
      const std::uint32_t n = e.count.value_or(1);
      switch (e.kind) {
        case gpu_core::BindingKind::UniformBuffer:
        case gpu_core::BindingKind::StorageBuffer:
        case gpu_core::BindingKind::ReadOnlyStorageBuffer: {
          const bool uniform = e.kind == gpu_core::BindingKind::UniformBuffer;
          // Uniform sizes are at least 16 bytes and rounded up to a multiple of 16: a minimum of
          // 20 gives (20 + 15) / 16 * 16 = 32, and an absent minimum gives 16.
          const std::uint64_t size =
              uniform ? (std::max<std::uint64_t>(e.min_binding_size.value_or(16), 16) + 15) / 16 * 16 : STORAGE_BYTES;
          const auto given = buffers.find(e.binding);
          const render::Buffer& b =
              given != buffers.end()
                  ? *given->second
                  : buffers_.emplace_back(device_.create_buffer(
                        {layout.label, size, uniform ? gpu_core::buffer_usage::UNIFORM : gpu_core::buffer_usage::STORAGE,
                         false}));
          g.entries.push_back(
              {e.binding, {gpu_api::BufferBinding{&b.object, 0, given != buffers.end() ? b.object.size() : size}}});
          // Zeros are appended in the order of the layout's entries and earlier contents are kept,
          // so one vector can't serve several groups unless their offsets are meant to be joined.
          if (e.has_dynamic_offset) offsets.push_back(0);
          break;
        }
        case gpu_core::BindingKind::Sampler: {
          fw::SamplerDescriptor s;
          if (e.sampler_type == render::SamplerBindingType::Comparison) s.compare = fw::CompareFunction::GreaterEqual;
          const render::Sampler& sampler = samplers_.emplace_back(device_.create_sampler(s));
          // An entry with a count takes the list form even when the count is 1; all its elements
          // point at the same sampler.
          if (e.count) {
            g.entries.push_back({e.binding, {std::vector<const gpu_api::Sampler*>(n, &sampler.object)}});
          } else {
            g.entries.push_back({e.binding, {&sampler.object}});
          }
          break;
        }
        default: {
          const auto given = textures.find(e.binding);
          // The placeholder is created only when no view was given, since just the chosen branch
          // is evaluated.
          const render::TextureView* view = given != textures.end() ? given->second : &texture(e);
          if (e.count) {
            g.entries.push_back({e.binding, {std::vector<const gpu_api::TextureView*>(n, &view->object)}});
          } else {
            g.entries.push_back({e.binding, {&view->object}});
          }
        }
      }
    }
    return device_.create_bind_group(g);
  }

  render::BindGroup empty() {
    std::vector<std::uint32_t> none;
    return group({"empty", {}}, none);
  }

private:
  // Builds a texture whose format, layer count, sample count and dimension agree with what the
  // entry declares, as bind group validation requires, and returns a view that stays valid for
  // this object's lifetime.
  const render::TextureView& texture(const render::BindGroupLayoutEntry& e) {
    using namespace gpu_core::texture_usage;
    using D = gpu_core::TextureViewDimension;
    gpu_core::TextureFormat format = gpu_core::TextureFormat::Rgba8Unorm;
    switch (e.sample_type) {
      case render::TextureSampleType::Depth: format = gpu_core::TextureFormat::Depth32Float; break;
      case render::TextureSampleType::Uint: format = gpu_core::TextureFormat::R32Uint; break;
      case render::TextureSampleType::Sint: format = gpu_core::TextureFormat::R32Sint; break;
      case render::TextureSampleType::FloatUnfilterable: format = gpu_core::TextureFormat::R32Float; break;
      case render::TextureSampleType::FloatFilterable: break;
    }
    // A cube view needs six layers; a cube array is given a single cube, so six serve there too.
    const bool cube = e.view_dimension == D::Cube || e.view_dimension == D::CubeArray;
    gpu_api::TextureDescriptor t = render_passes::testing::PostProcessGpu::descriptor(
        "zero texture", {1, 1, cube ? 6u : 1u}, format, TEXTURE_BINDING | (e.multisampled ? RENDER_ATTACHMENT : 0),
        e.view_dimension == D::D3 ? gpu_core::TextureDimension::D3 : gpu_core::TextureDimension::D2);
    // WebGPU accepts 1 or 4 samples and demands render-attachment usage for a multisampled
    // texture, hence the extra flag above.
    if (e.multisampled) t.sample_count = 4;
    const render::Texture& texture = textures_.emplace_back(device_.create_texture(t));
    gpu_api::TextureViewDescriptor v;
    // Set explicitly because the texture alone doesn't settle it: six 2D layers could be viewed as
    // an array or as a cube.
    v.dimension = e.view_dimension;
    return views_.emplace_back(render::create_view(texture, v));
  }

  const render::RenderDevice& device_;
  const render::PipelineCache& cache_;
  // Deques, since emplace_back leaves references to existing elements valid; a vector could
  // reallocate and break the pointers already stored in a descriptor.
  std::deque<render::Buffer> buffers_;
  std::deque<render::Sampler> samplers_;
  std::deque<render::Texture> textures_;
  std::deque<render::TextureView> views_;
};

}  // namespace kelvo::lit_renderer::testing
