#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"

#include "kelvo/lit_renderer/mesh/mesh_instance_upload.hpp"
#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_records.hpp"

#include "kelvo/lit_renderer/mesh_render/mesh_bind_group_systems.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_extraction.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_view_bind_groups.hpp"
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>
#include <variant>

#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/lit_renderer/mesh/mesh_batch_data.hpp"
#include "kelvo/render/batching/phase_plugins.hpp"
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/lit_renderer/ssao/ssao.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/sparse_buffer_vec.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render_passes/oit/oit_settings.hpp"
#include "fw/scene/projection.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/no_automatic_batching.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"
#include "kelvo/render/view/tonemapping.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::render::mesh";

bool storage_device(const render::RenderDevice& device) {
  return device.device.limits().max_storage_buffers_per_shader_stage > 0;
}

// Devices that bind joints and weights one skin or morph per draw cannot
// batch those meshes.
template <class Component>
void exclude_from_batching(fw::Option<fw::Res<render::RenderDevice>> device,
                           fw::Query<fw::Entity, std::tuple<fw::With<Component>, fw::Without<render::NoAutomaticBatching>>> meshes,
                           fw::Commands commands) {
  if (!device || storage_device(**device)) return;
  for (fw::Entity e : meshes) commands.entity(e).insert(render::NoAutomaticBatching{});
}

}  // namespace

void exclude_morphed_from_batching(
    fw::Query<fw::Entity, std::tuple<fw::With<fw::MeshMorphWeights>, fw::Without<render::NoAutomaticBatching>>> meshes,
    fw::Commands commands) {
  for (fw::Entity e : meshes) commands.entity(e).insert(render::NoAutomaticBatching{});
}

namespace {

void extract_skin_joints_system(
    fw::Option<fw::ResMut<SkinUniformBuffers>> skins,
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::SkinnedMesh&, fw::Option<const fw::ViewVisibility&>>>> all,
    fw::Extract<fw::Query<fw::Entity, fw::Or<fw::Changed<fw::SkinnedMesh>, fw::Changed<fw::ViewVisibility>>>> changed,
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::GlobalTransform&>>> transforms,
    fw::Extract<fw::Query<fw::Entity, fw::Changed<fw::GlobalTransform>>> moved_transforms,
    fw::Extract<fw::Res<fw::Assets<fw::SkinnedMeshInverseBindposes>>> bindposes,
    fw::Extract<fw::RemovedComponents<fw::SkinnedMesh>> removed) {
  if (!skins) return;
  std::unordered_set<fw::Entity> changed_set;
  for (fw::Entity e : *changed) changed_set.insert(e);
  std::unordered_set<fw::Entity> moved;
  for (fw::Entity e : *moved_transforms) moved.insert(e);
  std::vector<SkinSource> rebuilt, kept;
  for (auto [entity, skin, visibility] : *all) {
    const auto* poses = (*bindposes)->get(skin.inverse_bindposes);
    SkinSource s{entity, visibility && visibility->get(), skin.joints, poses ? &poses->matrices : nullptr};
    (changed_set.contains(entity) ? rebuilt : kept).push_back(s);
  }
  std::vector<fw::Entity> gone;
  for (fw::Entity e : removed->read())
    if (!changed_set.contains(e)) gone.push_back(e);
  SkinJointLookup lookup{[&](fw::Entity joint) -> std::optional<fw::Mat4> {
                           auto t = (*transforms).get(joint);
                           if (!t) return std::nullopt;
                           return std::get<1>(*t).to_matrix();
                         },
                         [&](fw::Entity joint) { return moved.contains(joint); }};
  extract_skin_joints((*skins).write(), rebuilt, kept, gone, lookup);
}

void extract_morph_weights_system(
    fw::Option<fw::ResMut<MorphIndexMaps>> maps, fw::Option<fw::ResMut<MorphWeightBuffers>> buffers,
    fw::Option<fw::Res<MeshRenderSummary>> summary,
    fw::Extract<fw::Query<std::tuple<fw::Entity, const fw::MeshMorphWeights&, fw::Option<const fw::ViewVisibility&>>>>
        meshes) {
  if (!maps || !buffers) return;
  std::vector<MorphWeightSource> sources;
  std::size_t weights_total = 0, visible = 0;
  for (auto [entity, weights, visibility] : *meshes) {
    sources.push_back({entity, visibility && visibility->get(), weights.weights});
    if (sources.back().visible) {
      ++visible;
      weights_total += weights.weights.size();
    }
  }
  extract_morph_weights((*maps).write(), (*buffers).write(), sources);
  if (!summary) return;
  std::lock_guard guard(*(*summary)->lock);
  (*summary)->report->morphed_meshes = visible;
  (*summary)->report->morph_weights = weights_total;
}

void upload_skin_joints_system(fw::Option<fw::ResMut<SkinUniformBuffers>> skins,
                               fw::Option<fw::Res<render::RenderDevice>> device,
                               fw::Option<fw::Res<render::RenderQueue>> queue,
                               fw::Option<fw::Res<MeshRenderSummary>> summary) {
  if (!skins || !device || !queue) return;
  upload_skin_joints((*skins).write(), **device, **queue);
  if (!summary) return;
  const SkinUniformBuffers& s = **skins;
  std::size_t largest = 0;
  for (const auto& [entity, record] : s.skins) largest = std::max(largest, record.joints.size());
  std::lock_guard guard(*(*summary)->lock);
  (*summary)->report->skins = s.skins.size();
  (*summary)->report->largest_skin_joints = largest;
  (*summary)->report->joint_buffer_bytes = s.buffer_size;
}

void upload_morph_weights_system(fw::Option<fw::ResMut<MorphWeightBuffers>> buffers,
                                 fw::Option<fw::Res<render::RenderDevice>> device,
                                 fw::Option<fw::Res<render::RenderQueue>> queue) {
  if (!buffers || !device || !queue) return;
  upload_morph_weights((*buffers).write(), **device, **queue);
}

}  // namespace

