/*
 * Registers the phase counters and publishes them at the end of each frame, moving the pending
 * sums that the counting systems gathered into the values readers see.
 */
#include "kelvo/render/batching/render_phase_counts.hpp"

#include "fw/ecs/schedule.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render {

void publish_render_phase_counts(fw::Res<RenderPhaseCounts> counts, fw::Option<fw::Res<CpuInstanceBuffer>> cpu,
                                 fw::Option<fw::Res<MeshInstanceBuffers>> gpu,
                                 fw::Option<fw::Res<IndirectParametersBufferMap>> indirect,
                                 fw::Option<fw::Res<PreprocessingMetadataBuffers>> metadata) {
  RenderPhaseCounts::Counts& c = *counts->counts;
  c.cpu_batching = static_cast<bool>(cpu);
  c.gpu_batching = static_cast<bool>(gpu);
  if (gpu) {
    // Empty tables take the place of an absent optional resource, so its part of the count is
    // simply zero.
    const IndirectParametersBufferMap no_indirect;
    const PreprocessingMetadataBuffers no_metadata;
    const gpu_preprocessing::GpuBatchingCounts n = gpu_preprocessing::count_gpu_batching(
        **gpu, indirect ? **indirect : no_indirect, metadata ? **metadata : no_metadata);
    c.gpu_work_items = n.work_items;
    c.gpu_batch_sets = n.batch_sets;
    c.gpu_jobs = n.jobs;
  }
  // The exchange reads and resets in one step; without the reset, batches would add up over
  // frames.
  c.views = c.pending_views.exchange(0);
  c.batches = c.pending_batches.exchange(0);
}

void count_phase_map(fw::SubApp& render_app) {
  fw::World& world = render_app.world();
  // The check makes this repeatable: three phase plugins give one resource, one publishing system
  // and a `phase_maps` of 3.
  if (!world.contains_resource<RenderPhaseCounts>()) {
    world.insert_resource(RenderPhaseCounts{});
    render_app.add_systems(Render{}, fw::SystemConfigs(fw::sys<&publish_render_phase_counts>).in_set(RenderSystems::Cleanup));
  }
  world.resource<RenderPhaseCounts>().counts->phase_maps++;
}

}  // namespace kelvo::render
