/*
 * Gives each view that has a view target its tonemapping pipeline: the view's texture format,
 * settings and colour grading become a key, the shared pipeline store turns the key into a cached
 * pipeline id, and that id is attached to the view's entity.
 */
#include "kelvo/render_passes/tonemapping/view_tonemapping_pipeline.hpp"

namespace kelvo::render_passes {

void prepare_view_tonemapping_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> pipeline_cache, fw::ResMut<TonemappingPipelines> pipelines,
    fw::Res<TonemappingPipeline> pipeline,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, fw::Option<const render::Tonemapping&>,
                         fw::Option<const render::DebandDither&>>,
              fw::With<render::ViewTarget>>
        views) {
  auto& specialized = pipelines.write();
  views.for_each([&](fw::Entity entity, const render::ExtractedView& view,
                     fw::Option<const render::Tonemapping&> tonemapping,
                     fw::Option<const render::DebandDither&> dither) {
    // Both settings are optional components. A missing one goes in as null, which gives a key with
    // method None or dither Disabled.
    const TonemappingPipelineKey key = tonemapping_pipeline_key(
        view.main_texture_format, tonemapping ? &*tonemapping : nullptr, dither ? &*dither : nullptr,
        view.color_grading);
    const render::CachedRenderPipelineId id = specialized.specialize(*pipeline_cache, *pipeline, key);
    commands.entity(entity).insert(ViewTonemappingPipeline{id});
  });
}

}  // namespace kelvo::render_passes