MorphTargetLookup morph_target_lookup(const RenderMeshInstances* instances,
                                      const render::RenderAssets<render::RenderMesh>* meshes,
                                      const render::MeshAllocator* allocator) {
  if (!instances || !meshes || !allocator) return {};
  return [instances, meshes, allocator](fw::Entity main) -> std::optional<MorphTargetPlacement> {
    const std::optional<render::MeshId> id = instances->mesh_asset_id(main);
    if (!id) return std::nullopt;
    const render::RenderMesh* mesh = meshes->get(*id);
    if (!mesh) return std::nullopt;
    const std::optional<render::SlabSlice> targets = allocator->mesh_morph_target_slice(*id);
    if (!targets) return std::nullopt;
    return MorphTargetPlacement{targets->start, mesh->vertex_count};
  };
}

void write_morph_descriptors_system(fw::Option<fw::ResMut<MorphIndexMaps>> maps,
                                    fw::Option<fw::ResMut<MorphWeightBuffers>> buffers,
                                    fw::Option<fw::Res<RenderMeshInstances>> instances,
                                    fw::Option<fw::Res<render::RenderAssets<render::RenderMesh>>> meshes,
                                    fw::Option<fw::Res<render::MeshAllocator>> allocator,
                                    fw::Option<fw::Res<MeshRenderSummary>> summary) {
  if (!maps || !buffers) return;
  write_morph_descriptors((*maps).write(), (*buffers).write(),
                          morph_target_lookup(instances ? &**instances : nullptr, meshes ? &**meshes : nullptr,
                                              allocator ? &**allocator : nullptr));
  if (!summary) return;
  const auto* s = std::get_if<MorphIndexMapsStorage>(&(*maps)->maps);
  std::lock_guard guard(*(*summary)->lock);
  (*summary)->report->morph_descriptors = s ? s->descriptor_slots.size() : 0;
}

