#pragma once
// The pipelines of GPU clustering's five passes: the four bind-group
// layouts (Z slicing, count, populate, allocation), the three pipeline
// resources with their descriptors, and the size of the rasterisation
// passes' dummy colour target.
//
//   binding  Z slicing (compute)  count / populate (raster)        allocation (compute)
//   0        metadata rw 48       Z-slice list ro 12                offsets and counts rw 32
//   1        Z-slice list rw 12   index list rw 4 (fragment)        lights uniform dyn 6656
//   2        clustered lights ro 80                                 metadata rw 48
//   3        light probes uniform dyn 1840                          scratchpad rw 32
//   4        clustered decals ro 112
//   5        lights uniform dyn 6656
//   6        view uniform dyn 784
//   7        -                    offsets and counts rw (count) / ro (populate), fragment
//   8        -                    scratchpad rw (populate only), fragment
//
// The rasterisation passes write storage buffers only; their R8 target has
// an empty write mask and exists because a render pass needs an attachment.

#include <cstdint>
#include <span>

#include "fw/asset/handle.hpp"
#include "fw/math/int_vec.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer::gpu_clustering {

inline constexpr const char* Z_SLICE_SHADER_PATH = "volmar_pbr/cluster/cluster_z_slice.wesl";
inline constexpr const char* RASTER_SHADER_PATH = "volmar_pbr/cluster/cluster_raster.wesl";
inline constexpr const char* ALLOCATE_SHADER_PATH = "volmar_pbr/cluster/cluster_allocate.wesl";

// Minimum binding sizes of the records bound.
inline constexpr std::uint64_t METADATA_SIZE = 48;
inline constexpr std::uint64_t Z_SLICE_SIZE = 12;
inline constexpr std::uint64_t INDEX_SIZE = 4;
inline constexpr std::uint64_t CLUSTERED_LIGHT_SIZE = 80;
inline constexpr std::uint64_t LIGHT_PROBES_SIZE = 1840;
inline constexpr std::uint64_t CLUSTERED_DECAL_SIZE = 112;
inline constexpr std::uint64_t LIGHTS_SIZE = 6656;
inline constexpr std::uint64_t VIEW_SIZE = 784;
inline constexpr std::uint64_t OFFSETS_AND_COUNTS_SIZE = 32;

// Workgroup widths of the compute shaders.
inline constexpr std::uint32_t Z_SLICE_WORKGROUP_SIZE = 64;
inline constexpr std::uint32_t ALLOCATION_BLOCK_SIZE = 256;

// The three shaders, paths relative to the lit renderer's embedded root.
std::span<const render::EmbeddedShader> gpu_clustering_shader_library();

render::BindGroupLayoutDescriptor z_slicing_layout();
render::BindGroupLayoutDescriptor count_layout();
render::BindGroupLayoutDescriptor populate_layout();
render::BindGroupLayoutDescriptor allocation_layout();

// Render-world resources, made at render start-up.
struct ClusteringZSlicingPipeline {
  render::BindGroupLayoutDescriptor layout = z_slicing_layout();
  fw::Handle<render::Shader> shader;
  render::ComputePipelineDescriptor descriptor() const;
};

struct ClusteringAllocationPipeline {
  render::BindGroupLayoutDescriptor layout = allocation_layout();
  fw::Handle<render::Shader> shader;
  // global: the single-workgroup carry pass; else the per-block scan.
  render::ComputePipelineDescriptor specialize(bool global) const;
};

struct ClusteringRasterPipeline {
  render::BindGroupLayoutDescriptor count_layout = gpu_clustering::count_layout();
  render::BindGroupLayoutDescriptor populate_layout = gpu_clustering::populate_layout();
  fw::Handle<render::Shader> shader;
  // populate: POPULATE_PASS, else COUNT_PASS; the vertex stage adds VERTEX_SHADER.
  render::RenderPipelineDescriptor specialize(bool populate) const;
};

// The dummy target's size: the grid's columns and rows rounded up to
// multiples of 32, so small grid changes reuse the cached texture.
fw::UVec2 dummy_texture_size(fw::UVec3 grid) noexcept;

// Workgroup counts of the three compute passes.
std::uint32_t z_slicing_workgroups(std::uint32_t objects) noexcept;
std::uint32_t local_allocation_workgroups(fw::UVec3 grid) noexcept;

}  // namespace kelvo::lit_renderer::gpu_clustering
