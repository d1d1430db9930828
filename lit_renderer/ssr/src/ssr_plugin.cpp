/*
 * Builds the reflection pipeline, draws the pass and registers the systems on both sides of the
 * renderer. At render start-up the samplers, layout and shader handles are gathered into one
 * resource. In each frame `specialize_ssr_pipelines` gives eligible views a pipeline id, and
 * `run_ssr_pass` resolves that id and the noise image before `record_ssr_pass` draws. The group
 * order and binding numbers are shared by hand between the layout, `specialize` and
 * `record_ssr_pass`, so they must change together.
 */
#include <array>
#include <string>
#include <utility>

#include "fw/asset/asset_server.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/lit_renderer/lightmap/binding_arrays.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/layout_entries.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"
#include "kelvo/render_passes/core_3d/main_opaque_pass_3d.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer::ssr {

namespace {

constexpr std::uint32_t FRAGMENT = render::shader_stage::FRAGMENT;

}  // namespace

std::size_t SsrPipelineKeyHash::operator()(const SsrPipelineKey& k) const noexcept {
  // The product is formed before the exclusive or, so the format is scaled first and the layout
  // bits are mixed in afterwards. Both parts of the key take part, which separates views that
  // differ in only one of them.
  return static_cast<std::size_t>(k.format) * 0x9E3779B1u ^ k.mesh_view_layout_key.bits;
}

render::BindGroupLayoutDescriptor ssr_bind_group_layout() {
  using D = gpu_core::TextureViewDimension;
  using T = render::TextureSampleType;
  using S = render::SamplerBindingType;
  // The binding numbers must match the entries filled in by `record_ssr_pass`. The noise has no
  // sampler of its own here and is declared unfilterable, so the shader may only load its texels
  // or read them without filtering.
  return {std::string(SSR_BIND_GROUP_LAYOUT_LABEL),
          {render::texture_layout_entry(0, FRAGMENT, D::D2, T::FloatFilterable),
           render::sampler_layout_entry(1, FRAGMENT, S::Filtering), render::sampler_layout_entry(2, FRAGMENT, S::Filtering),
           render::sampler_layout_entry(3, FRAGMENT, S::NonFiltering),
           render::texture_layout_entry(4, FRAGMENT, D::D2Array, T::FloatUnfilterable)}};
}

gpu_api::SamplerDescriptor ssr_color_sampler() {
  // Linear filtering blends the lit colour between texels at a hit point. Clamping makes a hit
  // near the border read the edge texel instead of wrapping to the opposite side of the screen.
  return render::clamp_sampler_descriptor("SSR color sampler", fw::FilterMode::Linear);
}
gpu_api::SamplerDescriptor ssr_depth_linear_sampler() {
  // Bound whether or not the device can filter 32-bit depth, because the layout has this entry in
  // both cases; only the USE_DEPTH_SAMPLERS definition changes.
  return render::clamp_sampler_descriptor("SSR depth linear sampler", fw::FilterMode::Linear);
}
gpu_api::SamplerDescriptor ssr_depth_nearest_sampler() {
  // Has to stay nearest: binding 3 is declared non-filtering, and a linear sampler does not
  // satisfy such an entry.
  return render::clamp_sampler_descriptor("SSR depth nearest sampler", fw::FilterMode::Nearest);
}

render::RenderPipelineDescriptor SsrPipelineResources::specialize(const Key& key) const {
  // The layouts come from the same parameters as the mesh pipeline's, so the view's existing bind
  // groups fit this pipeline. Default parameters stand in when none are set.
  const MeshViewLayoutSet views =
      build_mesh_view_layout(mesh_view_layouts ? *mesh_view_layouts : MeshViewLayoutParams{}, key.mesh_view_layout_key);
  render::ShaderDefs defs;
  // The names are moved out of the temporary vector, which lives until the loop ends.
  for (std::string& name : ssr_shader_definitions(key.mesh_view_layout_key.bits, binding_arrays_usable, depth_samplers))
    defs.push_back({std::move(name), gpu_core::shader::ShaderDefValue::boolean(true)});

  render::RenderPipelineDescriptor d;
  d.label = std::string(SSR_PIPELINE_LABEL);
  // The position in this list is the group index: 0 for the view, 1 for its binding arrays, 2 for
  // the pass's own bindings. `record_ssr_pass` sets them by these numbers.
  d.layout = {views.main, views.binding_array, bind_group_layout};
  d.immediate_size = 0;
  d.zero_initialize_workgroup_memory = false;
  d.vertex.stage.shader = fullscreen_shader;
  d.vertex.stage.entry_point = std::string(render_passes::FULLSCREEN_SHADER_ENTRY_POINT);
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = fragment_shader;
  fragment.stage.shader_defs = std::move(defs);
  gpu_core::ColorTargetState target;
  // Must equal the format of the view's main texture, since the pass renders into the other
  // texture of that pair.
  target.format = key.format;
  target.write_mask = 0xF;
  // With no blending the shader's output replaces the target, so the shader itself has to return
  // the incoming colour for pixels that get no reflection.
  target.blend = std::nullopt;
  fragment.targets.push_back(target);
  d.fragment = std::move(fragment);
  // The pass attaches no depth buffer; the prepass depth is read as a texture through group 0.
  d.depth_stencil = std::nullopt;
  d.sample_count = 1;
  d.primitive = render::PrimitiveState{};
  return d;
}