void check_view_keys_system(fw::Option<fw::ResMut<MeshViewKeyCache>> cache,
                            fw::Option<fw::ResMut<render::DirtySpecializations>> dirty, ViewKeyViews views) {
  if (!cache) return;
  std::vector<ViewKeySource> sources;
  for (auto [view, msaa, camera, tonemapping, dither, depth, normal, motion, deferred, environment_map,
             irradiance_volume, fog, contact, transmission, ambient_occlusion, reflections, shadow_filter, jitter,
             projection, oit, atmosphere] : views) {
    ViewKeySource s;
    s.view = view.retained_view_entity;
    s.target_format = view.main_texture_format;
    // A camera says whether it is HDR; a view of its own (no camera) is HDR
    // when its main texture is the half-float one camera extraction picks
    // for HDR cameras.
    s.has_extracted_camera = camera.has_value();
    s.hdr = camera ? camera->hdr : view.main_texture_format == fw::TextureFormat::Rgba16Float;
    s.invert_culling = view.invert_culling;
    s.msaa_samples = render::samples(msaa);
    if (tonemapping) s.tonemapping = *tonemapping;
    s.deband_dither = dither && *dither == render::DebandDither::Enabled;
    // The camera's filter, copied onto its view at extraction.
    if (shadow_filter) s.shadow_filter = *shadow_filter;
    // The camera's projection, copied onto its view at extraction; a custom
    // one (or none) selects the shaders' non-standard projection path.
    if (projection) {
      if (std::holds_alternative<fw::PerspectiveProjection>(projection->value))
        s.projection = ViewProjectionKind::Perspective;
      else if (std::holds_alternative<fw::OrthographicProjection>(projection->value))
        s.projection = ViewProjectionKind::Orthographic;
    }
    s.temporal_jitter = jitter;
    s.depth_prepass = depth;
    s.normal_prepass = normal;
    s.motion_vector_prepass = motion;
    s.deferred_prepass = deferred;
    // The light-probe gathering leaves a kind's record on the view only
    // when it has something to light with.
    s.environment_map = environment_map;
    s.irradiance_volume = irradiance_volume;
    // Distance fog, contact shadows and screen-space transmission follow the
    // components their plugins extract onto the view.
    s.distance_fog = fog;
    s.contact_shadows = contact;
    if (transmission) s.transmission_quality = static_cast<std::uint8_t>(transmission->quality);
    // Occlusion once the view has its texture (from the frame it is first
    // made on), so the view bind group always finds binding 17.
    s.ambient_occlusion = ambient_occlusion;
    // Reflections once the view's record has its offset, so the view bind
    // group always finds binding 15 (and deferred lighting then leaves the
    // window's environment specular to the reflections pass).
    s.screen_space_reflections = reflections;
    // The camera's transparency lists: blended materials append to them
    // (where the device can bind the lists; the view layout checks that).
    s.order_independent_transparency = oit;
    // The camera's nearest atmosphere: its lit pipelines dim every
    // directional light by the atmosphere's transmittance towards it.
    s.atmosphere = atmosphere;
    sources.push_back(s);
  }
  // A view whose key changed (a feature's resource arrived, a setting
  // moved) has pipelines specialised for its old key, whose layouts no
  // longer match the view bind group made for the new one: the draws
  // would fail validation. Its specialisations and queued items are wiped,
  // so they are made again under the new key.
  const std::vector<render::RetainedViewEntity> changed = check_view_keys((*cache).write(), sources);
  if (!dirty || changed.empty()) return;
  for (const render::RetainedViewEntity& view : changed) (*dirty).write().views_to_wipe.insert(view);
}

namespace {

void report_mesh_instances(fw::Res<MeshExtractionCounts> counts, fw::Option<fw::Res<MeshRenderSummary>> summary,
                           fw::Option<fw::Res<MaterialSpecializationCounts>> specialization,
                           fw::Option<fw::Res<render::ErasedRenderAssets<PreparedMaterial>>> prepared,
                           fw::Option<fw::Res<MeshDrawCounts>> draws) {
  if (!summary) return;
  std::lock_guard guard(*(*summary)->lock);
  MeshRenderReport& r = *(*summary)->report;
  r.mesh_instances = counts->instances;
  r.materials_found = counts->materials_found;
  r.materials_missing = counts->materials_missing;
  r.prepared_materials = prepared ? (*prepared)->size() : 0;
  r.view_pipelines.clear();
  r.specialization_missing.clear();
  if (specialization) {
    for (const auto& [view, v] : (*specialization)->views) r.view_pipelines.emplace_back(v.specialized, v.pending);
    if ((*specialization)->views_with_phases == 0) r.specialization_missing.push_back("views with main-pass phases");
    if ((*specialization)->views_without_keys > 0) r.specialization_missing.push_back("view keys");
  } else {
    r.specialization_missing.push_back("material specialisation");
  }
  if (r.prepared_materials == 0) r.specialization_missing.push_back("prepared materials");
  // The draws of the frame rendered before this one.
  if (draws) {
    std::map<std::string, std::uint64_t> last = (*draws)->take();
    r.draws_per_phase.assign(last.begin(), last.end());
  }
}

void build_mesh_pipeline(fw::World& render_world) {
  const auto& device = render_world.resource<render::RenderDevice>();
  render_world.insert_resource(MeshViewLayoutParamsHandle{
      init_mesh_view_layout_params(device, render_world.get_resource<render::RenderAdapter>())});
  const auto& params = render_world.resource<MeshViewLayoutParamsHandle>();
  fw::Handle<render::Shader> shader;
  if (const auto* server = render_world.get_resource<fw::AssetServer>()) {
    shader = server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(MESH_SHADER_PATH)));
  }
  render_world.insert_resource(MeshPipeline::create(device, std::move(shader), params.params));
}

}  // namespace

