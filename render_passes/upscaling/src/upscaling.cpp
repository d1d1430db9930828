#include "kelvo/render_passes/upscaling/upscaling.hpp"

#include <string>

#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"

namespace kelvo::render_passes {

std::optional<fw::BlendState> upscaling_blend_state(const render::ExtractedCamera* camera) {
  if (!camera) return std::nullopt;
  const fw::CameraOutputMode& mode = camera->output_mode;
  if (mode.kind == fw::CameraOutputMode::Kind::Skip) return std::nullopt;
  if (mode.blend_state) return mode.blend_state;
  if (camera->index_on_target > 0) return fw::BlendState::alpha_blending();
  return std::nullopt;
}

std::optional<BlitPipelineKey> upscaling_pipeline_key(const render::ViewTarget& target,
                                                      const render::ExtractedCamera* camera,
                                                      const render::ResolvedCompositingSpace* space) {
  if (!target.output) return std::nullopt;
  BlitPipelineKey key;
  key.texture_format = target.output->format;
  key.blend_state = upscaling_blend_state(camera);
  key.samples = 1;
  if (space) key.compositing_space = space->space();
  return key;
}

void prepare_view_upscaling_pipelines(
    fw::Commands commands, fw::ResMut<render::PipelineCache> pipeline_cache, fw::ResMut<BlitPipelines> pipelines,
    fw::Res<BlitPipeline> blit_pipeline,
    fw::Query<std::tuple<fw::Entity, const render::ViewTarget&, fw::Option<const render::ExtractedCamera&>,
                         fw::Option<const ViewUpscalingPipeline&>,
                         fw::Option<const render::ResolvedCompositingSpace&>>>
        views) {
  views.for_each([&](fw::Entity entity, const render::ViewTarget& target,
                     fw::Option<const render::ExtractedCamera&> camera,
                     fw::Option<const ViewUpscalingPipeline&> current,
                     fw::Option<const render::ResolvedCompositingSpace&> space) {
    const std::optional<BlitPipelineKey> key =
        upscaling_pipeline_key(target, camera ? &*camera : nullptr, space ? &*space : nullptr);
    if (!key) return;
    if (current && current->key == *key) return;
    render::PipelineCache& cache = pipeline_cache.write();
    const render::CachedRenderPipelineId id = pipelines.write().specialize(cache, *blit_pipeline, *key);
    // The pass draws this frame: wait for the compilation here rather than
    // leave the output empty for a frame.
    cache.block_on_render_pipeline(id);
    commands.entity(entity).insert(ViewUpscalingPipeline{id, *key});
  });
}

void UpscalingPlugin::build(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_core_pipeline::upscaling::prepare_view_upscaling_pipelines",
                                                &prepare_view_upscaling_pipelines))
                       .in_set(render::RenderSystems::Prepare)
                       .ambiguous_with_all());
}

bool run_upscaling_pass(const UpscalingPassView& view, const UpscalingPassResources& r,
                        gpu_api::CommandEncoder& encoder) {
  if (!view.target.output) return false;
  const render::RenderPipeline* pipeline = r.pipeline_cache.get_render_pipeline(view.upscaling.pipeline_id);
  if (!pipeline) return false;
  const render::BindGroup bind_group =
      r.blit_pipeline.create_bind_group(r.device, view.target.main_texture_view(), r.pipeline_cache);
  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = std::string(UPSCALING_PASS_LABEL);
  descriptor.color_attachments.push_back(view.target.output->get_attachment());
  render::TrackedRenderPass pass(r.device, encoder.begin_render_pass(descriptor));
  render::PassSpanGuard span = render::begin_pass_span(r.diagnostics, pass.pass(), std::string(UPSCALING_PASS_LABEL));
  pass.set_render_pipeline(*pipeline);
  pass.set_bind_group(0, bind_group);
  if (view.camera && view.camera->viewport) {
    const fw::Viewport& v = *view.camera->viewport;
    pass.set_camera_viewport(render::Viewport{v.physical_position.x, v.physical_position.y, v.physical_size.x,
                                              v.physical_size.y, v.depth_min, v.depth_max});
  }
  pass.draw(0, FULLSCREEN_VERTEX_COUNT, 0, 1);
  span.end(pass.pass());
  return true;
}

}  // namespace kelvo::render_passes
