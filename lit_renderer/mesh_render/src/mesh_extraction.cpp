/*
 * Copies the main world's meshes into RenderMeshInstances each frame, in one of two ways fixed by
 * add_mesh_extraction. CPU building walks every mesh and rebuilds the whole map. GPU building is
 * incremental: extraction pushes changed and removed meshes into per-thread queues, and in
 * PrepareMeshes the collection step turns the queues into input buffers, after which skin and
 * morph flags are marked and the views' lists of GPU-culled meshes are updated. Both ways read
 * entities through view_of and share the material and visibility-range look-ups. The store's form
 * must match the registered systems, or extraction stops with a fatal error.
 */
#include "kelvo/lit_renderer/mesh_render/mesh_extraction.hpp"

#include <atomic>

#include "fw/core/fatal.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::lit_renderer {

namespace {

// The batch size for both parallel walks. Larger batches mean fewer tasks but a less even spread
// over the threads.
constexpr std::size_t EXTRACT_BATCH = 1024;

// Turns one query item into the plain form both building modes use. The full and the changed-only
// query must list the same components in the same order, since the unpacking goes by position. The
// range, layers and previous-transform pointers borrow from the item's components, so the view
// must not be kept beyond the extraction run.
template <class Item>
MeshEntityView view_of(const Item& item) {
  const auto& [entity, visibility, transform, mesh, tag, no_frustum, not_receiver, transmitted, not_caster, no_batching,
               range, layers, aabb, no_cpu_culling, previous] = item;
  MeshEntityView v;
  v.entity = entity;
  v.visible = visibility.get();
  v.world_from_local = transform.affine();
  v.mesh = mesh.handle.id();
  if (tag) v.tag = (*tag).value;
  // Marker components carry no value: being present on the entity is what sets the flag.
  v.no_frustum_culling = static_cast<bool>(no_frustum);
  v.not_shadow_receiver = static_cast<bool>(not_receiver);
  v.transmitted_shadow_receiver = static_cast<bool>(transmitted);
  v.not_shadow_caster = static_cast<bool>(not_caster);
  v.no_automatic_batching = static_cast<bool>(no_batching);
  v.visibility_range = range ? &*range : nullptr;
  v.render_layers = layers ? &*layers : nullptr;
  if (aabb) v.aabb = *aabb;
  v.no_cpu_culling = static_cast<bool>(no_cpu_culling);
  // The previous transform is the prepass's copy of last frame's; the
  // lightmap rectangle comes from the lightmap store at collection.
  v.previous_world_from_local = previous ? &(*previous).value : nullptr;
  return v;
}

}  // namespace

// Tells three cases apart: an entity without a material instance gets a default binding, one whose
// material is not prepared yet gets NotPrepared, and the rest get their real binding. A missing
// store counts as having no entry. The returned function keeps the raw pointers, so it must not
// outlive the system run that made it. It only reads, which lets the parallel walk share it.
std::function<MeshMaterialBinding(fw::Entity)> mesh_material_lookup(
    const RenderMaterialInstances* instances, const render::ErasedRenderAssets<PreparedMaterial>* materials) {
  return [instances, materials](fw::Entity e) {
    const RenderMaterialInstance* instance = instances ? instances->get(e) : nullptr;
    if (!instance) return MeshMaterialBinding{};
    const PreparedMaterial* prepared = materials ? materials->get(instance->asset_id) : nullptr;
    if (!prepared) return MeshMaterialBinding{MeshMaterialBinding::Kind::NotPrepared, {}};
    return MeshMaterialBinding{MeshMaterialBinding::Kind::Prepared, prepared->binding};
  };
}

// Gives no slot for an entity without a visibility range, which differs from slot 0.
std::optional<std::uint16_t> visibility_range_slot(const render::RenderVisibilityRanges* ranges, fw::Entity main) {
  if (!ranges) return std::nullopt;
  auto it = ranges->entities.find(main);
  if (it == ranges->entities.end()) return std::nullopt;
  // A uniform buffer holds a fixed number of entries, so a slot past its end would index outside
  // it and becomes 0 instead. With 64 entries, slot 63 is kept and slot 64 turns into 0.
  if (ranges->uniform_entries && it->second.slot >= *ranges->uniform_entries) return std::uint16_t{0};
  return it->second.slot;
}

