#pragma once
// The recording of GPU clustering's five passes for one view, on a command
// encoder: Z slicing (compute), count (raster), local and global allocation
// (compute), populate (raster), then the 48-byte copy of the metadata into
// a staging buffer for the read-back. No barrier is recorded: the GPU API
// orders storage and indirect accesses of consecutive passes.
//
// The raster passes draw one unit quad per Z-slice record, indexed and
// indirect from the metadata buffer (whose first five words are the draw's
// arguments), into the view's dummy target with a viewport of one pixel
// per cluster column and row.
//
// A missing metadata buffer records neither raster pass ("Z slicing
// metadata buffer was never uploaded") nor the copy ("No clustering Z
// slicing metadata buffer found"), both logged at error level.

#include <cstdint>

#include "fw/math/int_vec.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::lit_renderer::gpu_clustering {

// Render-world resource: the unit quad, four (x, y) f32 corners and six u32
// indices of two triangles.
struct ClusteringQuadBuffers {
  render::Buffer vertex_buffer;
  render::Buffer index_buffer;
};
ClusteringQuadBuffers make_clustering_quad_buffers(const render::RenderDevice& device);

// The view's dynamic offsets, in the order the bind groups take them.
struct ClusteringUniformOffsets {
  std::uint32_t light_probes = 0;
  std::uint32_t lights = 0;
  std::uint32_t view = 0;
};

struct ClusteringPassPipelines {
  const render::ComputePipeline* z_slicing = nullptr;
  const render::RenderPipeline* count = nullptr;
  const render::ComputePipeline* allocation_local = nullptr;
  const render::ComputePipeline* allocation_global = nullptr;
  const render::RenderPipeline* populate = nullptr;
};

// Per view, in this order: Z slicing, count, allocate, populate.
struct ViewClusteringBindGroups {
  render::BindGroup z_slicing;
  render::BindGroup count;
  render::BindGroup allocate;
  render::BindGroup populate;
};

struct ClusteringPassInputs {
  ClusteringPassPipelines pipelines;
  const ViewClusteringBindGroups* bind_groups = nullptr;
  const render::Buffer* metadata = nullptr;  // null: never uploaded
  std::uint32_t object_count = 0;            // lights, probes and decals of the view's metadata
  ClusteringUniformOffsets offsets;
  const render::TextureView* dummy_target = nullptr;
  fw::UVec3 grid{};
  const ClusteringQuadBuffers* quad = nullptr;
};

// One raster pass ("clustering count pass" or "clustering populate pass").
void encode_raster_pass(gpu_api::CommandEncoder& encoder, const render::RenderPipeline& pipeline,
                        const render::BindGroup& bind_group, const render::Buffer* metadata,
                        const ClusteringUniformOffsets& offsets, const render::TextureView& dummy_target,
                        fw::UVec3 grid, const ClusteringQuadBuffers& quad, bool populate);

// The "clustering" debug group with the five passes and the copy into `staging`.
void record_clustering_passes(gpu_api::CommandEncoder& encoder, const ClusteringPassInputs& in,
                              const render::Buffer& staging);

}  // namespace kelvo::lit_renderer::gpu_clustering
