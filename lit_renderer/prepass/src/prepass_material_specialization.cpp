/*
 * Decides, for each view and visible mesh entity, which prepass or deferred pipeline and draw
 * function to use, and keeps the answers in a cache that lives across frames. The system first
 * walks the views, reading the shared tables and collecting work items and removals in the
 * caller's state. It then runs the material specialisers, which take the render world mutably and
 * so cannot run inside that walk. Entities whose material or mesh instance is not there yet wait
 * in a pending queue per view. Removals and the dropping of unseen views come after the new
 * entries are written.
 */
#include "kelvo/lit_renderer/prepass/prepass_material_specialization.hpp"

#include <string>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/query.hpp"
#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "material_mesh_lookup.hpp"
#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"
#include "kelvo/lit_renderer/prepass/prepass_view_keys.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {

namespace {

using K = MeshPipelineKey;
using L = MaterialDrawFunctionLabel;

using detail::required;

// A missing phase registry counts as no phase, so the caller skips such a view instead of stopping
// the program.
template <class P>
bool has_phase(const fw::World& render, const render::RetainedViewEntity& view) {
  const auto* phases = render.get_resource<render::ViewBinnedRenderPhases<P>>();
  return phases && phases->phases.contains(view);
}

}  // namespace

// The deferred flag is tested first within the opaque phase and overrides the depth-only choice.
// Blended and transmissive phases get no label, which the caller takes to mean that the entity has
// no prepass entry to write.
std::optional<MaterialDrawFunctionLabel> prepass_draw_function_label(MaterialRenderPhaseType phase, MeshPipelineKey key,
                                                                     bool depth_clip_control) {
  const bool deferred = key.contains(K::DEFERRED_PREPASS);
  switch (phase) {
    case MaterialRenderPhaseType::Transmissive:
    case MaterialRenderPhaseType::Transparent: return std::nullopt;
    case MaterialRenderPhaseType::Opaque: {
      if (deferred) return L::DeferredOpaqueDrawFunction;
      const bool emulated = key.contains(K::UNCLIPPED_DEPTH_ORTHO) && !depth_clip_control;
      // Equality rather than a bit test: masked bits of exactly 0x4 pass, while 0xC, with one more
      // masked bit set, takes the full draw. Emulated depth is ruled out as well, because the
      // pipeline then has a fragment stage.
      if ((key.bits & 0x80006C) == 0x4 && !emulated) return L::PrepassOpaqueDepthOnlyDrawFunction;
      return L::PrepassOpaqueDrawFunction;
    }
    case MaterialRenderPhaseType::AlphaMask:
      return deferred ? L::DeferredAlphaMaskDrawFunction : L::PrepassAlphaMaskDrawFunction;
  }
  return std::nullopt;
}

