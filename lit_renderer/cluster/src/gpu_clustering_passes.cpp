/*
 * Records the GPU clustering of one view into a command encoder the caller owns; submitting it is
 * left to the caller. A compute pass slices the objects in Z, a first raster pass counts, two
 * compute passes allocate, a second raster pass populates, and the metadata is then copied to a
 * staging buffer for the CPU. Both raster passes go through one helper whose draw arguments lie in
 * the metadata buffer, which the Z slicing pass has bound for writing, so that pass has to be
 * recorded ahead of them.
 */
#include "kelvo/lit_renderer/cluster/gpu_clustering_passes.hpp"

#include <array>
#include <cstring>
#include <span>

#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/cluster/gpu_clustering_pipelines.hpp"
#include "kelvo/lit_renderer/cluster/view_cluster_buffers.hpp"

namespace kelvo::lit_renderer::gpu_clustering {

namespace {

constexpr const char* TARGET = "volmar_pbr::cluster::gpu";

// Returns a view into the array, not a copy, so the array has to outlive the use of the span; the
// two passed below are static.
template <class T, std::size_t N>
std::span<const std::byte> bytes_of(const std::array<T, N>& a) {
  return std::as_bytes(std::span(a));
}

}  // namespace

ClusteringQuadBuffers make_clustering_quad_buffers(const render::RenderDevice& device) {
  static constexpr std::array<float, 8> CORNERS = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  // The triangles 0-1-2 and 1-3-2 share the diagonal from (1,0) to (0,1) and wind the same way, so
  // together they cover the unit square once.
  static constexpr std::array<std::uint32_t, 6> INDICES = {0, 1, 2, 1, 3, 2};
  return {device.create_buffer_with_data("GPU clustering vertex buffer", bytes_of(CORNERS),
                                         gpu_core::buffer_usage::VERTEX | gpu_core::buffer_usage::COPY_DST),
          device.create_buffer_with_data("GPU clustering index buffer", bytes_of(INDICES),
                                         gpu_core::buffer_usage::INDEX | gpu_core::buffer_usage::COPY_DST)};
}

void encode_raster_pass(gpu_api::CommandEncoder& encoder, const render::RenderPipeline& pipeline,
                        const render::BindGroup& bind_group, const render::Buffer* metadata,
                        const ClusteringUniformOffsets& offsets, const render::TextureView& dummy_target,
                        fw::UVec3 grid, const ClusteringQuadBuffers& quad, bool populate) {
  // The metadata holds the draw arguments, so without it there is nothing to draw. Returning
  // before the pass begins leaves the encoder untouched.
  if (metadata == nullptr) {
    FW_ERROR(TARGET, "Z slicing metadata buffer was never uploaded");
    return;
  }
  gpu_api::RenderPassDescriptor d;
  d.label = populate ? "clustering populate pass" : "clustering count pass";
  gpu_api::RenderPassColorAttachment target;
  target.view = &dummy_target.object;
  target.load = gpu_api::LoadOpKind::Clear;
  target.clear_value = {0.0, 0.0, 0.0, 1.0};
  target.store = gpu_core::StoreOp::Store;
  d.color_attachments.push_back(target);
  gpu_api::RenderPass pass = encoder.begin_render_pass(d);
  pass.set_pipeline(pipeline.object);
  // Dynamic offsets are matched to bindings by ascending binding number: light probes at 3, lights
  // at 5, view at 6. Another order would still be accepted by the types but read the wrong
  // records.
  const std::array<std::uint32_t, 3> dynamic = {offsets.light_probes, offsets.lights, offsets.view};
  pass.set_bind_group(0, &bind_group.object, dynamic);
  // One pixel stands for one cluster column, so a 16x9 grid draws into 16x9 pixels even though the
  // target is rounded up to a larger size.
  pass.set_viewport(0.0f, 0.0f, static_cast<float>(grid.x), static_cast<float>(grid.y), 0.0f, 1.0f);
  pass.set_vertex_buffer(0, quad.vertex_buffer->whole());
  pass.set_index_buffer(quad.index_buffer->whole(), gpu_core::IndexFormat::Uint32);
  // The five words from byte 0 are index count, instance count, first index, base vertex and first
  // instance, so the GPU itself can decide how many quads are drawn.
  pass.draw_indexed_indirect(metadata->object, 0);
}

void record_clustering_passes(gpu_api::CommandEncoder& encoder, const ClusteringPassInputs& in,
                              const render::Buffer& staging) {
  const std::array<std::uint32_t, 3> dynamic = {in.offsets.light_probes, in.offsets.lights, in.offsets.view};
  // The allocation layout has a single dynamic binding, the lights, and the number of offsets must
  // equal the number of dynamic bindings.
  const std::array<std::uint32_t, 1> lights_only = {in.offsets.lights};
  encoder.push_debug_group("clustering");
  {
    gpu_api::ComputePass pass = encoder.begin_compute_pass({"clustering Z slicing pass", std::nullopt});
    pass.set_pipeline(in.pipelines.z_slicing->object);
    pass.set_bind_group(0, &in.bind_groups->z_slicing.object, dynamic);
    pass.dispatch_workgroups(z_slicing_workgroups(in.object_count), 1, 1);
  }
  encode_raster_pass(encoder, *in.pipelines.count, in.bind_groups->count, in.metadata, in.offsets, *in.dummy_target,
                     in.grid, *in.quad, false);
  {
    gpu_api::ComputePass pass = encoder.begin_compute_pass({"clustering allocation local pass", std::nullopt});
    pass.set_pipeline(in.pipelines.allocation_local->object);
    pass.set_bind_group(0, &in.bind_groups->allocate.object, lights_only);
    pass.dispatch_workgroups(local_allocation_workgroups(in.grid), 1, 1);
  }
  {
    gpu_api::ComputePass pass = encoder.begin_compute_pass({"clustering allocation global pass", std::nullopt});
    pass.set_pipeline(in.pipelines.allocation_global->object);
    pass.set_bind_group(0, &in.bind_groups->allocate.object, lights_only);
    // One workgroup is enough whatever the grid, unlike the local pass before it, whose dispatch
    // grows with the cluster count.
    pass.dispatch_workgroups(1, 1, 1);
  }
  encode_raster_pass(encoder, *in.pipelines.populate, in.bind_groups->populate, in.metadata, in.offsets,
                     *in.dummy_target, in.grid, *in.quad, true);
  // Copied last, so the staging buffer receives what the passes left in the metadata. With no
  // metadata it keeps its old contents.
  if (in.metadata != nullptr) {
    encoder.copy_buffer_to_buffer(in.metadata->object, 0, staging.object, 0, CLUSTER_METADATA_SIZE);
  } else {
    FW_ERROR(TARGET, "No clustering Z slicing metadata buffer found");
  }
  encoder.pop_debug_group();
}

}  // namespace kelvo::lit_renderer::gpu_clustering
