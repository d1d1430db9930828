/*
 * Chooses and caches a prepass pipeline for each shadow-casting mesh in each shadow view. A run
 * has two halves: the first walks the views and gathers work items or pending pairs, and the
 * second specializes the items with mutable access to the whole render world. The cache and the
 * pending queues live as world resources and are read later by the queueing system, while the item
 * list and counters live in a state object kept between runs. Light keys must be updated before
 * specialization so that requested wipes take effect in the same run.
 */
#include "kelvo/lit_renderer/shadows/shadow_specialization.hpp"

#include <tuple>

#include "fw/core/log.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/prepass/prepass_pipeline.hpp"
#include "kelvo/lit_renderer/shadows/light_render_systems.hpp"
#include "kelvo/lit_renderer/shadows/shadow_queueing.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"

namespace kelvo::lit_renderer {

namespace {

using K = MeshPipelineKey;
using L = MaterialDrawFunctionLabel;

// The result sets MAY_DISCARD in the pipeline key. The switch has no default, so a compiler can
// warn when a new kind is not handled; the return after it covers values outside the enumeration.
bool may_discard(AlphaMode::Kind kind) {
  switch (kind) {
    case AlphaMode::Kind::Opaque:
    case AlphaMode::Kind::Multiply: return false;
    case AlphaMode::Kind::Mask:
    case AlphaMode::Kind::Blend:
    case AlphaMode::Kind::Premultiplied:
    case AlphaMode::Kind::AlphaToCoverage:
    case AlphaMode::Kind::Add: return true;
  }
  return false;
}

// What one run reads besides the views; null members mean the render world
// has no meshes or materials yet.
struct ShadowInputs {
  const render::RenderAssets<render::RenderMesh>* meshes = nullptr;
  const RenderMeshInstances* instances = nullptr;
  const render::ErasedRenderAssets<PreparedMaterial>* materials = nullptr;
  const RenderMaterialInstances* material_instances = nullptr;
  const ShadowPhases* phases = nullptr;
  // May stay null: complete() does not test it, and examine_pair then leaves the lightmap bit
  // clear.
  const RenderLightmaps* lightmaps = nullptr;
  const LightKeyCache* keys = nullptr;
  const render::DirtySpecializations* dirty = nullptr;

