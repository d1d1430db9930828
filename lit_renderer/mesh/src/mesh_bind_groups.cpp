/*
 * Builds the bind groups that mesh draws choose from and stores them in a `MeshBindGroupSet`,
 * keyed by the slabs or mesh they serve. A set is cleared and then filled from the frame's
 * sources: one pass over the metadata slabs makes the plain, skinned, lightmapped and storage-form
 * morphed groups, and a second pass over the morphed meshes makes the uniform-form ones. The local
 * `Builder` picks the binding form, whole buffer or fixed window, from the set's mode. The
 * functions at the end give the mesh uniform binding that goes into binding 0.
 */
#include "kelvo/lit_renderer/mesh/mesh_bind_groups.hpp"

#include <algorithm>
#include <limits>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* LOG_TARGET = "volmar_pbr::render::mesh";
constexpr std::uint8_t METADATA_CLASS = 0;
constexpr std::uint8_t MORPH_TARGET_CLASS = 3;

using Entries = std::vector<gpu_api::BindGroupEntry>;

gpu_api::BindGroupEntry whole(std::uint32_t binding, const render::Buffer& buffer) {
  // No size is given, so the binding runs from offset 0 to the end of the buffer.
  return {binding, {gpu_api::BufferBinding{&buffer.object, 0, std::nullopt}}};
}

// Builds the groups of one set; the binding forms follow the set's mode.
struct Builder {
  const MeshBindGroupSources& s;
  const MeshLayouts& layouts;
  const render::RenderDevice& device;
  const render::PipelineCache& cache;
  // Taken from the set and not from the device, so the groups agree with the morph map that the
  // set holds.
  bool storage;

  render::BindGroup make(const char* label, const render::BindGroupLayoutDescriptor& layout, Entries entries) const {
    const render::BindGroupLayout gpu = cache.get_bind_group_layout(layout);
    return device.create_bind_group({label, &gpu.object, std::move(entries)});
  }
  gpu_api::BindGroupEntry mesh() const { return {0, {s.mesh}}; }
  gpu_api::BindGroupEntry joints(std::uint32_t binding, const render::Buffer& buffer) const {
    if (storage) return whole(binding, buffer);
    // A uniform binding covers one skin's window starting at 0; the dynamic offset given at draw
    // time slides it to the skin's own range. In storage form the shader indexes the whole buffer
    // instead.
    return {binding, {gpu_api::BufferBinding{&buffer.object, 0, mesh_binding_sizes::SKINNED_MESH}}};
  }
  gpu_api::BindGroupEntry weights(std::uint32_t binding, const render::Buffer& buffer) const {
    if (storage) return whole(binding, buffer);
    return {binding, {gpu_api::BufferBinding{&buffer.object, 0, mesh_binding_sizes::MORPH_WEIGHTS}}};
  }
  // Without last frame's weights the current ones stand in, which keeps the motion layout complete
  // and gives no morph motion.
  const render::Buffer& previous_weights() const { return s.previous_weights ? *s.previous_weights : *s.weights; }

  // The four morphed groups with `targets` at binding 3 and, in storage
  // mode, the descriptors at 8.
  std::pair<std::optional<BindGroupPair>, std::optional<BindGroupPair>> morphed(const render::Buffer& metadata,
                                                  const gpu_api::BindingResource& targets, bool with_skinned,
                                                  bool with_unskinned) const {
    auto finish = [&](Entries e) {
      // Goes last in the list; the entries carry their own binding numbers, so their order here
      // doesn't matter.
      if (storage && s.descriptors) e.push_back(whole(8, *s.descriptors));
      return e;
    };
    const gpu_api::BindGroupEntry target{3, targets};
    std::pair<std::optional<BindGroupPair>, std::optional<BindGroupPair>> out;
    // Without a joint buffer the skinned half stays empty, and a later lookup for a skinned mesh
    // finds no group.
    if (with_skinned && s.joints) {
      const render::Buffer& prev_joints = s.previous_joints ? *s.previous_joints : *s.joints;
      // The pair is filled in the order motion vectors, then no motion vectors. The motion group
      // adds last frame's joints at 6 and weights at 7 to the same current bindings.
      out.first = BindGroupPair{
          make("morphed_skinned_motion_mesh_bind_group", layouts.morphed_skinned_motion,
               finish({mesh(), whole(9, metadata), joints(1, *s.joints), weights(2, *s.weights), target,
                       joints(6, prev_joints), weights(7, previous_weights())})),
          make("morphed_skinned_mesh_bind_group", layouts.morphed_skinned,
               finish({mesh(), whole(9, metadata), joints(1, *s.joints), weights(2, *s.weights), target}))};
    }
    if (with_unskinned) {
      out.second = BindGroupPair{
          make("morphed_motion_mesh_bind_group", layouts.morphed_motion,
               finish({mesh(), whole(9, metadata), weights(2, *s.weights), target, weights(7, previous_weights())})),
          make("morphed_mesh_bind_group", layouts.morphed,
               finish({mesh(), whole(9, metadata), weights(2, *s.weights), target}))};
    }
    return out;
  }
};

}  // namespace

