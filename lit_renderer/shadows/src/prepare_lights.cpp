/*
 * Turns the frame's extracted lights into GPU records, shadow textures and shadow view entities.
 * prepare_lights gathers lights and cameras, lets prepare_light_frame sort and count them, uploads
 * the clustered lights and then maintains the shadow views. Point and spot views are shared by all
 * cameras and rebuilt only on change, while directional cascades belong to one camera and are
 * refreshed every frame. Each view used is recorded in a live set, and at the end phases and
 * caches outside that set are dropped. Entity changes go through commands, so they take effect
 * after the system has issued them.
 */
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"
#include "kelvo/lit_renderer/lights/cube_faces.hpp"
#include "kelvo/lit_renderer/lights/light_limits.hpp"
#include "kelvo/lit_renderer/lights/view_light_offsets.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"

namespace kelvo {

namespace {
// Describes the lights block as a plain array of four-word vectors, 16 bytes each, because
// write_view_lights places the fields itself. The size check catches a block that is not a
// multiple of 16: 40 bytes would give 2 elements, or 32 bytes, and stop the program.
struct LightsLayout {
  gpu_core::layout::LayoutSet set;
  const gpu_core::layout::Type* block = nullptr;
  LightsLayout() {
    block = set.array(set.vec(4, set.u32()), lit_renderer::gpu_layout::LIGHTS_SIZE / 16);
    if (gpu_core::layout::size_of(block) != lit_renderer::gpu_layout::LIGHTS_SIZE) fw::fatal("Lights changed size");
  }
};
}  // namespace

const gpu_core::layout::Type* render::GpuRecordTraits<lit_renderer::LightsBlock>::layout() {
  // Built on first use and kept for the life of the program, so the returned pointer stays valid
  // along with the set it was made from.
  static const LightsLayout layout;
  return layout.block;
}
void render::GpuRecordTraits<lit_renderer::LightsBlock>::write(const lit_renderer::LightsBlock& v,
                                                              gpu_core::layout::RecordWriter out) {
  lit_renderer::write_view_lights(v.lights, out);
}

namespace lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::render::light";

// An entity without a layers component counts as having the default layers.
fw::RenderLayers layers_or_default(const fw::Option<const fw::RenderLayers&>& layers) {
  return layers ? *layers : fw::RenderLayers{};
}

// COPY_DST is needed in both modes because the contents are uploaded through the queue.
std::uint32_t buffer_usage(bool storage) {
  return (storage ? gpu_core::buffer_usage::STORAGE : gpu_core::buffer_usage::UNIFORM) | gpu_core::buffer_usage::COPY_DST;
}

// The texture is drawn into as a depth attachment and later sampled, hence both usages. At least
// one layer must be asked for; the callers ensure this with a maximum.
render::CachedTexture shadow_texture(render::TextureCache& cache, const render::RenderDevice& device,
                                     const char* label, std::uint32_t size, std::uint32_t layers) {
  gpu_api::TextureDescriptor d;
  d.label = label;
  d.size = gpu_core::Extent3d{size, size, layers};
  d.mip_level_count = 1;
  d.sample_count = 1;
  d.dimension = gpu_core::TextureDimension::D2;
  d.format = gpu_core::TextureFormat::Depth32Float;
  d.usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING;
  return cache.get(device, d);
}

render::TextureView array_view(const render::CachedTexture& texture, const char* label,
                               fw::TextureViewDimension dimension) {
  gpu_api::TextureViewDescriptor d;
  d.label = label;
  d.dimension = dimension;
  d.aspect = fw::TextureAspect::DepthOnly;
  return render::create_view(texture.texture, d);
}

// The support level, lowered to what the view may use.
render::GpuPreprocessingLevel view_level(render::GpuPreprocessingLevel support, bool no_indirect_drawing) {
  // Taking the minimum requires the levels to be declared in order of rising capability. Full
  // support with indirect drawing turned off becomes PreprocessOnly, while a support level already
  // below the cap is unchanged.
  const auto cap = no_indirect_drawing ? render::GpuPreprocessingLevel::PreprocessOnly
                                       : render::GpuPreprocessingLevel::PreprocessAndCull;
  return std::min(support, cap);
}

void despawn_all(fw::Commands& commands, const std::vector<fw::Entity>& entities) {
  // Each entity is captured by value because the queued closure runs after the caller may have
  // destroyed the list. An entity that no longer exists gives a warning instead of an error.
  for (fw::Entity e : entities) commands.queue([e](fw::World& w) {
      if (!w.despawn(e)) FW_WARN(LOG_TARGET, "despawn of shadow view {} skipped: the entity does not exist", fw::to_string(e));
    });
}

// The view's entry of a light's cascade views; none when absent.
const std::vector<fw::Entity>* camera_entry(const DirectionalLightViewEntities& views, fw::Entity camera) {
  // The pointer refers into the entity list of the light and is invalid once an entry is added or
  // erased.
  for (auto& [view, entities] : views.entities)
    if (view == camera) return &entities;
  return nullptr;
}
// Queues the despawns before erasing the entry that holds the ids. Does nothing if the camera has
// no entry.
void remove_camera_entry(fw::Commands& commands, DirectionalLightViewEntities& views, fw::Entity camera) {
  auto it = std::find_if(views.entities.begin(), views.entities.end(), [&](const auto& e) { return e.first == camera; });
  if (it == views.entities.end()) return;
  despawn_all(commands, it->second);
  views.entities.erase(it);
}

// Null means that the light has no data for this camera, which differs from finding an empty
// value.
template <class T>
const T* find_camera(const std::vector<std::pair<fw::Entity, T>>& per_camera, fw::Entity camera) {
  for (const auto& [c, value] : per_camera)
    if (c == camera) return &value;
  return nullptr;
}

}  // namespace

