/*
 * Prepares a blit pipeline for each view and later records the pass that draws with it. In the
 * Prepare set, target, camera and compositing space become a key, and the compiled pipeline's id
 * is stored on the view together with that key. The per-view pass then reads this component, so it
 * depends on preparation having run for the view. Two pieces of state outlive a run: the bind
 * group cache, and the output's first_use flag, which decides which camera may clear when several
 * draw to one output.
 */
#include "kelvo/render_passes/upscaling/upscaling.hpp"

#include <string>

#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render_passes {

// The order of the tests sets the precedence: Skip comes before the mode's own blend state, so a
// skipping camera that has one still gets none. For a writing camera without its own state, index
// 0 gives none and index 1 or 2 gives alpha blending.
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
  // Without the component the key holds no space at all, which is a different key from an explicit
  // Linear one.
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
    // Turns the optional components into plain pointers, where null means that the view lacks the
    // component.
    const std::optional<BlitPipelineKey> key =
        upscaling_pipeline_key(target, camera ? &*camera : nullptr, space ? &*space : nullptr);
    if (!key) return;
    // Leaves before write() is called on either resource and before a command is queued, so an
    // unchanged view costs one comparison.
    if (current && current->key == *key) return;
    render::PipelineCache& cache = pipeline_cache.write();
    // Views with equal keys get the same id back, so the wait below matters mainly for the first
    // view with a new key.
    const render::CachedRenderPipelineId id = pipelines.write().specialize(cache, *blit_pipeline, *key);
    // The pass draws this frame: wait for the compilation here rather than
    // leave the output empty for a frame.
    cache.block_on_render_pipeline(id);
    // The key is stored beside the id because the comparison above needs it on the next run.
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

namespace {
// Clear values are linear doubles, so the colour is converted first and then widened, which loses
// nothing: 0.25f becomes exactly 0.25.
gpu_core::Color linear(const fw::Color& c) {
  const fw::LinearRgba l = c.to_linear();
  return gpu_core::Color{static_cast<double>(l.red), static_cast<double>(l.green), static_cast<double>(l.blue),
                         static_cast<double>(l.alpha)};
}
}  // namespace

std::optional<gpu_core::Color> upscaling_clear_color(const render::ExtractedCamera* camera, const fw::ClearColor& global) {
  if (!camera) return linear(global.color);
  const std::optional<fw::ClearColorConfig>& config = camera->output_mode.clear_color;
  // An absent setting and a setting of kind None both end in no colour, which makes the pass load
  // the output.
  if (!config) return std::nullopt;
  switch (config->kind) {
    case fw::ClearColorConfig::Kind::Default:
      return linear(global.color);
    case fw::ClearColorConfig::Kind::Custom:
      return linear(config->color);
    case fw::ClearColorConfig::Kind::None:
      return std::nullopt;
  }
  // Reached only if kind holds a value outside the three enumerators above.
  return std::nullopt;
}

bool run_upscaling_pass(UpscalingBindGroupCache& cache, const UpscalingPassView& view,
                        const UpscalingPassResources& r, render::RenderContext& context) {
  const render::ExtractedCamera* camera = view.camera;
  if (camera && camera->output_mode.kind == fw::CameraOutputMode::Kind::Skip) return false;
  const std::optional<gpu_core::Color> clear = upscaling_clear_color(camera, r.clear_color);

  const render::TextureView& source = view.target.main_texture_view();
  // The main texture view can change between runs, for example when post-processing swaps the pair
  // of textures. The cache holds a single bind group, so a run with another view's texture
  // replaces it.
  if (!cache.bind_group || cache.texture_view_id != source.id.value()) {
    cache.bind_group = r.blit_pipeline.create_bind_group(context.render_device(), source, r.pipeline_cache);
    cache.texture_view_id = source.id.value();
  }
  if (!view.target.output) return false;

  // Reads and resets the flag in one atomic step, so of several cameras sharing an output only one
  // sees true until the flag is set again. With two cameras the first gets true and may clear, and
  // the second gets false and loads.
  const bool first_use = view.target.output->first_use->exchange(false, std::memory_order_acq_rel);
  gpu_api::RenderPassColorAttachment attachment;
  attachment.view = &view.target.output->view.object;
  // Clearing takes both a chosen colour and the first use: a first camera without a colour loads,
  // and so does a later camera that has one.
  attachment.load = clear && first_use ? gpu_core::LoadOpKind::Clear : gpu_core::LoadOpKind::Load;
  if (clear) attachment.clear_value = *clear;
  attachment.store = gpu_core::StoreOp::Store;

  const render::RenderPipeline* pipeline = r.pipeline_cache.get_render_pipeline(view.upscaling.pipeline_id);
  if (!pipeline) return false;

  gpu_api::CommandEncoder& encoder = context.command_encoder();
  const render::DiagnosticsRecorder* recorder = context.diagnostic_recorder();
  if (recorder) recorder->begin_time_span(encoder, std::string(UPSCALING_PASS_LABEL));
  {
    // The block bounds the lifetime of pass, so the render pass is over before end_time_span uses
    // the encoder again.
    gpu_api::RenderPassDescriptor descriptor;
    descriptor.label = std::string(UPSCALING_PASS_LABEL);
    descriptor.color_attachments.push_back(attachment);
    gpu_api::RenderPass pass = encoder.begin_render_pass(descriptor);
    if (camera && camera->viewport) {
      const fw::Viewport& v = *camera->viewport;
      // The scissor limits the draw but not the load operation: a clear still covers the whole
      // attachment, also outside the viewport.
      pass.set_scissor_rect(v.physical_position.x, v.physical_position.y, v.physical_size.x, v.physical_size.y);
    }
    pass.set_pipeline(pipeline->object);
    pass.set_bind_group(0, &cache.bind_group->object, {});
    pass.draw(0, FULLSCREEN_VERTEX_COUNT, 0, 1);
  }
  if (recorder) recorder->end_time_span(encoder);
  return true;
}

void upscaling(UpscalingViewQuery view, fw::Local<UpscalingBindGroupCache> cache,
               fw::Res<render::PipelineCache> pipeline_cache, fw::Res<BlitPipeline> blit_pipeline,
               fw::Res<fw::ClearColor> clear_color, render::RenderContext context,
               fw::Option<fw::Res<render::CorePassCounts>> counts) {
  auto& [target, upscaling_pipeline, camera] = view.data();
  const bool drawn = run_upscaling_pass(*cache, UpscalingPassView{target, upscaling_pipeline, camera ? &*camera : nullptr},
                           UpscalingPassResources{*pipeline_cache, *blit_pipeline, *clear_color}, context);
  // Counts runs that drew, not runs that returned early. The counter resource is optional, and
  // without it nothing is counted.
  if (drawn && counts) (*counts)->counts->upscaling++;
}

}  // namespace kelvo::render_passes