std::vector<MeshSlabBuffer> mesh_slab_buffers(const render::MeshAllocator& allocator) {
  std::vector<MeshSlabBuffer> out;
  allocator.slabs.for_each_slab([&](render::SlabId id, const render::ElementLayout& layout, const render::Buffer* buffer) {
    out.push_back({id.value, layout.element_class, buffer});
  });
  // Sorted by id so the result doesn't depend on the order in which the allocator visits its
  // slabs.
  std::sort(out.begin(), out.end(), [](const MeshSlabBuffer& a, const MeshSlabBuffer& b) { return a.id < b.id; });
  return out;
}

// Besides emptying the maps, this makes the morph variant match `storage_mode`, replacing it when
// it holds the other form. `fill_mesh_bind_group_set` relies on that: its std::get throws on the
// wrong alternative.
void clear_mesh_bind_group_set(MeshBindGroupSet& set) {
  if (set.storage_mode) {
    if (auto* m = std::get_if<MeshBindGroupSet::StorageMorphs>(&set.morphs)) {
      m->clear();
    } else {
      set.morphs = MeshBindGroupSet::StorageMorphs{};
    }
  } else if (auto* m = std::get_if<MeshBindGroupSet::UniformMorphs>(&set.morphs)) {
    m->clear();
  } else {
    set.morphs = MeshBindGroupSet::UniformMorphs{};
  }
  set.model_only.clear();
  set.skinned.clear();
  set.lightmapped.clear();
}

