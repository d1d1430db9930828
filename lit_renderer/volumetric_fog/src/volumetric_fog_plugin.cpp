/*
 * Puts volumetric fog into the app and records its draws. Each frame, extraction copies fog
 * settings, volumes and light markers onto linked render entities. The Prepare systems then give
 * each fogged view two pipeline ids and a list of volumes with uniform offsets. The lighting pass
 * reads both between the main pass and early post-processing, drawing one hull per volume over the
 * scene colour. The hull meshes live in the main world's mesh store, while the render world holds
 * their handles. Resources that may be absent are taken as optional, and the systems return early
 * without them.
 */
#include <optional>
#include <string>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"
#include "kelvo/lit_renderer/volumetric_fog/volumetric_fog.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer::volumetric_fog {

namespace {

// Each volume is drawn with its own dynamic offset, so nothing is left to vary between instances
// of one draw.
constexpr std::uint32_t HULL_INSTANCES = 1;

// The depth texture's sampleable view: the texture's own for depth-only
// formats, the depth aspect of a depth-stencil texture, none for stencil.
const render::TextureView* sampleable_depth_view(const render::ViewDepthStencilTexture& depth) {
  const render::DepthStencilViews& views = depth.attachment.views;
  switch (views.kind) {
    case render::DepthStencilKind::Depth: return views.views.empty() ? nullptr : &views.views[0];
    // Index 1 is the depth aspect, so a list with fewer than two views yields null instead of an
    // out-of-range read.
    case render::DepthStencilKind::DepthStencil: return views.views.size() < 2 ? nullptr : &views.views[1];
    case render::DepthStencilKind::Stencil: return nullptr;
  }
  // Reached only when kind holds a value outside the three enumerators; callers then see the same
  // null as for stencil.
  return nullptr;
}

}  // namespace

// The queries read the main world, while the commands act on the render entities named by each
// SubEntity link. The copies are inserted anew on every run, so changed settings and moved volumes
// reach the render world without change tracking. A missing link is tolerated when removing, since
// there is nothing to clean up, but is fatal when copying.
void extract_fog(fw::Commands commands,
                 fw::Extract<fw::Query<std::tuple<fw::Entity, fw::Option<const fw::SubEntity&>, const fw::VolumetricFog&>>>
                     fog_cameras,
                 fw::Extract<fw::Query<std::tuple<fw::Entity, fw::Option<const fw::SubEntity&>, const fw::FogVolume&,
                                                  const fw::GlobalTransform&>>>
                     fog_volumes,
                 fw::Extract<fw::Query<std::tuple<fw::Entity, fw::Option<const fw::SubEntity&>>,
                                       fw::With<fw::VolumetricLight>>>
                     volumetric_lights) {
  // The derived pipeline ids and volume lists go together with the settings: the prepare systems
  // visit just views that still carry fw::VolumetricFog, so nothing would refresh those components
  // afterwards. Removing FogVolume alone is enough to drop a volume, because prepare_uniforms asks
  // for both it and the transform.
  if ((*volumetric_lights).is_empty()) {
    // Without a volumetric light no view draws fog: take the copies away.
    for (auto [entity, link, settings] : *fog_cameras)
      if (link) commands.entity(link->entity).remove<fw::VolumetricFog, ViewVolumetricFogPipelines, ViewVolumetricFog>();
    for (auto [entity, link, volume, transform] : *fog_volumes)
      if (link) commands.entity(link->entity).remove<fw::FogVolume>();
    return;
  }
  for (auto [entity, link, settings] : *fog_cameras) {
    if (!link) fw::fatal(std::string(VOLUMETRIC_FOG_NOT_SYNCED));
    commands.entity(link->entity).insert(settings);
  }
  for (auto [entity, link, volume, transform] : *fog_volumes) {
    if (!link) fw::fatal(std::string(FOG_VOLUME_NOT_SYNCED));
    commands.entity(link->entity).insert(volume);
    // prepare_uniforms inverts this transform to get the volume's local space, so it has to travel
    // with the volume.
    commands.entity(link->entity).insert(transform);
  }
  for (auto [entity, link] : *volumetric_lights) {
    if (!link) fw::fatal(std::string(VOLUMETRIC_LIGHT_NOT_SYNCED));
    // A default value will do, as the light query uses the component purely as a filter and reads
    // no fields from it.
    commands.entity(link->entity).insert(fw::VolumetricLight{});
  }
}

