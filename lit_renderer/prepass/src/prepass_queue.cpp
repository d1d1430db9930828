/*
 * Sorts visible meshes into the binned prepass and deferred phases of their views. For each view
 * it first takes dequeued entities out of whichever of the four phases exist, then walks the
 * entities to queue, joins each one's cached pipeline with its material, mesh slabs and instance
 * data, and adds it to at most one phase. Entities whose material or mesh data can't be found go
 * into the view's pending entry. No pipeline is specialised here, so the specialisation cache and
 * the pending entries must be filled in before this runs.
 */
#include "kelvo/lit_renderer/prepass/prepass_queue.hpp"

#include <string>

#include "fw/core/fatal.hpp"
#include "fw/ecs/query.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "material_mesh_lookup.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/prepass/prepass_material_specialization.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"

namespace kelvo::lit_renderer {

namespace {

using namespace render_passes;

// Null means either that the phase type has no resource in this world or that the view has no
// entry in it; callers treat the two alike. Bypassing change detection keeps this lookup from
// marking the whole phases resource as changed. The pointer aims into the map's own value, so it
// must not outlive that entry.
template <class P>
render::BinnedRenderPhase<typename P::BatchSetKey>* phase_of(fw::World& render, const render::RetainedViewEntity& view) {
  if (!render.contains_resource<render::ViewBinnedRenderPhases<P>>()) return nullptr;
  auto& phases = render.resource_mut<render::ViewBinnedRenderPhases<P>>().bypass_change_detection().phases;
  auto it = phases.find(view);
  return it == phases.end() ? nullptr : &it->second;
}

using detail::required;

}  // namespace

// The caller lends scratch as working space; it is handed to the queue walk of one view after
// another and is empty again on return.
void queue_prepass_phase_items(fw::World& render, render::MainEntitySet& scratch) {
  const auto& instances = required<RenderMeshInstances>(render, "::render_mesh_instances");
  const auto& materials = required<RenderMaterialInstances>(render, "::render_material_instances");
  const auto& prepared = required<render::ErasedRenderAssets<PreparedMaterial>>(render, "::render_materials");
  const auto& allocator = required<render::MeshAllocator>(render, "::mesh_allocator");
  const auto& dirty = required<render::DirtySpecializations>(render, "::dirty_specializations");
  const auto& cache = required<SpecializedPrepassMaterialPipelineCache>(render, "::specialized_prepass_material_pipeline_cache");
  auto& pending = render.resource_mut<PendingPrepassMeshMaterialQueues>().bypass_change_detection();
  const auto* support = render.get_resource<render::GpuPreprocessingSupport>();
  // Relies on the enum's numeric order: a higher mode includes the lower ones. Without the support
  // resource culling is false.
  const bool culling = support && support->max_supported_mode >= static_cast<std::uint8_t>(render::GpuPreprocessingLevel::PreprocessAndCull);

  auto views_state = render.query<std::tuple<const render::ExtractedView&, const render::RenderVisibleEntities&>>();
  fw::Query<std::tuple<const render::ExtractedView&, const render::RenderVisibleEntities&>> views(
      render, views_state, {}, render.change_tick());
  const fw::TypeId mesh_class = mesh_visibility_class();
  for (auto [extracted, visible] : views) {
    const render::RetainedViewEntity& view = extracted.retained_view_entity;
    // 1-3
    auto* opaque = phase_of<Opaque3dPrepass>(render, view);
    auto* alpha = phase_of<AlphaMask3dPrepass>(render, view);
    auto* opaque_deferred = phase_of<Opaque3dDeferred>(render, view);
    auto* alpha_deferred = phase_of<AlphaMask3dDeferred>(render, view);
    auto cache_it = cache.views.find(view);
    if (cache_it == cache.views.end()) continue;
    if (!opaque && !alpha && !opaque_deferred && !alpha_deferred) continue;
    auto class_it = visible.classes.find(mesh_class);
    if (class_it == visible.classes.end()) continue;
    auto pending_it = pending.views.find(view);
    // Reached only by views that have cached pipelines, at least one phase and visible meshes, so
    // a view lacking any of these needs no pending entry and doesn't stop the program.
    if (pending_it == pending.views.end()) fw::fatal(PREPASS_PENDING_QUEUES_MISSING);
    render::PendingQueues::Entry& entry = pending_it->second;
    // 4
    dirty.iter_to_dequeue(view, class_it->second, [&](fw::MainEntity e) {
      if (opaque) opaque->remove(e.entity);
      if (alpha) alpha->remove(e.entity);
      if (opaque_deferred) opaque_deferred->remove(e.entity);
      if (alpha_deferred) alpha_deferred->remove(e.entity);
    });
    // 5
    dirty.iter_to_queue(view, class_it->second, entry.carried, scratch, [&](const render::VisibleEntityPair& pair) {
      const fw::Entity main = pair.second.entity;
      auto spec = cache_it->second.find(main);
      if (spec == cache_it->second.end()) return;
      const std::optional<detail::MaterialMesh> found = detail::find_material_mesh(materials, instances, prepared, main);
      // Only this failed lookup parks the entity. The whole pair is kept because queueing needs
      // both the render entity and the main one.
      if (!found) {
        entry.pending.insert(pair);
        return;
      }
      const MeshQueueData* queue = &found->queue;
      const PreparedMaterial* prepared_material = found->prepared;
      const std::optional<render::MeshSlabs> slabs = allocator.mesh_slabs(queue->shared->mesh_asset_id);
      if (!slabs) return;
      const MaterialRenderProperties& props = *prepared_material->properties;
      // Entities can share a batch set only when all these fields match. The index slab stays
      // empty for a mesh that has none, which keeps indexed and non-indexed meshes apart.
      render::PhaseBatchSetKey key;
      key.pipeline = spec->second.pipeline.id;
      key.draw_function = spec->second.draw_function;
      key.material_bind_group_index = prepared_material->binding.group;
      key.vertex_slab = slabs->vertex_slab.value;
      if (slabs->index_slab) key.index_slab = slabs->index_slab->value;
      const render::PhaseBinKey bin{fw::UntypedAssetId(queue->shared->mesh_asset_id)};
      // A mesh without the automatic batching flag is Unbatched whatever the device supports. With
      // the flag it is MultiDraw when culling is true and Batched otherwise.
      const render::BinKind kind = !(queue->shared->flags & mesh_instance_flags::AUTOMATIC_BATCHING)
                                       ? render::BinKind::Unbatched
                                       : (culling ? render::BinKind::MultiDraw : render::BinKind::Batched);
      const render::PhaseEntity entity{pair.first, main};
      const std::uint32_t index = queue->current_input_index;
      // The deferred phases only when the specialisation chose a deferred
      // draw function; otherwise the forward phase of the type.
      const bool deferred = props.render_method == MaterialRenderMethod::Deferred &&
                            (spec->second.draw_function == props.draw_function(MaterialDrawFunctionLabel::DeferredOpaqueDrawFunction) ||
                             spec->second.draw_function == props.draw_function(MaterialDrawFunctionLabel::DeferredAlphaMaskDrawFunction));
      switch (props.render_phase_type) {
        case MaterialRenderPhaseType::Opaque:
          // An absent target phase drops the entity instead of sending it to the other one: a
          // deferred material in a view with no deferred opaque phase is added nowhere.
          if (deferred && opaque_deferred) {
            opaque_deferred->add(render::OpaquePhaseBatchSetKey{key, std::nullopt}, bin, entity, index, kind);
          } else if (!deferred && opaque) {
            // The depth-only draw function does without the material's bind group, so clearing the
            // index lets different materials share a batch set: groups 3 and 7 with the same
            // pipeline and slabs end up with equal keys. It has to happen before the key is copied
            // into the phase's own key.
            if (props.draw_function(MaterialDrawFunctionLabel::PrepassOpaqueDepthOnlyDrawFunction) == key.draw_function)
              key.material_bind_group_index.reset();
            opaque->add(render::OpaquePhaseBatchSetKey{key, std::nullopt}, bin, entity, index, kind);
          }
          break;
        case MaterialRenderPhaseType::AlphaMask:
          // Unlike the opaque branch, both alpha mask phases keep the material group index, so
          // entities from different groups stay in separate batch sets.
          if (deferred && alpha_deferred) {
            alpha_deferred->add(key, bin, entity, index, kind);
          } else if (!deferred && alpha) {
            alpha->add(key, bin, entity, index, kind);
          }
          break;
        case MaterialRenderPhaseType::Transmissive:
        case MaterialRenderPhaseType::Transparent: break;
      }
    });
  }
  // The set's clear() zeroes every bucket: kept grown after a frame that
  // queued 10,000 entities, it would cost each unchanged frame after it a
  // pass over 10,000 buckets. A fresh set costs nothing until it is used.
  if (!scratch.empty()) scratch = render::MainEntitySet{};
}

}  // namespace kelvo::lit_renderer
