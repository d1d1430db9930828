/*
 * Gives the batching code what it needs for one mesh entity: the finished uniform when uniforms
 * are built on the CPU, or the index of its input record when the GPU builds them, with data for
 * comparing it against other draws where asked. The free functions work on plain `MeshBatchInputs`
 * and return none for an entity they can't serve; asking in the wrong mode also logs an error. The
 * `MeshPipeline` functions at the end turn the system parameter into such inputs and forward to
 * them.
 */
#include "kelvo/lit_renderer/mesh/mesh_batch_data.hpp"

#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"

namespace kelvo::lit_renderer {

namespace {

std::optional<MeshLightmapEntry> lightmap_of(const MeshBatchInputs& in, fw::Entity main) {
  // An unset lookup reads as no lightmap, and is tested first because it can't be called.
  return in.lightmap ? in.lightmap(main) : std::nullopt;
}

std::optional<std::uint32_t> morph_index_of(const MeshBatchInputs& in, fw::Entity main) {
  if (!in.morphs) return std::nullopt;
  const auto* s = std::get_if<MorphIndexMapsStorage>(&in.morphs->maps);
  // The uniform form has no descriptor slot to put in the record; its weights are reached by a
  // dynamic offset at draw time.
  if (!s) return std::nullopt;
  auto it = s->descriptor_slots.find(main);
  return it == s->descriptor_slots.end() ? std::nullopt : std::optional(it->second);
}

// Gathers the per-entity pieces from their separate owners. Each piece is optional: without a
// vertex slice the first vertex is 0, while a missing skin, morph, lightmap or metadata slice is
// passed on as none.
render::MeshUniform cpu_uniform(const MeshBatchInputs& in, fw::Entity main, const CpuMeshInstance& instance) {
  const render::MeshId mesh = instance.shared.mesh_asset_id;
  std::optional<render::SlabSlice> vertices, metadata;
  if (in.placement) {
    vertices = in.placement->vertex_slice(mesh);
    // The metadata slice: a compressed mesh decodes with the bounds it
    // points at, and the morph-target slice would name another record.
    metadata = in.placement->metadata_slice(mesh);
  }
  const std::optional<MeshLightmapEntry> lightmap = lightmap_of(in, main);
  std::optional<MeshUniformLightmap> lm;
  if (lightmap) lm = MeshUniformLightmap{lightmap->slot, lightmap->uv_rect};
  return new_mesh_uniform(
      MeshUniformTransforms{instance.world_from_local, instance.previous_world_from_local, instance.mesh_flags},
      vertices ? vertices->start : 0, instance.shared.material_binding_id.slot, lm,
      in.skins ? in.skins->skin_index(main) : std::nullopt, morph_index_of(in, main), instance.shared.tag,
      metadata ? std::optional(metadata->start) : std::nullopt);
}

std::optional<MeshBatchCompareData> compare_data(const MeshInstanceShared& shared, const render::MeshSlabs& slabs,
                                                 std::optional<std::uint32_t> lightmap_slab) {
  // An instance without the flag gets no compare data, though its uniform or index is still
  // returned by the callers.
  if ((shared.flags & mesh_instance_flags::AUTOMATIC_BATCHING) == 0) return std::nullopt;
  // Holds what is fixed by the bindings, not what the uniform carries. Two instances in material
  // group 2 with slots 3 and 7 agree here on the material, because the slot travels in each one's
  // uniform; the lightmap is likewise compared by slab and not by slot.
  return MeshBatchCompareData{shared.material_binding_id.group, lightmap_slab, slabs, shared.mesh_asset_id};
}

std::optional<std::uint32_t> lightmap_slab(const MeshBatchInputs& in, fw::Entity main) {
  const auto l = lightmap_of(in, main);
  return l ? std::optional(l->slab_index) : std::nullopt;
}

}  // namespace

std::optional<std::pair<render::MeshUniform, std::optional<MeshBatchCompareData>>> mesh_batch_data(
    const MeshBatchInputs& in, fw::Entity main) {
  const auto* cpu = in.instances->cpu_map();
  if (!cpu) {
    FW_ERROR(MESH_BATCH_LOG_TARGET, "`get_batch_data` should never be called in GPU mesh uniform building mode");
    return std::nullopt;
  }
  auto it = cpu->find(main);
  if (it == cpu->end()) return std::nullopt;
  const std::optional<render::MeshSlabs> slabs =
      in.placement ? in.placement->slabs(it->second.shared.mesh_asset_id) : std::nullopt;
  // A mesh with no slabs has nothing to compare or draw from, so the entity is turned down before
  // its uniform is built.
  if (!slabs) return std::nullopt;
  return std::pair{cpu_uniform(in, main, it->second), compare_data(it->second.shared, *slabs, lightmap_slab(in, main))};
}

std::optional<render::MeshUniform> mesh_binned_batch_data(const MeshBatchInputs& in, fw::Entity main) {
  const auto* cpu = in.instances->cpu_map();
  if (!cpu) {
    FW_ERROR(MESH_BATCH_LOG_TARGET, "`get_binned_batch_data` should never be called in GPU mesh uniform building mode");
    return std::nullopt;
  }
  auto it = cpu->find(main);
  if (it == cpu->end()) return std::nullopt;
  // Unlike `mesh_batch_data`, this doesn't ask for the mesh's slabs: an entity whose mesh has none
  // still gets a uniform, with first vertex 0 if the vertex slice is missing too.
  return cpu_uniform(in, main, it->second);
}

std::optional<std::pair<std::uint32_t, std::optional<MeshBatchCompareData>>> mesh_index_and_compare_data(
    const MeshBatchInputs& in, fw::Entity main) {
  const auto* gpu = in.instances->gpu_map();
  if (!gpu) {
    FW_ERROR(MESH_BATCH_LOG_TARGET,
             "`get_index_and_compare_data` should never be called in CPU mesh uniform building mode");
    return std::nullopt;
  }
  auto it = gpu->find(main);
  if (it == gpu->end()) return std::nullopt;
  const std::optional<render::MeshSlabs> slabs =
      in.placement ? in.placement->slabs(it->second.shared.mesh_asset_id) : std::nullopt;
  if (!slabs) return std::nullopt;
  const std::optional<std::uint32_t> lightmap = lightmap_slab(in, main);
  // The entity can be in the map before it has an input record; returning the NO_INDEX marker
  // would send the caller to a record that doesn't exist.
  if (it->second.current_input_index == NO_INDEX) return std::nullopt;
  return std::pair{it->second.current_input_index, compare_data(it->second.shared, *slabs, lightmap)};
}

std::optional<std::uint32_t> mesh_binned_index(const MeshBatchInputs& in, fw::Entity main) {
  const auto* gpu = in.instances->gpu_map();
  if (!gpu) {
    FW_ERROR(MESH_BATCH_LOG_TARGET, "`get_binned_index` should never be called in CPU mesh uniform building mode");
    return std::nullopt;
  }
  auto it = gpu->find(main);
  if (it == gpu->end() || it->second.current_input_index == NO_INDEX) return std::nullopt;
  return it->second.current_input_index;
}

namespace {
// Owns the placement that `inputs` points into, so a copy would still point at the first object's
// member. The callers below build it as a temporary, which lives until the end of the full
// expression and so outlasts the call that reads it.
struct ParamInputs {
  MeshAllocatorPlacement placement;
  MeshBatchInputs inputs;
  explicit ParamInputs(MeshBatchParam& p) : placement(*p.allocator) {
    inputs.instances = &*p.instances;
    inputs.placement = &placement;
    // Optional resources become null pointers when absent, which the functions above read as no
    // skin or no morph.
    inputs.skins = p.skins ? &**p.skins : nullptr;
    inputs.morphs = p.morphs ? &**p.morphs : nullptr;
    inputs.lightmap = mesh_lightmap_lookup(p.lightmaps ? &**p.lightmaps : nullptr);
  }
};
}  // namespace

std::optional<std::pair<render::MeshUniform, std::optional<MeshBatchCompareData>>> MeshPipeline::get_batch_data(
    Param& p, render::PhaseEntity e) {
  return mesh_batch_data(ParamInputs(p).inputs, e.main);
}
std::optional<render::MeshUniform> MeshPipeline::get_binned_batch_data(Param& p, fw::Entity main) {
  return mesh_binned_batch_data(ParamInputs(p).inputs, main);
}
std::optional<std::pair<std::uint32_t, std::optional<MeshBatchCompareData>>> MeshPipeline::get_index_and_compare_data(
    Param& p, render::PhaseEntity e) {
  return mesh_index_and_compare_data(ParamInputs(p).inputs, e.main);
}
std::optional<std::uint32_t> MeshPipeline::get_binned_index(Param& p, fw::Entity main) {
  return mesh_binned_index(ParamInputs(p).inputs, main);
}

}  // namespace kelvo::lit_renderer