// Each thread builds instances into its own list, and the lists are merged into the map afterwards
// on one thread, so the map needs no lock. Since the map starts empty every frame, hidden and
// despawned meshes drop out without any removal tracking.
void extract_meshes_for_cpu_building(
    fw::ResMut<RenderMeshInstances> instances, fw::Option<fw::Res<RenderMaterialInstances>> materials,
    fw::Option<fw::Res<render::ErasedRenderAssets<PreparedMaterial>>> prepared,
    fw::Option<fw::Res<render::RenderVisibilityRanges>> ranges, fw::Option<fw::ResMut<MeshExtractionCounts>> counts,
    fw::Option<fw::Res<RenderLightmaps>> lightmaps, fw::Extract<MeshExtractQuery> meshes,
    fw::Local<CpuMeshInstanceLists> lists) {
  MeshInputLookups lookups;
  lookups.material = mesh_material_lookup(materials ? &**materials : nullptr, prepared ? &**prepared : nullptr);
  const render::RenderVisibilityRanges* range_table = ranges ? &**ranges : nullptr;
  const RenderLightmaps* lightmap_store = lightmaps ? &**lightmaps : nullptr;
  // Counted from several threads at once. Relaxed order is enough because the total is read after
  // the walk has ended.
  std::atomic<std::size_t> found{0};
  CpuMeshInstanceLists& per_thread = *lists;
  (*meshes).par_for_each(EXTRACT_BATCH, [&](auto&& item) {
    const MeshEntityView v = view_of(item);
    if (!v.visible) return;
    const MeshMaterialBinding m = lookups.material(v.entity);
    const bool prepared_material = m.kind == MeshMaterialBinding::Kind::Prepared;
    if (prepared_material) found.fetch_add(1, std::memory_order_relaxed);
    // A mesh whose material is not prepared still gets an instance, with a default binding. It
    // therefore stays in the map and shows up in the missing count.
    CpuMeshInstance instance = cpu_mesh_instance(v, visibility_range_slot(range_table, v.entity),
                                                 prepared_material ? m.binding : render::MaterialBindingId{});
    if (const LightmapAllocation* l = lightmap_store ? lightmap_store->get(v.entity) : nullptr) instance.shared.lightmap_slab_index = l->slab;
    per_thread.local().emplace_back(v.entity, std::move(instance));
  });
  RenderMeshInstances& store = instances.write();
  RenderMeshInstances::CpuMap* map = store.cpu_map();
  if (!map) fw::fatal(CPU_BUILDING_ONLY);
  map->clear();
  for (auto* list : per_thread.all()) {
    for (auto& [entity, instance] : *list) map->insert_or_assign(entity, std::move(instance));
    // Emptied here because the lists live in a Local and would otherwise bring this frame's
    // instances into the next one.
    list->clear();
  }
  if (counts) {
    MeshExtractionCounts& c = (*counts).write();
    c.instances = map->size();
    c.materials_found = found.load();
    // Each visible mesh adds one map entry and at most one found material, so the subtraction
    // cannot wrap: 10 instances with 7 found leave 3 missing.
    c.materials_missing = c.instances - c.materials_found;
  }
}