// Fills the pipeline resource once at render start-up. When MeshPipeline is missing, nothing is
// inserted, and prepare_pipelines and run_lighting_pass see an empty option and do nothing.
void init_lighting_pipeline(fw::World& render_world) {
  if (!render_world.contains_resource<MeshPipeline>()) return;
  VolumetricLightingPipeline p;
  // The array index is the key's bit pattern, which run_lighting_pass relies on when it indexes
  // with key.bits. Index 3, for example, is multisampled (1) plus density texture (2).
  for (std::uint32_t key = 0; key < p.volumetric_view_bind_group_layouts.size(); ++key)
    p.volumetric_view_bind_group_layouts[key] = volumetric_view_layout(VolumetricViewLayoutKey{key});
  // Without an asset server the shader handle keeps its default value, and the resource is still
  // inserted with its layouts.
  if (const auto* server = render_world.get_resource<fw::AssetServer>())
    p.shader = server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(VOLUMETRIC_FOG_SHADER_PATH)));
  p.mesh_view_layouts = render_world.resource<MeshPipeline>().view_layouts;
  render_world.insert_resource(std::move(p));
}

// Specializes two pipelines per fogged view, without and with a density texture. Both are
// requested up front because the choice falls per volume, at draw time, once it is known whether
// the volume's image is there.
void prepare_pipelines(fw::Commands commands, fw::Res<render::PipelineCache> pipeline_cache,
                       fw::ResMut<VolumetricLightingPipelines> pipelines,
                       fw::Option<fw::Res<VolumetricLightingPipeline>> pipeline,
                       fw::Option<fw::Res<MeshViewKeyCache>> keys, fw::Res<FogHullMeshes> hulls,
                       fw::Option<fw::Res<render::RenderAssets<render::RenderMesh>>> meshes,
                       fw::Query<std::tuple<fw::Entity, const render::ExtractedView&>, fw::With<fw::VolumetricFog>> views) {
  if (!pipeline || !keys || !meshes) return;
  // The plane's vertex layout goes into the key for both hulls, and run_lighting_pass draws the
  // cube with the same pipelines. The two meshes must therefore keep the same vertex layout.
  const render::RenderMesh* plane = (*meshes)->get(hulls->plane.id());
  if (!plane) return;
  auto& cache = pipelines.write();
  for (auto [entity, view] : views) {
    // A view with no mesh view key gets no new ids in this run; the other views carry on.
    auto key = (*keys)->keys.find(view.retained_view_entity);
    if (key == (*keys)->keys.end()) continue;
    VolumetricLightingPipelineKey k{plane->layout, view.main_texture_format,
                                    MeshViewLayoutKey::from_mesh_pipeline_key(key->second).bits, false};
    const render::CachedRenderPipelineId textureless = cache.specialize(*pipeline_cache, **pipeline, k);
    // Only the density flag differs between the two requests, so format, vertex layout and view
    // bits are bound to agree.
    k.density_texture = true;
    const render::CachedRenderPipelineId textured = cache.specialize(*pipeline_cache, **pipeline, k);
    commands.entity(entity).insert(ViewVolumetricFogPipelines{textureless, textured});
  }
}

// One fogged view is enough to add the sampling usage to every Camera3d the query finds, with or
// without fog of its own. The bit is ORed in, so usages already requested are kept.
// run_lighting_pass binds the depth texture in its shader group, which needs this usage.
void enable_depth_sampling(fw::Query<fw::Entity, fw::With<fw::VolumetricFog>> fog_views,
                           fw::Query<fw::Mut<fw::Camera3d>> cameras) {
  if (fog_views.is_empty()) return;
  for (fw::Mut<fw::Camera3d> camera : cameras) {
    fw::Camera3d& c = camera.write();
    c.depth_texture_usages = fw::TextureUsages::from_bits(c.depth_texture_usages.bits | gpu_core::texture_usage::TEXTURE_BINDING);
  }
}

