/*
 * Adds screen-space ambient occlusion to the renderer and records its compute work for each view.
 * A camera's settings are copied to its render-world twin, where the prepare systems attach a
 * pipeline id, textures and bind groups for the pass to read. Layouts, samplers and the pipelines
 * that don't vary by view sit in one shared resource, which has to be inserted before the systems
 * run. Prepass depth becomes a mip chain, the chain and the normals give a noisy occlusion
 * texture, and a denoise turns that into the final one, so the passes depend on their order.
 */
#include <string>

#include "fw/asset/asset_server.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/lit_renderer/ssao/ssao.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer::ssao {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::ssao";
// Names both the encoder's debug group and the timing span around it, so captures and timings show
// the same label.
constexpr std::string_view DEBUG_GROUP = "ssao";

// The entry holds the address of the view's object, so the view must stay alive until the bind
// group has been created.
gpu_api::BindGroupEntry view_entry(std::uint32_t binding, const render::TextureView& view) {
  return gpu_api::BindGroupEntry{binding, {&view.object}};
}
// The size matters for a buffer bound with a dynamic offset: it is the window that the offset
// moves, so it must be one record and not the whole buffer. Passing nullopt binds everything from
// offset 0 to the buffer's end.
gpu_api::BindGroupEntry buffer_entry(std::uint32_t binding, const render::Buffer& buffer,
                                     std::optional<std::uint64_t> size) {
  return gpu_api::BindGroupEntry{binding, {gpu_api::BufferBinding{&buffer.object, 0, size}}};
}

// Looks the layout up by the same descriptor the pipelines are queued with, which keeps group and
// pipeline compatible. The descriptor points into the local layout, so that local has to outlive
// the create call.
render::BindGroup make_group(const render::RenderDevice& device, const render::PipelineCache& cache,
                             const render::BindGroupLayoutDescriptor& layout_descriptor, std::string label,
                             std::vector<gpu_api::BindGroupEntry> entries) {
  const render::BindGroupLayout layout = cache.get_bind_group_layout(layout_descriptor);
  gpu_api::BindGroupDescriptor d;
  d.label = std::move(label);
  d.layout = &layout.object;
  d.entries = std::move(entries);
  return device.create_bind_group(d);
}

// The depth texture's sampleable view: its own for depth-only formats, the
// depth aspect of a depth-stencil texture.
const render::TextureView* depth_view(const render::ViewDepthStencilTexture& depth) {
  const render::DepthStencilViews& views = depth.attachment.views;
  switch (views.kind) {
    case render::DepthStencilKind::Depth: return views.views.empty() ? nullptr : &views.views[0];
    case render::DepthStencilKind::DepthStencil: return views.views.size() < 2 ? nullptr : &views.views[1];
    case render::DepthStencilKind::Stencil: return nullptr;
  }
  return nullptr;
}

}  // namespace

// Multisampling overrides everything else: with Msaa on, the answer is Remove even for an active
// camera, and the error is logged. With Msaa::Off the camera's active flag decides.
SsaoExtraction ssao_extraction(bool camera_active, render::Msaa msaa) {
  if (msaa != render::Msaa::Off) {
    FW_ERROR(LOG_TARGET, "{}{}", SSAO_MSAA_ERROR, fw::enum_name(msaa));
    return SsaoExtraction::Remove;
  }
  return camera_active ? SsaoExtraction::Insert : SsaoExtraction::Remove;
}