void specialize_prepass_material_meshes(fw::World& render, PrepassSpecializationState& state) {
  state.items.clear();
  state.removals.clear();
  state.views_seen.clear();
  state.specialized = state.failed = 0;
  // Taken once, so that the entries written by this run carry the same tick.
  const std::uint32_t tick = render.increment_change_tick().value;

  // The tables fetched through required must exist, or the program stops with the field's name.
  // Visibility ranges are optional: without them the dither flag stays unset.
  const auto& render_meshes = required<render::RenderAssets<render::RenderMesh>>(render, "::render_meshes");
  const auto& instances = required<RenderMeshInstances>(render, "::render_mesh_instances");
  const auto& materials = required<RenderMaterialInstances>(render, "::render_material_instances");
  const auto& lightmaps = required<RenderLightmaps>(render, "::render_lightmaps");
  const auto& prepared = required<render::ErasedRenderAssets<PreparedMaterial>>(render, "::render_materials");
  const auto& view_keys = required<PrepassViewKeyCache>(render, "::view_key_cache");
  const auto& dirty = required<render::DirtySpecializations>(render, "::dirty_specializations");
  const auto* ranges = render.get_resource<render::RenderVisibilityRanges>();
  auto& cache = render.resource_mut<SpecializedPrepassMaterialPipelineCache>().write();
  auto& pending = render.resource_mut<PendingPrepassMeshMaterialQueues>().write();

  using Data = std::tuple<const render::ExtractedView&, const render::RenderVisibleEntities&,
                          fw::Option<const render::Msaa&>, fw::Has<render_passes::MotionVectorPrepass>,
                          fw::Has<render_passes::DeferredPrepass>>;
  auto views_state = render.query<Data>();
  fw::Query<Data> views(render, views_state, {}, render.change_tick());
  const fw::TypeId mesh_class = mesh_visibility_class();
  for (auto [extracted, visible, msaa, motion, deferred_view] : views) {
    using namespace render_passes;
    const render::RetainedViewEntity& view = extracted.retained_view_entity;
    // 1-4
    if (!has_phase<Opaque3dPrepass>(render, view) && !has_phase<AlphaMask3dPrepass>(render, view) &&
        !has_phase<Opaque3dDeferred>(render, view) && !has_phase<AlphaMask3dDeferred>(render, view))
      continue;
    auto key_it = view_keys.keys.find(view);
    if (key_it == view_keys.keys.end()) continue;
    // From here on the view's cache survives the final sweep, even when it has no visible meshes
    // this frame. A view skipped above, for want of a phase or a key, loses its entries.
    state.views_seen.insert(view);
    auto class_it = visible.classes.find(mesh_class);
    if (class_it == visible.classes.end()) continue;
    const MeshPipelineKey view_key = key_it->second;
    // An absent Msaa component counts as off, which turns alpha to coverage into plain discard
    // below.
    const bool msaa_off = !msaa || *msaa == render::Msaa::Off;
    // 5-6
    render::PendingQueues::Entry& entry = pending.prepare_for_view(view);
    auto cache_it = cache.views.find(view);
    // Remembered for the callback below, which must not use the iterator of a view that has no
    // cache yet.
    const bool had_cache = cache_it != cache.views.end();
    if (had_cache) {
      // Stale entries have to go before the walk, since the walk skips an entity that is still
      // cached. A wipe empties the whole view; otherwise just the dirty entities are erased.
      if (dirty.must_wipe_specializations_for_view(view)) {
        cache_it->second.clear();
      } else {
        dirty.iter_to_despecialize([&](fw::MainEntity e) { cache_it->second.erase(e.entity); });
      }
    }
    // 7
    dirty.iter_to_specialize(view, class_it->second, entry.carried, [&](const render::VisibleEntityPair& pair) {
      const fw::Entity main = pair.second.entity;
      if (had_cache && cache_it->second.contains(main)) return;
      const std::optional<detail::MaterialMesh> found = detail::find_material_mesh(materials, instances, prepared, main);
      if (!found) {
        // One of the three lookups came back empty, so the pair is parked in this view's queue
        // rather than forgotten.
        entry.pending.insert(pair);
        return;
      }
      const RenderMaterialInstance* material = found->material;
      const MeshQueueData* queue = &found->queue;
      const PreparedMaterial* prepared_material = found->prepared;
      const MaterialRenderProperties& props = *prepared_material->properties;
      if (!props.prepass_enabled) {
        state.removals.emplace_back(view, main);
        return;
      }
      const render::RenderMesh* mesh = render_meshes.get(queue->shared->mesh_asset_id);
      if (!mesh) return;
      std::uint64_t bits = view_key.bits | mesh->key_bits;
      // Mask discards fragments. Alpha to coverage needs multisampling and falls back to discard
      // without it. The four blended modes leave the prepass altogether.
      switch (props.alpha_mode.kind) {
        case AlphaMode::Kind::Opaque: break;
        case AlphaMode::Kind::Mask: bits |= K::MAY_DISCARD; break;
        case AlphaMode::Kind::AlphaToCoverage:
          if (msaa_off) {
            bits |= K::MAY_DISCARD;
          } else {
            // Blend is a masked field, not a single flag, so it is set as a whole; a plain OR
            // could mix two modes.
            bits = K{bits}.with_field(K::BLEND_SHIFT, K::BLEND_MASK, K::BLEND_ALPHA_TO_COVERAGE).bits;
          }
          break;
        case AlphaMode::Kind::Blend:
        case AlphaMode::Kind::Premultiplied:
        case AlphaMode::Kind::Add:
        case AlphaMode::Kind::Multiply: state.removals.emplace_back(view, main); return;
      }
      if (props.reads_view_transmission_texture) {
        state.removals.emplace_back(view, main);
        return;
      }
      // Both sides must agree: a deferred material in a view without DeferredPrepass is keyed as
      // an ordinary prepass mesh.
      const bool deferred = props.render_method == MaterialRenderMethod::Deferred && deferred_view;
      if (deferred) bits |= K::DEFERRED_PREPASS;
      if (const LightmapAllocation* lightmap = lightmaps.get(main)) {
        bits |= K::LIGHTMAPPED;
        // Set for deferred keys only, so that elsewhere bicubic and plain lightmaps keep the same
        // key.
        if (lightmap->bicubic_sampling && deferred) bits |= K::LIGHTMAP_BICUBIC_SAMPLING;
      }
      if (ranges) {
        auto r = ranges->entities.find(main);
        // An abrupt range switches without a fade, so its mesh keeps the key of one that has no
        // range.
        if (r != ranges->entities.end() && !r->second.abrupt) bits |= K::VISIBILITY_RANGE_DITHER;
      }
      if (props.shader(MaterialShaderLabel::PrepassVertexShader) || props.shader(MaterialShaderLabel::PrepassFragmentShader))
        bits |= K::MATERIAL_PREPASS_SHADER;
      // The history flags enter the key only where motion vectors are drawn; in other views a
      // skinned mesh has the same key with or without history.
      if (motion) {
        if (queue->shared->flags & mesh_instance_flags::HAS_PREVIOUS_SKIN) bits |= K::HAS_PREVIOUS_SKIN;
        if (queue->shared->flags & mesh_instance_flags::HAS_PREVIOUS_MORPH) bits |= K::HAS_PREVIOUS_MORPH;
      }
      state.items.push_back({main, view, mesh->layout, prepared_material->properties, K{bits},
                             material->asset_id.type_id()});
    });
  }
  pending.expire_stale_views(state.views_seen);
  state.work_items = state.items.size();

  // Stage 2
  const bool depth_clip_control = prepass_depth_clip_control(render);
  // An item with no specialiser, label or draw function is passed over without an entry and
  // without a log line; the failed count covers specialiser errors alone.
  for (PrepassSpecializationState::WorkItem& item : state.items) {
    const MaterialRenderProperties& props = *item.properties;
    if (!props.prepass_specialize) continue;
    const MaterialMeshPipelineKey key{ErasedMeshPipelineKey::of(item.key), props.material_key, item.material_type};
    const std::optional<L> label = prepass_draw_function_label(props.render_phase_type, item.key, depth_clip_control);
    if (!label) continue;
    const std::optional<render::DrawFunctionIndex> draw = props.draw_function(*label);
    if (!draw) continue;
    auto result = props.prepass_specialize(render, key, item.layout, item.properties);
    if (!result) {
      FW_ERROR("volmar_pbr::prepass", "{}", result.error().display());
      ++state.failed;
      continue;
    }
    // Fetched anew for each item instead of through the earlier reference, because the specialiser
    // just called may have inserted resources into the world.
    render.resource_mut<SpecializedPrepassMaterialPipelineCache>().write().views[item.view].insert_or_assign(
        item.main, PrepassPipelineEntry{*result, tick, *draw});
    ++state.specialized;
  }
  auto& out = render.resource_mut<SpecializedPrepassMaterialPipelineCache>().write();
  for (const auto& [view, main] : state.removals) {
    // Uses find, since indexing would create an empty entry for a view that has none.
    if (auto it = out.views.find(view); it != out.views.end()) it->second.erase(main);
  }
  // Keeps the cache from growing as views come and go.
  std::erase_if(out.views, [&](const auto& v) { return !state.views_seen.contains(v.first); });
}

}  // namespace kelvo::lit_renderer
