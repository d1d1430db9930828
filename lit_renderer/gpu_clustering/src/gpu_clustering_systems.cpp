/*
 * Carries light clustering on the GPU through one frame. Extraction copies each active camera's
 * grid into the render world and returns the last read-back to the main world; the prepare systems
 * then attach pipeline ids, a raster target, buffers and bind groups to the views as components,
 * and run_clustering_passes records the work once all of them are present. Capacities outlive the
 * frame in a map of locked records, keyed by main-world entity and shared with the read-back
 * callbacks. The systems depend on running in this order, since each reads what earlier ones
 * inserted.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/query.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/cluster.hpp"
#include "kelvo/lit_renderer/cluster/view_cluster_buffers.hpp"
#include "kelvo/lit_renderer/decal/clustered_decal_plugin.hpp"
#include "kelvo/lit_renderer/decal/clustered_decals.hpp"
#include "kelvo/lit_renderer/gpu_clustering/gpu_clustering_plugin.hpp"
#include "kelvo/lit_renderer/light_probe/light_probe_uniform.hpp"
#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"
#include "kelvo/lit_renderer/lights/cluster_config.hpp"
#include "kelvo/lit_renderer/lights/cluster_settings.hpp"
#include "kelvo/lit_renderer/lights/extract_clusters.hpp"
#include "kelvo/lit_renderer/lights/view_light_offsets.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::lit_renderer::gpu_clustering {

namespace {

constexpr const char* TARGET = "volmar_pbr::cluster::gpu";

// Lists the entities that have all of the given components. They are collected first because the
// callers insert components while looping, and that can move entities about under a live query.
template <class... C>
std::vector<fw::Entity> entities_with(fw::World& w) {
  using Q = std::tuple<fw::Entity, const C&...>;
  auto state = w.query<Q>();
  fw::Query<Q> q(w, state, {}, w.change_tick());
  std::vector<fw::Entity> out;
  for (auto item : q) out.push_back(std::get<0>(item));
  return out;
}

// A grid of 16 x 9 x 24 has 3456 clusters; a zero on any axis gives 0, a case that write_buffers
// handles.
std::uint32_t grid_clusters(fw::UVec3 g) noexcept { return g.x * g.y * g.z; }

}  // namespace

bool gpu_clustering_usable(bool compute_shaders, std::uint32_t max_storage_buffers_per_shader_stage) noexcept {
  return gpu_clustering_supported(ClusterDeviceCaps{compute_shaders, max_storage_buffers_per_shader_stage});
}

// Works in both worlds at once: it reads cameras from the main world, writes grids to their linked
// render entities, and writes the GPU's results back to the cameras' Clusters.
void extract_clusters(fw::World& render) {
  fw::World& main = render.resource<fw::MainWorld>().get();
  // Copied anew at each extraction, so a change made in the main world reaches
  // prepare_clusters_for_gpu_clustering in the same frame.
  if (const auto* settings = main.get_resource<fw::GlobalClusterSettings>())
    render.insert_resource(fw::GlobalClusterSettings(*settings));
  const auto* map = render.get_resource<ViewClusteringBufferSizeDataMap>();
  using Q = std::tuple<fw::Entity, const fw::SubEntity&, const fw::Camera&, fw::Mut<fw::Clusters>>;
  auto state = main.query<Q>();
  fw::Query<Q> cameras(main, state, {}, main.change_tick());
  for (auto [main_entity, link, camera, clusters] : cameras) {
    if (!render.is_alive(link.entity))
      fw::fatal_with_detail(CLUSTERS_ENTITY_NOT_SYNCED, "no render-world entity " + fw::to_string(link.entity));
    if (!camera.is_active) {
      // Without this component the view is passed over by the dummy texture, buffer and pass
      // systems. Its size record is dropped as well, so a camera that is switched on again starts
      // from the initial capacities.
      render.remove<ExtractedClusterConfig>(link.entity);
      continue;
    }
    render.insert(link.entity, ExtractedClusterConfig{clusters->near, clusters->far, clusters->dimensions});
    if (!map) continue;
    // A camera has no record in its first frame, because prepare_clusters_for_gpu_clustering
    // creates it later in that frame.
    const auto it = map->views.find(main_entity);
    if (it == map->views.end()) continue;
    auto guard = it->second->lock().expect("the view clustering buffer size data lock was poisoned");
    // Until a read-back has arrived the depth and list size hold no measured values, so the
    // camera's own are left alone.
    if (!guard->read_back_present) continue;
    fw::Clusters& c = clusters.write();
    c.gpu_farthest_depth = guard->farthest_depth;
    c.gpu_index_list_size = guard->index_list_size;
  }
  // The cameras' own assignment leaves the lists to these passes from the
  // next frame on.
  auto config_state = main.query<fw::Mut<fw::ClusterConfig>>();
  fw::Query<fw::Mut<fw::ClusterConfig>> configs(main, config_state, {}, main.change_tick());
  // The mode is compared before writing, so that configurations already in Gpu mode are not marked
  // as changed in each frame.
  for (auto config : configs)
    if (config->mode != fw::ClusterAssignmentMode::Gpu) config.write().mode = fw::ClusterAssignmentMode::Gpu;
}

void prepare_pipelines(fw::World& render) {
  auto* cache = render.get_resource<render::PipelineCache>();
  const auto* z = render.get_resource<ClusteringZSlicingPipeline>();
  const auto* raster = render.get_resource<ClusteringRasterPipeline>();
  const auto* allocation = render.get_resource<ClusteringAllocationPipeline>();
  if (!cache || !z || !raster || !allocation || !render.contains_resource<ClusteringSpecializedPipelines>()) return;
  ClusteringSpecializedPipelines* pipelines =
      &render.resource_mut<ClusteringSpecializedPipelines>().bypass_change_detection();
  // Queued once for all views. Queueing returns ids straight away, while the pipelines may become
  // ready only in a later frame; run_clustering_passes checks for that.
  if (!pipelines->ids) {
    ViewGpuClusteringPipelineIds ids;
    ids.z_slicing = cache->queue_compute_pipeline(z->descriptor());
    // The flag picks the variant: false is count and true is populate for the raster pipeline,
    // false is local and true is global for the allocation pipeline. Swapping two would run the
    // passes with the wrong shader variant.
    ids.count = cache->queue_render_pipeline(raster->specialize(false));
    ids.allocation_local = cache->queue_compute_pipeline(allocation->specialize(false));
    ids.allocation_global = cache->queue_compute_pipeline(allocation->specialize(true));
    ids.populate = cache->queue_render_pipeline(raster->specialize(true));
    pipelines->ids = ids;
  }
  const ViewGpuClusteringPipelineIds ids = *pipelines->ids;
  // Views without a cluster grid receive the ids too; run_clustering_passes filters those out by
  // their missing components.
  for (const fw::Entity view : entities_with<render::ExtractedView>(render)) render.insert(view, ViewGpuClusteringPipelineIds(ids));
}

// Gives each view that has a grid a colour target for the raster passes, which write their results
// to storage buffers. The target's size follows from the grid, so a changed grid asks for a
// different texture.
void prepare_dummy_textures(fw::World& render) {
  const auto* device = render.get_resource<render::RenderDevice>();
  if (!device || !render.contains_resource<render::TextureCache>()) return;
  for (const fw::Entity view : entities_with<ExtractedClusterConfig>(render)) {
    const fw::UVec3 grid = render.get<ExtractedClusterConfig>(view)->dimensions;
    const fw::UVec2 size = dummy_texture_size(grid);
    gpu_api::TextureDescriptor d;
    d.label = "clustering dummy texture";
    d.size = {size.x, size.y, 1};
    d.format = fw::TextureFormat::R8Unorm;
    d.usage = gpu_core::texture_usage::COPY_DST | gpu_core::texture_usage::RENDER_ATTACHMENT;
    // The texture comes from the cache, which can hand out an existing one for an equal
    // description instead of allocating in each frame.
    render::CachedTexture t = render.resource_mut<render::TextureCache>().bypass_change_detection().get(*device, d);
    render.insert(view, ViewClusteringDummyTexture{std::move(t)});
  }
}

// Creates this frame's lists and buffer descriptions for each view with a grid, sized by the
// capacities in that camera's record. The GPU buffers for metadata, Z slices and scratchpad are
// left to write_buffers.
void prepare_clusters_for_gpu_clustering(fw::World& render) {
  const auto* settings = render.get_resource<fw::GlobalClusterSettings>();
  if (!settings || !settings->gpu_clustering) {
    FW_ERROR(TARGET, NOT_GPU_CLUSTERING);
    return;
  }
  const auto* device = render.get_resource<render::RenderDevice>();
  const auto* queue = render.get_resource<render::RenderQueue>();
  if (!device || !queue) return;
  if (!render.contains_resource<ViewClusteringBufferSizeDataMap>()) render.insert_resource(ViewClusteringBufferSizeDataMap{});
  const auto* lights = render.get_resource<GlobalClusterableObjectMeta>();
  const auto* decals = render.get_resource<RenderClusteredDecals>();
  // These sizes serve only cameras without a record; after that the capacities in the record
  // decide.
  const fw::GpuClusteringSettings initial = *settings->gpu_clustering;
  auto& map = render.resource_mut<ViewClusteringBufferSizeDataMap>().bypass_change_detection().views;
  std::unordered_set<fw::Entity> seen;
  std::uint64_t served = 0;
  for (const fw::Entity view : entities_with<fw::MainEntity, ExtractedClusterConfig>(render)) {
    const fw::Entity main = render.get<fw::MainEntity>(view)->entity;
    const fw::UVec3 grid = render.get<ExtractedClusterConfig>(view)->dimensions;
    // The lists have to be in storage form because shaders write them; prepare_bind_groups skips a
    // view whose lists are not.
    ViewClusterBuffers bindings(gpu_core::BindingKind::StorageBuffer);
    bindings.reserve_clusters(grid_clusters(grid));
    // Marked before the lock is tried. Otherwise a view skipped for a poisoned lock would lose its
    // record in the clean-up below.
    seen.insert(main);
    auto it = map.find(main);
    if (it == map.end()) {
      ViewClusteringBufferSizeData fresh;
      fresh.z_slice_capacity = initial.initial_z_slice_list_capacity;
      fresh.index_capacity = initial.initial_index_list_capacity;
      it = map.emplace(main, std::make_shared<fw::Mutex<ViewClusteringBufferSizeData>>(std::move(fresh))).first;
    }
    auto locked = it->second->lock();
    if (locked.is_poisoned()) {
      FW_WARN(TARGET, "Failed to acquire lock for view clustering buffer size data; skipping buffer creation for view: {}",
              fw::to_string(view));
      continue;
    }
    auto guard = std::move(locked).ignore_poison();
    ViewGpuClusteringBuffers buffers;
    ClusterMetadata& m = buffers.metadata;
    m.index_count = 6;
    // Lights and decals are counted for the whole scene, reflection probes and irradiance volumes
    // for this view. A missing resource or component counts as zero objects.
    m.clustered_light_count = lights ? lights->record_count : 0;
    const auto* reflection = render.get<RenderViewEnvironmentMaps>(view);
    const auto* irradiance = render.get<RenderViewIrradianceVolumes>(view);
    m.reflection_probe_count = reflection ? static_cast<std::uint32_t>(reflection->gpu_probes.size()) : 0;
    m.irradiance_volume_count = irradiance ? static_cast<std::uint32_t>(irradiance->gpu_probes.size()) : 0;
    m.decal_count = decals ? decals->decal_count : 0;
    // The metadata carries the same capacities that size the buffers below, so the limits the
    // shaders see match what is allocated.
    m.z_slice_list_capacity = guard->z_slice_capacity;
    m.index_list_size = guard->index_capacity;
    m.farthest_z = 0;
    buffers.z_slice_length = guard->z_slice_capacity;
    buffers.scratchpad_length = grid_clusters(grid);
    // Clusters and indices must both be reserved before this upload, which creates the buffers at
    // the reserved sizes.
    bindings.reserve_indices(guard->index_capacity);
    bindings.write_buffers(*device, *queue);
    render.insert(view, std::move(bindings), std::move(buffers));
    ++served;
  }
  // Forgets cameras that are gone or no longer have a grid. A read-back still under way holds its
  // own shared pointer, so its record outlives the removal.
  std::erase_if(map, [&](const auto& entry) { return !seen.contains(entry.first); });
  // Stored, not added: the value is the number of views prepared in this frame.
  if (const auto* counts = render.get_resource<LitViewCounts>()) counts->counts->cluster.store(served);
}

// Creates the GPU buffers behind the component that prepare_clusters_for_gpu_clustering has just
// inserted. Lengths count elements, and the products are formed in 64 bits so that a large
// capacity cannot wrap.
void write_buffers(fw::World& render) {
  const auto* device = render.get_resource<render::RenderDevice>();
  if (!device) return;
  using namespace gpu_core::buffer_usage;
  for (const fw::Entity view : entities_with<ViewGpuClusteringBuffers>(render)) {
    ViewGpuClusteringBuffers& b = render.get_mut<ViewGpuClusteringBuffers>(view)->bypass_change_detection();
    // A length of zero creates no buffer, and prepare_bind_groups then passes the view over. An
    // existing buffer is replaced only when it is too small.
    if (b.z_slice_length > 0 && (!b.z_slices || (*b.z_slices)->size() < std::uint64_t{b.z_slice_length} * Z_SLICE_SIZE))
      b.z_slices = device->create_buffer({"", std::uint64_t{b.z_slice_length} * Z_SLICE_SIZE, STORAGE | COPY_DST, false});
    std::array<std::byte, CLUSTER_METADATA_SIZE> bytes{};
    // The struct is copied byte for byte, so its layout must stay the one the shaders declare;
    // reordering its fields would change what they read.
    std::memcpy(bytes.data(), &b.metadata, CLUSTER_METADATA_SIZE);
    // Made anew in each frame, so counters written by the last frame's passes do not carry over.
    // INDIRECT lets passes take their arguments from it, STORAGE lets shaders write it, and
    // COPY_SRC lets it be copied out for the read-back.
    b.metadata_buffer = device->create_buffer_with_data("clustering Z slicing metadata buffer", bytes,
                                                        INDIRECT | STORAGE | COPY_SRC | COPY_DST);
    // An empty buffer range cannot be bound, so an empty grid still gets one element.
    if (b.scratchpad_length == 0) b.scratchpad_length = 1;
    if (!b.scratchpad || (*b.scratchpad)->size() < std::uint64_t{b.scratchpad_length} * OFFSETS_AND_COUNTS_SIZE)
      b.scratchpad = device->create_buffer(
          {"", std::uint64_t{b.scratchpad_length} * OFFSETS_AND_COUNTS_SIZE, STORAGE | COPY_DST, false});
  }
}

// Builds four bind groups per view from buffers shared by all views and buffers of its own. It
// runs after the buffers are created, since a bind group refers to one particular buffer and must
// be rebuilt when that is replaced.
void prepare_bind_groups(fw::World& render) {
  const auto* device = render.get_resource<render::RenderDevice>();
  const auto* cache = render.get_resource<render::PipelineCache>();
  const auto* z = render.get_resource<ClusteringZSlicingPipeline>();
  const auto* raster = render.get_resource<ClusteringRasterPipeline>();
  const auto* allocation = render.get_resource<ClusteringAllocationPipeline>();
  const auto* lights_meta = render.get_resource<GlobalClusterableObjectMeta>();
  const auto* probes = render.get_resource<LightProbeUniformBuffer>();
  const auto* decals = render.get_resource<ClusteredDecalBuffer>();
  const auto* light_meta = render.get_resource<LightMeta>();
  const auto* view_uniforms = render.get_resource<render::ViewUniforms>();
  if (!device || !cache || !z || !raster || !allocation) return;
  const render::Buffer* clustered_lights = lights_meta && lights_meta->gpu_clustered_lights.buffer() ? &*lights_meta->gpu_clustered_lights.buffer() : nullptr;
  const render::Buffer* light_probes = probes && probes->buffer ? &*probes->buffer : nullptr;
  const render::Buffer* decal_buffer = decals && decals->buffer.buffer() ? &*decals->buffer.buffer() : nullptr;
  const render::Buffer* lights = light_meta && light_meta->view_gpu_lights.buffer() ? &*light_meta->view_gpu_lights.buffer() : nullptr;
  const render::Buffer* view = view_uniforms ? view_uniforms->buffer() : nullptr;
  // The Z slicing and both raster groups bind all five of these, so without one of them no view's
  // groups can be built.
  if (!clustered_lights || !light_probes || !decal_buffer || !lights || !view) return;
  const auto make = [&](const render::BindGroupLayoutDescriptor& layout, const char* label,
                        std::vector<std::pair<std::uint32_t, const render::Buffer*>> entries) {
    const render::BindGroupLayout l = cache->get_bind_group_layout(layout);
    gpu_api::BindGroupDescriptor g;
    g.label = label;
    g.layout = &l.object;
    for (const auto& [binding, b] : entries) {
      // A uniform buffer is bound with the size of one element, which leaves room for the per-view
      // offset. With three 256-byte elements the buffer has 768 bytes: offset 512 plus 256 just
      // fits, whereas binding the whole buffer would allow offset 0 only. Other kinds leave the
      // size empty and bind the whole buffer.
      std::optional<std::uint64_t> size;
      for (const auto& e : layout.entries)
        if (e.binding == binding && e.kind == gpu_core::BindingKind::UniformBuffer) size = e.min_binding_size;
      g.entries.push_back({binding, {gpu_api::BufferBinding{&b->object, 0, size}}});
    }
    return device->create_bind_group(g);
  };
  for (const fw::Entity e : entities_with<render::ExtractedView, ViewGpuClusteringBuffers, ViewClusterBuffers>(render)) {
    const auto* buffers = render.get<ViewGpuClusteringBuffers>(e);
    const auto* bindings = render.get<ViewClusterBuffers>(e);
    const ViewClusterBuffers::Storage* storage = bindings->storage();
    // No storage means the lists are in uniform form, which these passes cannot write.
    if (!storage || !storage->cluster_offsets_and_counts.buffer()) continue;
    if (!buffers->metadata_buffer || !buffers->z_slices || !buffers->scratchpad ||
        !storage->clusterable_object_index_lists.buffer())
      continue;
    const render::Buffer* offsets = &*storage->cluster_offsets_and_counts.buffer();
    const render::Buffer* indices = &*storage->clusterable_object_index_lists.buffer();
    const render::Buffer* metadata = &*buffers->metadata_buffer;
    const render::Buffer* z_slices = &*buffers->z_slices;
    const render::Buffer* scratchpad = &*buffers->scratchpad;
    // The binding numbers must agree with the shaders' declarations and the layouts. Count and
    // populate share these eight.
    std::vector<std::pair<std::uint32_t, const render::Buffer*>> raster_entries = {
        {0, z_slices}, {1, indices}, {2, clustered_lights}, {3, light_probes}, {4, decal_buffer}, {5, lights},
        {6, view},     {7, offsets}};
    ViewClusteringBindGroups groups{
        make(z->layout, "clustering Z slicing pass bind group",
             {{0, metadata}, {1, z_slices}, {2, clustered_lights}, {3, light_probes}, {4, decal_buffer}, {5, lights},
              {6, view}}),
        make(raster->count_layout, "clustering count pass bind group", raster_entries),
        make(allocation->layout, "clustering allocate pass bind group",
             {{0, offsets}, {1, lights}, {2, metadata}, {3, scratchpad}}),
        make(raster->populate_layout, "clustering populate pass bind group",
             [&] {
               // Populate needs the same bindings plus the scratchpad at 8, which the allocation
               // pass binds at 3.
               auto p = raster_entries;
               p.push_back({8, scratchpad});
               return p;
             }())};
    // Inserting can move the view's components, so the pointers taken from it above must not be
    // used after this.
    render.insert(e, std::move(groups));
  }
}

// Records the passes for the view being rendered and schedules the read-back of its metadata. The
// checks come before any recording, so a view that is not ready adds no commands to the frame.
void run_clustering_passes(fw::World& render) {
  const auto* current = render.get_resource<render::CurrentView>();
  // The view may have been despawned since it was made current.
  if (!current || !render.is_alive(current->entity)) return;
  const fw::Entity view = current->entity;
  const auto* main = render.get<fw::MainEntity>(view);
  const auto* buffers = render.get<ViewGpuClusteringBuffers>(view);
  const auto* ids = render.get<ViewGpuClusteringPipelineIds>(view);
  const auto* dummy = render.get<ViewClusteringDummyTexture>(view);
  const auto* groups = render.get<ViewClusteringBindGroups>(view);
  const auto* probes_offset = render.get<ViewLightProbesUniformOffset>(view);
  const auto* lights_offset = render.get<ViewLightsUniformOffset>(view);
  const auto* view_offset = render.get<render::ViewUniformOffset>(view);
  const auto* config = render.get<ExtractedClusterConfig>(view);
  if (!main || !buffers || !ids || !dummy || !groups || !probes_offset || !lights_offset || !view_offset || !config) {
    FW_TRACE(TARGET, "Failed to match view query; not clustering");
    return;
  }
  const auto* map = render.get_resource<ViewClusteringBufferSizeDataMap>();
  if (!map || map->views.empty()) return;
  // Records are keyed by the main-world entity, not by the view, which is why MainEntity is part
  // of the match above.
  const auto record = map->views.find(main->entity);
  if (record == map->views.end()) return;
  const auto* cache = render.get_resource<render::PipelineCache>();
  const auto* quad = render.get_resource<ClusteringQuadBuffers>();
  const auto* device = render.get_resource<render::RenderDevice>();
  if (!cache || !quad || !device) return;
  ClusteringPassPipelines pipelines{cache->get_compute_pipeline(ids->z_slicing), cache->get_render_pipeline(ids->count),
                                    cache->get_compute_pipeline(ids->allocation_local),
                                    cache->get_compute_pipeline(ids->allocation_global),
                                    cache->get_render_pipeline(ids->populate)};
  // All five are required together: the passes build on one another, and running some of them
  // would leave lists that are only partly filled.
  if (!pipelines.z_slicing || !pipelines.count || !pipelines.allocation_local || !pipelines.allocation_global ||
      !pipelines.populate) {
    FW_TRACE(TARGET, "One or more clustering pipelines not found; not clustering");
    return;
  }
  // The context's deferred step hands the encoder and the mapping on.
  render::RenderContextState state;
  {
    render::RenderContext context(state, *device, render.get_resource<render::DiagnosticsRecorder>());
    gpu_api::CommandEncoder& encoder = context.command_encoder();
    render::TimeSpanScope span(context.diagnostic_recorder(), encoder, "clustering");
    std::optional<render::Buffer> staging;
    {
      // The lock covers only the choice of a staging buffer. It is released before recording, so a
      // read-back arriving meanwhile does not have to wait for the passes.
      auto locked = record->second->lock();
      if (locked.is_poisoned()) {
        FW_ERROR(TARGET, "Failed to fetch staging buffer; not clustering.");
        // The span has already begun on the encoder, so this exit has to end it as well.
        span.end(encoder);
        render::RenderContext::apply(state, render);
        return;
      }
      auto guard = std::move(locked).ignore_poison();
      staging = take_clustering_staging_buffer(*guard, *device);
    }
    const ClusterMetadata& m = buffers->metadata;
    ClusteringPassInputs in;
    in.pipelines = pipelines;
    in.bind_groups = groups;
    in.metadata = buffers->metadata_buffer ? &*buffers->metadata_buffer : nullptr;
    // The object kinds are numbered as one run: 10 lights, 2 reflection probes, 1 irradiance
    // volume and 3 decals make 16 objects.
    in.object_count = m.clustered_light_count + m.reflection_probe_count + m.irradiance_volume_count + m.decal_count;
    // Light probes, lights, view: the order of bindings 3, 5 and 6 in the Z slicing and raster
    // groups.
    in.offsets = {probes_offset->offset, lights_offset->offset, view_offset->offset};
    in.dummy_target = &dummy->texture.default_view;
    in.grid = config->dimensions;
    in.quad = quad;
    record_clustering_passes(encoder, in, *staging);
    // The callback owns a reference to the record and one to the buffer, so both stay alive until
    // the mapping completes, even if the camera disappears in between.
    SharedViewClusteringBufferSizeData shared = record->second;
    render::Buffer kept = *staging;
    context.map_buffer_after_submit(
        staging->object, gpu_api::MapMode::Read, [shared, kept](gpu_api::MapResult result) mutable {
          // A failed mapping still hands the buffer over, with no data in place of the bytes.
          if (!result.has_value()) {
            on_metadata_read_back(shared, std::move(kept), std::nullopt);
            return;
          }
          std::vector<std::byte> bytes;
          {
            // The bytes are copied out because the range is valid only while the buffer is mapped.
            // The inner scope releases the range before the buffer is passed on.
            auto view = kept->whole().get_mapped_range();
            if (view.has_value()) {
              const auto span = view->bytes();
              bytes.assign(span.begin(), span.end());
            }
          }
          on_metadata_read_back(shared, std::move(kept), std::span<const std::byte>(bytes));
        });
    span.end(encoder);
  }
  // Applied after the block has closed, so the context has finished with the state before the
  // encoder is handed on.
  render::RenderContext::apply(state, render);
  // Reached only when the passes were recorded, so skipped views are not counted.
  if (render.contains_resource<GpuClusteringReport>())
    ++render.resource_mut<GpuClusteringReport>().bypass_change_detection().views_clustered;
}

}  // namespace kelvo::lit_renderer::gpu_clustering
