#pragma once
// The GPU data of every mesh in the render world: vertex data, index data,
// one MeshMetadata record and the morph-target records, each in slabs shared
// with other meshes of the same element layout ("mesh" slab allocator, key:
// mesh id and element class).
//
// Once a frame `free_meshes` drops the data of every mesh the extraction
// reports removed, modified or added, then `allocate_meshes` places and
// copies every extracted mesh. Afterwards the look-ups answer where a mesh's
// data lies; meshes in the same slabs can share bindings and be drawn
// together (the slab ids of `mesh_slabs` serve as batching keys).
//
// Adapter and device decide two things: without base-vertex draws every
// mesh's vertex data gets a buffer of its own (fixed when the allocator is
// made); without storage buffers in shaders every metadata record is its own
// 64-byte uniform buffer (read at each allocation).
//
// Threads: one render-world system mutates it; look-ups from later sets are
// read-only. Returned buffer pointers are good until its next run.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "fw/ecs/world.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/render/mesh/mesh_key.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/slab_allocator/mesh_allocator_settings.hpp"
#include "kelvo/render/slab_allocator/slab_allocator.hpp"

namespace kelvo::render {

using MeshId = fw::AssetId<fw::Mesh>;

// Which slabs hold a mesh's data; the vertex slab always exists.
struct MeshSlabs {
  SlabId vertex_slab;
  std::optional<SlabId> index_slab;
  std::optional<SlabId> metadata_slab;
  std::optional<SlabId> morph_target_slab;
  friend bool operator==(const MeshSlabs&, const MeshSlabs&) = default;
};

// Render-world resource: the interner of mesh vertex-buffer layouts; meshes
// with the same attributes share one layout object.
struct MeshLayouts {
  std::shared_ptr<fw::MeshVertexBufferLayouts> interned = std::make_shared<fw::MeshVertexBufferLayouts>();
};

class MeshAllocator {
public:
  MeshAllocator(bool general_vertex_slabs, std::uint32_t extra_usages)
      : slabs("mesh", extra_usages), general_vertex_slabs(general_vertex_slabs) {}
  // From the render world's RenderAdapter (base-vertex support) and
  // MeshAllocatorSettings (extra usages); both must exist.
  static MeshAllocator from_world(fw::World& render);

  // Frees every class of every listed mesh (one deallocation stage).
  void free_meshes(std::span<const MeshId> removed, std::span<const MeshId> modified, std::span<const MeshId> added);
  // Places every mesh of `extracted` in list order, commits, then copies the
  // data. A mesh without vertex bytes is skipped with the warning
  // "Mesh {id} contains no vertices." and gets nothing this frame.
  void allocate_meshes(std::span<const std::pair<MeshId, fw::Mesh>> extracted, const MeshAllocatorSettings& settings,
                       const RenderDevice& device, const RenderQueue& queue, MeshLayouts& layouts);

  // Element ranges count vertices, indices, records and morph records.
  std::optional<SlabSlice> mesh_vertex_slice(MeshId id) const { return slice(id, ElementClass::Vertex); }
  std::optional<SlabSlice> mesh_index_slice(MeshId id) const { return slice(id, ElementClass::Index); }
  std::optional<SlabSlice> mesh_metadata_slice(MeshId id) const { return slice(id, ElementClass::Metadata); }
  std::optional<SlabSlice> mesh_morph_target_slice(MeshId id) const { return slice(id, ElementClass::MorphTargets); }
  // None when the mesh has no vertex data placed.
  std::optional<MeshSlabs> mesh_slabs(MeshId id) const;

  // Keys (mesh, class) lists the meshes whose data moved to a grown buffer
  // in this frame's run; the system empties it at the start of each run.
  SlabAllocator<MeshKey, MeshKeyHash> slabs;
  bool general_vertex_slabs = true;

private:
  std::optional<SlabSlice> slice(MeshId id, ElementClass element_class) const {
    const MeshKey key{id, element_class};
    const std::optional<SlabId> slab = slabs.slab_id(key);
    return slab ? slabs.slice(key, *slab) : std::nullopt;
  }
};

}  // namespace kelvo::render
