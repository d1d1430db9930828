#pragma once
// Filling the frame's mesh bind groups (group 2 of every mesh draw): one
// MeshBindGroupSet holds every group any instance may ask for, keyed the way
// MeshBindGroupSet::lookup reads them. Groups are made per metadata slab (and
// per slab pair or lightmap slab), never per mesh, except in uniform mode,
// where morph targets are a texture per mesh and need one pair per mesh.
//
// The caller gathers the sources: the per-object record binding, the mesh
// slabs with their element class and buffer, the joint and weight buffers,
// the lightmap slabs, and in uniform mode the morphed meshes with their
// target textures. A slab without a buffer binds the fallback buffer at
// binding 9; a missing joint buffer leaves the skinned groups out, so skinned
// lookups miss and those draws fail with the bind-group message.
//
// Threads: one render-world system; the set is its own until it is stored.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/mesh/mesh_layouts.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* MORPH_MODE_MISMATCH =
    "Mismatched render morph target allocator and mesh morph target bind groups";

// One slab of the mesh allocator: element class 0 holds metadata records,
// class 3 morph displacements.
struct MeshSlabBuffer {
  std::uint32_t id = 0;
  std::uint8_t element_class = 0;
  const render::Buffer* buffer = nullptr;  // none while the slab has none
};

// Every slab of the allocator, in id order.
std::vector<MeshSlabBuffer> mesh_slab_buffers(const render::MeshAllocator& allocator);

// Uniform mode: a prepared mesh whose key has the morph-targets bit.
struct UniformMorphedMesh {
  render::MeshId mesh;
  const render::Buffer* metadata = nullptr;      // the slab of its metadata record; none: fallback
  bool skinned = false;                          // joint attributes 6 and 7 both present
  const render::TextureView* targets = nullptr;  // the morph-target store's texture; none: no entry
};

// One lightmap slab's images, in slot order (one of each without arrays).
struct LightmapSlabImages {
  std::vector<const render::TextureView*> views;
  std::vector<const render::Sampler*> samplers;
};

struct MeshBindGroupSources {
  gpu_api::BufferBinding mesh;  // the per-object MeshUniform records
  std::vector<MeshSlabBuffer> slabs;
  const render::Buffer* joints = nullptr;
  const render::Buffer* previous_joints = nullptr;
  const render::Buffer* weights = nullptr;           // none yet: no morph groups, no message
  const render::Buffer* previous_weights = nullptr;  // none: the current weights
  const render::Buffer* descriptors = nullptr;       // storage mode only
  // The morph-target store's mode: storage when its targets live in mesh
  // slabs of class 3, uniform when they are textures per mesh.
  bool morph_targets_storage = true;
  std::vector<UniformMorphedMesh> uniform_morphed_meshes;
  std::vector<LightmapSlabImages> lightmap_slabs;
  bool lightmap_binding_arrays = false;
  const render::Buffer* fallback = nullptr;
};

// Empties the four maps (their capacity stays); the morph map in the form
// the set's own mode selects. The mode is not changed.
void clear_mesh_bind_group_set(MeshBindGroupSet& set);

// Fills a cleared set from the sources: model-only, skinned and lightmapped
// groups per metadata slab, morph groups per slab pair (storage) or per
// morphed mesh (uniform). A morph mode differing from the set's logs
// MORPH_MODE_MISMATCH (once per metadata slab and once more) and makes no
// morph group. Returns the uniform-mode morphed meshes left without an entry
// because the store holds no targets for them.
std::vector<render::MeshId> fill_mesh_bind_group_set(MeshBindGroupSet& set, const MeshBindGroupSources& sources,
                                                     const MeshLayouts& layouts, const render::RenderDevice& device,
                                                     const render::PipelineCache& cache);

// The CPU path's binding of the per-object records: the storage form binds
// max(count, 1) records of 176 bytes from offset 0 (stopping with
// "Overflow occurred while multiplying size values!" when that overflows),
// the batched uniform form one batch window. None while the buffer has no
// GPU buffer.
std::optional<gpu_api::BufferBinding> cpu_mesh_uniform_binding(const render::CpuInstanceBuffer& instances);
gpu_api::BufferBinding storage_mesh_uniform_binding(const render::Buffer& buffer, std::uint64_t count);

// The GPU path over one frame's phase outputs: each phase with an output
// buffer reuses its set from `sets` (or gets a new one of the device's mode)
// and is refilled through `fill`; phases without output keep what `sets`
// held for them.
struct PhaseMeshUniformOutput {
  fw::TypeId phase;
  const render::Buffer* output = nullptr;
};
template <class Fill>
void refill_phase_sets(std::unordered_map<fw::TypeId, MeshBindGroupSet>& sets,
                       std::span<const PhaseMeshUniformOutput> outputs, bool storage, Fill&& fill) {
  for (const PhaseMeshUniformOutput& o : outputs) {
    if (!o.output) continue;
    auto it = sets.find(o.phase);
    if (it == sets.end()) it = sets.emplace(o.phase, MeshBindGroupSet::for_mode(storage)).first;
    clear_mesh_bind_group_set(it->second);
    fill(it->second, gpu_api::BufferBinding{&o.output->object, 0, std::nullopt});
  }
}

}  // namespace kelvo::lit_renderer