// Visits 3D cameras that carry the settings and both prepass markers, and writes the outcome to
// the render-world entity named by the link. A camera without an Msaa component counts as
// Msaa::Off.
void extract_ssao_cameras(
    fw::Commands commands,
    fw::Extract<fw::Query<std::tuple<fw::Option<const fw::SubEntity&>, const fw::Camera&,
                                     const ScreenSpaceAmbientOcclusion&, fw::Option<const render::Msaa&>>,
                          fw::With<fw::Camera3d>, fw::With<render_passes::DepthPrepass>,
                          fw::With<render_passes::NormalPrepass>>>
        cameras) {
  for (auto [link, camera, settings, msaa] : *cameras) {
    const SsaoExtraction what = ssao_extraction(camera.is_active, msaa ? *msaa : render::Msaa::Off);
    // Without the link there is no twin to write to. The sync plugin added in build() provides it,
    // so its absence is treated as a fatal setup error.
    if (!link) fw::fatal(std::string(SSAO_NOT_SYNCED));
    // The removal is needed because the twin may still hold settings from an earlier extraction; a
    // camera that was switched off would otherwise go on being prepared.
    if (what == SsaoExtraction::Insert) commands.entity(link->entity).insert(settings);
    else commands.entity(link->entity).remove<ScreenSpaceAmbientOcclusion>();
  }
}

// Picks the occlusion pipeline for each view from its quality level and whether it has
// TemporalJitter. The id is written again on every run, so a change of quality or jitter reaches
// the pass without further bookkeeping. The depth and denoise pipelines don't depend on the view
// and come from the shared resources.
void specialize_ssao_pipelines(
    fw::Commands commands, fw::Res<render::PipelineCache> pipeline_cache, fw::ResMut<SsaoPipelines> pipelines,
    fw::Res<SsaoSharedResources> shared,
    fw::Query<std::tuple<fw::Entity, const ScreenSpaceAmbientOcclusion&, fw::Has<render::TemporalJitter>>> views) {
  for (auto [entity, settings, jitter] : views) {
    const SsaoSpecializationKey key{settings.quality_level, jitter};
    const render::CachedComputePipelineId id = pipelines.write().specialize(*pipeline_cache, *shared, key);
    commands.entity(entity).insert(SsaoPipelineId{id});
  }
}

// Gives each view with a known viewport size its textures and settings buffer, and publishes the
// totals for ssao_summary().
void prepare_ssao_view_textures(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::ResMut<render::TextureCache> texture_cache,
    fw::Res<SsaoSharedResources> shared,
    fw::Query<std::tuple<fw::Entity, const render::ExtractedCamera&, const ScreenSpaceAmbientOcclusion&>> views,
    fw::Option<fw::Res<SsaoViewCounts>> counts) {
  auto& cache = texture_cache.write();
  std::uint64_t n = 0;
  for (auto [entity, camera, settings] : views) {
    // Without a size no texture can be described, so the view is skipped and is not counted
    // either.
    if (!camera.physical_viewport_size) continue;
    commands.entity(entity).insert(
        create_ssao_view_resources(*device, cache, shared->storage, *camera.physical_viewport_size, settings));
    ++n;
    // Each view overwrites the last one's value, so with several views the summary shows the
    // quality of the one visited last. With no views the count becomes 0 while the old quality
    // stays.
    if (counts) (*counts)->state->quality.store(static_cast<std::uint8_t>(settings.quality_level.kind));
  }
  if (counts) (*counts)->state->views.store(n);
}

// Reads the counters that the prepare system stores. The two loads are separate, so a call made
// while a frame is being prepared can pair a new quality with the previous view count.
std::string ssao_summary(const SsaoViewCounts& counts) {
  using K = ScreenSpaceAmbientOcclusionQualityLevel::Kind;
  return std::to_string(counts.state->views.load()) + " views (quality " +
         std::string(fw::enum_name(static_cast<K>(counts.state->quality.load()))) + ")";
}

