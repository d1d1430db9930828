#pragma once
// The tonemapping pass of one view: reads the view's current
// high-dynamic-range main texture and writes the graded, tonemapped and
// optionally dithered image into the other main texture, which becomes the
// current one for the passes after it. One pipeline bind, one bind-group
// bind and one three-vertex draw.
//
// The bind group (view uniform, source and its sampler, table and its
// sampler) is cached by the 32-bit ids of the buffer and views, so a view
// whose inputs did not change binds last frame's group. One cache serves
// every view its registration runs for; views with different sources
// rebuild it in turn.
//
// Threads: the render thread; the only state is the caller's cache. The
// main-texture flip is the view target's atomic.

#include <cstdint>
#include <optional>

#include "fw/ecs/system_param.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/gpu_image.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_luts.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline.hpp"
#include "kelvo/render_passes/tonemapping/view_tonemapping_pipeline.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view TONEMAPPING_PASS_LABEL = "tonemapping";

struct TonemappingBindGroupCache {
  std::uint32_t view_uniform_buffer_id = 0;  // 0: nothing cached
  std::uint32_t source_view_id = 0;
  std::uint32_t lut_view_id = 0;
  std::optional<render::BindGroup> bind_group;
  std::optional<render::Tonemapping> last_tonemapping;
};

// The table binding of a method: its prepared table image's view and
// sampler, or the fallback 3D image's while the table is not prepared.
struct LutBinding {
  const render::TextureView& view;
  const render::Sampler& sampler;
};
LutBinding get_lut_bindings(const render::RenderAssets<render::GpuImage>& images, const TonemappingLuts& luts,
                            render::Tonemapping method, const render::FallbackImage& fallback);

// What one run reads of the current view.
struct TonemappingPassView {
  const render::ExtractedCamera& camera;
  render::ViewUniformOffset uniform_offset;
  const render::ViewTarget& target;
  ViewTonemappingPipeline pipeline;
  render::Tonemapping tonemapping;
};

// The render-world resources one run reads.
struct TonemappingPassResources {
  const render::RenderDevice& device;
  const render::PipelineCache& pipeline_cache;
  const TonemappingPipeline& pipeline;
  const render::RenderAssets<render::GpuImage>& images;
  const render::FallbackImage& fallback;
  const render::Buffer& view_uniforms;  // the frame's buffer of View records
  const TonemappingLuts& luts;
  const render::DiagnosticsRecorder* diagnostics = nullptr;  // when diagnostics are on
};

// Records the pass on the context's encoder (made only when the pass is
// recorded), labelled "tonemapping": clears the destination to transparent
// black, draws the fullscreen triangle with the view's pipeline and the
// cached bind group at the view's uniform offset. With diagnostics the pass
// is measured as the time span "tonemapping", begun before the pass opens
// and ended after it closes.
// Does nothing (false) for the None method, a camera without high dynamic
// range, or a pipeline that is not ready (still compiling or failed); the
// main textures then stay unflipped.
bool run_tonemapping_pass(TonemappingBindGroupCache& cache, const TonemappingPassView& view,
                          const TonemappingPassResources& resources, render::RenderContext& context);

using TonemappingViewQuery =
    render::ViewQuery<std::tuple<const render::ExtractedCamera&, const render::ViewUniformOffset&,
                                 const render::ViewTarget&, const ViewTonemappingPipeline&, const render::Tonemapping&>>;

// Per-view system of Core3d and Core2d, set PostProcess, with one cache per
// registration. ViewUniforms is the render world's view-uniform resource:
// `buffer()` gives the frame's GPU buffer of View records, null before its
// first write (the view is then left untonemapped this frame).
template <class ViewUniforms>
void run_tonemapping_view_pass(TonemappingViewQuery view, fw::Local<TonemappingBindGroupCache> cache,
                               fw::Res<render::PipelineCache> pipeline_cache, fw::Res<TonemappingPipeline> pipeline,
                               fw::Res<render::RenderAssets<render::GpuImage>> images,
                               fw::Res<render::FallbackImage> fallback, fw::Res<ViewUniforms> uniforms,
                               fw::Res<TonemappingLuts> luts, render::RenderContext context,
                               fw::Option<fw::Res<render::CorePassCounts>> counts) {
  const render::Buffer* buffer = uniforms->buffer();
  if (!buffer) return;
  auto& [camera, offset, target, view_pipeline, method] = view.data();
  const bool recorded = run_tonemapping_pass(*cache, TonemappingPassView{camera, offset, target, view_pipeline, method},
                             TonemappingPassResources{context.render_device(), *pipeline_cache, *pipeline, *images,
                                                      *fallback, *buffer, *luts, context.diagnostic_recorder()},
                             context);
  if (recorded && counts) (*counts)->counts->tonemapping++;
}

}  // namespace kelvo::render_passes