  static ShadowInputs of(const fw::World& w) {
    return {w.get_resource<render::RenderAssets<render::RenderMesh>>(),
            w.get_resource<RenderMeshInstances>(),
            w.get_resource<render::ErasedRenderAssets<PreparedMaterial>>(),
            w.get_resource<RenderMaterialInstances>(),
            w.get_resource<ShadowPhases>(),
            w.get_resource<RenderLightmaps>(),
            w.get_resource<LightKeyCache>(),
            w.get_resource<render::DirtySpecializations>()};
  }
  bool complete() const {
    return meshes && instances && materials && material_instances && phases && keys && dirty;
  }
};

// Steps 2.8.2-2.8.8 for one visible pair: a work item, a pending pair, or
// nothing.
void examine_pair(const ShadowInputs& in, const render::RetainedViewEntity& view, std::uint64_t light_key,
                  const render::VisibleEntityPair& pair, render::PendingQueues::Entry& pending,
                  std::vector<MaterialSpecializationRequest>& items) {
  const fw::Entity main = pair.second.entity;
  const RenderMaterialInstance* material = in.material_instances->get(main);
  // This and the next two checks wait for data that may still arrive, so the pair goes into the
  // pending set to be looked at again.
  if (!material) {
    pending.pending.insert(pair);
    return;
  }
  const std::optional<MeshQueueData> instance = in.instances->queue_data(main);
  if (!instance) {
    pending.pending.insert(pair);
    return;
  }
  const PreparedMaterial* prepared = in.materials->get(material->asset_id);
  if (!prepared || !prepared->properties) {
    pending.pending.insert(pair);
    return;
  }
  const MaterialRenderProperties& props = *prepared->properties;
  // Casting no shadow is a settled answer and not missing data, so the pair is dropped without
  // becoming pending.
  if (!props.shadows_enabled || (instance->shared->flags & mesh_instance_flags::SHADOW_CASTER) == 0) return;
  const render::RenderMesh* mesh = in.meshes->get(instance->shared->mesh_asset_id);
  if (!mesh) return;
  // The key is built by OR, which works only while the light key, the mesh key and the feature
  // flags occupy separate bits.
  std::uint64_t bits = light_key | mesh->key_bits;
  if (in.lightmaps && in.lightmaps->get(main)) bits |= K::LIGHTMAPPED;
  if (may_discard(props.alpha_mode.kind)) bits |= K::MAY_DISCARD;
  if (props.shader(MaterialShaderLabel::PrepassVertexShader) || props.shader(MaterialShaderLabel::PrepassFragmentShader))
    bits |= K::MATERIAL_PREPASS_SHADER;
  // The item carries what specialization needs, including a hold on the material properties,
  // because the step that uses it runs after the views have been walked.
  items.push_back({main, view, mesh->layout, prepared->properties, K{bits}, material->asset_id.type_id()});
}

// Step 5 for one item: the entry of its view, or a log line on failure.
void specialize_item(fw::World& render, MaterialSpecializationRequest& item, bool depth_clip_control,
                     ShadowSpecializationState& state) {
  const MaterialRenderProperties& props = *item.properties;
  if (!props.prepass_specialize) return;
  const MaterialMeshPipelineKey key{ErasedMeshPipelineKey::of(item.key), props.material_key, item.material_type};
  // This one answer selects the draw function and is stored in the cache entry, where
  // queue_shadows uses it to decide whether a material bind group is needed.
  const bool depth_only = prepass_is_depth_only(item.key, props, depth_clip_control);
  const std::optional<render::DrawFunctionIndex> draw =
      props.draw_function(depth_only ? L::ShadowsDepthOnlyDrawFunction : L::ShadowsDrawFunction);
  if (!draw) return;
  auto result = props.prepass_specialize(render, key, item.layout, item.properties);
  if (!result) {
    FW_ERROR(SHADOW_SPECIALIZATION_LOG_TARGET, "{}", result.error().display());
    // A failure leaves no new cache entry and does not stop the remaining items.
    ++state.failed;
    return;
  }
  // The cache is fetched again for each item because prepass_specialize has just had mutable
  // access to the whole world. An existing entry for the same entity is replaced.
  render.resource_mut<SpecializedShadowMaterialPipelineCache>().write().views[item.view].insert_or_assign(
      item.main, SpecializedShadowMaterialPipelineCache::Entry{result->id, *draw, depth_only});
  ++state.specialized;
}

}  // namespace

void specialize_shadows(fw::World& render, ShadowSpecializationState& state) {
  // 1
  for (MaterialSpecializationRequest& item : state.items) item.properties.reset();
  state.items.clear();
  state.live_views.clear();
  state.specialized = state.failed = 0;
  const ShadowInputs in = ShadowInputs::of(render);
  // With inputs missing, the run reports zero work and leaves the cache and the pending queues as
  // they were.
  if (!in.complete()) {
    state.work_items = 0;
    return;
  }
  auto& cache = render.resource_mut<SpecializedShadowMaterialPipelineCache>().write();
  auto& pending = render.resource_mut<PendingShadowQueues>().write().queues;

  // 2
  using ViewData = std::tuple<const LightEntity&, const render::ExtractedView&>;
  auto view_state = render.query<ViewData>();
  fw::Query<ViewData> views(render, view_state, {}, render.change_tick());
  auto light_state = render.query<const render::RenderShadowMapVisibleEntities&>();
  LightVisibilityQuery lights(render, light_state, {}, render.change_tick());
  const fw::TypeId mesh_class = mesh_visibility_class();
  for (auto [light, extracted] : views) {
    const render::RetainedViewEntity& view = extracted.retained_view_entity;
    // Recorded before the checks below, so a view that merely lacks a phase or a key this time
    // keeps its cached pipelines and its pending queue.
    state.live_views.insert(view);
    if (!in.phases->contains(view)) continue;
    auto key = in.keys->keys.find(view);
    if (key == in.keys->keys.end()) continue;
    const render::RenderVisibleEntities& visible = shadow_view_visible_meshes(lights, light, extracted);
    auto entries = cache.views.find(view);
    const bool has_entries = entries != cache.views.end();
    if (has_entries) {
      // A wipe clears the whole view, as after a light key change; otherwise just the entities
      // listed for despecialization lose their entries.
      if (in.dirty->must_wipe_specializations_for_view(view)) {
        entries->second.clear();
      } else {
        in.dirty->iter_to_despecialize([&](fw::MainEntity e) { entries->second.erase(e.entity); });
      }
    }
    // Prepared before the mesh class is looked up, so the entry exists even for a view that sees
    // no meshes.
    render::PendingQueues::Entry& view_pending = pending.prepare_for_view(view);
    auto cls = visible.classes.find(mesh_class);
    if (cls == visible.classes.end()) continue;
    in.dirty->iter_to_specialize(view, cls->second, view_pending.carried, [&](const render::VisibleEntityPair& pair) {
      // An entry that survived the erasures above is still good. The iterator stays usable because
      // the cache gains no views until the walk is over.
      if (has_entries && entries->second.contains(pair.second.entity)) return;
      examine_pair(in, view, key->second, pair, view_pending, state.items);
    });
  }
  // 3
  pending.expire_stale_views(state.live_views);
  // Counted before specialization, so it can exceed the two result counters together: 10 items
  // with 7 specialized and 1 failed leave 2 whose material had no specialize or draw function.
  state.work_items = state.items.size();

  // 4-5
  const bool depth_clip_control = prepass_depth_clip_control(render);
  // Specialization may change the world, so the input pointers and resource references taken above
  // are not used from here on.
  for (MaterialSpecializationRequest& item : state.items) specialize_item(render, item, depth_clip_control, state);

  // 6
  std::erase_if(render.resource_mut<SpecializedShadowMaterialPipelineCache>().write().views,
                [&](const auto& v) { return !state.live_views.contains(v.first); });
  // Letting go of the properties now keeps this list from holding materials in memory until the
  // next run.
  for (MaterialSpecializationRequest& item : state.items) item.properties.reset();
  state.items.clear();
}

// Adds each resource only when it is absent, so one that already exists keeps its contents. The
// state is shared with the system's closure and so lives from run to run.
void add_shadow_material_systems(fw::SubApp& render) {
  fw::World& world = render.world();
  if (!world.contains_resource<LightKeyCache>()) world.insert_resource(LightKeyCache{});
  if (!world.contains_resource<SpecializedShadowMaterialPipelineCache>())
    world.insert_resource(SpecializedShadowMaterialPipelineCache{});
  if (!world.contains_resource<PendingShadowQueues>()) world.insert_resource(PendingShadowQueues{});
  auto state = std::make_shared<ShadowSpecializationState>();
  std::vector<fw::SystemConfigs> group;
  // Has to come first: a wipe noted after specialization would leave this run's pipelines on the
  // old light key.
  group.emplace_back(fw::SystemConfigs(fw::system(UPDATE_LIGHT_KEYS_SYSTEM, &update_light_keys))
                         .in_set(render::RenderSystems::Specialize)
                         .before(fw::Label::intern(std::string("system ") + SPECIALIZE_SHADOWS_SYSTEM)));
  group.emplace_back(fw::SystemConfigs(fw::system(SPECIALIZE_SHADOWS_SYSTEM,
                                                  [state](fw::World& w) { specialize_shadows(w, *state); }))
                         .in_set(render::RenderSystems::Specialize)
                         .after(fw::Label::intern(std::string("system ") + PREPARE_LIGHTS_SYSTEM)));
  group.emplace_back(fw::SystemConfigs(fw::system(QUEUE_SHADOWS_SYSTEM, &queue_shadows))
                         .in_set(render::RenderSystems::QueueMeshes));
  // The group itself imposes no order; what order there is comes from the sets and the before and
  // after labels above.
  render.add_systems(render::Render{}, fw::SystemConfigs::group(std::move(group), fw::SystemConfigs::Chain::None));
}

}  // namespace kelvo::lit_renderer