// Works in three passes: the changed meshes in parallel, then candidates the first pass did not
// reach, then entities that lost their mesh. Candidates are entities asked for again by the last
// collection or stripped of a component that shapes their instance. Change detection does not see
// a removal, so without them such an entity would keep its old flags.
void extract_meshes_for_gpu_building(
    fw::ResMut<RenderMeshInstances> instances, fw::ResMut<MeshExtractQueues> queues,
    fw::Option<fw::Res<MeshesToReextractNextFrame>> reextract,
    fw::Option<fw::Res<render::RenderVisibilityRanges>> ranges, fw::Extract<ChangedMeshExtractQuery> changed,
    fw::Extract<MeshExtractQuery> all, fw::Extract<fw::Query<fw::Entity, fw::With<fw::Camera>>> cameras,
    fw::Extract<fw::Query<fw::Entity, std::tuple<fw::With<fw::Camera>, fw::Without<render::NoIndirectDrawing>>>>
        indirect_cameras,
    fw::Extract<fw::RemovedComponents<fw::Mesh3d>> removed_meshes,
    fw::Extract<fw::RemovedComponents<fw::MeshTag>> removed_tags,
    fw::Extract<fw::RemovedComponents<fw::NoFrustumCulling>> removed_no_frustum,
    fw::Extract<fw::RemovedComponents<fw::NotShadowReceiver>> removed_not_receiver,
    fw::Extract<fw::RemovedComponents<fw::TransmittedShadowReceiver>> removed_transmitted,
    fw::Extract<fw::RemovedComponents<fw::NotShadowCaster>> removed_not_caster,
    fw::Extract<fw::RemovedComponents<render::NoAutomaticBatching>> removed_no_batching,
    fw::Extract<fw::RemovedComponents<fw::NoCpuCulling>> removed_no_cpu_culling,
    fw::Extract<fw::RemovedComponents<fw::VisibilityRange>> removed_ranges,
    fw::Extract<fw::RemovedComponents<fw::Aabb>> removed_aabbs,
    fw::Extract<fw::RemovedComponents<fw::SkinnedMesh>> removed_skins,
    fw::Extract<fw::RemovedComponents<fw::RenderLayers>> removed_layers, fw::Local<GpuMeshExtractionState> local) {
  (void)cameras;
  GpuMeshExtractionState& s = *local;
  s.scratch.clear();
  // One camera that allows indirect drawing is enough to need culling data for all meshes. The
  // same flag goes to every reset and push of this run, so the queues and their entries agree.
  const bool any_gpu_culling = !(*indirect_cameras).is_empty();
  MeshExtractQueues& q = queues.write();
  for (MeshExtractQueue* queue : q.all()) queue->reset(any_gpu_culling);

  s.candidates.clear();
  s.candidate_index.clear();
  auto add_candidate = [&](fw::Entity e) {
    // The emplace succeeds for a new entity only, so one that lost several components is listed
    // once. The stored index is its place in the list and also its bit number below.
    if (s.candidate_index.emplace(e, static_cast<std::uint32_t>(s.candidates.size())).second) s.candidates.push_back(e);
  };
  if (reextract)
    for (fw::Entity e : (*reextract)->entities) add_candidate(e);
  for (fw::Entity e : (*removed_tags).read()) add_candidate(e);
  for (fw::Entity e : (*removed_no_frustum).read()) add_candidate(e);
  for (fw::Entity e : (*removed_not_receiver).read()) add_candidate(e);
  for (fw::Entity e : (*removed_transmitted).read()) add_candidate(e);
  for (fw::Entity e : (*removed_not_caster).read()) add_candidate(e);
  for (fw::Entity e : (*removed_no_batching).read()) add_candidate(e);
  for (fw::Entity e : (*removed_no_cpu_culling).read()) add_candidate(e);
  for (fw::Entity e : (*removed_ranges).read()) add_candidate(e);
  for (fw::Entity e : (*removed_aabbs).read()) add_candidate(e);
  for (fw::Entity e : (*removed_skins).read()) add_candidate(e);
  for (fw::Entity e : (*removed_layers).read()) add_candidate(e);
  // One bit per candidate, rounded up to whole words: 64 candidates take (64 + 63) / 64 = 1 word,
  // 65 take 2, and none take 0.
  const std::size_t words = (s.candidates.size() + 63) / 64;
  // The array grows but never shrinks. Its old contents need no copying, since the words in use
  // are zeroed next.
  if (words > s.bit_words) {
    s.bits = std::make_unique<std::atomic<std::uint64_t>[]>(words);
    s.bit_words = words;
  }
  for (std::size_t i = 0; i < words; ++i) s.bits[i].store(0, std::memory_order_relaxed);

  if (!instances.write().gpu_building()) fw::fatal(GPU_BUILDING_ONLY);
  const render::RenderVisibilityRanges* range_table = ranges ? &**ranges : nullptr;
  // A hidden mesh is queued as a removal, so its instance does not linger from when it was
  // visible. The caller passes the queue, which must be the calling thread's own.
  auto extract_one = [&](const MeshEntityView& v, MeshExtractQueue& queue) {
    if (!v.visible) {
      queue.push_removed(v.entity, any_gpu_culling);
      return;
    }
    const MeshCullingData culling = any_gpu_culling ? mesh_culling_data(v.aabb) : MeshCullingData{};
    queue.push_changed(gpu_mesh_instance_builder(v, visibility_range_slot(range_table, v.entity)), v.entity, culling,
                       any_gpu_culling);
  };
  (*changed).par_for_each(EXTRACT_BATCH, [&](auto&& item) {
    const MeshEntityView v = view_of(item);
    extract_one(v, q.local());
    if (auto it = s.candidate_index.find(v.entity); it != s.candidate_index.end()) {
      // Marks the candidate as done. Candidate 70 lands in word 70 >> 6 = 1 at bit 70 & 63 = 6.
      // The update is atomic because threads handling different candidates may share a word; the
      // index map itself is only read during the walk.
      s.bits[it->second >> 6].fetch_or(1ull << (it->second & 63), std::memory_order_seq_cst);
    }
  });
  for (std::size_t i = 0; i < s.candidates.size(); ++i)
    if ((s.bits[i >> 6].load() & (1ull << (i & 63))) == 0) s.scratch.push_back(s.candidates[i]);
  MeshExtractQueue& mine = q.local();
  for (fw::Entity e : s.scratch) {
    auto item = (*all).get(e);
    // The look-up finds nothing if the entity is gone or no longer has a mesh; the removal pass
    // below deals with lost meshes.
    if (item) extract_one(view_of(*item), mine);
  }
  for (fw::Entity e : (*removed_meshes).read()) {
    // A mesh removed and added again since the last run is in both queries. Queuing its removal
    // now would undo the instance just pushed.
    if ((*changed).get(e)) continue;  // extracted this run: re-added
    if (reextract && (*reextract)->entities.contains(e)) continue;
    mine.push_removed(e, any_gpu_culling);
  }
}

