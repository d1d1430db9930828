/*
 * Picks the bind group for a mesh draw, works out its dynamic offsets and issues the draw.
 * `mesh_binding_parts` gathers the slabs, skin, morph and lightmap of an entity; `lookup` turns
 * them into a group and `mesh_dynamic_offsets` into the offsets, and `set_mesh_bind_group` joins
 * these steps and binds group 2. `draw_mesh` then sets the vertex and index buffers and draws
 * directly or through indirect records. The two functions at the end build the plain inputs from
 * the system parameters.
 */
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"

namespace kelvo::lit_renderer {

namespace {
constexpr const char* LOG_TARGET = "volmar_pbr::render::mesh";
// Also the default WebGPU alignment for uniform dynamic offsets, so any skin that starts on a unit
// boundary has a valid offset under it.
constexpr std::uint32_t JOINT_UNIT_BYTES = 256;  // four matrices
}  // namespace

// The mode flag and the morph variant must be set together, since `lookup` checks both before it
// reads a morph map.
MeshBindGroupSet MeshBindGroupSet::for_mode(bool storage) {
  MeshBindGroupSet s;
  s.storage_mode = storage;
  if (storage) {
    s.morphs = StorageMorphs{};
  } else {
    s.morphs = UniformMorphs{};
  }
  return s;
}

// Morphing is decided first, then skinning, then the lightmap: a skinned mesh with a lightmap gets
// the skinned group, without the lightmap bindings. Null means that no such group was built. The
// pointer leads into the set's maps, so it must be used before the set is cleared or refilled.
const render::BindGroup* MeshBindGroupSet::lookup(std::uint32_t metadata_slab,
                                                  std::optional<std::uint32_t> lightmap_slab, bool skinned_mesh,
                                                  const MorphBindGroupKey& morph, bool motion_vectors) const {
  auto pick = [&](const BindGroupPair& p) { return motion_vectors ? &p.motion_vectors : &p.no_motion_vectors; };
  switch (morph.kind) {
    case MorphBindGroupKey::Kind::None: {
      if (skinned_mesh) {
        auto it = skinned.find(metadata_slab);
        return it == skinned.end() ? nullptr : pick(it->second);
      }
      if (lightmap_slab) {
        auto it = lightmapped.find({metadata_slab, *lightmap_slab});
        // Lightmapped and model-only groups have no motion variant, so one group serves both
        // cases.
        return it == lightmapped.end() ? nullptr : &it->second;
      }
      auto it = model_only.find(metadata_slab);
      return it == model_only.end() ? nullptr : &it->second;
    }
    case MorphBindGroupKey::Kind::ByMesh: {
      const auto* m = std::get_if<UniformMorphs>(&morphs);
      if (storage_mode || !m) {
        FW_ERROR(LOG_TARGET, "{}", MORPH_BY_MESH_IN_STORAGE_MODE);
        return nullptr;
      }
      auto it = m->find(morph.mesh);
      return it == m->end() ? nullptr : pick(it->second);
    }
    case MorphBindGroupKey::Kind::BySlab: {
      const auto* m = std::get_if<StorageMorphs>(&morphs);
      if (!storage_mode || !m) {
        FW_ERROR(LOG_TARGET, "{}", MORPH_BY_SLAB_IN_UNIFORM_MODE);
        return nullptr;
      }
      auto it = m->find({morph.metadata_slab, morph.morph_target_slab});
      if (it == m->end()) return nullptr;
      // The halves are built independently, so an entry for the slab pair can exist while the half
      // asked for is empty.
      const std::optional<BindGroupPair>& pair = skinned_mesh ? it->second.skinned : it->second.unskinned;
      return pair ? pick(*pair) : nullptr;
    }
  }
  return nullptr;
}

const MeshBindGroupSet* MeshBindGroups::for_phase(fw::TypeId phase) const {
  // A single set serves all phases; otherwise a phase without its own set yields null.
  if (const auto* one = std::get_if<MeshBindGroupSet>(&sets)) return one;
  const auto& per_phase = std::get<std::unordered_map<fw::TypeId, MeshBindGroupSet>>(sets);
  auto it = per_phase.find(phase);
  return it == per_phase.end() ? nullptr : &it->second;
}

MeshBindingParts mesh_binding_parts(render::MeshId mesh, fw::Entity main, const MeshPlacement& placement,
                                    std::uint32_t default_metadata_slab, const SkinUniformBuffers* skins,
                                    const MorphIndexMaps* morphs,
                                    const std::function<std::optional<MeshLightmapEntry>(fw::Entity)>& lightmap) {
  MeshBindingParts parts;
  const std::optional<render::MeshSlabs> slabs = placement.slabs(mesh);
  parts.metadata_slab = default_metadata_slab;
  if (slabs) {
    // Slab 0 means none here. With a default of 5, a mesh slab of 0 leaves 5 in place and one of 9
    // replaces it.
    if (slabs->metadata_slab && slabs->metadata_slab->value != 0) parts.metadata_slab = slabs->metadata_slab->value;
    if (slabs->morph_target_slab) parts.morph_target_slab = slabs->morph_target_slab->value;
  }
  if (skins) {
    // The allocator counts in units of four matrices: unit offset 3 is matrix 12, byte 768. A set
    // `skin_offset` also marks the mesh as skinned in storage form, where the number itself isn't
    // pushed.
    if (auto it = skins->skins.find(main); it != skins->skins.end())
      parts.skin_offset = it->second.allocation.offset * JOINT_UNIT_BYTES;
  }
  if (morphs) {
    if (const auto* u = std::get_if<MorphIndexMapsUniform>(&morphs->maps)) {
      if (auto it = u->current.find(main); it != u->current.end()) {
        // The uniform form is keyed by mesh because each mesh has its own target texture. It
        // doesn't depend on the slabs found above.
        parts.morph = MorphBindGroupKey{MorphBindGroupKey::Kind::ByMesh, mesh, 0, 0};
        parts.current_morph_offset = it->second;
        auto prev = u->previous.find(main);
        // With motion vectors the layout expects an offset here in any case, so an entity with no
        // previous weights passes 0.
        parts.previous_morph_offset = prev == u->previous.end() ? 0 : prev->second;
      }
    } else if (slabs && parts.morph_target_slab != 0) {
      // Uses the metadata slab after the default has been applied, so the key matches the pair of
      // slab ids under which the group was stored.
      parts.morph = MorphBindGroupKey{MorphBindGroupKey::Kind::BySlab, mesh, parts.metadata_slab,
                                      parts.morph_target_slab};
    }
  }
  if (lightmap) {
    if (auto l = lightmap(main)) parts.lightmap_slab = l->slab_index;
  }
  return parts;
}

// Offsets must follow the order of the binding numbers: mesh 0, joints 1, weights 2, previous
// joints 6, previous weights 7. With a mesh offset of 256, a skin at 768 and morph offsets of 1024
// now and 512 before, a motion draw gets 256, 768, 1024, 768, 512. Five is the most that can be
// pushed, and `values` must have room for them because `push` doesn't check.
MeshDynamicOffsets mesh_dynamic_offsets(const render::ExtraDrawIndex& extra, const MeshBindingParts& parts,
                                        bool storage_mode, bool motion_vectors) {
  MeshDynamicOffsets o;
  auto push = [&](std::uint32_t v) { o.values[o.n++] = v; };
  if (extra.kind == render::ExtraDrawIndex::Kind::DynamicOffset) push(extra.dynamic_offset);
  // In storage form skins and morphs are found through indices in the mesh record, so their
  // bindings take no offset.
  if (storage_mode) return o;
  const bool by_mesh = parts.morph.kind == MorphBindGroupKey::Kind::ByMesh;
  if (parts.skin_offset) push(*parts.skin_offset);
  if (by_mesh) push(parts.current_morph_offset);
  // A skin keeps the same range in both joint buffers, so one offset serves this frame and the
  // last.
  if (motion_vectors && parts.skin_offset) push(*parts.skin_offset);
  if (motion_vectors && by_mesh) push(parts.previous_morph_offset);
  return o;
}

render::RenderCommandOutcome set_mesh_bind_group(const MeshBindGroupInputs& in, fw::TypeId phase, fw::Entity main,
                                                 const render::ExtraDrawIndex& extra, bool motion_vectors,
                                                 render::TrackedRenderPass& pass) {
  const std::optional<render::MeshId> mesh = in.instances->mesh_asset_id(main);
  // Having no mesh instance, or no set for the phase, counts as success with nothing bound. Only a
  // set that lacks the wanted group is reported as a failure.
  if (!mesh) return render::RenderCommandOutcome::success();
  const MeshBindingParts parts =
      mesh_binding_parts(*mesh, main, *in.placement, in.default_metadata_slab, in.skins, in.morphs, in.lightmap);
  const MeshBindGroupSet* set = in.groups ? in.groups->for_phase(phase) : nullptr;
  if (!set) return render::RenderCommandOutcome::success();
  const render::BindGroup* group =
      set->lookup(parts.metadata_slab, parts.lightmap_slab, parts.skin_offset.has_value(), parts.morph, motion_vectors);
  if (!group) return render::RenderCommandOutcome::failure(MESH_BIND_GROUP_MISSING);
  const MeshDynamicOffsets offsets = mesh_dynamic_offsets(extra, parts, in.storage_mode, motion_vectors);
  pass.set_bind_group(2, *group, offsets.span());
  return render::RenderCommandOutcome::success();
}

namespace {

// One multi-draw over the phase's indirect records of one class (indexed or
// not), counted by the batch set when the item has one.
render::RenderCommandOutcome draw_indirect(const render::PhaseIndirectParametersBuffers* phase_buffers, bool indexed,
                                           const render::ExtraDrawIndex& extra, render::TrackedRenderPass& pass) {
  const char* what = indexed ? "indexed" : "non-indexed";
  if (!phase_buffers) {
    FW_WARN(LOG_TARGET, "Not rendering mesh because {} indirect parameters buffer wasn't present for this phase", what);
    return render::RenderCommandOutcome::skip();
  }
  const render::MeshClassIndirectBuffers& classes = phase_buffers->of(indexed);
  const std::optional<render::Buffer>& records = classes.data.buffer();
  const std::optional<render::Buffer>& batch_sets = classes.batch_sets.buffer();
  if (!records || !batch_sets) {
    FW_WARN(LOG_TARGET, "Not rendering mesh because {} indirect parameters buffer wasn't present", what);
    return render::RenderCommandOutcome::skip();
  }
  // Widened to 64 bits before the multiplication, which could otherwise wrap for a large start.
  const std::uint64_t offset = std::uint64_t{extra.start} * (indexed ? INDEXED_INDIRECT_STRIDE : NON_INDEXED_INDIRECT_STRIDE);
  // Needs end >= start. Records 10 to 14 give a count of 4, starting 10 strides into the buffer.
  const std::uint32_t count = extra.end - extra.start;
  if (extra.batch_set_index) {
    // Here the GPU reads the actual number of draws from the batch set's record, and `count` is
    // just the upper limit.
    const std::uint64_t count_offset = std::uint64_t{*extra.batch_set_index} * BATCH_SET_STRIDE;
    if (indexed) {
      pass.multi_draw_indexed_indirect_count(*records, offset, *batch_sets, count_offset, count);
    } else {
      pass.multi_draw_indirect_count(*records, offset, *batch_sets, count_offset, count);
    }
  } else if (indexed) {
    pass.multi_draw_indexed_indirect(*records, offset, count);
  } else {
    pass.multi_draw_indirect(*records, offset, count);
  }
  return render::RenderCommandOutcome::success();
}

}  // namespace

render::RenderCommandOutcome draw_mesh(const DrawMeshInputs& in, fw::TypeId phase, fw::Entity main,
                                       std::uint32_t batch_start, std::uint32_t batch_end,
                                       const render::ExtraDrawIndex& extra, bool view_has_preprocess_bind_groups,
                                       render::TrackedRenderPass& pass) {
  using Outcome = render::RenderCommandOutcome;
  // When preprocessing is in use, the draw waits until it is ready and the view has its bind
  // groups; direct draws are held back as well.
  if (in.preprocessing && (!view_has_preprocess_bind_groups || !in.preprocessing->ready)) return Outcome::skip();
  const std::optional<render::MeshId> mesh_id = in.instances->mesh_asset_id(main);
  if (!mesh_id) return Outcome::skip();
  const render::RenderMesh* mesh = in.meshes->get(*mesh_id);
  if (!mesh) return Outcome::skip();
  const std::optional<render::SlabSlice> vertices = in.placement->vertex_slice(*mesh_id);
  if (!vertices || !vertices->buffer) return Outcome::skip();
  // The whole slab is bound, since meshes share it; the mesh's own place in it is given by the
  // draw's start values.
  pass.set_vertex_buffer(0, render::RenderBufferSlice::whole(*vertices->buffer));
  const bool indirect = extra.kind == render::ExtraDrawIndex::Kind::IndirectParametersRange;
  // Stays null when the phase has no indirect buffers, which `draw_indirect` answers with a
  // warning and a skip.
  const render::PhaseIndirectParametersBuffers* phase_buffers = nullptr;
  if (indirect && in.indirect) {
    auto it = in.indirect->phases.find(phase);
    if (it != in.indirect->phases.end()) phase_buffers = &it->second;
  }
  if (mesh->indexed()) {
    const std::optional<render::SlabSlice> indices = in.placement->index_slice(*mesh_id);
    if (!indices || !indices->buffer) return Outcome::skip();
    pass.set_index_buffer(render::RenderBufferSlice::whole(*indices->buffer), *mesh->index_format);
    if (indirect) return draw_indirect(phase_buffers, true, extra, pass);
    // Index values are relative to the mesh, and the base vertex moves them into the slab. With
    // indices from 300, an index count of 36 and vertices from 1000, this draws indices 300 to
    // 336, and an index value of 5 reads vertex 1005.
    pass.draw_indexed(indices->start, indices->start + mesh->index_count, static_cast<std::int32_t>(vertices->start),
                      batch_start, batch_end);
    return Outcome::success();
  }
  if (indirect) return draw_indirect(phase_buffers, false, extra, pass);
  pass.draw(vertices->start, vertices->end, batch_start, batch_end);
  return Outcome::success();
}

// The result borrows from `p` and `placement`, so both must outlive it. Absent optional resources
// become null, and an absent default metadata slab becomes 0.
MeshBindGroupInputs mesh_bind_group_inputs(SetMeshBindGroupParam& p, const MeshPlacement& placement) {
  MeshBindGroupInputs in;
  in.groups = p.groups ? &**p.groups : nullptr;
  in.instances = &*p.instances;
  in.placement = &placement;
  in.skins = p.skins ? &**p.skins : nullptr;
  in.morphs = p.morphs ? &**p.morphs : nullptr;
  in.default_metadata_slab = p.default_metadata_slab ? (*p.default_metadata_slab)->slab_id.value : 0;
  // A device with no storage buffers in shader stages uses the uniform form, in which skins and
  // morphs need dynamic offsets.
  in.storage_mode = p.device->device.limits().max_storage_buffers_per_shader_stage != 0;
  in.lightmap = mesh_lightmap_lookup(p.lightmaps ? &**p.lightmaps : nullptr);
  return in;
}

// Borrows in the same way. A null `preprocessing` lifts the readiness check in `draw_mesh`, while
// a null `indirect` makes indirect draws skip.
DrawMeshInputs draw_mesh_inputs(DrawMeshParam& p, const MeshPlacement& placement) {
  DrawMeshInputs in;
  in.meshes = &*p.meshes;
  in.instances = &*p.instances;
  in.indirect = p.indirect ? &**p.indirect : nullptr;
  in.placement = &placement;
  in.preprocessing = p.preprocessing ? &**p.preprocessing : nullptr;
  return in;
}

}  // namespace kelvo::lit_renderer
