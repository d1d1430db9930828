/*
 * Pushes the frame's staged mesh instance data to the GPU in two steps: whole-buffer writes run as
 * parallel tasks, then the current mesh inputs go through a sparse update dispatch. The system
 * wrapper gathers the resources, some of them optional, and hands plain references and pointers to
 * the upload function. Registration creates the instance buffers at render startup, and both
 * per-frame systems run only while that resource exists.
 */
#include "kelvo/lit_renderer/mesh/mesh_instance_upload.hpp"

#include "fw/core/task_pool.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::lit_renderer {

bool write_instance_buffers(const render::RenderDevice& device, const render::RenderQueue& queue,
                            const render::PipelineCache& cache,
                            MeshInputBuffers& inputs, render::MeshInstanceBuffers& phases,
                            render::PreprocessingMetadataBuffers& metadata, const SparseScatterParams& scatter) {
  // The tasks borrow the function's arguments by reference, so this relies on the scope finishing
  // them before it returns. Each task spawned here writes a different buffer, and a new one must
  // keep to that, since nothing here orders the tasks among themselves.
  fw::ComputeTaskPool::get().scope([&](fw::Scope<int>& scope) {
    scope.spawn([&]() -> int {
      inputs.current.write_buffer(device, queue);
      // The 0 only satisfies Scope<int>; the scope's results are not read.
      return 0;
    });
    scope.spawn([&]() -> int {
      inputs.write_previous_inputs(device, queue);
      return 0;
    });
    render::gpu_preprocessing::spawn_phase_buffer_uploads(scope, phases, device, queue);
    scope.spawn([&]() -> int {
      metadata.bin_unpacking_metadata.write_buffer(device, queue);
      return 0;
    });
    scope.spawn([&]() -> int {
      metadata.uniform_allocation_metadata.write_buffer(device, queue);
      return 0;
    });
  });
  if (!scatter.jobs || !scatter.bind_groups || !scatter.pipeline) {
    // No scatter machinery: whatever was staged goes up whole next frame.
    render::SparseBufferUpdateJobs jobs;
    // One absent piece is enough to land here. The empty locals let the same dispatch call run,
    // and whatever it leaves in them is dropped on return.
    render::SparseBufferUpdateBindGroups bind_groups;
    const render::SparseBufferUpdatePipeline none;
    return inputs.current.dispatch_sparse_updates(device, cache, jobs, bind_groups, none);
  }
  // Comes after the scope because it works on inputs.current, which one of the tasks above writes.
  return inputs.current.dispatch_sparse_updates(device, cache, *scatter.jobs, *scatter.bind_groups, *scatter.pipeline);
}

void write_instance_buffers_system(fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                                   fw::ResMut<MeshInputBuffers> inputs, fw::ResMut<render::MeshInstanceBuffers> phases,
                                   fw::ResMut<render::PreprocessingMetadataBuffers> metadata,
                                   fw::Res<render::PipelineCache> cache,
                                   fw::Option<fw::ResMut<render::SparseBufferUpdateJobs>> jobs,
                                   fw::Option<fw::ResMut<render::SparseBufferUpdateBindGroups>> bind_groups,
                                   fw::Option<fw::Res<render::SparseBufferUpdatePipeline>> pipeline) {
  // A resource that does not exist leaves its pointer unset, which the upload function tests for.
  // The pointers borrow from the system's parameters and must not outlive this call.
  SparseScatterParams scatter;
  if (jobs) scatter.jobs = &(*jobs).write();
  if (bind_groups) scatter.bind_groups = &(*bind_groups).write();
  // The first star unwraps the option, the second the resource handle.
  if (pipeline) scatter.pipeline = &**pipeline;
  (void)write_instance_buffers(*device, *queue, *cache, inputs.write(), phases.write(), metadata.write(), scatter);
}

void add_gpu_instance_buffer_systems(fw::SubApp& render_app) {
  render_app.add_systems(render::RenderStartup{},
                         fw::system("volmar_pbr::render::mesh::init_mesh_instance_buffers",
                                    [](fw::World& w) { w.insert_resource(render::MeshInstanceBuffers{}); }));
  // No before or after constraint ties this to the pruning system below, so any order between the
  // two comes from their sets.
  render_app.add_systems(render::Render{},
                         fw::SystemConfigs(fw::system("volmar_render::batching::gpu_preprocessing::write_instance_buffers",
                                                      &write_instance_buffers_system))
                             .run_if(fw::resource_exists<render::MeshInstanceBuffers>())
                             .in_set(render::RenderSystems::PrepareResourcesFlush));
  // The two metadata lists are emptied each frame by the GPU preprocessing
  // plugin, which GPU building always comes with; a second clear here would
  // do the same work twice and hide which of the two the order depends on.
  render_app.add_systems(
      render::Render{},
      fw::SystemConfigs(fw::system("volmar_render::batching::gpu_preprocessing::prune_view_work_item_buffers",
                                   &render::gpu_preprocessing::prune_view_work_item_buffers_system))
          .run_if(fw::resource_exists<render::MeshInstanceBuffers>())
          .in_set(render::RenderSystems::PrepareResources));
}

}  // namespace kelvo::lit_renderer
