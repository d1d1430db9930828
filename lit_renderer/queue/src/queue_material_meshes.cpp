/*
 * Keeps the four main phases of each view in step with the material meshes visible in it. For each
 * view a run first takes out stale entities and then files the new, changed and carried ones:
 * lookups gather the pipeline, material, mesh instance and slabs, `main_pass_phase` picks the
 * phase, and helpers build the bin key or the sorted item. Entities whose data has not arrived go
 * to the view's pending set. Removal has to come before filing, because a changed entity takes
 * part in both. At the end the totals go to a render-world resource and to a summary that both
 * worlds share under a mutex.
 */
#include "kelvo/lit_renderer/queue/queue_material_meshes.hpp"

#include <string>
#include <tuple>

#include "fw/core/fatal.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/mesh/mesh_input_collection.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"

namespace kelvo::lit_renderer {

using render_passes::AlphaMask3d;
using render_passes::Opaque3d;
using render_passes::Transmissive3d;
using render_passes::Transparent3d;

// The same material can land in different phases in two views. One with phase type Transmissive
// and alpha mode Opaque is Transmissive in a view with screen-space transmission and Opaque in a
// view without it.
MainPassPhase main_pass_phase(const MaterialRenderProperties& material, bool screen_space_transmission) {
  if (screen_space_transmission) {
    switch (material.render_phase_type) {
      case MaterialRenderPhaseType::Opaque: return MainPassPhase::Opaque;
      case MaterialRenderPhaseType::AlphaMask: return MainPassPhase::AlphaMask;
      case MaterialRenderPhaseType::Transmissive: return MainPassPhase::Transmissive;
      case MaterialRenderPhaseType::Transparent: return MainPassPhase::Transparent;
    }
  }
  using K = AlphaMode::Kind;
  switch (material.alpha_mode.kind) {
    case K::Opaque:
    // Alpha to coverage is filed with the opaque meshes, so it is binned and gets no sort
    // position.
    case K::AlphaToCoverage: return MainPassPhase::Opaque;
    case K::Mask: return MainPassPhase::AlphaMask;
    // These modes mix with what is already in the target, so the result depends on draw order and
    // the meshes go to the sorted phase.
    case K::Blend:
    case K::Premultiplied:
    case K::Add:
    case K::Multiply: return MainPassPhase::Transparent;
  }
  // Reached only when the kind holds none of the values listed above.
  return MainPassPhase::Opaque;
}

namespace {

// Turns a missing resource into a stop whose message names the parameter. Resources the run can do
// without are fetched with `get_resource` and checked for null instead.
template <class T>
const T& required(const fw::World& render, const char* parameter) {
  const T* r = render.get_resource<T>();
  if (!r) fw::fatal(std::string(parameter) + ": Resource does not exist");
  return *r;
}

// The caller keeps the reference after the local handle is gone, so the resource must stay in the
// world for the whole run.
template <class T>
T& required_mut(fw::World& render, const char* parameter) {
  auto r = render.get_resource_mut<T>();
  if (!r) fw::fatal(std::string(parameter) + ": Resource does not exist");
  return r->write();
}

// Multidraw bins are nested: each batch set holds its own bins, and those are counted, not the
// sets. Two sets with 3 and 4 bins plus one batched bin give 8.
template <class Key>
std::size_t bin_count(const render::BinnedRenderPhase<Key>& phase) {
  std::size_t n = phase.batched_bins.size() + phase.unbatched_bins.size() + phase.non_mesh_bins.size();
  for (const auto& [key, bins] : phase.multidraw_bins) n += bins.key_to_slot.size();
  return n;
}

// The mesh's world-space centre: the instance's transform applied to the
// render mesh's local centre; the identity where no transform is known.
fw::Vec3 world_centre(const RenderMeshInstances& instances, const MeshInputBuffers* inputs, fw::Entity main,
                      const MeshQueueData& queue, const fw::Vec3& local) {
  // With CPU instances the transform comes from the instance map. Otherwise it is read from the
  // mesh input buffer at the instance's current index.
  if (const auto* cpu = instances.cpu_map()) {
    auto it = cpu->find(main);
    return it == cpu->end() ? local : it->second.world_from_local.transform_point3(local);
  }
  // Valid indices end at `len() - 1`. Without the buffer, or with an index past its end, the local
  // centre is returned unchanged.
  if (!inputs || queue.current_input_index >= inputs->current.len()) return local;
  const MeshInputUniform input = inputs->current.get(queue.current_input_index);
  const auto& m = input.world_from_local;  // three rows of (x, y, z, t)
  // Elements 3, 7 and 11 are the translation. With no rotation or scale and a translation of (5,
  // 0, 0), the local centre (1, 2, 3) becomes (6, 2, 3).
  return fw::Vec3(m[0] * local.x + m[1] * local.y + m[2] * local.z + m[3],
                  m[4] * local.x + m[5] * local.y + m[6] * local.z + m[7],
                  m[8] * local.x + m[9] * local.y + m[10] * local.z + m[11]);
}

// Slabs the mesh does not have keep the default of `MeshSlabIds`. The result goes into the
// batch-set keys of both binned phases.
render_passes::MeshSlabIds slab_ids(const render::MeshSlabs& slabs) {
  render_passes::MeshSlabIds ids;
  ids.vertex = slabs.vertex_slab.value;
  if (slabs.index_slab) ids.index = slabs.index_slab->value;
  if (slabs.metadata_slab) ids.metadata = slabs.metadata_slab->value;
  if (slabs.morph_target_slab) ids.morph_target = slabs.morph_target_slab->value;
  return ids;
}

// Builds an item that stands for one unbatched instance, the range 0 to 1. The distance is only
// set to 0 here; what this code supplies for sorting is the world centre and the depth bias.
template <class P>
P sorted_item(const render::PhaseEntity& entity, std::uint64_t pipeline, render::DrawFunctionIndex draw,
              bool indexed, const fw::Vec3& centre, float depth_bias) {
  P item;
  item.entity_pair = entity;
  item.pipeline = pipeline;
  item.draw_function_index = draw;
  item.batch_start = 0;
  item.batch_end = 1;
  item.extra_index = render::ExtraDrawIndex::none();
  item.indexed = indexed;
  item.distance = 0.0f;
  item.sort_position.translation = centre;
  item.sort_position.distance_offset = depth_bias;
  return item;
}

}  // namespace

void queue_material_meshes(fw::World& render, MaterialQueueState& state) {
  const MeshAllocatorPlacement placement(required<render::MeshAllocator>(render, "mesh_allocator"));
  queue_material_meshes(render, state, placement);
}

void queue_material_meshes(fw::World& render, MaterialQueueState& state, const MeshPlacement& allocator) {
  const auto& prepared = required<render::ErasedRenderAssets<PreparedMaterial>>(render, "render_materials");
  const auto& instances = required<RenderMeshInstances>(render, "render_mesh_instances");
  const auto& materials = required<RenderMaterialInstances>(render, "render_material_instances");
  const auto& render_meshes = required<render::RenderAssets<render::RenderMesh>>(render, "render_meshes");
  const auto* support = render.get_resource<render::GpuPreprocessingSupport>();
  // A world without the support resource is treated like one that reports mode 0.
  const auto level =
      static_cast<render::GpuPreprocessingLevel>(support ? support->max_supported_mode : std::uint8_t{0});
  const auto* inputs = render.get_resource<MeshInputBuffers>();
  auto& opaque = required_mut<render::ViewBinnedRenderPhases<Opaque3d>>(render, "opaque_render_phases");
  auto& alpha_mask = required_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>(render, "alpha_mask_render_phases");
  auto& transmissive =
      required_mut<render::ViewSortedRenderPhases<Transmissive3d>>(render, "transmissive_render_phases");
  auto& transparent = required_mut<render::ViewSortedRenderPhases<Transparent3d>>(render, "transparent_render_phases");
  auto& pending = required_mut<PendingMeshMaterialQueues>(render, "pending_mesh_material_queues");
  const auto& cache = required<SpecializedMaterialPipelineCache>(render, "specialized_material_pipeline_cache");
  const auto& dirty = required<render::DirtySpecializations>(render, "dirty_specializations");
  const auto* lightmaps = render.get_resource<RenderLightmaps>();

  MaterialQueueCounts counts;
  using ViewTerms = std::tuple<const render::ExtractedView&, const render::RenderVisibleEntities&,
                               fw::Has<ScreenSpaceTransmission>>;
  // The query state is made anew on each run and must learn the world's archetypes before it is
  // used. `Has` only reports whether the component is there, so views without transmission are
  // visited too.
  auto views = render.query<ViewTerms>();
  views.update_archetypes(render);
  fw::Query<ViewTerms> view_query(render, views, {}, render.change_tick());
  const fw::TypeId mesh_class = mesh_visibility_class();
  for (auto [extracted, visible, has_transmission] : view_query) {
    const render::RetainedViewEntity& view = extracted.retained_view_entity;
    auto* opaque_phase = opaque.get(view);
    auto* alpha_mask_phase = alpha_mask.get(view);
    auto* transmissive_phase = transmissive.get(view);
    auto* transparent_phase = transparent.get(view);
    // Needing all four phases here lets the callbacks below use the pointers without checks. A
    // view skipped at this point adds nothing to the view, bin or item counts.
    if (!opaque_phase || !alpha_mask_phase || !transmissive_phase || !transparent_phase) continue;
    auto pipelines_it = cache.views.find(view);
    if (pipelines_it == cache.views.end()) continue;
    const SpecializedMaterialPipelineCache::ViewCache& pipelines = pipelines_it->second;
    auto class_it = visible.classes.find(mesh_class);
    if (class_it == visible.classes.end()) continue;
    const render::RenderVisibleEntitiesClass& cls = class_it->second;
    ++counts.views;

    // The entity is removed from all four phases because its old one is not known here: a material
    // that went from opaque to blended sits in a bin but will be filed as a sorted item. Running
    // this after the queueing step would remove entries that were just added.
    dirty.iter_to_dequeue(view, cls, [&](fw::MainEntity m) {
      opaque_phase->remove(m.entity);
      alpha_mask_phase->remove(m.entity);
      // Sorted phases are addressed by the pair, so it must be built just as when the item is
      // filed, with the placeholder as render entity.
      const render::PhaseEntity pair{fw::Entity::PLACEHOLDER, m.entity};
      transmissive_phase->remove(pair);
      transparent_phase->remove(pair);
    });

    auto entry_it = pending.views.find(view);
    // The check follows the skips above, so only a view that is really queued into needs an entry.
    if (entry_it == pending.views.end()) fw::fatal(MISSING_PENDING_QUEUE_MESSAGE);
    render::PendingQueues::Entry& entry = entry_it->second;

    // Last frame's retries are read from `carried` while new ones go into `pending`, so inserting
    // in the callback does not touch the set being walked. The scratch set is reused across views
    // and runs.
    dirty.iter_to_queue(view, cls, entry.carried, state.scratch, [&](const render::VisibleEntityPair& pair) {
      const fw::Entity main = pair.second.entity;
      auto pipeline_it = pipelines.find(main);
      if (pipeline_it == pipelines.end()) return;
      const std::uint64_t pipeline = pipeline_it->second.id;
      const RenderMaterialInstance* material = materials.get(main);
      // Each lookup runs only if the one before it succeeded, so the single null check below
      // covers all three and `queue` can be dereferenced after it.
      const std::optional<MeshQueueData> queue = material ? instances.queue_data(main) : std::nullopt;
      const PreparedMaterial* prepared_material = queue ? prepared.get(material->asset_id) : nullptr;
      if (!prepared_material) {
        entry.pending.insert(pair);
        return;
      }
      const render::MeshId mesh_id = queue->shared->mesh_asset_id;
      const std::optional<render::MeshSlabs> slabs = allocator.slabs(mesh_id);
      // Unlike the case above, the entity is not put in the pending set, so it is not retried on
      // its own.
      if (!slabs) return;
      const MaterialRenderProperties& props = *prepared_material->properties;
      const render::PhaseEntity entity{fw::Entity::PLACEHOLDER, main};
      const std::uint32_t bind_group = prepared_material->binding.group;
      const bool batchable = (queue->shared->flags & mesh_instance_flags::AUTOMATIC_BATCHING) != 0;
      const render::BinKind kind = render_passes::binned_mesh_kind(batchable, level);
      const render::PhaseBinKey bin_key = render_passes::mesh_bin_key(fw::UntypedAssetId(mesh_id));
      // A lightmapped mesh batches only with meshes of its own lightmap slab
      // (the slab's images are bound per batch set).
      std::optional<std::uint32_t> lightmap_slab;
      // The slab stays empty both when the world has no lightmaps and when this mesh has none.
      if (lightmaps)
        if (const LightmapAllocation* lightmap = lightmaps->get(main)) lightmap_slab = lightmap->slab;
      switch (main_pass_phase(props, has_transmission)) {
        case MainPassPhase::Opaque: {
          // A deferred material gets no bin in the main phase. The entity is only recorded there,
          // and the early return keeps it out of the queued count.
          if (props.render_method == MaterialRenderMethod::Deferred) {
            opaque_phase->record_without_bin(main);
            return;
          }
          const auto draw = props.draw_function(MaterialDrawFunctionLabel::MainPassOpaqueDrawFunction);
          if (!draw) return;
          opaque_phase->add(
              render_passes::opaque_batch_set_key(pipeline, *draw, bind_group, slab_ids(*slabs), lightmap_slab),
              bin_key, entity, queue->current_input_index, kind);
          break;
        }
        case MainPassPhase::AlphaMask: {
          if (props.render_method == MaterialRenderMethod::Deferred) {
            alpha_mask_phase->record_without_bin(main);
            return;
          }
          const auto draw = props.draw_function(MaterialDrawFunctionLabel::MainPassAlphaMaskDrawFunction);
          if (!draw) return;
          alpha_mask_phase->add(render_passes::alpha_mask_batch_set_key(pipeline, *draw, bind_group, slab_ids(*slabs)),
                                bin_key, entity, queue->current_input_index, kind);
          break;
        }
        case MainPassPhase::Transmissive:
        case MainPassPhase::Transparent: {
          // Both sorted phases share this branch. The second call has the same arguments as the
          // switch, so it gives the same answer.
          const bool to_transmissive = main_pass_phase(props, has_transmission) == MainPassPhase::Transmissive;
          const auto draw = props.draw_function(to_transmissive
                                                    ? MaterialDrawFunctionLabel::MainPassTransmissiveDrawFunction
                                                    : MaterialDrawFunctionLabel::MainPassTransparentDrawFunction);
          if (!draw) return;
          const render::RenderMesh* mesh = render_meshes.get(mesh_id);
          // Without a render mesh the local centre is the origin, so the item sorts by the
          // position of its instance.
          const fw::Vec3 local = mesh ? mesh->bounds_center : fw::Vec3{};
          const fw::Vec3 centre = world_centre(instances, inputs, main, *queue, local);
          const bool indexed = slabs->index_slab.has_value();
          if (to_transmissive) {
            transmissive_phase->insert(
                sorted_item<Transmissive3d>(entity, pipeline, *draw, indexed, centre, props.depth_bias));
          } else {
            transparent_phase->insert(
                sorted_item<Transparent3d>(entity, pipeline, *draw, indexed, centre, props.depth_bias));
          }
          break;
        }
      }
      // Only entities that were added to a phase get here; pending, skipped and deferred ones have
      // returned earlier.
      ++counts.queued;
    });
    // These totals cover all that the phases hold, including entities kept from earlier frames,
    // while `queued` counts this run's additions only. A quiet frame can show 0 queued and still
    // have many bins.
    counts.opaque_bins += bin_count(*opaque_phase);
    counts.alpha_mask_bins += bin_count(*alpha_mask_phase);
    counts.transmissive_items += transmissive_phase->size();
    counts.transparent_items += transparent_phase->size();
  }
  // Everything parked for a retry, also by the specialisation of views this
  // run skipped.
  for (const auto& [view, entry] : pending.views) counts.pending += entry.pending.size();
  // The running total lives in the caller's state because `counts` starts from zero on each run.
  state.queued_total += counts.queued;
  counts.queued_total = state.queued_total;
  // Both outputs are optional, so a run works in a world that has neither. The summary is written
  // under its lock, as the main world may be reading it.
  if (auto out = render.get_resource_mut<MaterialQueueCounts>()) out->write() = counts;
  if (const auto* summary = render.get_resource<MaterialQueueSummary>()) summary->write(counts);
}

void add_material_mesh_queueing(fw::App& app, fw::SubApp& render_app) {
  fw::World& world = render_app.world();
  if (!world.contains_resource<MaterialQueueCounts>()) world.insert_resource(MaterialQueueCounts{});
  if (!app.world().contains_resource<MaterialQueueSummary>()) app.insert_resource(MaterialQueueSummary{});
  // Copying the summary copies its shared pointers, so both worlds use one mutex and one record.
  // The main world's resource must therefore exist before this line.
  world.insert_resource(app.world().resource<MaterialQueueSummary>());
  // The system's closure shares ownership of the state, which keeps the running total and the
  // scratch set alive from frame to frame.
  auto state = std::make_shared<MaterialQueueState>();
  render_app.add_systems(
      render::Render{},
      fw::SystemConfigs(fw::system("volmar_pbr::material::queue_material_meshes",
                                   [state](fw::World& w) {
                                     // The mesh renderer and the four main phases must exist; an
                                     // application without them has nothing to queue into.
                                     if (!w.contains_resource<RenderMeshInstances>() ||
                                         !w.contains_resource<render::MeshAllocator>() ||
                                         !w.contains_resource<render::DirtySpecializations>() ||
                                         !w.contains_resource<render::ViewBinnedRenderPhases<Opaque3d>>() ||
                                         !w.contains_resource<render::ViewBinnedRenderPhases<AlphaMask3d>>() ||
                                         !w.contains_resource<render::ViewSortedRenderPhases<Transmissive3d>>() ||
                                         !w.contains_resource<render::ViewSortedRenderPhases<Transparent3d>>())
                                       return;
                                     queue_material_meshes(w, *state);
                                   }))
          .in_set(render::RenderSystems::QueueMeshes));
}

}  // namespace kelvo::lit_renderer