void create_ssr_pipeline_resources(fw::World& w) {
  const auto* device = w.get_resource<render::RenderDevice>();
  const auto* mesh = w.get_resource<MeshPipeline>();
  if (!device || !mesh) return;
  // Comes before the FullscreenShader resource is read further down.
  render_passes::init_fullscreen_shader(w);
  fw::Handle<render::Shader> fragment;
  // Without an asset server the fragment handle stays empty, and the resource is still inserted.
  if (const auto* server = w.get_resource<fw::AssetServer>())
    fragment = server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(SSR_SHADER_PATH)));
  // Both device-dependent choices are settled here once, so every pipeline specialised from this
  // resource agrees on them. The binding-array flag selects a shader definition, and the depth
  // flag is a bit test on the device's features.
  SsrPipelineResources r{
      .bind_group_layout = ssr_bind_group_layout(),
      .mesh_view_layouts = mesh->view_layouts,
      .color_sampler = device->create_sampler(ssr_color_sampler()),
      .depth_linear_sampler = device->create_sampler(ssr_depth_linear_sampler()),
      .depth_nearest_sampler = device->create_sampler(ssr_depth_nearest_sampler()),
      .fullscreen_shader = w.resource<render_passes::FullscreenShader>().shader,
      .fragment_shader = std::move(fragment),
      .binding_arrays_usable = texture_binding_arrays_supported(*device),
      .depth_samplers = (device->device.features().webgpu & gpu_core::feature::FLOAT32_FILTERABLE) != 0};
  w.insert_resource(std::move(r));
}

void specialize_ssr_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> pipeline_cache, fw::ResMut<SsrPipelines> pipelines,
    fw::Option<fw::Res<SsrPipelineResources>> resources, fw::Option<fw::Res<MeshViewKeyCache>> keys,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, fw::Has<ScreenSpaceReflectionsUniform>,
                         fw::Has<render_passes::DepthPrepass>, fw::Has<render_passes::DeferredPrepass>>>
        views) {
  for (auto [entity, view, reflections, depth, deferred] : views) {
    if (!reflections || !depth || !deferred) {
      // Without both prepasses there is nothing to march or decode: the
      // view renders as without reflections.
      if (reflections) commands.entity(entity).remove<ScreenSpaceReflectionsPipelineId>();
      continue;
    }
    // A view that already has a pipeline id keeps it here; nothing is removed while the resources
    // or the key cache are absent.
    if (!resources || !keys) continue;
    const auto key = (*keys)->keys.find(view.retained_view_entity);
    if (key == (*keys)->keys.end()) continue;  // starts once the key is cached
    // Reduces the mesh key to the flags that shape the view layout, so mesh keys differing in
    // other bits can share one reflection pipeline.
    const SsrPipelineKey k{view.main_texture_format, MeshViewLayoutKey::from_mesh_pipeline_key(key->second)};
    // The key takes the reflection bit once the view's record has its
    // offset. Before that its view layout has no binding 15, which the
    // pass's shader reads: a pipeline over it fails validation and the
    // renderer quits. The view waits, and renders without reflections.
    if (!k.mesh_view_layout_key.contains(MeshViewLayoutKey::SCREEN_SPACE_REFLECTIONS)) {
      // `run_ssr_pass` asks for this component in its view query, so taking it away keeps the pass
      // off the view.
      commands.entity(entity).remove<ScreenSpaceReflectionsPipelineId>();
      continue;
    }
    // The id may name a pipeline that is still compiling; `run_ssr_pass` checks for that before
    // drawing.
    commands.entity(entity).insert(
        ScreenSpaceReflectionsPipelineId{pipelines.write().specialize(*pipeline_cache, **resources, k)});
  }
}