// Draws the volumes of one view, each in its own render pass. All the early returns come before
// the debug group is pushed; inside the loop, failures use break or continue, so the pop and the
// span's end are always reached. Keep to that when adding an exit.
void run_lighting_pass(LightingPassView view, fw::Res<render::PipelineCache> pipeline_cache,
                       fw::Option<fw::Res<VolumetricLightingPipeline>> pipeline,
                       fw::Res<FogVolumeUniformBuffer> uniforms,
                       fw::Option<fw::Res<render::RenderAssets<render::GpuImage>>> images,
                       fw::Option<fw::Res<render::MeshAllocator>> allocator, fw::Res<FogHullMeshes> hulls,
                       fw::Option<fw::Res<render::RenderAssets<render::RenderMesh>>> meshes,
                       render::RenderContext context) {
  auto& [target, depth, pipelines, fog, mesh_view, msaa] = view.data();
  const render::RenderPipeline* textureless = pipeline_cache->get_render_pipeline(pipelines.textureless);
  const render::RenderPipeline* textured = pipeline_cache->get_render_pipeline(pipelines.textured);
  // Both variants must be ready, even if the view's volumes would need just one of them.
  if (!textureless || !textured || !pipeline) return;
  const std::optional<render::Buffer>& buffer = uniforms->buffer.buffer();
  if (!buffer) return;
  if (!allocator || !meshes) return;

  // A view without an Msaa component counts as single-sampled. The flag picks the depth binding's
  // layout and has to agree with the bit prepare_pipelines put in the pipeline key.
  const bool multisampled = msaa && *msaa != render::Msaa::Off;
  gpu_api::CommandEncoder& encoder = context.command_encoder();
  render::TimeSpanScope span(context.diagnostic_recorder(), encoder, std::string(VOLUMETRIC_LIGHTING_GROUP));
  encoder.push_debug_group(std::string(VOLUMETRIC_LIGHTING_GROUP));
  for (const ViewFogVolume& volume : fog.volumes) {
    const render::TextureView* depth_view = sampleable_depth_view(depth);
    // The depth view is the same for all volumes of the view, so the first failure ends the loop.
    if (!depth_view) break;
    // The hull has to match the matrix volume_in_view chose: the cube goes with the real
    // projection, the plane with the matrix that stretches it over the screen.
    const fw::Handle<fw::Mesh>& hull = volume.exterior ? hulls->cube : hulls->plane;
    const std::optional<render::SlabSlice> vertices = (*allocator)->mesh_vertex_slice(hull.id());
    // Skips one volume rather than ending the loop, as a later volume may use the other hull.
    if (!vertices || !vertices->buffer) continue;
    const render::GpuImage* image = nullptr;
    // An image that has no GPU copy leaves the pointer null, and the volume is then drawn as if it
    // had no density texture.
    if (volume.density_image && images) image = (*images)->get(*volume.density_image);
    const render::RenderMesh* mesh = (*meshes)->get(hull.id());
    if (!mesh) break;

    // The same image test drives this key, the bind group entries and the pipeline choice below,
    // and the three must stay in step. With multisampling and an image the key is 1 | 2 = 3.
    VolumetricViewLayoutKey key{(multisampled ? VolumetricViewLayoutKey::MULTISAMPLED : 0u) |
                                (image ? VolumetricViewLayoutKey::DENSITY_TEXTURE : 0u)};
    const render::BindGroupLayout layout =
        pipeline_cache->get_bind_group_layout((*pipeline)->volumetric_view_bind_group_layouts[key.bits]);
    gpu_api::BindGroupDescriptor g;
    g.layout = &layout.object;
    // The binding covers one record from offset 0; the dynamic offset given to set_bind_group
    // slides that window to the volume's own record.
    g.entries.push_back({0, {gpu_api::BufferBinding{&buffer->object, 0, VOLUMETRIC_FOG_RECORD_SIZE}}});
    g.entries.push_back({1, {&depth_view->object}});
    if (image) {
      g.entries.push_back({2, {&image->texture_view.object}});
      g.entries.push_back({3, {&image->sampler.object}});
    }
    const render::BindGroup group = context.render_device().create_bind_group(g);

    gpu_api::RenderPassDescriptor descriptor;
    descriptor.label = std::string(VOLUMETRIC_LIGHTING_PASS_LABEL);
    gpu_api::RenderPassColorAttachment color;
    color.view = &target.main_texture_view().object;
    // Loading keeps the scene colour and the fog of volumes drawn earlier, so each hull blends
    // over them. No depth attachment is set, in line with a pipeline that has no depth state; the
    // shader group samples depth instead.
    color.load = gpu_api::LoadOpKind::Load;
    color.store = gpu_core::StoreOp::Store;
    descriptor.color_attachments.push_back(color);
    render::TrackedRenderPass pass = context.begin_tracked_render_pass(descriptor);
    // The whole buffer is bound, and the slice's start is passed to the draw call to find the hull
    // inside it.
    pass.set_vertex_buffer(0, render::RenderBufferSlice::whole(*vertices->buffer));
    pass.set_render_pipeline(image ? *textured : *textureless);
    pass.set_bind_group(0, mesh_view.main, mesh_view.main_offsets);
    const std::array<std::uint32_t, 1> offsets{volume.uniform_offset};
    pass.set_bind_group(1, group, offsets);
    if (!mesh->indexed()) {
      pass.draw(vertices->start, vertices->end, 0, HULL_INSTANCES);
      continue;
    }
    const std::optional<render::SlabSlice> indices = (*allocator)->mesh_index_slice(hull.id());
    if (!indices || !indices->buffer) continue;
    pass.set_index_buffer(render::RenderBufferSlice::whole(*indices->buffer), *mesh->index_format);
    // Index values count from the hull's first vertex, so the vertex slice's start is the base
    // vertex. With indices starting at 300, a count of 36 and vertices starting at 120, indices
    // 300 to 335 are read and 120 is added to each.
    pass.draw_indexed(indices->start, indices->start + mesh->index_count, static_cast<std::int32_t>(vertices->start), 0,
                      HULL_INSTANCES);
  }
  // The group was opened inside the time span, so it closes first.
  context.command_encoder().pop_debug_group();
  span.end(context.command_encoder());
}