std::vector<std::string> mesh_render_absent_registrations() {
  return {"GPU mesh preprocessing passes"};
}

void MeshRenderPlugin::build(fw::App& app) {
  // 1: the library; mesh.wesl is stored only, for the pipeline to load.
  std::vector<render::EmbeddedShader> library;
  for (std::string_view path : MESH_LIBRARY_MODULES) {
    if (path == MESH_SHADER_PATH) continue;
    library.push_back(pbr_shader_module(path));
  }
  render::load_shader_library(app, library);
  render::store_embedded_shader(app, pbr_shader_module(MESH_SHADER_PATH));
  // 2
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  // 3
  app.add_systems(fw::PostUpdate{},
                  fw::system("volmar_pbr::render::skin::exclude_skinned_meshes_from_batching",
                             &exclude_from_batching<fw::SkinnedMesh>));
  app.add_systems(fw::PostUpdate{},
                  fw::system("volmar_pbr::render::morph::exclude_morphed_from_batching", &exclude_morphed_from_batching));
  // 4: the phase maps' batching over the mesh pipeline's records. Core 3D
  // and the lights insert the maps and sort the sorted phases themselves;
  // these add the binned sorts and the CPU batching. The two prepass
  // phases are PrepassPlugin's.
  {
    using namespace render_passes;
    app.add_plugins(render::BinnedRenderPhasePlugin<Opaque3d, MeshPipeline>{});
    app.add_plugins(render::BinnedRenderPhasePlugin<AlphaMask3d, MeshPipeline>{});
    app.add_plugins(render::BinnedRenderPhasePlugin<Shadow, MeshPipeline>{});
    app.add_plugins(render::BinnedRenderPhasePlugin<Opaque3dDeferred, MeshPipeline>{});
    app.add_plugins(render::BinnedRenderPhasePlugin<AlphaMask3dDeferred, MeshPipeline>{});
    app.add_plugins(render::SortedRenderPhasePlugin<Transmissive3d, MeshPipeline>{});
    app.add_plugins(render::SortedRenderPhasePlugin<Transparent3d, MeshPipeline>{});
  }
  // 5
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_pbr::render::skin::extract_skin_joints", &extract_skin_joints_system));
  sub->add_systems(fw::ExtractSchedule{},
                   fw::system("volmar_pbr::render::morph::extract_morph_weights", &extract_morph_weights_system));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::render::skin::upload_skin_joints", &upload_skin_joints_system))
                       .in_set(render::RenderSystems::PrepareResources));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::render::morph::upload_morph_weights",
                                                &upload_morph_weights_system))
                       .in_set(render::RenderSystems::PrepareResourcesFlush));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::render::morph::write_morph_descriptors",
                                                &write_morph_descriptors_system))
                       .in_set(render::RenderSystems::PrepareMeshes));
}