// Must run after prepare_ssao_view_textures, whose component it queries. It returns early until
// the view uniforms and the globals both have a GPU buffer, since the groups refer to those
// buffers directly.
void prepare_ssao_view_bind_groups(
    fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::PipelineCache> pipeline_cache,
    fw::Res<SsaoSharedResources> shared, fw::Option<fw::Res<render::ViewUniforms>> view_uniforms,
    fw::Option<fw::Res<render::GlobalsBuffer>> globals,
    fw::Query<std::tuple<fw::Entity, const ScreenSpaceAmbientOcclusionResources&,
                         const render_passes::ViewPrepassTextures&>>
        views) {
  if (!view_uniforms || !globals) return;
  const render::Buffer* view_buffer = (*view_uniforms)->buffer();
  if (!view_buffer || !(*globals)->buffer) return;
  const render::Buffer& globals_buffer = *(*globals)->buffer;
  for (auto [entity, r, prepass] : views) {
    // Occlusion needs both prepass outputs. A view lacking one, or whose depth texture has no
    // sampleable depth view, gets no new groups in this run.
    if (!prepass.depth || !prepass.normal) continue;
    const render::TextureView* depth = depth_view(*prepass.depth);
    if (!depth) continue;
    commands.entity(entity).insert(create_ssao_bind_groups(*device, *pipeline_cache, *shared, r, *depth,
                                                           prepass.normal->texture().default_view, *view_buffer,
                                                           globals_buffer));
  }
}

// Builds what one view needs: the settings uniform is created anew on each call, while the
// textures come from the texture cache. The initializer is positional, so its order has to follow
// the struct's fields. The first three textures use the storage format chosen for the device; the
// depth differences are R32Uint because the denoise layout reads them as unsigned integers.
ScreenSpaceAmbientOcclusionResources create_ssao_view_resources(const render::RenderDevice& device,
                                                                render::TextureCache& cache, const SsaoStorage& storage,
                                                                fw::UVec2 size,
                                                                const ScreenSpaceAmbientOcclusion& settings) {
  const gpu_core::TextureFormat f = storage.format;
  const auto bytes = ssao_settings_bytes(settings);
  return ScreenSpaceAmbientOcclusionResources{
      device.create_buffer_with_data("ssao_settings_buffer", bytes, gpu_core::buffer_usage::UNIFORM),
      cache.get(device, ssao_texture_descriptor("ssao_preprocessed_depth_texture", size, SSAO_DEPTH_MIPS, f)),
      cache.get(device, ssao_texture_descriptor("ssao_noisy_texture", size, 1, f)),
      cache.get(device, ssao_texture_descriptor("ssao_texture", size, 1, f)),
      cache.get(device, ssao_texture_descriptor("ssao_depth_differences_texture", size, 1, gpu_core::TextureFormat::R32Uint))};
}

// Connects the passes through their textures: the chain written by the first group is sampled by
// the second, and the noisy and difference textures written by the second are read by the third.
// Binding numbers and resource kinds must match the ssao_*_layout() functions, so change both
// together.
SsaoBindGroups create_ssao_bind_groups(const render::RenderDevice& device, const render::PipelineCache& cache,
                                       const SsaoSharedResources& s, const ScreenSpaceAmbientOcclusionResources& r,
                                       const render::TextureView& depth, const render::TextureView& normals,
                                       const render::Buffer& view_uniforms, const render::Buffer& globals) {
  std::vector<render::TextureView> mips;
  // A storage binding may cover just one mip level, so the chain is split into single-level views
  // for writing. The depth group below indexes mips[0] to mips[4], which requires SSAO_DEPTH_MIPS
  // to be at least 5. The occlusion group instead samples the chain through its default view.
  for (std::uint32_t mip = 0; mip < SSAO_DEPTH_MIPS; ++mip) {
    gpu_api::TextureViewDescriptor d;
    d.label = "ssao_preprocessed_depth_texture_mip_view";
    d.format = s.storage.format;
    d.dimension = gpu_core::TextureViewDimension::D2;
    d.base_mip_level = mip;
    d.mip_level_count = 1;
    mips.push_back(render::create_view(r.preprocessed_depth_texture.texture, d));
  }
  // The view uniform is bound with the size of one record because record_ssao_passes() selects the
  // view's record by dynamic offset. The globals and settings buffers hold a single record and are
  // bound whole.
  return SsaoBindGroups{
      make_group(device, cache, s.common_layout, "ssao_common_bind_group",
                 {gpu_api::BindGroupEntry{0, {&s.point_clamp_sampler.object}},
                  gpu_api::BindGroupEntry{1, {&s.linear_clamp_sampler.object}},
                  buffer_entry(2, view_uniforms, render::VIEW_UNIFORM_SIZE)}),
      make_group(device, cache, s.preprocess_depth_layout, "ssao_preprocess_depth_bind_group",
                 {view_entry(0, depth), view_entry(1, mips[0]), view_entry(2, mips[1]), view_entry(3, mips[2]),
                  view_entry(4, mips[3]), view_entry(5, mips[4])}),
      make_group(device, cache, s.ssao_layout, "ssao_ssao_bind_group",
                 {view_entry(0, r.preprocessed_depth_texture.default_view), view_entry(1, normals),
                  view_entry(2, s.hilbert_index_lut), view_entry(3, r.noisy_texture.default_view),
                  view_entry(4, r.depth_differences_texture.default_view), buffer_entry(5, globals, std::nullopt),
                  buffer_entry(6, r.settings_buffer, std::nullopt)}),
      make_group(device, cache, s.spatial_denoise_layout, "ssao_spatial_denoise_bind_group",
                 {view_entry(0, r.noisy_texture.default_view), view_entry(1, r.depth_differences_texture.default_view),
                  view_entry(2, r.ambient_occlusion_texture.default_view)})};
}

