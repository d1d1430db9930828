#pragma once
// What the prepass systems read of the render world besides the view: the
// device, the frame's command-buffer queue, the pass counts, and the two
// prepass draw-function registries and phase maps with empty phases for
// `key`.

#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {

inline void insert_prepass_resources(fw::World& world, const testing::PostProcessGpu& gpu,
                                     const render::RetainedViewEntity& key) {
  world.insert_resource(render::RenderDevice{gpu.device});
  world.insert_resource(render::RenderQueue{gpu.queue});
  world.insert_resource(render::PendingCommandBuffers{});
  world.insert_resource(render::CorePassCounts{});
  world.insert_resource(render::DrawFunctions<Opaque3dPrepass>{});
  world.insert_resource(render::DrawFunctions<AlphaMask3dPrepass>{});
  world.insert_resource(render::ViewBinnedRenderPhases<Opaque3dPrepass>{});
  world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3dPrepass>{});
  world.resource_mut<render::ViewBinnedRenderPhases<Opaque3dPrepass>>().write().prepare_for_new_frame(
      key, render::GpuPreprocessingLevel::Off);
  world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3dPrepass>>().write().prepare_for_new_frame(
      key, render::GpuPreprocessingLevel::Off);
}

}  // namespace kelvo::render_passes