void MeshRenderPlugin::finish(fw::App& app) {
  MeshRenderSettings settings;
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  const render::RenderDevice* device = sub ? sub->world().get_resource<render::RenderDevice>() : nullptr;
  if (sub && device) {
    add_render_initialiser<MorphIndexMaps>(*sub, "volmar_pbr::render::morph::init_morph_index_maps",
                                           [](fw::World& w) { return MorphIndexMaps::create(w.resource<render::RenderDevice>()); });
    add_render_initialiser<MorphWeightBuffers>(
        *sub, "volmar_pbr::render::morph::init_morph_weight_buffers",
        [](fw::World& w) { return MorphWeightBuffers::create(w.resource<render::RenderDevice>()); });
    add_render_initialiser<MeshViewKeyCache>(*sub, "volmar_pbr::render::mesh::init_mesh_view_key_cache",
                                             [](fw::World&) { return MeshViewKeyCache{}; });
    add_render_initialiser<SkinUniformBuffers>(
        *sub, "volmar_pbr::render::skin::create_skin_uniform_buffers",
        [](fw::World& w) { return SkinUniformBuffers::create(w.resource<render::RenderDevice>()); });
    sub->add_systems(render::Render{},
                     fw::SystemConfigs(fw::system("volmar_pbr::render::mesh::check_view_keys", &check_view_keys_system))
                         .in_set(render::RenderSystems::PrepareAssets));
    // The device's GPU preprocessing support, decided here unless already
    // on record: the building mode below, GpuMeshPreprocessPlugin's finish
    // and camera extraction all read it, and the batching plugin's start-up
    // step would come too late for the first two. A render world without an
    // adapter (hand-built test worlds) keeps no record, which reads as none.
    if (!sub->world().contains_resource<render::GpuPreprocessingSupport>() &&
        sub->world().contains_resource<render::RenderAdapter>())
      sub->world().insert_resource(render::GpuPreprocessingSupport::from_world(sub->world()));
    // GPU building when it was asked and the device's GPU preprocessing
    // support is above none; otherwise CPU building.
    const auto* support = sub->world().get_resource<render::GpuPreprocessingSupport>();
    settings.building = gpu_mesh_building && support && support->max_supported_mode > 0 ? MeshBuildingMode::Gpu
                                                                                        : MeshBuildingMode::Cpu;
    if (settings.building == MeshBuildingMode::Cpu) {
      // CPU building: one instance array for every phase and view, written
      // in PrepareResourcesFlush and emptied in Cleanup.
      sub->world().insert_resource(render::CpuInstanceBuffer(*device));
      render::add_cpu_instance_buffer_systems(*sub);
    } else {
      // GPU building: the mesh-instance buffers that select the GPU-driven
      // batching, their upload and the prune of vanished views.
      add_gpu_instance_buffer_systems(*sub);
    }
    sub->world().insert_resource(MeshDrawCounts{});
    add_mesh_extraction(*sub, settings.building == MeshBuildingMode::Gpu);
    sub->add_systems(render::Render{},
                     fw::SystemConfigs(fw::system("volmar_pbr::render::mesh::report_mesh_instances", &report_mesh_instances))
                         .in_set(render::RenderSystems::QueueMeshes));
    const gpu_core::Limits limits = device->device.limits();
    settings.storage_buffers = limits.max_storage_buffers_per_shader_stage > 0;
    settings.per_object_buffer_batch_size = per_object_buffer_batch_size(limits);
    if (settings.per_object_buffer_batch_size) {
      settings.mesh_bindings_defs.push_back("PER_OBJECT_BUFFER_BATCH_SIZE=" +
                                            std::to_string(*settings.per_object_buffer_batch_size));
    }
    // The layout parameters first, then the pipeline that keeps a handle
    // to them: one system, so no schedule can reorder the two.
    sub->add_systems(render::RenderStartup{},
                     fw::SystemConfigs(fw::system("volmar_pbr::render::mesh::build_mesh_pipeline", &build_mesh_pipeline))
                         .in_set(MeshPipelineSystems{}));
    sub->add_systems(render::Render{},
                     fw::SystemConfigs(fw::system("volmar_pbr::render::mesh::prepare_mesh_bind_group",
                                                  &prepare_mesh_bind_group))
                         .in_set(render::RenderSystems::PrepareBindGroups));
    sub->add_systems(render::Render{},
                     fw::SystemConfigs(fw::system("volmar_pbr::render::mesh::prepare_mesh_view_bind_groups",
                                                  &prepare_mesh_view_bind_groups))
                         .in_set(render::RenderSystems::PrepareBindGroups));
    sub->world().insert_resource(settings);
    MeshRenderSummary summary;
    summary.report->settings = settings;
    summary.report->modules = std::size(MESH_LIBRARY_MODULES) + 1;
    app.insert_resource(summary);
    sub->world().insert_resource(summary);
    std::string absent;
    for (const std::string& a : mesh_render_absent_registrations()) absent += (absent.empty() ? "" : "; ") + a;
    FW_INFO(LOG_TARGET, "mesh render plugin: registrations made by their owners' plugins: {}", absent);
  }
  render::load_shader_library(app, std::span(&pbr_shader_module(MESH_BINDINGS_PATH), 1));
}

}  // namespace kelvo::lit_renderer
