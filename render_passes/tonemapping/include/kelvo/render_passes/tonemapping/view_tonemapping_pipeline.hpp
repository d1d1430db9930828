#pragma once
// Each frame, every view with a render target gets the tonemapping pipeline
// of its key (main-texture format, dither, method, grading flags). A key
// seen before reuses its queued pipeline; a new one is specialised and
// queued once. The id may not have a usable pipeline yet: the pass checks.

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline.hpp"

namespace kelvo::render_passes {

// View component, rewritten every frame.
struct ViewTonemappingPipeline {
  render::CachedRenderPipelineId id;
};

// "Render" schedule, set Prepare. A view without Tonemapping or DebandDither
// keys as None or Disabled.
void prepare_view_tonemapping_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> pipeline_cache, fw::ResMut<TonemappingPipelines> pipelines,
    fw::Res<TonemappingPipeline> pipeline,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, fw::Option<const render::Tonemapping&>,
                         fw::Option<const render::DebandDither&>>,
              fw::With<render::ViewTarget>>
        views);

}  // namespace kelvo::render_passes