// Records the three dispatches into the given encoder without submitting it. The view offset must
// be the one belonging to this view's record in the view uniform buffer, and the viewport must be
// the size the textures were created with.
void record_ssao_passes(gpu_api::CommandEncoder& encoder, const render::ComputePipeline& preprocess_depth,
                        const render::ComputePipeline& ssao, const render::ComputePipeline& spatial_denoise,
                        const SsaoBindGroups& groups, std::uint32_t view_uniform_offset, fw::UVec2 viewport) {
  const SsaoDispatches n = ssao_dispatches(viewport);
  const std::array<std::uint32_t, 1> offsets{view_uniform_offset};
  encoder.push_debug_group(std::string(DEBUG_GROUP));
  // Group 0 is the pass's own and takes no offsets; group 1 is shared and takes one, matching the
  // layout order set in pipeline(). The pass object is local to the lambda, so it is gone before
  // the next pass begins on the same encoder.
  auto pass = [&](const char* label, const render::ComputePipeline& p, const render::BindGroup& own, fw::UVec2 count) {
    gpu_api::ComputePass c = encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{label, std::nullopt});
    c.set_pipeline(p.object);
    c.set_bind_group(0, &own.object, {});
    c.set_bind_group(1, &groups.common.object, offsets);
    c.dispatch_workgroups(count.x, count.y, 1);
  };
  // Each pass reads what the one before it wrote, so these calls can't be reordered.
  pass("ssao_preprocess_depth", preprocess_depth, groups.preprocess_depth, n.preprocess_depth);
  pass("ssao", ssao, groups.ssao, n.ssao);
  pass("ssao_spatial_denoise", spatial_denoise, groups.spatial_denoise, n.spatial_denoise);
  encoder.pop_debug_group();
}

// Runs once for a view, resolving the pipeline ids to built pipelines and recording the passes
// inside a timing span.
void run_ssao_pass(SsaoPassView view, fw::Res<render::PipelineCache> pipeline_cache,
                   fw::Res<SsaoSharedResources> shared, render::RenderContext context) {
  auto& [camera, pipeline_id, groups, view_offset] = view.data();
  const render::ComputePipeline* preprocess = pipeline_cache->get_compute_pipeline(shared->preprocess_depth_pipeline);
  const render::ComputePipeline* ssao = pipeline_cache->get_compute_pipeline(pipeline_id.id);
  const render::ComputePipeline* denoise = pipeline_cache->get_compute_pipeline(shared->spatial_denoise_pipeline);
  // A pipeline that isn't ready yet gives null. The view then skips the effect as a whole, because
  // running some of the passes would read textures that the missing ones should have filled.
  if (!preprocess || !ssao || !denoise || !camera.physical_viewport_size) return;
  gpu_api::CommandEncoder& encoder = context.command_encoder();
  render::TimeSpanScope span(context.diagnostic_recorder(), encoder, std::string(DEBUG_GROUP));
  record_ssao_passes(encoder, *preprocess, *ssao, *denoise, groups, view_offset.offset, *camera.physical_viewport_size);
  span.end(encoder);
}