// The buffer usage is fixed here from the same flag as storage_mode, so changing the mode takes a
// new object and not just a new flag.
GlobalClusterableObjectMeta::GlobalClusterableObjectMeta(bool storage)
    : storage_mode(storage), gpu_clustered_lights(buffer_usage(storage), "clustered_lights") {}

GpuGroundGrid transmission_grid(const PrimaryDirectionalTransmission& transmission) {
  GpuGroundGrid grid;
  grid.region = transmission.placement;
  // The copy has no bounds check: the source grid must not hold more samples than the destination
  // array.
  std::copy(transmission.grid.begin(), transmission.grid.end(), grid.samples.begin());
  return grid;
}

// Ids from spawn_empty can be stored in lists at once, although the components inserted on them
// appear only when the commands are applied. The live set has to be complete before the cleanup at
// the end, since a key left out loses its phase.
void prepare_lights(fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                    fw::ResMut<render::TextureCache> texture_cache, fw::ResMut<LightMeta> light_meta,
                    fw::ResMut<GlobalClusterableObjectMeta> global_light_meta, fw::ResMut<ShadowPhases> shadow_phases,
                    fw::Option<fw::ResMut<LightKeyCache>> light_key_cache,
                    fw::Option<fw::ResMut<SpecializedShadowMaterialPipelineCache>> shadow_pipeline_cache,
                    fw::Option<fw::Res<fw::AmbientLight>> ambient_light,
                    fw::Option<fw::Res<fw::PointLightShadowMap>> point_shadow_map,
                    fw::Option<fw::Res<fw::DirectionalLightShadowMap>> directional_shadow_map,
                    fw::Option<fw::Res<render::GpuPreprocessingSupport>> gpu_preprocessing,
                    fw::Option<fw::Res<render::SortedCameras>> sorted_cameras,
                    fw::Option<fw::Res<PrimaryDirectionalTransmission>> transmission,
                    fw::Option<fw::Res<DiffuseIrradianceGrid>> irradiance,
                    fw::Option<fw::Res<LightRenderSummary>> summary, CameraViewQuery views,
                    PointLightPrepareQuery point_lights, ChangedPointLightQuery changed_point_lights,
                    DirectionalLightPrepareQuery directional_lights, RectLightPrepareQuery rect_lights,
                    fw::Query<const ShadowView&> shadow_views, fw::Local<PrepareLightsState> state) {
  PrepareLightsState& s = *state;
  const auto limits = device->device.limits();

  // 1: one Lights block per camera view, or nothing at all this frame.
  std::size_t view_count = 0;
  // The writer needs the number of blocks up front. All matching views are counted, while blocks
  // are written only for those in the sorted camera list, so some reserved space may stay unused.
  for (auto item : views) {
    (void)item;
    ++view_count;
  }
  auto writer = light_meta.write().view_gpu_lights.get_writer(view_count, *device, *queue);
  // Leaving here happens before anything else is touched, so existing shadow views, phases and
  // caches stay as the previous run left them.
  if (!writer) return;

  // 2, 3, 4: inputs in query order.
  const std::array<fw::Transform, 6> face_rotations = cube_face_rotations();
  // The sorted lists in the frame hold positions in these vectors, so the vectors must not be
  // reordered or shortened after prepare_light_frame has run.
  std::vector<LightInput<ExtractedPointLight>> point_inputs;
  std::vector<LightInput<ExtractedDirectionalLight>> directional_inputs;
  std::vector<LightInput<ExtractedRectLight>> rect_inputs;
  for (auto [entity, main, light, view_entities, layers, cube, frustum] : point_lights)
    point_inputs.push_back({entity, light, layers_or_default(layers)});
  // A directional light without an extracted record is left out, so no sorted index can point to
  // it.
  for (auto [entity, main, light, view_entities, layers] : directional_lights)
    if (light) directional_inputs.push_back({entity, *light, layers_or_default(layers)});
  for (auto [entity, light, layers] : rect_lights) rect_inputs.push_back({entity, light, layers_or_default(layers)});

  // Camera views in sorted camera order.
  struct CameraView {
    fw::Entity entity;
    render::RetainedViewEntity key;
    fw::RenderLayers layers;
    bool no_indirect_drawing = false;
  };
  // cameras and frame_views are filled in step, and frame.views is read with the same index, so
  // position v means the same camera in all three.
  std::vector<CameraView> cameras;
  std::vector<LightFrameView> frame_views;
  if (sorted_cameras) {
    for (const render::SortedCamera& sorted : (*sorted_cameras)->cameras) {
      auto item = views.get(sorted.entity);
      // A sorted camera that the view query does not match is skipped in both lists, which keeps
      // them aligned.
      if (!item) continue;
      auto& [entity, view, cluster, layers, no_indirect, ambient_override] = *item;
      LightFrameView fv;
      fv.entity = entity;
      if (cluster) fv.cluster = *cluster;
      fv.clip_from_view = view.clip_from_view;
      fv.viewport_width = static_cast<float>(view.viewport.width);
      fv.viewport_height = static_cast<float>(view.viewport.height);
      fv.layers = layers_or_default(layers);
      if (ambient_override) fv.ambient_override = *ambient_override;
      frame_views.push_back(fv);
      cameras.push_back({entity, view.retained_view_entity, fv.layers, no_indirect});
    }
  }

  // 5 to 11, 13 to 15, 17: the frame's decisions and records.
  GlobalClusterableObjectMeta& meta = global_light_meta.write();
  LightFrameInputs in;
  in.point_and_spot_lights = point_inputs;
  in.directional_lights = directional_inputs;
  in.rect_lights = rect_inputs;
  in.views = frame_views;
  if (ambient_light) in.ambient = **ambient_light;
  in.max_texture_array_layers = limits.max_texture_array_layers;
  in.storage_mode = meta.storage_mode;
  if (transmission) in.primary_transmission = transmission_grid(**transmission);
  if (irradiance) in.diffuse_irradiance = ground_grid(**irradiance);
  // The frame and the warnings live in the system's local state and persist between runs.
  LightFrame& frame = s.frame;
  prepare_light_frame(in, s.warnings, frame);
  // prepare_clusters reads this map to turn light entities into record indices, so it has to match
  // the order of the records uploaded below.
  meta.entity_to_index = frame.entity_to_index;
  meta.record_count = static_cast<std::uint32_t>(frame.clustered_lights.size());
  {
    std::vector<std::byte> bytes(frame.clustered_lights.size() * gpu_layout::CLUSTERED_LIGHT_SIZE);
    write_clustered_lights(frame.clustered_lights, bytes);
    auto& words = meta.gpu_clustered_lights.values;
    // The word count is the byte count divided by 4, so the record size must be a multiple of 4 or
    // the copy below would run past the end of the words.
    words.resize(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    meta.gpu_clustered_lights.write_buffer(*device, *queue);
  }
  const LightFrameCounts& counts = frame.counts;

  // 12: the two textures (Part of the shadow half: steps 1 to 4).
  const std::uint32_t point_size = point_shadow_map ? (**point_shadow_map).size : fw::PointLightShadowMap{}.size;
  const std::uint32_t directional_setting =
      directional_shadow_map ? (**directional_shadow_map).size : fw::DirectionalLightShadowMap{}.size;
  // The texture is clamped to the device's limit, and so is every viewport
  // drawn into it: a viewport larger than its attachment is invalid.
  const std::uint32_t directional_size = std::min(directional_setting, limits.max_texture_dimension_2d);
  render::TextureCache& cache = texture_cache.write();
  // Each point light takes six layers, one per cube face: 3 shadowed lights need 18. With none,
  // one cube is still allocated so that a valid cube array view can be bound.
  const render::CachedTexture point_texture =
      shadow_texture(cache, *device, POINT_SHADOW_TEXTURE_LABEL, point_size,
                     6 * std::max<std::uint32_t>(counts.point_light_shadow_maps_count, 1));
  const render::TextureView point_view =
      array_view(point_texture, POINT_SHADOW_ARRAY_VIEW_LABEL, fw::TextureViewDimension::CubeArray);
  // Cascades and spot lights share this texture: 4 cascades and 2 spot maps need 6 layers. The
  // cascade count is also handed to build_spot_light_shadow_view with the spot index, so that spot
  // maps can be placed after the cascades. At least one layer is kept for binding.
  const render::CachedTexture directional_texture = shadow_texture(
      cache, *device, DIRECTIONAL_SHADOW_TEXTURE_LABEL, directional_size,
      std::max<std::uint32_t>(counts.num_directional_cascades_enabled + counts.spot_light_shadow_maps_count, 1));
  const render::TextureView directional_view =
      array_view(directional_texture, DIRECTIONAL_SHADOW_ARRAY_VIEW_LABEL, fw::TextureViewDimension::D2Array);

  // Holds the cameras handled in this run; cascade views of any other camera are despawned near
  // the end.
  std::unordered_set<fw::Entity> live_views;
  live_views.reserve(view_count);
  LayerAttachments point_attachments, directional_attachments;
  // The set is rebuilt every run, so a light that stops casting shadows drops out simply by not
  // being added again.
  s.live_shadow_mapping_lights.clear();
  const render::GpuPreprocessingLevel support =
      gpu_preprocessing ? static_cast<render::GpuPreprocessingLevel>((*gpu_preprocessing)->max_supported_mode)
                        : render::GpuPreprocessingLevel::Off;
  ShadowPhases& phases = shadow_phases.write();
  std::unordered_set<fw::Entity> changed;
  for (fw::Entity e : changed_point_lights) changed.insert(e);

  // Shadow steps 3 and 4: persistent point and spot views.
  auto point_or_spot = [&](std::uint32_t sorted_position, bool spot, std::uint32_t spot_index) {
    // Two lookups are involved: the sorted position gives an index into point_inputs, and that
    // input gives the entity.
    const LightInput<ExtractedPointLight>& input = point_inputs[frame.sorted_point_and_spot[sorted_position]];
    auto item = point_lights.get(input.entity);
    if (!item) fw::fatal("a sorted point or spot light is missing from its query");
    auto& [entity, main, light, view_entities, layers, cube, frustum] = *item;
    // A point light has one view per cube face, a spot light a single one.
    const std::size_t n = spot ? 1 : 6;
    if (!light.shadow_maps_enabled) {
      if (!view_entities.get().entities.empty()) {
        // The exchange empties the list while handing the old ids to the despawn. If shadows are
        // enabled again later, the empty list leads to the spawning branch.
        despawn_all(commands, std::exchange(view_entities.write().entities, {}));
      }
      return;
    }
    const ShadowLight shadow_light{entity, main.entity, &light, layers_or_default(layers)};
    // The frusta are optional components, and an absent one is passed on as null.
    const fw::CubemapFrusta* cube_frusta = cube ? &*cube : nullptr;
    const fw::Frustum* spot_frustum = frustum ? &*frustum : nullptr;
    auto build = [&](std::span<const fw::Entity> targets) {
      if (spot) {
        build_spot_light_shadow_view(commands, directional_attachments, counts.num_directional_cascades_enabled,
                                     spot_index, directional_texture, targets[0], shadow_light, spot_frustum,
                                     directional_size, support);
      } else {
        build_point_light_shadow_views(commands, point_attachments, point_texture, face_rotations, cube_frusta, targets,
                                       frame.entity_to_index, shadow_light, point_size, support);
      }
    };
    if (view_entities.get().entities.empty()) {
      // New entities have no components yet, so they are built at once, whether or not the light
      // is in the changed set.
      std::vector<fw::Entity> spawned;
      for (std::size_t i = 0; i < n; ++i) spawned.push_back(commands.spawn_empty().id());
      build(spawned);
      view_entities.write().entities = std::move(spawned);
    } else if (changed.contains(entity)) {
      // Existing views of an unchanged light keep the components from an earlier frame. Only the
      // phase and the live key below are renewed each run.
      build(view_entities.get().entities);
    }
    for (std::uint32_t face = 0; face < n; ++face) {
      // The key names no camera, because these views are shared by all cameras; the face number
      // alone tells the views of one light apart. For the same reason the phase uses the general
      // support level and not that of a camera.
      const render::RetainedViewEntity key{main.entity, std::nullopt, face};
      phases.prepare_for_new_frame(key, support);
      s.live_shadow_mapping_lights.insert(key);
    }
  };
  // With 10 point lights and room for 8 cubes, only sorted positions 0 to 7 are handled.
  const std::uint32_t point_range = std::min(counts.point_light_count, counts.max_texture_cubes);
  for (std::uint32_t i = 0; i < point_range; ++i) point_or_spot(i, false, 0);
  // Spot lights follow all the point lights in the sorted list, including those past the cube
  // limit: with 10 point lights, the first spot light is at position 10.
  for (std::uint32_t s_index = 0; s_index < counts.spot_light_count; ++s_index)
    point_or_spot(counts.point_light_count + s_index, true, s_index);

  // 13 to 18 per camera view, with the shadow half's step 5.
  for (std::size_t v = 0; v < cameras.size(); ++v) {
    const CameraView& camera = cameras[v];
    live_views.insert(camera.entity);
    // This is a reference into the frame, and the loop below still changes flags and cascades in
    // it, so the block is written out only after that loop.
    ViewLightsUniform& lights = frame.views[v];
    const render::GpuPreprocessingLevel mode = view_level(support, camera.no_indirect_drawing);
    ViewLightEntities view_lights;
    OcclusionCullingSubviewEntities occlusion;
    // Both counters restart for each camera, so cameras reuse the same cascade layers. For one
    // camera, lights with 4 and 2 cascades take layers 0 to 3 and 4 to 5. The slot counts every
    // light the camera sees, with or without shadows, and must follow the order in which
    // prepare_light_frame filled the directional records.
    std::uint32_t layer = 0;  // D
    std::uint32_t slot = 0;   // j
    for (const std::uint32_t index : frame.sorted_directional) {
      const LightInput<ExtractedDirectionalLight>& input = directional_inputs[index];
      auto item = directional_lights.get(input.entity);
      if (!item) fw::fatal("a sorted directional light is missing from its query");
      auto& [entity, main_link, light_record, light_views, layers] = *item;
      if (!main_link || !light_record) fw::fatal("a sorted directional light lost its record within the run");
      const fw::MainEntity& main = *main_link;
      const ExtractedDirectionalLight& light = *light_record;
      // 5.1: lights the camera cannot see lose this camera's views.
      if (!input.layers.intersects(camera.layers)) {
        // Reading first avoids taking write access to the component when there is nothing to
        // remove.
        if (camera_entry(light_views.get(), camera.entity))
          remove_camera_entry(commands, light_views.write(), camera.entity);
        continue;
      }
      // Skipping instead of leaving the loop lets the layer check above still run for the
      // remaining lights, so those the camera cannot see lose their views.
      if (slot == MAX_DIRECTIONAL_LIGHTS) continue;
      const std::uint32_t j = slot++;
      GpuDirectionalLight& gpu = lights.directional_lights[j];
      // 5.3
      if ((gpu.flags & directional_light_flags::SHADOWS_ENABLED) == 0) {
        if (camera_entry(light_views.get(), camera.entity))
          remove_camera_entry(commands, light_views.write(), camera.entity);
        continue;
      }
      // 5.4
      const auto* cascades = find_camera(light.cascades, camera.entity);
      const auto* frusta = find_camera(light.frusta, camera.entity);
      // Stays 0 when cascades or frusta are missing, so any views the light had for this camera
      // are despawned below and none are spawned.
      std::size_t n = 0;
      if (!cascades || !frusta) {
        FW_ERROR(LOG_TARGET,
                 "directional light {} casts shadows but has no cascades for camera view {} this frame; "
                 "it casts none there",
                 fw::to_string(entity), fw::to_string(camera.entity));
        // The record already announces shadows, so it is corrected before upload; otherwise it
        // would claim cascades that are not drawn.
        gpu.flags &= ~directional_light_flags::SHADOWS_ENABLED;
        gpu.num_cascades = 0;
      } else {
        // A cascade needs a matrix, a frustum and a bound, so the shortest list decides: 4
        // cascades and 4 frusta with 3 bounds give 3 views, if the fixed maximum allows it.
        n = std::min({cascades->size(), frusta->size(), light.cascade_shadow_config.bounds.size(),
                      std::size_t{MAX_CASCADES_PER_LIGHT}});
      }
      const std::vector<fw::Entity>* entry = camera_entry(light_views.get(), camera.entity);
      // Views are reused while their number stays the same. Going from 4 cascades to 2 despawns
      // all four and spawns two new ones, so the list length matches n in the loop below.
      if (!entry || entry->size() != n) {
        DirectionalLightViewEntities& all = light_views.write();
        if (entry) remove_camera_entry(commands, all, camera.entity);
        std::vector<fw::Entity> spawned;
        for (std::size_t i = 0; i < n; ++i) spawned.push_back(commands.spawn_empty().id());
        all.entities.emplace_back(camera.entity, std::move(spawned));
        // Removing and appending can invalidate the earlier pointer, so it is taken again from the
        // new last element.
        entry = &all.entities.back().second;
      }
      // 5.5
      for (std::uint32_t i = 0; i < n; ++i) {
        const fw::Entity e = (*entry)[i];
        const fw::Cascade& cascade = (*cascades)[i];
        gpu.cascades[i] = GpuDirectionalCascade{cascade.clip_from_world, cascade.texel_size,
                                                light.cascade_shadow_config.bounds[i]};
        // A view of just this layer serves both as the depth attachment and, with occlusion
        // culling, as the source of the subview.
        render::TextureView layer_view =
            shadow_layer_view(directional_texture, layer, DIRECTIONAL_SHADOW_ARRAY_VIEW_LABEL);
        render::DepthAttachment attachment = render::DepthAttachment::create(
            render::DepthStencilViews{render::DepthStencilKind::Depth, {layer_view}}, 0.0f, std::nullopt);
        ++layer;
        render::ExtractedView view;
        // The same light, camera and cascade triple is used again as the phase key below. The two
        // must agree for the phase to belong to this view.
        view.retained_view_entity = {main.entity, camera.key.main_entity, i};
        view.viewport = render::ViewRect{0, 0, directional_size, directional_size};
        view.world_from_view = fw::GlobalTransform(fw::Affine3A::from_mat4(cascade.world_from_cascade));
        view.clip_from_view = cascade.clip_from_cascade;
        view.clip_from_world = cascade.clip_from_world;
        view.main_texture_format = fw::TextureFormat::Depth32Float;
        auto target = commands.entity(e);
        // Inserting on a reused entity replaces last frame's values. The name is made of slot and
        // cascade, such as shadow_directional_light_0_cascade_2.
        target.insert(ShadowView{std::move(attachment), "shadow_directional_light_" + std::to_string(j) + "_cascade_" +
                                                            std::to_string(i)},
                      std::move(view), cascade_culling_frustum((*frusta)[i]),
                      LightEntity{LightEntity::Kind::Directional, entity, i, 0}, fw::RenderLayers(input.layers));
        if (mode != render::GpuPreprocessingLevel::PreprocessAndCull) target.insert(render::NoIndirectDrawing{});
        // The per-view passes draw in the order of this list, by light and then by cascade.
        view_lights.lights.push_back(e);
        if (light.occlusion_culling) {
          target.insert(render::OcclusionCulling{}, OcclusionCullingSubview{layer_view, directional_size});
          occlusion.entities.push_back(e);
        } else {
          // The entity is reused from frame to frame: a light that stops
          // occlusion culling must not leave its views culled against a
          // pyramid nothing reduces any more.
          target.remove<render::OcclusionCulling, OcclusionCullingSubview>();
        }
        const render::RetainedViewEntity key{main.entity, camera.key.main_entity, i};
        // Here the phase gets the level of the camera, which may be lower than the device's
        // support because the camera can turn indirect drawing off.
        phases.prepare_for_new_frame(key, mode);
        s.live_shadow_mapping_lights.insert(key);
      }
    }
    auto target = commands.entity(camera.entity);
    // 5.6, 5.7, 18
    if (!occlusion.entities.empty()) {
      target.insert(std::move(occlusion));
    } else {
      // Without this, a camera whose lights no longer use occlusion culling would keep the list
      // from an earlier frame.
      target.remove<OcclusionCullingSubviewEntities>();
    }
    // All cameras share one buffer, and the offset stored on the camera finds its own block in it.
    const std::uint32_t offset = writer->write(LightsBlock{lights});
    target.insert(ViewShadowBindings{point_texture, point_view, directional_texture, directional_view},
                  std::move(view_lights), ViewLightsUniformOffset{offset});
  }

  // 19, shadow step 6: the first pass of the frame on each layer clears it.
  for (const ShadowView& view : shadow_views) view.depth_attachment.reset_first_use();
  // Shadow step 7: cascade views of cameras not processed this frame.
  for (auto [entity, main, light, light_views, layers] : directional_lights) {
    DirectionalLightViewEntities& all = light_views.write();
    // An entry whose camera was handled above stays. For the rest, the views are despawned before
    // the entry is erased, as it holds the only list of them here.
    std::erase_if(all.entities, [&](auto& entry) {
      if (live_views.contains(entry.first)) return false;
      despawn_all(commands, entry.second);
      return true;
    });
  }
  // Shadow step 8.
  const auto& live = s.live_shadow_mapping_lights;
  // Phases, key cache and pipeline cache all use the same view key, so one live set trims all
  // three and they do not grow with lights or cameras that are gone.
  phases.retain([&](const render::RetainedViewEntity& key) { return live.contains(key); });
  if (light_key_cache)
    std::erase_if((*light_key_cache).write().keys, [&](const auto& entry) { return !live.contains(entry.first); });
  if (shadow_pipeline_cache)
    std::erase_if((*shadow_pipeline_cache).write().views, [&](const auto& entry) { return !live.contains(entry.first); });
  if (summary) {
    // The lock is held while the fields are copied, so a reader that takes it sees values from a
    // single frame.
    std::lock_guard guard(*(*summary)->lock);
    LightRenderReport& out = *(*summary)->report;
    out.counts = counts;
    out.directional_lights = static_cast<std::uint32_t>(directional_inputs.size());
    out.shadow_views = static_cast<std::uint32_t>(live.size());
    out.storage_mode = meta.storage_mode;
    // Runs that returned early for lack of a writer are not counted.
    ++out.frames;
  }
  // 20: the writer submits every view's block when it goes out of scope.
}

}  // namespace lit_renderer
}  // namespace kelvo
