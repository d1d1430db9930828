/*
 * Builds and records a depth-only fullscreen pass that turns an integer id texture into depth
 * values. At render startup the pipeline is queued and its id stored in a resource together with
 * the bind group layout. During resource preparation each deferred view with a known size is given
 * a depth texture. The copy then joins the two: it looks up the compiled pipeline, binds the
 * view's id texture and draws into that depth texture. The pipeline and the texture descriptor
 * have to agree on format and sample count.
 */
#include "kelvo/render_passes/deferred/copy_lighting_id.hpp"

#include <cstring>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/embedded.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render_passes {

namespace {
constexpr std::uint32_t FULLSCREEN_TRIANGLE_VERTICES = 3;
}

render::BindGroupLayoutDescriptor copy_deferred_lighting_id_bind_group_layout() {
  render::BindGroupLayoutEntry id = render::layout_entry(0, render::shader_stage::FRAGMENT, gpu_core::BindingKind::Texture);
  id.view_dimension = gpu_core::TextureViewDimension::D2;
  // Ids are read as raw integers, so the entry has to be Uint; a float sample type would not match
  // an unsigned-integer texture.
  id.sample_type = render::TextureSampleType::Uint;
  id.multisampled = false;
  return render::BindGroupLayoutDescriptor{"copy_deferred_lighting_id_bind_group_layout", {id}};
}

render::RenderPipelineDescriptor copy_deferred_lighting_id_pipeline_descriptor(const FullscreenShader& fullscreen,
                                                                                const fw::Handle<render::Shader>& shader) {
  render::RenderPipelineDescriptor d;
  d.label = "copy_deferred_lighting_id_pipeline";
  d.layout = {copy_deferred_lighting_id_bind_group_layout()};
  d.vertex = fullscreen.to_vertex_state_descriptor();
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = shader;
  d.fragment = std::move(fragment);
  // Always lets each fragment replace the cleared depth whatever its id, and the write flag makes
  // the pass store anything at all. Sixteen bits hold id / 255 exactly, since 65535 / 255 = 257:
  // id 3 is stored as 771, so different ids stay distinct under an equality test.
  d.depth_stencil = gpu_core::DepthStencilState{gpu_core::TextureFormat::Depth16Unorm, true,
                                                gpu_core::CompareFunction::Always, {}};
  d.sample_count = 1;
  return d;
}

gpu_api::TextureDescriptor deferred_lighting_id_depth_texture_descriptor(fw::UVec2 size) {
  gpu_api::TextureDescriptor d;
  d.label = std::string(DEFERRED_LIGHTING_ID_DEPTH_TEXTURE_LABEL);
  d.size = {size.x, size.y, 1};
  d.mip_level_count = 1;
  d.sample_count = 1;
  d.dimension = gpu_core::TextureDimension::D2;
  d.format = gpu_core::TextureFormat::Depth16Unorm;
  d.usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC;
  return d;
}

void init_copy_deferred_lighting_id_pipeline(fw::World& render_world) {
  const auto& server = render_world.resource<fw::AssetServer>();
  const fw::Handle<render::Shader> shader =
      server.load<render::Shader>(fw::AssetPath("embedded://" + std::string(COPY_DEFERRED_LIGHTING_ID_SHADER_PATH)));
  // Queueing hands back only an id; the compiled pipeline is looked up with it on each copy and
  // may still be null then.
  const render::CachedRenderPipelineId id = render_world.resource<render::PipelineCache>().queue_render_pipeline(
      copy_deferred_lighting_id_pipeline_descriptor(render_world.resource<FullscreenShader>(), shader));
  // The layout comes from the same function the pipeline descriptor uses, so bind groups made from
  // it fit the pipeline.
  render_world.insert_resource(CopyDeferredLightingIdPipeline{copy_deferred_lighting_id_bind_group_layout(), id});
}

void prepare_deferred_lighting_id_textures(
    fw::Commands commands, fw::ResMut<render::TextureCache> cache, fw::Res<render::RenderDevice> device,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedCamera&>, fw::With<DeferredPrepass>> views) {
  for (auto [entity, camera] : views) {
    // Without a physical size there is nothing to size the texture by, so the view is given none
    // in this run.
    if (!camera.physical_target_size) continue;
    // The descriptor is built from the current size on each run, so a resized target asks the
    // cache for a texture of its new size.
    commands.entity(entity).insert(DeferredLightingIdDepthTexture{
        cache.write().get(*device, deferred_lighting_id_depth_texture_descriptor(*camera.physical_target_size))});
  }
}

void copy_deferred_lighting_id(CopyDeferredLightingIdView view, fw::Res<CopyDeferredLightingIdPipeline> pipeline,
                               fw::Res<render::PipelineCache> cache, render::RenderContext context) {
  auto& [target, prepass, depth] = view.data();
  (void)target;
  const render::RenderPipeline* compiled = cache->get_render_pipeline(pipeline->pipeline_id);
  // This has to come before the pass begins, because beginning it clears the depth texture even if
  // nothing is drawn.
  if (!compiled || !prepass.deferred_lighting_pass_id) return;
  const render::BindGroupLayout layout = cache->get_bind_group_layout(pipeline->layout);
  gpu_api::BindGroupDescriptor d;
  d.label = "copy_deferred_lighting_id_bind_group";
  // The descriptor holds only a pointer into the local layout, which therefore has to live until
  // create_bind_group returns.
  d.layout = &layout.object;
  d.entries = {{0, {&prepass.deferred_lighting_pass_id->texture().default_view.object}}};
  const render::BindGroup group = context.render_device().create_bind_group(d);

  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = std::string(COPY_DEFERRED_LIGHTING_ID_LABEL);
  gpu_api::RenderPassDepthStencilAttachment attachment;
  attachment.view = &depth.texture.default_view.object;
  // Store keeps the written depth after the pass ends, for the lighting that tests against it.
  attachment.depth_ops = gpu_api::Operations<float>{gpu_api::LoadOpKind::Clear, 0.0f, gpu_core::StoreOp::Store};
  descriptor.depth_stencil_attachment = attachment;
  render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
  render::PassSpanGuard span =
      render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), std::string(COPY_DEFERRED_LIGHTING_ID_LABEL));
  pass.set_render_pipeline(*compiled);
  pass.set_bind_group(0, group);
  // No vertex buffer is bound: the fullscreen vertex stage is run for three vertices of one
  // instance.
  pass.draw(0, FULLSCREEN_TRIANGLE_VERTICES, 0, 1);
  // The span is closed while the pass is still open, as ending it needs the pass.
  span.end(pass.pass());
}

void CopyDeferredLightingIdPlugin::build(fw::App& app) {
  // Shaders are stored before the render sub-app is looked up, so they are registered even in an
  // app without one, and they are in place when the startup system loads its embedded path.
  for (const render::EmbeddedShader& m : deferred_shader_library()) render::store_embedded_shader(app, m);
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  sub->add_systems(render::RenderStartup{},
                   fw::system("volmar_core_pipeline::deferred::copy_lighting_id::init_copy_deferred_lighting_id_pipeline",
                              &init_copy_deferred_lighting_id_pipeline));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_core_pipeline::deferred::copy_lighting_id::prepare_deferred_lighting_id_textures",
                                                &prepare_deferred_lighting_id_textures))
                       .in_set(render::RenderSystems::PrepareResources));
}

}  // namespace kelvo::render_passes
