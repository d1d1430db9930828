/*
 * Rebuilds the mesh draws' bind groups from the buffers, textures and samplers the render world
 * holds at that moment. gather_sources collects them for one binding of Mesh records,
 * fill_mesh_bind_group_set makes the groups, and prepare_mesh_bind_group stores the result as
 * MeshBindGroups. CPU building fills a single set over the one instance array, while GPU building
 * fills a set per phase, because each phase has its own output buffer. The previous frame's sets
 * are moved out, refilled and put back, so their maps are reused.
 */
#include "kelvo/lit_renderer/mesh_render/mesh_bind_group_systems.hpp"

#include <unordered_set>

#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/lightmap/lightmap.hpp"
#include "kelvo/lit_renderer/mesh/mesh_bind_groups.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"
#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"
#include "kelvo/render/batching/gpu_preprocessing.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/render/core/mesh_plugin.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/morph_target_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::render::mesh";

// The uniform-mode morphed meshes already reported without targets.
struct MorphTargetGapLog {
  // Kept as a render-world resource, so a mesh is warned about once and not again each frame.
  std::unordered_set<render::MeshId> reported;
};

// The result borrows: most of its pointers lead into render-world resources, so it must be used up
// before any of those is replaced or removed. The fill step gathers anew for each binding and
// drops the result at once.
MeshBindGroupSources gather_sources(fw::World& render, const gpu_api::BufferBinding& mesh, bool storage) {
  MeshBindGroupSources s;
  s.mesh = mesh;
  const auto* allocator = render.get_resource<render::MeshAllocator>();
  if (allocator) s.slabs = mesh_slab_buffers(*allocator);
  if (const auto* skins = render.get_resource<SkinUniformBuffers>()) {
    s.joints = skins->current ? &*skins->current : nullptr;
    // Without a buffer for last frame's joints, the current ones stand in for them, so a skinned
    // mesh then shows no joint motion between the two frames.
    s.previous_joints = skins->previous ? &*skins->previous : s.joints;
  }
  if (const auto* weights = render.get_resource<MorphWeightBuffers>()) {
    s.weights = weights->current.buffer() ? &*weights->current.buffer() : nullptr;
    s.previous_weights = weights->previous.buffer() ? &*weights->previous.buffer() : nullptr;
    if (weights->descriptors && weights->descriptors->buffer()) s.descriptors = &*weights->descriptors->buffer();
  }
  // The targets live in mesh slabs in storage mode; in uniform mode they are
  // the store's textures, one per mesh.
  s.morph_targets_storage = storage;
  if (!storage && allocator) {
    const auto* store = render.get_resource<render::RenderMorphTargetAllocator>();
    if (const auto* meshes = render.get_resource<render::RenderAssets<render::RenderMesh>>()) {
      for (const auto& [id, mesh_asset] : meshes->assets) {
        // Meshes without morph targets need no group of their own here; the key bit filters them
        // out before any slab or texture look-up.
        if ((mesh_asset.key_bits & MeshPipelineKey::MORPH_TARGETS) == 0) continue;
        UniformMorphedMesh m;
        m.mesh = id;
        if (auto slice = allocator->mesh_metadata_slice(id)) m.metadata = slice->buffer;
        m.skinned = mesh_asset.layout && mesh_is_skinned(*mesh_asset.layout);
        // No store, or the store refused the mesh's targets: the mesh gets no
        // morph entry and is reported once.
        m.targets = store ? store->texture_view(id) : nullptr;
        s.uniform_morphed_meshes.push_back(m);
      }
    }
  }
  if (const auto* lightmaps = render.get_resource<RenderLightmaps>()) {
    s.lightmap_binding_arrays = lightmaps->binding_arrays_supported;
    for (const LightmapSlab& slab : lightmaps->slabs) {
      auto [views, samplers] = slab.binding_arrays();
      s.lightmap_slabs.push_back({std::move(views), std::move(samplers)});
    }
  }
  if (const auto* placeholder = render.get_resource<render::PlaceholderMeshSlab>()) s.fallback = &placeholder->buffer;
  return s;
}

}  // namespace

