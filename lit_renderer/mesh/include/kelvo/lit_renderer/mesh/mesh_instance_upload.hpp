#pragma once
// The GPU-driven path's once-a-frame upload (set PrepareResourcesFlush):
// every buffer the preprocessing passes read goes to the GPU from parallel
// jobs in one scope of the compute pool (the calling thread runs jobs while
// it waits): the current mesh inputs (full or staged for a scatter), the
// previous inputs, each phase type's output slots and late dispatch
// records, each view's work items, and the two 256-byte metadata lists.
// Only after all of them the scatter of the current inputs is recorded.
//
// Threads: each job owns its vectors; the device and queue are shared.
// Failures: none of its own; a scatter that cannot be recorded is logged by
// the vector and replaced by a full upload next frame.

#include "fw/app/sub_app.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/lit_renderer/mesh/mesh_input_collection.hpp"
#include "kelvo/render/batching/gpu_preprocessing.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/sparse_buffer_vec.hpp"

namespace kelvo::lit_renderer {

// What the scatter of the current inputs needs besides the pipeline cache.
struct SparseScatterParams {
  render::SparseBufferUpdateJobs* jobs = nullptr;
  render::SparseBufferUpdateBindGroups* bind_groups = nullptr;
  const render::SparseBufferUpdatePipeline* pipeline = nullptr;
};

// The upload; `scatter` with any member null records no scatter (the staged
// inputs then go up whole next frame). Returns the scatter's failure flag.
bool write_instance_buffers(const render::RenderDevice& device, const render::RenderQueue& queue,
                            const render::PipelineCache& cache,
                            MeshInputBuffers& inputs, render::MeshInstanceBuffers& phases,
                            render::PreprocessingMetadataBuffers& metadata, const SparseScatterParams& scatter);

// The system, run while MeshInstanceBuffers exists.
void write_instance_buffers_system(fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                                   fw::ResMut<MeshInputBuffers> inputs, fw::ResMut<render::MeshInstanceBuffers> phases,
                                   fw::ResMut<render::PreprocessingMetadataBuffers> metadata,
                                   fw::Res<render::PipelineCache> cache,
                                   fw::Option<fw::ResMut<render::SparseBufferUpdateJobs>> jobs,
                                   fw::Option<fw::ResMut<render::SparseBufferUpdateBindGroups>> bind_groups,
                                   fw::Option<fw::Res<render::SparseBufferUpdatePipeline>> pipeline);

// The GPU-driven path's share of the mesh renderer: MeshInstanceBuffers
// inserted empty at render start-up, the upload above in
// PrepareResourcesFlush, and in PrepareResources the prune of vanished
// views' work items and the emptying of the two metadata lists, all while
// the resource exists.
void add_gpu_instance_buffer_systems(fw::SubApp& render_app);

}  // namespace kelvo::lit_renderer
