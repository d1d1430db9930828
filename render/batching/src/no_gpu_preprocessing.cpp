/*
 * Uploads the CPU-batched instance buffer once per frame and empties it in the cleanup set, so
 * that the next frame's batching starts from an empty list.
 */
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"

#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render {

void write_cpu_instance_buffer(fw::Res<RenderDevice> device, fw::Res<RenderQueue> queue,
                               fw::ResMut<CpuInstanceBuffer> instances) {
  instances.write().buffer.write_buffer(*device, *queue);
}

void clear_cpu_instance_buffer(fw::ResMut<CpuInstanceBuffer> instances) { instances.write().buffer.clear(); }

void add_cpu_instance_buffer_systems(fw::SubApp& render_app) {
  // Both systems take the buffer as a required resource, so the run condition skips them where it
  // does not exist. Clearing before the upload would leave nothing to write.
  render_app.add_systems(Render{}, fw::SystemConfigs(fw::sys<&write_cpu_instance_buffer>)
                                       .in_set(RenderSystems::PrepareResourcesFlush)
                                       .run_if(fw::resource_exists<CpuInstanceBuffer>()));
  render_app.add_systems(Render{}, fw::SystemConfigs(fw::sys<&clear_cpu_instance_buffer>)
                                       .in_set(RenderSystems::Cleanup)
                                       .run_if(fw::resource_exists<CpuInstanceBuffer>()));
}

}  // namespace kelvo::render
