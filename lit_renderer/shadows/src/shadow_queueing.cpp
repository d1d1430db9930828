/*
 * Turns the shadow pipelines chosen for visible meshes into draw entries in the phase of each
 * shadow view. A light's pipeline key is compared with the stored one first, and a change marks
 * the view so that its cached pipelines are wiped. Queueing then brings together the view's phase,
 * pipeline cache, pending queue and visible mesh list, removes the entities due to leave and adds
 * those due to be queued. Entities whose mesh instance or prepared material has not arrived go
 * into the view's pending set. That pending entry has to exist before queueing reaches a view with
 * cached pipelines, since its absence is fatal.
 */
#include "kelvo/lit_renderer/shadows/shadow_queueing.hpp"

#include <mutex>

#include "fw/core/fatal.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"

namespace kelvo::lit_renderer {

// Point and spot lights get the same key, so a change between those two kinds alone gives
// update_light_keys nothing to wipe.
std::uint64_t shadow_view_key(const LightEntity& light) {
  return light.kind == LightEntity::Kind::Directional ? DIRECTIONAL_SHADOW_VIEW_KEY : PUNCTUAL_SHADOW_VIEW_KEY;
}

// Looks up the visibility record on the light entity, then the subview under a key rebuilt per
// light kind. Directional lights use the view's own key unchanged. A missing record or subview
// ends the program. The result refers into the light's record, so it must not be used after that
// record changes.
const render::RenderVisibleEntities& shadow_view_visible_meshes(LightVisibilityQuery& lights, const LightEntity& light,
                                                                const render::ExtractedView& view) {
  const char* record_missing = "Failed to get directional light visible entities";
  const char* subview_missing = "Failed to get directional light visible entities for cascade";
  render::RetainedViewEntity key = view.retained_view_entity;
  if (light.kind == LightEntity::Kind::Point) {
    record_missing = "Failed to get point light visible entities";
    subview_missing = "Failed to get point light visible entity for face";
    // The middle field is empty and the last is the cube face, so face 3 looks up {main entity,
    // none, 3}. This has to equal the key that build_point_light_shadow_views gives the view.
    key = {view.retained_view_entity.main_entity, std::nullopt, light.face_index};
  } else if (light.kind == LightEntity::Kind::Spot) {
    record_missing = "Failed to get spot light visible entities";
    subview_missing = "Failed to get spot light visible entity for view";
    key = {view.retained_view_entity.main_entity, std::nullopt, 0};
  }
  auto record = lights.get(light.light_entity);
  if (!record) fw::fatal_with_detail(record_missing, "no visibility record on " + fw::to_string(light.light_entity));
  const auto& subviews = record->get().subviews;
  auto it = subviews.find(key);
  if (it == subviews.end()) fw::fatal(subview_missing);
  return it->second;
}

void update_light_keys(ShadowViewQuery views, fw::Res<ShadowPhases> phases, fw::ResMut<LightKeyCache> keys,
                       fw::Option<fw::ResMut<render::DirtySpecializations>> dirty) {
  // Leaving before the key is stored matters: a key stored without its wipe would compare equal in
  // the next run, and the old pipelines would stay.
  if (!dirty) return;
  for (auto [light, view, layers] : views) {
    (void)layers;
    const render::RetainedViewEntity& k = view.retained_view_entity;
    if (!phases->contains(k)) continue;
    const std::uint64_t key = shadow_view_key(light);
    auto it = keys->keys.find(k);
    // A view with no stored key counts as changed, so its first run also records the key and asks
    // for a wipe.
    if (it != keys->keys.end() && it->second == key) continue;
    keys.write().keys[k] = key;
    (*dirty).write().views_to_wipe.insert(k);
  }
}

void queue_shadows(fw::Option<fw::Res<RenderMeshInstances>> mesh_instance_store,
                   fw::Option<fw::Res<render::ErasedRenderAssets<PreparedMaterial>>> prepared_materials,
                   fw::Option<fw::Res<RenderMaterialInstances>> material_instances, fw::ResMut<ShadowPhases> phases,
                   fw::Option<fw::Res<render::GpuPreprocessingSupport>> gpu_preprocessing,
                   fw::Option<fw::Res<render::MeshAllocator>> mesh_allocator_store, ShadowViewQuery views, LightVisibilityQuery lights,
                   fw::Res<SpecializedShadowMaterialPipelineCache> pipelines,
                   fw::ResMut<PendingShadowQueues> pending, fw::Option<fw::Res<render::DirtySpecializations>> dirty_store,
                   fw::Option<fw::Res<LightRenderSummary>> summary, fw::Local<render::MainEntitySet> scratch) {
  // Without mesh instances, meshes or the dirty-entity bookkeeping there is
  // nothing to queue yet.
  if (!mesh_instance_store || !mesh_allocator_store || !dirty_store) return;
  const RenderMeshInstances* mesh_instances = &**mesh_instance_store;
  const render::MeshAllocator* mesh_allocator = &**mesh_allocator_store;
  const render::DirtySpecializations* dirty = &**dirty_store;
  // The modes are compared as numbers, so a mode above PreprocessAndCull counts as culling too.
  // Without the resource, culling is off.
  const bool culling = gpu_preprocessing && (*gpu_preprocessing)->max_supported_mode >=
                                                static_cast<std::uint8_t>(render::GpuPreprocessingLevel::PreprocessAndCull);
  const fw::TypeId mesh_class = mesh_visibility_class();
  ShadowPhases& all_phases = phases.write();
  render::PendingQueues& queues = pending.write().queues;
  for (auto [light, view, layers] : views) {
    const render::RetainedViewEntity& key = view.retained_view_entity;
    // 1, 2
    auto* phase = all_phases.get(key);
    if (!phase) continue;
    auto cache = pipelines->views.find(key);
    if (cache == pipelines->views.end()) continue;
    // specialize_shadows prepares this entry before it can store a pipeline for the view, so
    // pipelines without an entry mean the two have run out of step.
    auto entry = queues.views.find(key);
    if (entry == queues.views.end()) fw::fatal(PENDING_SHADOW_QUEUES_MISSING);
    // 3
    const render::RenderVisibleEntities& visible = shadow_view_visible_meshes(lights, light, view);
    auto list = visible.classes.find(mesh_class);
    if (list == visible.classes.end()) continue;
    // 4
    dirty->iter_to_dequeue(key, list->second, [&](fw::MainEntity main) { phase->remove(main.entity); });
    // 5
    const fw::RenderLayers view_layers = layers ? *layers : fw::RenderLayers{};
    // queue_one inserts into the pending set while iter_to_queue is given the separate carried
    // set, so an insertion does not disturb the set being walked.
    render::PendingQueues::Entry& view_pending = entry->second;
    auto queue_one = [&](const render::VisibleEntityPair& pair) {
      const fw::Entity main = pair.second.entity;
      auto chosen = cache->second.find(main);
      if (chosen == cache->second.end()) return;
      const std::optional<MeshQueueData> data = mesh_instances->queue_data(main);
      if (!data) {
        view_pending.pending.insert(pair);
        return;
      }
      // The pipeline entry may date from an earlier run, so the caster flag is tested again on the
      // current instance data.
      if ((data->shared->flags & mesh_instance_flags::SHADOW_CASTER) == 0) return;
      const fw::RenderLayers mesh_layers =
          *data->render_layers ? fw::RenderLayers::from_words(**data->render_layers) : fw::RenderLayers{};
      if (!view_layers.intersects(mesh_layers)) return;
      std::optional<std::uint32_t> material_group;
      // A depth-only draw leaves the material group empty, so meshes with different materials can
      // still share a batch set key.
      if (!chosen->second.depth_only) {
        const RenderMaterialInstance* instance = material_instances ? (*material_instances)->get(main) : nullptr;
        if (!instance) return;
        const PreparedMaterial* prepared =
            prepared_materials ? (*prepared_materials)->get(instance->asset_id) : nullptr;
        if (!prepared) {
          view_pending.pending.insert(pair);
          return;
        }
        material_group = prepared->binding.group;
      }
      const std::optional<render::MeshSlabs> slabs = mesh_allocator->mesh_slabs(data->shared->mesh_asset_id);
      if (!slabs) return;
      render::PhaseBatchSetKey batch;
      batch.pipeline = chosen->second.pipeline_id;
      batch.draw_function = chosen->second.draw_function;
      batch.material_bind_group_index = material_group;
      batch.vertex_slab = slabs->vertex_slab.value;
      // A mesh without indices leaves the index slab empty, which keeps it out of the batch sets
      // of indexed meshes.
      if (slabs->index_slab) batch.index_slab = slabs->index_slab->value;
      const bool batchable = (data->shared->flags & mesh_instance_flags::AUTOMATIC_BATCHING) != 0;
      // With the batching flag set, culling gives MultiDraw and no culling gives Batched. With the
      // flag clear the result is Unbatched either way.
      const render::BinKind kind =
          !batchable ? render::BinKind::Unbatched : (culling ? render::BinKind::MultiDraw : render::BinKind::Batched);
      phase->add(batch, render::PhaseBinKey{fw::UntypedAssetId(data->shared->mesh_asset_id)},
                 render::PhaseEntity{pair.first, main}, data->current_input_index, kind);
    };
    dirty->iter_to_queue(key, list->second, view_pending.carried, *scratch, queue_one);
  }
  // clear() zeroes every bucket: a set kept grown by one busy frame would
  // cost each view of every quiet frame after it a pass over its buckets.
  if (!scratch->empty()) *scratch = render::MainEntitySet{};
  if (summary) {
    // Shadow queueing files every placement it records in a bin (it never
    // records one without), so the placement count is the item count: a
    // walk over every placement cost 40,000 steps a frame over 10,000 boxes.
    std::size_t items = 0;
    for (const auto& [view_key, phase] : all_phases.phases) items += phase.cached_placements.size();
    // The sum is finished before the lock is taken, so the lock covers one assignment and not the
    // walk over the phases.
    std::lock_guard guard(*(*summary)->lock);
    (*summary)->report->shadow_items = items;
  }
}

}  // namespace kelvo::lit_renderer