// The numbered steps run in order: the hull meshes are made in the main world before their handles
// move into the render world.
void VolumetricFogPlugin::build(fw::App& app) {
  // 1: needs the asset plugin's embedded registry.
  for (const render::EmbeddedShader& m : volumetric_fog_shader_library()) render::store_embedded_shader(app, m);
  // 2
  std::optional<FogHullMeshes> hulls;
  // Without a mesh store the handles stay at their defaults, and the fog systems find no hull to
  // draw.
  if (app.world().contains_resource<fw::Assets<fw::Mesh>>()) {
    auto& store = app.world().resource_mut<fw::Assets<fw::Mesh>>().write();
    hulls = FogHullMeshes{store.add(fog_plane_mesh()), store.add(fog_cube_mesh())};
  }
  // 3
  app.add_plugins(fw::SyncComponentPlugin<fw::FogVolume>{});
  // 4
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // An app without a render sub-app still gets the shaders, the hull meshes and the sync plugin,
  // but no summary and no systems.
  if (!sub) return;
  // The exit summary's counts, one record seen from both worlds.
  VolumetricFogSummary summary;
  app.insert_resource(summary);
  sub->world().insert_resource(summary);
  // 5
  sub->world().insert_resource(hulls ? std::move(*hulls) : FogHullMeshes{});
  // 6: the caches go in now rather than at render start-up, so that a render
  // world stepped without its start-up schedule still runs the systems.
  if (!sub->world().contains_resource<VolumetricLightingPipelines>())
    sub->world().insert_resource(VolumetricLightingPipelines{});
  // As with the pipelines above, an existing resource is left in place instead of being
  // overwritten.
  if (!sub->world().contains_resource<FogVolumeUniformBuffer>()) sub->world().insert_resource(FogVolumeUniformBuffer{});
  sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::volumetric_fog::extract_fog", &extract_fog));
  // init_lighting_pipeline gives up when MeshPipeline is absent and does not retry, so it must run
  // after the systems that create it.
  sub->add_systems(render::RenderStartup{},
                   fw::SystemConfigs(fw::system("volmar_pbr::volumetric_fog::init_lighting_pipeline",
                                                &init_lighting_pipeline))
                       .after(MeshPipelineSystems{}));
  // This system and prepare_uniforms share the Prepare set with no order between them; each writes
  // a different component on the view.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::volumetric_fog::prepare_pipelines", &prepare_pipelines))
                       .in_set(render::RenderSystems::Prepare));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::volumetric_fog::prepare_uniforms", &prepare_uniforms))
                       .in_set(render::RenderSystems::Prepare));
  // The depth textures are made in PrepareViews, after the cameras are
  // sorted: the usage must be in place by then.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::volumetric_fog::enable_depth_sampling",
                                                &enable_depth_sampling))
                       .in_set(render::RenderSystems::CreateViews)
                       .before(fw::Label::intern("system volmar_render::camera::sort_cameras")));
  // The pass samples the main pass's depth and blends into its colour, so it has to wait for both;
  // early post-processing then sees the fogged image.
  sub->add_systems(render_passes::Core3d{},
                   fw::SystemConfigs(fw::system("volmar_pbr::volumetric_fog::run_lighting_pass", &run_lighting_pass))
                       .after(render_passes::Core3dPassSet::MainPass)
                       .before(render_passes::Core3dPassSet::EarlyPostProcess));
}

}  // namespace kelvo::lit_renderer::volumetric_fog