namespace {

void mark_flags_system(fw::ResMut<RenderMeshInstances> instances, fw::Option<fw::Res<SkinUniformBuffers>> skins,
                       fw::Option<fw::Res<MorphIndexMaps>> morphs) {
  if (!skins || !morphs) return;
  mark_previous_skin_and_morph_flags(instances.write(), **skins, **morphs);
}

// Runs at render start-up. Incremental extraction does not visit unchanged meshes, so instances
// already held must be listed for extraction to be sent again.
void requeue_system(fw::ResMut<RenderMeshInstances> instances, fw::ResMut<MeshesToReextractNextFrame> reextract) {
  requeue_mesh_instances(instances.write(), reextract.write());
}

void collect_system(fw::ResMut<RenderMeshInstances> instances, fw::ResMut<MeshExtractQueues> queues,
                    fw::ResMut<MeshesToReextractNextFrame> reextract, fw::ResMut<MeshInputBuffers> buffers,
                    fw::ResMut<RenderGpuCulledEntities> culled, fw::Option<fw::Res<render::MeshAllocator>> allocator,
                    fw::Option<fw::Res<RenderMaterialInstances>> materials,
                    fw::Option<fw::Res<render::ErasedRenderAssets<PreparedMaterial>>> prepared,
                    fw::Option<fw::Res<SkinUniformBuffers>> skins, fw::Option<fw::Res<MorphIndexMaps>> morphs,
                    fw::Option<fw::Res<RenderLightmaps>> lightmaps, fw::Option<fw::ResMut<MeshExtractionCounts>> counts,
                    fw::Local<std::uint32_t> frame) {
  // Lives in this function because the look-ups keep a pointer to it, which must stay valid until
  // collection returns.
  std::optional<MeshAllocatorPlacement> placement;
  if (allocator) placement.emplace(**allocator);
  MeshInputLookups lookups;
  lookups.placement = placement ? &*placement : nullptr;
  lookups.material = mesh_material_lookup(materials ? &**materials : nullptr, prepared ? &**prepared : nullptr);
  lookups.skins = skins ? &**skins : nullptr;
  lookups.morphs = morphs ? &**morphs : nullptr;
  lookups.lightmap = mesh_lightmap_lookup(lightmaps ? &**lightmaps : nullptr);
  // Frames counted from the first collection (the render world's own count).
  ++*frame;
  // Without a compute task pool, collection gets a null pool.
  fw::TaskPool* pool = fw::ComputeTaskPool::is_initialized() ? &fw::ComputeTaskPool::get() : nullptr;
  collect_gpu_mesh_inputs(instances.write(), queues.write(), reextract.write(), buffers.write(), culled.write(), lookups,
                          *frame, pool);
  // The same counts as CPU building: every instance held this frame and
  // whether its material is prepared. Extraction here is incremental, so
  // the held map is walked (one material look-up per instance, as CPU
  // building pays for each visible mesh every frame).
  if (counts) {
    MeshExtractionCounts& c = (*counts).write();
    const RenderMeshInstances::GpuMap* map = instances->gpu_map();
    c.instances = map ? map->size() : 0;
    c.materials_found = 0;
    // Collection has just updated the held map, so the counts include this frame's additions and
    // removals.
    if (map && lookups.material)
      for (const auto& [entity, instance] : *map)
        if (lookups.material(entity).kind == MeshMaterialBinding::Kind::Prepared) ++c.materials_found;
    c.materials_missing = c.instances - c.materials_found;
  }
}

// Must run after collection, which fills the set of GPU-culled entities read here. Camera views
// and shadow subviews take the same update and differ in how a new one is recognised.
void update_gpu_culled_view_visibility(
    fw::Res<RenderGpuCulledEntities> culled,
    fw::Query<std::tuple<fw::Mut<render::RenderVisibleEntities>, fw::Option<const fw::RenderLayers&>>,
              fw::With<render::ExtractedView>>
        views,
    fw::Query<std::tuple<fw::Mut<render::RenderShadowMapVisibleEntities>, fw::Option<const fw::RenderLayers&>>> lights) {
  for (auto [visible, layers] : views) {
    // Tells the update that this view has no list from earlier frames to build on.
    const bool is_new = visible.is_added();
    const std::vector<std::uint64_t> words = view_layer_words(layers ? &*layers : nullptr);
    update_view_gpu_culled_meshes(visible.write(), words, is_new, *culled);
  }
  // Shadow subviews: the lights code keeps no tick per subview entry, so a
  // subview is new while its mesh class has not been built yet.
  for (auto [shadow, layers] : lights) {
    const std::vector<std::uint64_t> words = view_layer_words(layers ? &*layers : nullptr);
    for (auto& [subview, visible] : shadow.write().subviews) {
      // Checked before the update, which is what builds the class. All subviews of one light share
      // its layer words.
      const bool is_new = !visible.classes.contains(mesh_visibility_class());
      update_view_gpu_culled_meshes(visible, words, is_new, *culled);
    }
  }
}

}  // namespace

