#pragma once
// The last step of a view: its final main texture blitted into its output
// texture (a window's surface texture or another final target). Each frame
// every view with an output derives its blit key; when the key changed the
// pipeline is specialised and the render thread waits for it to compile, so
// the pass can draw in the same frame. Later cameras on a target blend over
// earlier ones unless their output mode says otherwise; only the first pass
// on an output in a frame may clear it. The pass runs once per view, after
// the view's post-processing, in the Core3d and Core2d schedules.

#include <optional>

#include "fw/app/app.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/blit/blit_pipeline.hpp"

namespace kelvo::render_passes {

inline constexpr std::string_view UPSCALING_PASS_LABEL = "upscaling";

// View component: the view's blit pipeline and the key it was made for.
struct ViewUpscalingPipeline {
  render::CachedRenderPipelineId pipeline_id;
  BlitPipelineKey key;
};

// Without a camera, or when it skips its output: none. A camera's own blend
// state wins; without one the first camera on its target overwrites and
// later ones alpha-blend.
std::optional<fw::BlendState> upscaling_blend_state(const render::ExtractedCamera* camera);

// The key of a view with an output texture (none without one): the output's
// format, the blend state above, one sample, the resolved compositing space.
std::optional<BlitPipelineKey> upscaling_pipeline_key(const render::ViewTarget& target,
                                                      const render::ExtractedCamera* camera,
                                                      const render::ResolvedCompositingSpace* space);

// "Render" schedule, set Prepare. A view whose key is unchanged gets no
// command and makes no pipeline request.
void prepare_view_upscaling_pipelines(
    fw::Commands commands, fw::ResMut<render::PipelineCache> pipeline_cache, fw::ResMut<BlitPipelines> pipelines,
    fw::Res<BlitPipeline> blit_pipeline,
    fw::Query<std::tuple<fw::Entity, const render::ViewTarget&, fw::Option<const render::ExtractedCamera&>,
                         fw::Option<const ViewUpscalingPipeline&>,
                         fw::Option<const render::ResolvedCompositingSpace&>>>
        views);

// Adds prepare_view_upscaling_pipelines to the render sub-application; no
// resource, no shader (the blit plugin owns both). Without a render
// sub-application it does nothing.
class UpscalingPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  bool is_unique() const override { return true; }
  std::string name() const override { return "volmar_core_pipeline::upscaling::UpscalingPlugin"; }
};

// The per-view upscaling's cache: the bind group and the id of the main
// texture view it was made for (0: none yet).
struct UpscalingBindGroupCache {
  std::uint32_t texture_view_id = 0;
  std::optional<render::BindGroup> bind_group;
};

// The colour the first use of the output clears to: by the camera's output
// clear setting (the global colour, its own, or none); the global colour
// without a camera. Linear RGBA.
std::optional<gpu_core::Color> upscaling_clear_color(const render::ExtractedCamera* camera, const fw::ClearColor& global);

// What one run of the pass reads.
struct UpscalingPassView {
  const render::ViewTarget& target;
  const ViewUpscalingPipeline& upscaling;
  const render::ExtractedCamera* camera = nullptr;  // output mode, clear, viewport
};
struct UpscalingPassResources {
  const render::PipelineCache& pipeline_cache;
  const BlitPipeline& blit_pipeline;
  const fw::ClearColor& clear_color;
};

// Draws the view's current main texture into its output through one
// untracked pass "upscaling", scissored to the camera's viewport, inside a
// time span "upscaling" when the context has a recorder; true when drawn.
// A camera that skips its output records nothing and leaves the output's
// first use alone. Otherwise the bind group is made again only when the
// main texture view changed; without an output nothing more happens; the
// output's first use is then spent (a clear only with a chosen colour), even
// when the pipeline is not ready and nothing is drawn, so a later camera on
// the output loads instead of clearing.
bool run_upscaling_pass(UpscalingBindGroupCache& cache, const UpscalingPassView& view,
                        const UpscalingPassResources& resources, render::RenderContext& context);

using UpscalingViewQuery = render::ViewQuery<
    std::tuple<const render::ViewTarget&, const ViewUpscalingPipeline&, fw::Option<const render::ExtractedCamera&>>>;

// Per-view system of Core3d and Core2d, after PostProcess: the pass above
// with one cache per registration.
void upscaling(UpscalingViewQuery view, fw::Local<UpscalingBindGroupCache> cache,
               fw::Res<render::PipelineCache> pipeline_cache, fw::Res<BlitPipeline> blit_pipeline,
               fw::Res<fw::ClearColor> clear_color, render::RenderContext context,
               fw::Option<fw::Res<render::CorePassCounts>> counts);

}  // namespace kelvo::render_passes
