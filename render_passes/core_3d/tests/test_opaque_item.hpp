#pragma once
// A test Opaque3d item: a draw function that fails, or draws a fullscreen
// triangle of a source texture through a blit pipeline given the main
// pass's depth state.

#include <memory>

#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {

struct TestDraw : render::DrawFunction<Opaque3d> {
  const render::RenderPipeline* pipeline = nullptr;
  const render::BindGroup* bind_group = nullptr;
  int* draws = nullptr;
  void prepare(fw::World&) override {}
  render::DrawResult draw(fw::World&, render::TrackedRenderPass& pass, fw::Entity, const Opaque3d&) override {
    ++*draws;
    if (!pipeline) return fw::unexpected(render::DrawFailure{render::DrawFailure::Kind::RenderCommandFailure, "no mesh"});
    pass.set_render_pipeline(*pipeline);
    pass.set_bind_group(0, *bind_group);
    pass.draw(0, 3, 0, 1);
    return {};
  }
};

// The item's pipeline in `cache`: Rgba16Float, depth always passes
// and is written; made before it returns.
inline const render::RenderPipeline* opaque_item_pipeline(render::PipelineCache& cache, const BlitPipeline& blit) {
  BlitPipelineKey key;
  key.texture_format = gpu_core::TextureFormat::Rgba16Float;
  render::RenderPipelineDescriptor d = blit.specialize(key);
  d.depth_stencil = gpu_core::DepthStencilState{gpu_core::TextureFormat::Depth32Float, true,
                                                gpu_core::CompareFunction::Always, {}};
  const render::CachedRenderPipelineId id = cache.queue_render_pipeline(d);
  cache.block_on_render_pipeline(id);
  return cache.get_render_pipeline(id);
}

// What the main opaque pass reads of the render world besides the view: the
// device, the frame queue, the two registries and phase maps (no phases).
inline void insert_main_pass_resources(fw::World& world, const testing::PostProcessGpu& gpu) {
  world.insert_resource(render::RenderDevice{gpu.device});
  world.insert_resource(render::RenderQueue{gpu.queue});
  world.insert_resource(render::PendingCommandBuffers{});
  world.insert_resource(render::DrawFunctions<Opaque3d>{});
  world.insert_resource(render::DrawFunctions<AlphaMask3d>{});
  world.insert_resource(render::ViewBinnedRenderPhases<Opaque3d>{});
  world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3d>{});
}

// Files one non-mesh item drawn by `draw` into the view's Opaque3d phase.
inline void add_opaque_item(fw::World& world, const render::RetainedViewEntity& key, fw::Entity view,
                            std::unique_ptr<render::DrawFunction<Opaque3d>> draw) {
  const render::DrawFunctionIndex index =
      world.resource<render::DrawFunctions<Opaque3d>>().write()->add(fw::TypeId(1), std::move(draw));
  render::OpaquePhaseBatchSetKey set;
  set.base.draw_function = index;
  auto* phase = world.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().get(key);
  phase->add(set, render::PhaseBinKey{}, render::PhaseEntity{view, view}, 0, render::BinKind::NonMeshItem);
}

}  // namespace kelvo::render_passes