// Call it once, before the first frame: the mode picks the store's form, the resources and the
// systems together.
void add_mesh_extraction(fw::SubApp& render_app, bool gpu_building) {
  fw::World& world = render_app.world();
  world.insert_resource(gpu_building ? RenderMeshInstances::gpu() : RenderMeshInstances::cpu());
  world.insert_resource(MeshesToReextractNextFrame{});
  world.insert_resource(MeshExtractionCounts{});
  render_app.add_systems(render::RenderStartup{},
                         fw::system("volmar_pbr::render::mesh::requeue_mesh_instances", &requeue_system));
  if (!gpu_building) {
    render_app.add_systems(fw::ExtractSchedule{},
                           fw::SystemConfigs(fw::system("volmar_pbr::render::mesh::extract_meshes_for_cpu_building",
                                                        &extract_meshes_for_cpu_building))
                               .in_set(MeshExtractionSystems{})
                               .before(LightmapSystems{}));
    render_app.add_systems(render::Render{},
                           fw::SystemConfigs(fw::system("volmar_pbr::render::mesh::mark_previous_skin_and_morph_flags",
                                                        &mark_flags_system))
                               .in_set(render::RenderSystems::PrepareMeshes));
    // CPU building ends here: its extraction writes the map directly, so there are no queues,
    // input buffers or culled-entity lists to set up.
    return;
  }
  // The GPU systems take these three as required parameters, not optional ones, so they must exist
  // before the first run.
  world.insert_resource(MeshExtractQueues{});
  world.insert_resource(MeshInputBuffers{});
  world.insert_resource(RenderGpuCulledEntities{});
  render_app.add_systems(fw::ExtractSchedule{},
                         fw::SystemConfigs(fw::system("volmar_pbr::render::mesh::extract_meshes_for_gpu_building",
                                                      &extract_meshes_for_gpu_building))
                             .in_set(MeshExtractionSystems{})
                             .before(LightmapSystems{}));
  auto collect = fw::system("volmar_pbr::render::mesh::collect_gpu_mesh_inputs", &collect_system);
  auto mark = fw::system("volmar_pbr::render::mesh::mark_previous_skin_and_morph_flags", &mark_flags_system);
  auto views = fw::system("volmar_pbr::render::mesh::update_gpu_culled_view_visibility",
                          &update_gpu_culled_view_visibility);
  // The chain fixes the order: collection brings the instances up to date, marking then sets flags
  // on them, and the view update reads the culled entities that collection recorded.
  render_app.add_systems(render::Render{}, fw::chain(std::move(collect), std::move(mark), std::move(views))
                                              .in_set(render::RenderSystems::PrepareMeshes));
}

}  // namespace kelvo::lit_renderer