// Fills by insert-or-assign and erases nothing, so groups of slabs that have gone stay until the
// set is cleared. Returns the uniform-form morphed meshes that have no target texture; they get no
// group.
std::vector<render::MeshId> fill_mesh_bind_group_set(MeshBindGroupSet& set, const MeshBindGroupSources& sources,
                                                     const MeshLayouts& layouts, const render::RenderDevice& device,
                                                     const render::PipelineCache& cache) {
  const Builder b{sources, layouts, device, cache, set.storage_mode};
  const bool morphs = sources.weights != nullptr;
  // The set's mode and the form of the morph targets must agree. With a storage set and texture
  // targets both flags are false, so no morphed group is built and the mismatch is logged.
  const bool both_storage = set.storage_mode && sources.morph_targets_storage;
  const bool both_uniform = !set.storage_mode && !sources.morph_targets_storage;
  for (const MeshSlabBuffer& slab : sources.slabs) {
    if (slab.element_class != METADATA_CLASS) continue;
    // A slab without a buffer of its own uses the fallback; with neither, there is nothing to bind
    // at 9 and the slab gets no groups.
    const render::Buffer* m = slab.buffer ? slab.buffer : sources.fallback;
    if (!m) continue;
    set.model_only.insert_or_assign(slab.id, b.make("model_only_mesh_bind_group", layouts.model_only,
                                                    {b.mesh(), whole(9, *m)}));
    if (sources.joints) {
      const render::Buffer& prev = sources.previous_joints ? *sources.previous_joints : *sources.joints;
      set.skinned.insert_or_assign(
          slab.id, BindGroupPair{b.make("skinned_motion_mesh_bind_group", layouts.skinned_motion,
                                        {b.mesh(), whole(9, *m), b.joints(1, *sources.joints), b.joints(6, prev)}),
                                 b.make("skinned_mesh_bind_group", layouts.skinned,
                                        {b.mesh(), whole(9, *m), b.joints(1, *sources.joints)})});
    }
    if (morphs) {
      if (both_storage) {
        auto& map = std::get<MeshBindGroupSet::StorageMorphs>(set.morphs);
        // Metadata and targets of a mesh may lie in any two slabs, so each pairing is prepared: 2
        // metadata slabs and 3 target slabs with buffers give 6 entries, each with up to four
        // groups.
        for (const MeshSlabBuffer& targets : sources.slabs) {
          if (targets.element_class != MORPH_TARGET_CLASS || !targets.buffer) continue;
          auto [skinned, unskinned] =
              b.morphed(*m, {gpu_api::BufferBinding{&targets.buffer->object, 0, std::nullopt}}, true, true);
          MeshBindGroupSet::SlabMorphGroups groups;
          groups.skinned = std::move(skinned);
          groups.unskinned = std::move(unskinned);
          map.insert_or_assign({slab.id, targets.id}, std::move(groups));
        }
      } else if (!both_uniform) {
        FW_ERROR(LOG_TARGET, "{}", MORPH_MODE_MISMATCH);
      }
    }
    for (std::size_t j = 0; j < sources.lightmap_slabs.size(); ++j) {
      const LightmapSlabImages& images = sources.lightmap_slabs[j];
      // Must come before the front() calls below, which are undefined on an empty list.
      if (images.views.empty() || images.samplers.empty()) continue;
      Entries e{b.mesh(), whole(9, *m)};
      if (sources.lightmap_binding_arrays) {
        std::vector<const gpu_api::TextureView*> views;
        std::vector<const gpu_api::Sampler*> samplers;
        for (const auto* v : images.views) views.push_back(&v->object);
        for (const auto* smp : images.samplers) samplers.push_back(&smp->object);
        e.push_back({4, {std::move(views)}});
        e.push_back({5, {std::move(samplers)}});
      } else {
        // Without binding arrays the layout takes one texture and one sampler, so the slab's first
        // image stands for the slab.
        e.push_back({4, {&images.views.front()->object}});
        e.push_back({5, {&images.samplers.front()->object}});
      }
      // The key is the position in the full list, counting skipped slabs, because draws look it up
      // by the lightmap entry's `slab_index`.
      set.lightmapped.insert_or_assign({slab.id, static_cast<std::uint32_t>(j)},
                                       b.make("lightmapped_mesh_bind_group", layouts.lightmapped, std::move(e)));
    }
  }
  std::vector<render::MeshId> without_targets;
  if (!morphs) return without_targets;
  if (both_uniform) {
    auto& map = std::get<MeshBindGroupSet::UniformMorphs>(set.morphs);
    for (const UniformMorphedMesh& mesh : sources.uniform_morphed_meshes) {
      if (!mesh.targets) {
        without_targets.push_back(mesh.mesh);
        continue;
      }
      const render::Buffer* m = mesh.metadata ? mesh.metadata : sources.fallback;
      if (!m) continue;
      // Both are needed for the skinned pair. Exactly one of the two pairs is asked for, since a
      // mesh has a single entry in this map.
      const bool skinned = mesh.skinned && sources.joints;
      auto [s, u] = b.morphed(*m, {&mesh.targets->object}, skinned, !skinned);
      std::optional<BindGroupPair>& pair = skinned ? s : u;
      if (pair) map.insert_or_assign(mesh.mesh, std::move(*pair));
    }
  } else if (!both_storage) {
    FW_ERROR(LOG_TARGET, "{}", MORPH_MODE_MISMATCH);
  }
  return without_targets;
}

gpu_api::BufferBinding storage_mesh_uniform_binding(const render::Buffer& buffer, std::uint64_t count) {
  // A binding of zero bytes is invalid, so an empty buffer still binds one record.
  const std::uint64_t n = std::max<std::uint64_t>(count, 1);
  // Dividing the limit tests the product without computing it; a wrapped product would bind too
  // small a range.
  if (n > std::numeric_limits<std::uint64_t>::max() / mesh_binding_sizes::MESH)
    fw::fatal("Overflow occurred while multiplying size values!");
  return gpu_api::BufferBinding{&buffer.object, 0, n * mesh_binding_sizes::MESH};
}

// None while the buffer hasn't been created. The batched uniform form supplies its own binding,
// whereas the storage form is sized by the number of records. The result points at the buffer's
// object and must not outlive it.
std::optional<gpu_api::BufferBinding> cpu_mesh_uniform_binding(const render::CpuInstanceBuffer& instances) {
  const std::optional<render::Buffer>& buffer = instances.buffer.buffer();
  if (!buffer) return std::nullopt;
  if (const auto* batched = instances.buffer.batched()) {
    const gpu_api::BindingResource r = batched->binding();
    if (const auto* binding = std::get_if<gpu_api::BufferBinding>(&r.value)) return *binding;
    return std::nullopt;
  }
  return storage_mesh_uniform_binding(*buffer, instances.buffer.storage()->size());
}

}  // namespace kelvo::lit_renderer