void prepare_mesh_bind_group(fw::World& render) {
  const auto* instances = render.get_resource<render::CpuInstanceBuffer>();
  const auto* gpu_instances = render.get_resource<render::MeshInstanceBuffers>();
  const auto* pipeline = render.get_resource<MeshPipeline>();
  const auto* device = render.get_resource<render::RenderDevice>();
  const auto* cache = render.get_resource<render::PipelineCache>();
  // Returning before the old groups are removed leaves last frame's MeshBindGroups in place.
  if ((!instances && !gpu_instances) || !pipeline || !device || !cache) return;
  // A limit of zero means shaders cannot bind storage buffers, so the sets are made in uniform
  // mode.
  const bool storage = device->device.limits().max_storage_buffers_per_shader_stage != 0;
  std::size_t groups = 0;
  std::vector<render::MeshId> gaps;
  auto fill = [&](MeshBindGroupSet& set, const gpu_api::BufferBinding& binding) {
    const MeshBindGroupSources sources = gather_sources(render, binding, set.storage_mode);
    // The returned ids are meshes left without morph targets. One mesh can come back for several
    // phases; the log further down reports it once.
    for (const render::MeshId& id : fill_mesh_bind_group_set(set, sources, pipeline->mesh_layouts, *device, *cache))
      gaps.push_back(id);
    // Skinned and morphed entries count for two groups each. One plain, three skinned, two
    // lightmapped and one morphed entry give 1 + 6 + 2 + 2 = 11.
    groups += set.model_only.size() + 2 * set.skinned.size() + set.lightmapped.size();
    std::visit([&](const auto& m) { groups += 2 * m.size(); }, set.morphs);
  };
  // Taken out of the world to be owned here, so its maps can be moved into the new value. If CPU
  // building then has no binding, the early return leaves the world without mesh bind groups.
  std::optional<MeshBindGroups> previous = render.remove_resource<MeshBindGroups>();
  MeshBindGroups out;
  if (instances) {
    const std::optional<gpu_api::BufferBinding> binding = cpu_mesh_uniform_binding(*instances);
    if (!binding) return;
    MeshBindGroupSet set = MeshBindGroupSet::for_mode(storage);
    // Last frame's single set keeps its maps' storage; a per-phase form is dropped.
    if (previous)
      if (auto* one = std::get_if<MeshBindGroupSet>(&previous->sets)) set = std::move(*one);
    clear_mesh_bind_group_set(set);
    fill(set, *binding);
    out.sets = std::move(set);
  } else {
    // GPU building: one set per phase item type over the whole buffer of
    // Mesh records the phase's preprocessing writes.
    std::unordered_map<fw::TypeId, MeshBindGroupSet> sets;
    if (previous)
      if (auto* per_phase = std::get_if<std::unordered_map<fw::TypeId, MeshBindGroupSet>>(&previous->sets))
        sets = std::move(*per_phase);
    std::vector<PhaseMeshUniformOutput> outputs;
    for (const auto& [phase, buffers] : gpu_instances->phases)
      outputs.push_back(PhaseMeshUniformOutput{phase, buffers.output_slots.buffer() ? &*buffers.output_slots.buffer() : nullptr});
    // A phase without an output buffer is still listed, with a null pointer. The fill callback
    // runs with the set and binding chosen for a phase.
    refill_phase_sets(sets, outputs, storage, fill);
    out.sets = std::move(sets);
  }
  if (!gaps.empty()) {
    if (!render.contains_resource<MorphTargetGapLog>()) render.insert_resource(MorphTargetGapLog{});
    auto& log = render.resource_mut<MorphTargetGapLog>().bypass_change_detection();
    for (const render::MeshId& id : gaps)
      if (log.reported.insert(id).second) FW_WARN(LOG_TARGET, NO_MORPH_TARGET_STORE, id);
  }
  if (const auto* summary = render.get_resource<MeshRenderSummary>()) {
    // The main app and the render world hold copies of the summary that share one report, so
    // writes to it take the lock.
    std::lock_guard guard(*summary->lock);
    summary->report->mesh_bind_groups = groups;
  }
  render.insert_resource(std::move(out));
}

}  // namespace kelvo::lit_renderer