void record_ssr_pass(render::RenderContext& context, const SsrPassInputs& in, const render::ViewTarget& target) {
  // This call already makes the destination the view's main texture. Call it only when the draw is
  // certain to follow, otherwise the view continues with a texture nobody filled. That is why
  // `run_ssr_pass` makes all its early returns first.
  const render::PostProcessTargets targets = target.post_process_write();
  gpu_api::TextureViewDescriptor nd;
  nd.label = std::string(SSR_STBN_VIEW_LABEL);
  nd.format = in.noise_format;
  // Stated explicitly because binding 4 expects an array view. A texture with a single layer, such
  // as a 1 x 1 placeholder, would otherwise default to a plain 2-D view.
  nd.dimension = gpu_core::TextureViewDimension::D2Array;
  const render::TextureView noise = render::create_view(in.noise, nd);

  // Made anew for each recording, since the source alternates between the two textures of the
  // post-process pair.
  gpu_api::BindGroupDescriptor g;
  g.label = std::string(SSR_BIND_GROUP_LABEL);
  g.layout = &in.layout.object;
  g.entries = {{0, {&targets.source.object}},
               {1, {&in.resources.color_sampler.object}},
               {2, {&in.resources.depth_linear_sampler.object}},
               {3, {&in.resources.depth_nearest_sampler.object}},
               {4, {&noise.object}}};
  const render::BindGroup group = context.render_device().create_bind_group(g);

  gpu_api::RenderPassColorAttachment attachment;
  attachment.view = &targets.destination.object;
  // The old contents of the destination are not needed: the full-screen draw covers every pixel
  // and overwrites the clear colour.
  attachment.load = gpu_core::LoadOpKind::Clear;
  attachment.clear_value = gpu_core::Color{0.0, 0.0, 0.0, 0.0};
  attachment.store = gpu_core::StoreOp::Store;
  gpu_api::RenderPassDescriptor descriptor;
  descriptor.label = std::string(SSR_PASS_LABEL);
  descriptor.color_attachments.push_back(attachment);
  render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
  render::PassSpanGuard span =
      render::begin_pass_span(context.diagnostic_recorder(), pass.pass(), std::string(SSR_PASS_LABEL));
  pass.set_render_pipeline(in.pipeline);
  // The dynamic offsets select this view's records in the shared uniform buffers, the reflection
  // record among them. Their number and order must follow the dynamic bindings of the view layout.
  pass.set_bind_group(0, in.mesh_view.main, in.mesh_view.main_offsets);
  pass.set_bind_group(1, in.mesh_view.binding_array);
  pass.set_bind_group(2, group);
  pass.draw(0, render_passes::FULLSCREEN_VERTEX_COUNT, 0, 1);
  // Ended by hand while the pass is still open, because the end of the span is recorded into that
  // pass.
  span.end(pass.pass());
}

void run_ssr_pass(SsrPassView view, fw::Res<render::PipelineCache> pipeline_cache,
                  fw::Option<fw::Res<SsrPipelineResources>> resources, fw::Option<fw::Res<BlueNoiseTexture>> noise,
                  fw::Option<fw::Res<render::RenderAssets<render::GpuImage>>> images, render::RenderContext context) {
  auto& [target, mesh_view, pipeline_id] = view.data();
  if (!resources || !noise || !images) return;
  // Each check from here to the noise image returns before anything is recorded, which leaves the
  // main texture pair untouched.
  const render::RenderPipeline* pipeline = pipeline_cache->get_render_pipeline(pipeline_id.id);
  if (!pipeline) return;  // compiling or failed: the unreflected image stays
  const render::GpuImage* image = (*images)->get((*noise)->handle.id());
  if (!image) return;
  // Resolved from the same descriptor that `specialize` puts at group 2, so the bind group fits
  // the pipeline. The inputs hold only a reference to this local, which outlives the call below.
  const render::BindGroupLayout layout = pipeline_cache->get_bind_group_layout((*resources)->bind_group_layout);
  record_ssr_pass(context, SsrPassInputs{*pipeline, layout, **resources, mesh_view, image->texture, image->texture_format},
                  target);
}