// Does the set-up that needs no GPU device; whatever depends on one waits for finish(). The
// embedded shaders are stored first because the load that follows, and those in
// from_render_world(), find them by path.
void ScreenSpaceAmbientOcclusionPlugin::build(fw::App& app) {
  // 1: needs the asset plugin's embedded registry.
  for (const render::EmbeddedShader& m : ssao_shader_library()) render::store_embedded_shader(app, m);
  // 2: held for the program's life so the lit shaders' import resolves.
  if (const auto* server = app.world().get_resource<fw::AssetServer>())
    app.insert_resource(SsaoUtilsShader{
        server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(SSAO_UTILS_SHADER_PATH)))});
  // 3: cameras with the component get render-world twins.
  app.add_plugins(fw::SyncComponentPlugin<ScreenSpaceAmbientOcclusion>{});
  // The occlusion reads the prepass depth and normals: a camera given the
  // component gets both prepass markers when it lacks them (a second
  // registration, or one after such a camera exists, changes nothing).
  (void)app.world().register_required_components<ScreenSpaceAmbientOcclusion, render_passes::DepthPrepass>();
  (void)app.world().register_required_components<ScreenSpaceAmbientOcclusion, render_passes::NormalPrepass>();
  // The summary counts, one record seen from both worlds.
  if (!app.world().contains_resource<SsaoViewCounts>()) app.insert_resource(SsaoViewCounts{});
  // The copy shares its state with the main-world resource, so counts stored by the render systems
  // can be read there. Reusing a record that already exists keeps earlier holders connected to it.
  if (fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>()))
    sub->world().insert_resource(app.world().resource<SsaoViewCounts>());
}

// Creates the GPU resources and registers the systems. Each early return leaves the feature out
// entirely: no system is added, so nothing later asks for SsaoSharedResources.
void ScreenSpaceAmbientOcclusionPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& w = sub->world();
  const auto* device = w.get_resource<render::RenderDevice>();
  // These are the resources that from_render_world() fetches without a check of its own, so they
  // are tested here first.
  if (!device || !w.contains_resource<render::RenderAdapter>() || !w.contains_resource<render::PipelineCache>() ||
      !w.contains_resource<render::RenderQueue>())
    return;
  if (!ssao_supported(device->device.limits().max_storage_textures_per_shader_stage)) return;
  w.insert_resource(SsaoSharedResources::from_render_world(w));
  // An existing resource is kept, together with the pipelines it has already specialized.
  if (!w.contains_resource<SsaoPipelines>()) w.insert_resource(SsaoPipelines{});
  sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::ssao::extract_ssao_cameras", &extract_ssao_cameras));
  // The sets used below carry the data order: the textures are made in PrepareResources, and the
  // bind groups that point at them follow in PrepareBindGroups.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::ssao::specialize_ssao_pipelines", &specialize_ssao_pipelines))
                       .in_set(render::RenderSystems::Prepare));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::ssao::prepare_ssao_view_textures",
                                                &prepare_ssao_view_textures))
                       .in_set(render::RenderSystems::PrepareResources));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::ssao::prepare_ssao_view_bind_groups",
                                                &prepare_ssao_view_bind_groups))
                       .in_set(render::RenderSystems::PrepareBindGroups));
  // Placed after the prepass, which fills the depth and normals, and before the main pass, so the
  // occlusion texture is complete by the time lit geometry is drawn.
  sub->add_systems(render_passes::Core3d{},
                   fw::SystemConfigs(fw::system("volmar_pbr::ssao::run_ssao_pass", &run_ssao_pass))
                       .after(render_passes::Core3dPassSet::Prepass)
                       .before(render_passes::Core3dPassSet::MainPass));
}

}  // namespace kelvo::lit_renderer::ssao
