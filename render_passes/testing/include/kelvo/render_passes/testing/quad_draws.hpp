#pragma once
// Test phase items that draw flat colour quads: a draw function for any
// phase item type that sets a viewport (the quad), a blit pipeline and the
// bind group of a constant-colour source texture, then one fullscreen
// triangle; or that fails with "no mesh" when it has no pipeline. Blending
// and depth state come with the pipeline, so the same draw serves opaque,
// alpha-masked and blended items.

#include <memory>
#include <optional>
#include <vector>

#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes::testing {

template <class P>
struct QuadDraw : render::DrawFunction<P> {
  std::optional<render::CachedRenderPipelineId> pipeline;  // in the world's PipelineCache
  std::optional<render::BindGroup> bind_group;
  std::optional<render::Viewport> quad;
  int* draws = nullptr;
  void prepare(fw::World&) override {}
  render::DrawResult draw(fw::World& world, render::TrackedRenderPass& pass, fw::Entity, const P&) override {
    if (draws) ++*draws;
    const render::RenderPipeline* ready =
        pipeline ? world.resource<render::PipelineCache>().get_render_pipeline(*pipeline) : nullptr;
    if (!ready) return fw::unexpected(render::DrawFailure{render::DrawFailure::Kind::RenderCommandFailure, "no mesh"});
    if (quad) pass.set_camera_viewport(*quad);
    pass.set_render_pipeline(*ready);
    pass.set_bind_group(0, *bind_group);
    pass.draw(0, 3, 0, 1);
    return {};
  }
};

// A blit pipeline into Rgba16Float over a Depth32Float attachment (depth
// always passes and is not written), blending as `blend` says; made before
// it returns.
inline render::CachedRenderPipelineId quad_pipeline(render::PipelineCache& cache, const BlitPipeline& blit,
                                                   std::optional<fw::BlendState> blend) {
  BlitPipelineKey key;
  key.texture_format = gpu_core::TextureFormat::Rgba16Float;
  key.blend_state = blend;
  render::RenderPipelineDescriptor d = blit.specialize(key);
  d.depth_stencil = gpu_core::DepthStencilState{gpu_core::TextureFormat::Depth32Float, false,
                                                gpu_core::CompareFunction::Always, {}};
  const render::CachedRenderPipelineId id = cache.queue_render_pipeline(d);
  cache.block_on_render_pipeline(id);
  return id;
}

// A w × h Rgba16Float texture holding `colour` everywhere, bound for blit.
inline render::BindGroup constant_colour_group(PostProcessGpu& gpu, const render::PipelineCache& cache,
                                               const BlitPipeline& blit, HalfTexel colour, std::uint32_t w,
                                               std::uint32_t h) {
  render::Texture t = gpu.texture("quad colour", {w, h, 1}, gpu_core::TextureFormat::Rgba16Float,
                                  gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST);
  gpu.write(t, to_half_bytes(std::vector<HalfTexel>(w * h, colour)), w * 8, {w, h, 1});
  return blit.create_bind_group(gpu.device, render::create_view(t), cache);
}

}  // namespace kelvo::render_passes::testing
