/*
 * Chooses the main-pass pipeline for visible mesh entities, view by view, and stores it in the
 * specialized pipeline cache. A run first walks the views and turns entities that need work into
 * requests, and only then calls the materials' specialize hooks, because the hooks get the world
 * mutably while the walk holds references into it. Entities whose material or mesh instance is not
 * ready are parked in a pending queue for the view. Finally, cached views that were not seen are
 * dropped and the counts are written.
 */
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"

#include "kelvo/lit_renderer/lightmap/lightmap.hpp"

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"

namespace kelvo::lit_renderer {

// Blend modes fill a shared multi-bit field at BLEND_SHIFT, while Mask sets a separate flag.
// Premultiplied and Add give the same bits, so the pipeline key alone cannot tell them apart.
std::uint64_t alpha_mode_key_bits(const AlphaMode& mode, std::uint32_t msaa_samples) {
  using K = AlphaMode::Kind;
  auto blend = [](unsigned field) { return std::uint64_t{field} << MeshPipelineKey::BLEND_SHIFT; };
  switch (mode.kind) {
    case K::Opaque: return 0;
    case K::Mask: return MeshPipelineKey::MAY_DISCARD;
    case K::Blend: return blend(MeshPipelineKey::BLEND_ALPHA);
    case K::Premultiplied:
    case K::Add: return blend(MeshPipelineKey::BLEND_PREMULTIPLIED_ALPHA);
    case K::Multiply: return blend(MeshPipelineKey::BLEND_MULTIPLY);
    case K::AlphaToCoverage:
      // Alpha to coverage needs several samples per pixel. With 1 sample the mode falls back to
      // discarding like Mask; with 4 it selects the coverage blend value.
      return msaa_samples <= 1 ? MeshPipelineKey::MAY_DISCARD : blend(MeshPipelineKey::BLEND_ALPHA_TO_COVERAGE);
  }
  return 0;
}

MeshPipelineKey compose_material_mesh_key(const MaterialMeshKeyInputs& in) {
  // The parts are merged by OR, so a part can add bits but never clear those of another. The
  // sample count comes from the view key because it decides how alpha to coverage is expressed.
  std::uint64_t bits = in.material_bits.bits | alpha_mode_key_bits(in.alpha_mode, in.view_key.msaa_samples()) |
                       in.mesh_bits | in.view_key.bits;
  if (in.lightmap) {
    bits |= MeshPipelineKey::LIGHTMAPPED;
    if (in.lightmap_bicubic) bits |= MeshPipelineKey::LIGHTMAP_BICUBIC_SAMPLING;
  }
  if (in.cross_fading_visibility_range) bits |= MeshPipelineKey::VISIBILITY_RANGE_DITHER;
  // Previous skin and morph data matter only when motion vectors are written. Leaving these bits
  // out for other views lets meshes with and without that data share a pipeline.
  if (in.view_key.contains(MeshPipelineKey::MOTION_VECTOR_PREPASS)) {
    if (in.instance_flags & mesh_instance_flags::HAS_PREVIOUS_SKIN) bits |= MeshPipelineKey::HAS_PREVIOUS_SKIN;
    if (in.instance_flags & mesh_instance_flags::HAS_PREVIOUS_MORPH) bits |= MeshPipelineKey::HAS_PREVIOUS_MORPH;
  }
  return MeshPipelineKey{bits};
}

namespace {

// False both when the phase resource is absent and when it has no entry for the view.
template <class Map>
bool has_view(const fw::World& render, const render::RetainedViewEntity& view) {
  const Map* m = render.get_resource<Map>();
  return m && m->phases.contains(view);
}

// One of the four main-pass phases is enough; a view with none of them gets no main-pass
// pipelines.
bool view_has_main_phases(const fw::World& render, const render::RetainedViewEntity& view) {
  using namespace render_passes;
  return has_view<render::ViewSortedRenderPhases<Transparent3d>>(render, view) ||
         has_view<render::ViewBinnedRenderPhases<Opaque3d>>(render, view) ||
         has_view<render::ViewBinnedRenderPhases<AlphaMask3d>>(render, view) ||
         has_view<render::ViewSortedRenderPhases<Transmissive3d>>(render, view);
}

// The parameter text serves only to name the resource in the fatal message.
template <class T>
const T& required(const fw::World& render, const char* parameter) {
  const T* r = render.get_resource<T>();
  if (!r) fw::fatal(std::string(parameter) + ": Resource does not exist");
  return *r;
}

}  // namespace

void specialize_material_meshes(fw::World& render, MaterialSpecializationState& state) {
  // The state outlives a run, so views and counters from the last run must be cleared before new
  // ones are gathered.
  state.requests.clear();
  state.views_seen.clear();
  state.visited = state.specialized = state.failed = 0;
  (void)render.increment_change_tick();

  const auto& render_meshes = required<render::RenderAssets<render::RenderMesh>>(render, "render_meshes");
  const auto& instances = required<RenderMeshInstances>(render, "render_mesh_instances");
  const auto& materials = required<RenderMaterialInstances>(render, "render_material_instances");
  const auto& prepared = required<render::ErasedRenderAssets<PreparedMaterial>>(render, "render_materials");
  const auto& view_keys = required<MeshViewKeyCache>(render, "view_key_cache");
  const auto& dirty = required<render::DirtySpecializations>(render, "dirty_specializations");
  // These two are optional: without them the visibility-range and lightmap bits simply stay clear.
  const auto* ranges = render.get_resource<render::RenderVisibilityRanges>();
  const auto* lightmaps = render.get_resource<RenderLightmaps>();
  auto& cache = render.resource_mut<SpecializedMaterialPipelineCache>().write();
  auto& pending = render.resource_mut<PendingMeshMaterialQueues>().write();
  MaterialSpecializationCounts* counts = nullptr;
  if (auto c = render.get_resource_mut<MaterialSpecializationCounts>()) counts = &c->write();
  if (counts) *counts = MaterialSpecializationCounts{};

  auto views = render.query<std::tuple<const render::ExtractedView&, const render::RenderVisibleEntities&>>();
  views.update_archetypes(render);
  fw::Query<std::tuple<const render::ExtractedView&, const render::RenderVisibleEntities&>> view_query(
      render, views, {}, render.change_tick());
  const fw::TypeId mesh_class = mesh_visibility_class();
  for (auto [extracted, visible] : view_query) {
    const render::RetainedViewEntity& view = extracted.retained_view_entity;
    // Recorded before the checks below, so a view that is skipped this run still counts as alive
    // and keeps its cached pipelines and pending queue.
    state.views_seen.insert(view);
    if (!view_has_main_phases(render, view)) continue;
    if (counts) ++counts->views_with_phases;
    auto key_it = view_keys.keys.find(view);
    // Without a view key no pipeline key can be composed, so the view is counted and passed over.
    if (key_it == view_keys.keys.end()) {
      if (counts) ++counts->views_without_keys;
      continue;
    }
    auto class_it = visible.classes.find(mesh_class);
    if (class_it == visible.classes.end()) continue;
    const render::RenderVisibleEntitiesClass& cls = class_it->second;
    const MeshPipelineKey view_key = key_it->second;

    // A wipe forgets every pipeline of the view, otherwise only entities reported as dirty lose
    // theirs. Both work by removing entries, which makes the contains test below let those
    // entities through again.
    const bool wipe = dirty.must_wipe_specializations_for_view(view);
    auto cache_it = cache.views.find(view);
    const bool had_cache = cache_it != cache.views.end();
    if (had_cache) {
      if (wipe) {
        cache_it->second.clear();
      } else {
        dirty.iter_to_despecialize([&](fw::MainEntity e) { cache_it->second.erase(e.entity); });
      }
    }
    render::PendingQueues::Entry& entry = pending.prepare_for_view(view);
    dirty.iter_to_specialize(view, cls, entry.carried, [&](const render::VisibleEntityPair& pair) {
      const fw::Entity main = pair.second.entity;
      // An entry that survived the removal above is still current. had_cache must be tested first,
      // since cache_it is the end iterator for a view without a map; the walk adds no view to the
      // cache, so the iterator stays valid.
      if (had_cache && cache_it->second.contains(main)) return;
      ++state.visited;
      const RenderMaterialInstance* material = materials.get(main);
      const std::optional<MeshQueueData> queue = instances.queue_data(main);
      const PreparedMaterial* prepared_material = material ? prepared.get(material->asset_id) : nullptr;
      const render::RenderMesh* mesh =
          queue ? render_meshes.get(queue->shared->mesh_asset_id) : nullptr;
      // Something this entity needs has not arrived yet, so the pair is parked for this view
      // instead of becoming a request.
      if (!material || !queue || !prepared_material) {
        entry.pending.insert(pair);
        return;
      }
      if (!mesh) return;
      const MaterialRenderProperties& props = *prepared_material->properties;
      MaterialMeshKeyInputs in;
      // The stored bits carry a type tag, and downcast ends the program if they were not made from
      // a MeshPipelineKey.
      in.material_bits = props.mesh_pipeline_key_bits.downcast();
      in.alpha_mode = props.alpha_mode;
      in.mesh_bits = mesh->key_bits;
      in.view_key = view_key;
      if (ranges) {
        auto r = ranges->entities.find(main);
        // Abrupt ranges switch at once and need no dithering, so only a range that is present and
        // not abrupt sets the bit.
        in.cross_fading_visibility_range = r != ranges->entities.end() && !r->second.abrupt;
      }
      in.instance_flags = queue->shared->flags;
      if (const LightmapAllocation* lightmap = lightmaps ? lightmaps->get(main) : nullptr) {
        in.lightmap = true;
        in.lightmap_bicubic = lightmap->bicubic_sampling;
      }
      // The request shares ownership of the material properties, so they stay alive while hooks
      // change the world.
      state.requests.push_back(MaterialSpecializationRequest{main, view, mesh->layout, prepared_material->properties,
                                                             compose_material_mesh_key(in),
                                                             material->asset_id.type_id()});
    });
    if (counts) counts->visited = state.visited;
  }
  pending.expire_stale_views(state.views_seen);

  for (MaterialSpecializationRequest& r : state.requests) {
    // Material key and type are part of the key, so equal mesh bits under two material types do
    // not collide.
    const MaterialMeshPipelineKey key{ErasedMeshPipelineKey::of(r.key), r.properties->material_key, r.material_type};
    // A material without a main-pass hook counts neither as specialized nor as failed.
    if (!r.properties->main_pass_specialize) continue;
    auto result = r.properties->main_pass_specialize(render, key, r.layout, r.properties);
    if (!result) {
      // One failure does not stop the rest. No cache entry is written, so the entity is not taken
      // for finished if it comes up again.
      FW_ERROR(MATERIAL_SPECIALIZATION_LOG_TARGET, "{}", result.error().display());
      ++state.failed;
      continue;
    }
    // Looked up anew for each request, because the hook may insert or remove resources and a
    // reference kept from the walk could dangle.
    auto c = render.get_resource_mut<SpecializedMaterialPipelineCache>();
    if (!c) fw::fatal("specialized_material_pipeline_cache: Resource does not exist");
    c->write().views[r.view].insert_or_assign(r.main, *result);
    ++state.specialized;
  }
  auto c = render.get_resource_mut<SpecializedMaterialPipelineCache>();
  if (!c) fw::fatal("specialized_material_pipeline_cache: Resource does not exist");
  // Views that were not extracted this run lose their whole map, which keeps the cache from
  // growing as views come and go.
  std::erase_if(c->write().views, [&](const auto& v) { return !state.views_seen.contains(v.first); });

  if (auto out = render.get_resource_mut<MaterialSpecializationCounts>()) {
    MaterialSpecializationCounts& o = out->write();
    o.requests = state.requests.size();
    o.visited = state.visited;
    // These are totals per view, including pipelines cached in earlier runs, not just the
    // additions of this one.
    for (const auto& [view, map] : render.resource<SpecializedMaterialPipelineCache>().views) o.views[view].specialized = map.size();
    for (const auto& [view, e] : render.resource<PendingMeshMaterialQueues>().views) o.views[view].pending = e.pending.size();
  }
  // Released now so that the long-lived state does not keep a material's properties alive until
  // the next run.
  for (MaterialSpecializationRequest& r : state.requests) r.properties.reset();
  state.requests.clear();
}

// Resources are inserted only when absent, so contents that are already there survive.
void add_material_mesh_specialization(fw::SubApp& render_app) {
  fw::World& world = render_app.world();
  if (!world.contains_resource<SpecializedMaterialPipelineCache>())
    world.insert_resource(SpecializedMaterialPipelineCache{});
  if (!world.contains_resource<PendingMeshMaterialQueues>()) world.insert_resource(PendingMeshMaterialQueues{});
  if (!world.contains_resource<MaterialSpecializationCounts>()) world.insert_resource(MaterialSpecializationCounts{});
  // Captured by the system's closure, which keeps the state alive between runs; copies of the
  // closure share the same one.
  auto state = std::make_shared<MaterialSpecializationState>();
  render_app.add_systems(render::Render{},
                         fw::SystemConfigs(fw::system("volmar_pbr::material::specialize_material_meshes",
                                                      [state](fw::World& w) {
                                                        // Skips the run while either resource is absent,
                                                        // where required would end the program. The other
                                                        // required resources must exist once these two do.
                                                        if (!w.contains_resource<render::DirtySpecializations>() ||
                                                            !w.contains_resource<RenderMeshInstances>())
                                                          return;
                                                        specialize_material_meshes(w, *state);
                                                      }))
                             .in_set(render::RenderSystems::Specialize));
}

}  // namespace kelvo::lit_renderer