// Reads the atomic, so it can be called from the main world while the render world stores a new
// count; a stored 2 gives "2 views".
std::string ssr_summary(const SsrViewCounts& counts) { return std::to_string(counts.views->load()) + " views"; }

namespace {

// The views that have a reflections pipeline this frame, for the summary.
void count_ssr_views(fw::Option<fw::Res<SsrViewCounts>> counts,
                     fw::Query<const ScreenSpaceReflectionsPipelineId&> views) {
  // Stores rather than adds, so the number describes one frame and returns to 0 once no view has a
  // pipeline id.
  if (counts) (*counts)->views->store(views.count());
}

}  // namespace

// Registers the main-world parts first, so they exist even in an app without a render sub-app,
// then fills the render world and its schedules.
void ScreenSpaceReflectionsPlugin::build(fw::App& app) {
  // 1: the ray marcher, kept loaded for the imports of the reflection shader
  // and of the contact shadows over a depth prepass.
  const render::EmbeddedShader& raymarch = pbr_shader_module(SSR_RAYMARCH_SHADER_PATH);
  render::load_shader_library(app, std::span(&raymarch, 1));
  if (const auto* server = app.world().get_resource<fw::AssetServer>())
    app.insert_resource(SsrRaymarchShader{
        server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(SSR_RAYMARCH_SHADER_PATH)))});
  // 2: every camera with the settings gets a render-world twin; the twin
  // loses the record, offset and pipeline id with the settings.
  app.add_plugins(fw::SyncComponentPlugin<ScreenSpaceReflections, ScreenSpaceReflectionsPlugin>{});
  // The pass marches the prepass depth and reads the G-buffer, and only views
  // with both prepasses are specialised: a camera given the settings gets
  // the two markers when it lacks them, or it would never reflect.
  (void)app.world().register_required_components<ScreenSpaceReflections, render_passes::DepthPrepass>();
  (void)app.world().register_required_components<ScreenSpaceReflections, render_passes::DeferredPrepass>();
  // Counts that are already present are kept, so whoever holds them goes on seeing updates.
  if (!app.world().contains_resource<SsrViewCounts>()) app.insert_resource(SsrViewCounts{});
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::ssr::extract_ssr_settings", &extract_ssr_settings));
  // 3
  fw::World& w = sub->world();
  // Copies the shared pointer, not the number: both worlds then use one atomic. A fresh
  // SsrViewCounts here would leave the main world's summary at its old value.
  w.insert_resource(app.world().resource<SsrViewCounts>());
  // Inserted only when missing, so pipelines that were already specialised are not thrown away.
  if (!w.contains_resource<SsrPipelines>()) w.insert_resource(SsrPipelines{});
  if (!w.contains_resource<SsrSettingsBuffer>()) w.insert_resource(SsrSettingsBuffer{});
  // The order matters because the system runs once and returns without inserting anything if
  // MeshPipeline is not there yet; no view could then be specialised later.
  sub->add_systems(render::RenderStartup{},
                   fw::SystemConfigs(fw::system("volmar_pbr::ssr::create_ssr_pipeline_resources",
                                                &create_ssr_pipeline_resources))
                       .after(MeshPipelineSystems{}));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::ssr::specialize_ssr_pipelines", &specialize_ssr_pipelines))
                       .in_set(render::RenderSystems::Prepare));
  // The offsets this leaves on the views are what lets their mesh keys take the reflections bit,
  // which `specialize_ssr_pipelines` waits for.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::ssr::upload_ssr_settings", &upload_ssr_settings))
                       .in_set(render::RenderSystems::PrepareResources));
  sub->add_systems(render::Render{}, fw::SystemConfigs(fw::system("volmar_pbr::ssr::count_ssr_views", &count_ssr_views))
                                         .in_set(render::RenderSystems::PrepareResources));
  // After deferred lighting (which orders itself before this pass): the
  // lit colour is what the rays find.
  sub->add_systems(render_passes::Core3d{},
                   fw::SystemConfigs(fw::system("volmar_pbr::ssr::run_ssr_pass", &run_ssr_pass))
                       .in_set(render_passes::Core3dPassSet::MainPass)
                       .before(fw::system("volmar_core_pipeline::core_3d::main_opaque_pass_3d",
                                          &render_passes::main_opaque_pass_3d)));
}

}  // namespace kelvo::lit_renderer::ssr
