#pragma once
// Meshes and a software device for the mesh module's tests.

#include <cstdint>
#include <vector>

#include "fw/asset/asset_id.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render::testing {

inline MeshId mesh_id(std::uint32_t index, std::uint32_t generation = 0) {
  return MeshId(fw::AssetIndex{index, generation});
}

// `n` positions (x = i) in a triangle list, optionally with 16-bit indices.
inline fw::Mesh positions_mesh(std::uint32_t n, bool indexed = true) {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList);
  std::vector<fw::Vec3> p;
  for (std::uint32_t i = 0; i < n; ++i) p.push_back(fw::Vec3{static_cast<float>(i), 1.0f, 2.0f});
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(p)));
  if (indexed) {
    std::vector<std::uint16_t> idx;
    for (std::uint32_t i = 0; i < n; ++i) idx.push_back(static_cast<std::uint16_t>(n - 1 - i));
    mesh.insert_indices(fw::Indices::u16(std::move(idx)));
  }
  return mesh;
}

// A software device; `storage_buffers` false gives one whose shaders read
// no storage buffers.
struct MeshGpu {
  explicit MeshGpu(bool storage_buffers = true) : pair(make_device(gpu, storage_buffers)) {}
  static std::pair<gpu_api::Device, gpu_api::Queue> make_device(SoftwareGpu& gpu, bool storage_buffers) {
    gpu_core::Limits limits = gpu.adapter.limits();
    if (!storage_buffers) limits.max_storage_buffers_per_shader_stage = 0;
    return SoftwareGpu::request_device(gpu.adapter, limits);
  }
  SoftwareGpu gpu;
  std::pair<gpu_api::Device, gpu_api::Queue> pair;
  RenderDevice device{pair.first};
  RenderQueue queue{pair.second};
  MeshAllocatorSettings settings;
  MeshLayouts layouts;

  std::vector<std::byte> held(const Buffer& b) {
    (void)queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
    return gpu.core().debug_read_buffer(b.object.id());
  }
  // The bytes a slice covers, `element_size` bytes per element.
  std::vector<std::byte> held(const SlabSlice& s, std::uint64_t element_size) {
    const std::vector<std::byte> all = held(*s.buffer);
    return {all.begin() + static_cast<std::ptrdiff_t>(s.start * element_size),
            all.begin() + static_cast<std::ptrdiff_t>(s.end * element_size)};
  }
  // One frame of the allocator: frees, then places `extracted`.
  void frame(MeshAllocator& a, const std::vector<std::pair<MeshId, fw::Mesh>>& extracted,
             const std::vector<MeshId>& removed = {}, const std::vector<MeshId>& modified = {}) {
    std::vector<MeshId> added;
    for (const auto& e : extracted) added.push_back(e.first);
    a.slabs.reallocated_keys.clear();
    a.free_meshes(removed, modified, added);
    a.allocate_meshes(extracted, settings, device, queue, layouts);
  }
};

}  // namespace kelvo::render::testing
