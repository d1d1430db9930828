/*
 * Places extracted meshes in two passes over the same list: the first reserves room for each class
 * of a mesh's data within one allocation stage, the second copies the bytes after that stage is
 * committed. Both passes repeat the same tests (vertex bytes, final bounds, indices, morph
 * targets), so a copy is requested exactly where room was reserved; a condition changed in one
 * pass must change in the other. Freeing is a separate stage, and the slab look-up relies on no
 * class being placed without vertex data.
 */
#include "kelvo/render/mesh/mesh_allocator.hpp"

#include <cstring>

#include "fw/core/log.hpp"
#include "fw/core/text.hpp"
#include "kelvo/render/mesh/mesh_metadata.hpp"

namespace kelvo::render {
namespace {

namespace u = gpu_core::buffer_usage;

constexpr std::uint64_t METADATA_BYTES = sizeof(MeshMetadata);
constexpr std::uint64_t MORPH_RECORD_BYTES = sizeof(fw::MorphAttributes);

std::uint8_t class_byte(ElementClass c) { return static_cast<std::uint8_t>(c); }

// The element size is that of one index, so a mesh's index range counts indices, not bytes, and
// 16-bit and 32-bit indices get different layouts.
ElementLayout index_layout(fw::IndexFormat format) {
  switch (format) {
    case fw::IndexFormat::Uint16:
      return ElementLayout::make(class_byte(ElementClass::Index), 2, u::INDEX);
    case fw::IndexFormat::Uint32:
      return ElementLayout::make(class_byte(ElementClass::Index), 4, u::INDEX);
  }
  return ElementLayout::make(class_byte(ElementClass::Index), 4, u::INDEX);
}

// The closure holds a view, not the bytes, so the source must outlive the copy call it is passed
// to. It writes the source's full length whatever the size of `out`, so the size given to
// copy_element_data has to match.
std::function<void(std::span<std::byte>)> copy_of(std::span<const std::byte> bytes) {
  return [bytes](std::span<std::byte> out) { std::memcpy(out.data(), bytes.data(), bytes.size()); };
}

}  // namespace

MeshAllocator MeshAllocator::from_world(fw::World& render) {
  const RenderAdapter& adapter = render.resource<RenderAdapter>();
  const MeshAllocatorSettings& settings = render.resource<MeshAllocatorSettings>();
  // A base-vertex draw adds an offset to each index: for a mesh starting at vertex 500 of a shared
  // slab, index 3 reads vertex 503. Without it, index 0 has to be the first vertex of the bound
  // buffer.
  const bool base_vertex = (adapter.adapter.get_downlevel_capabilities().flags & gpu_core::downlevel::BASE_VERTEX) != 0;
  return MeshAllocator(base_vertex, settings.extra_usages);
}

void MeshAllocator::free_meshes(std::span<const MeshId> removed, std::span<const MeshId> modified,
                                std::span<const MeshId> added) {
  auto stage = slabs.begin_deallocation();
  for (std::span<const MeshId> ids : {removed, modified, added}) {
    for (MeshId id : ids) {
      // Names all four classes without asking which the mesh has, since a modified mesh may have
      // lost its indices or morph targets and the old data must go too.
      for (ElementClass c : {ElementClass::Metadata, ElementClass::Vertex, ElementClass::Index,
                             ElementClass::MorphTargets})
        stage.free(MeshKey{id, c});
    }
  }
  std::move(stage).commit();
}

void MeshAllocator::allocate_meshes(std::span<const std::pair<MeshId, fw::Mesh>> extracted,
                                    const MeshAllocatorSettings& settings, const RenderDevice& device,
                                    const RenderQueue& queue, MeshLayouts& layouts) {
  // Shaders without storage buffers read each record from a uniform buffer
  // of its own.
  const bool storage_metadata = device.device.limits().max_storage_buffers_per_shader_stage != 0;
  const ElementLayout metadata_storage = ElementLayout::make(class_byte(ElementClass::Metadata), METADATA_BYTES, u::STORAGE);
  const ElementLayout metadata_uniform = ElementLayout::make(class_byte(ElementClass::Metadata), METADATA_BYTES, u::UNIFORM);
  const ElementLayout morph_layout =
      ElementLayout::make(class_byte(ElementClass::MorphTargets), MORPH_RECORD_BYTES, u::STORAGE);

  // Also zero when the mesh has no attributes. 100 vertices of 32 bytes give 3200.
  auto vertex_bytes_of = [](const fw::Mesh& mesh) {
    return static_cast<std::uint64_t>(mesh.count_vertices()) * mesh.get_vertex_size();
  };

  auto stage = slabs.begin_allocation();
  for (const auto& [id, mesh] : extracted) {
    const std::uint64_t vertex_bytes = vertex_bytes_of(mesh);
    if (vertex_bytes == 0) {
      FW_WARN("volmar_render::mesh::allocator", "Mesh {} contains no vertices.", fw::display(id));
      continue;
    }
    if (final_bounds_of(mesh).any()) {
      const MeshKey key{id, ElementClass::Metadata};
      if (storage_metadata) {
        stage.allocate(key, METADATA_BYTES, metadata_storage, settings);
      } else {
        stage.free(key);
        // No size is passed here; it first appears in the copy pass.
        stage.allocate_large(key, metadata_uniform);
      }
    }
    const fw::MeshVertexBufferLayoutRef layout = mesh.get_mesh_vertex_buffer_layout(*layouts.interned);
    // Only the stride describes the element, so different attribute sets of equal stride, say 32
    // bytes, yield equal layouts.
    const ElementLayout vertex_layout =
        ElementLayout::make(class_byte(ElementClass::Vertex), layout->array_stride, u::VERTEX);
    const MeshKey vertex_key{id, ElementClass::Vertex};
    if (general_vertex_slabs) {
      stage.allocate(vertex_key, vertex_bytes, vertex_layout, settings);
    } else {
      stage.free(vertex_key);
      stage.allocate_large(vertex_key, vertex_layout);
    }
    if (const fw::Indices* indices = mesh.indices())
      stage.allocate(MeshKey{id, ElementClass::Index}, indices->bytes().size(), index_layout(indices->format()),
                     settings);
    // Two targets over 100 vertices are 200 records, 9600 bytes.
    if (const auto* morphs = mesh.morph_targets())
      stage.allocate(MeshKey{id, ElementClass::MorphTargets}, MORPH_RECORD_BYTES * morphs->size(), morph_layout,
                     settings);
  }
  // Must precede the copies, which look up places by key.
  std::move(stage).commit(device, queue);

  for (const auto& [id, mesh] : extracted) {
    const std::uint64_t vertex_bytes = vertex_bytes_of(mesh);
    if (vertex_bytes == 0) continue;
    const MeshFinalBounds bounds = final_bounds_of(mesh);
    if (bounds.any()) {
      const MeshMetadata record = mesh_metadata(bounds);
      slabs.copy_element_data(MeshKey{id, ElementClass::Metadata}, METADATA_BYTES,
                              copy_of(std::as_bytes(std::span(&record, 1))), device, queue);
    }
    // Kept in a named local because the closure only views it.
    const std::vector<std::byte> vertices = mesh.get_vertex_buffer_data();
    slabs.copy_element_data(MeshKey{id, ElementClass::Vertex}, vertex_bytes, copy_of(vertices), device, queue);
    if (const fw::Indices* indices = mesh.indices())
      slabs.copy_element_data(MeshKey{id, ElementClass::Index}, indices->bytes().size(), copy_of(indices->bytes()),
                              device, queue);
    if (const auto* morphs = mesh.morph_targets()) {
      const auto bytes = std::as_bytes(std::span(*morphs));
      slabs.copy_element_data(MeshKey{id, ElementClass::MorphTargets}, bytes.size(), copy_of(bytes), device, queue);
    }
  }
}

std::optional<MeshSlabs> MeshAllocator::mesh_slabs(MeshId id) const {
  const std::optional<SlabId> vertex = slabs.slab_id(MeshKey{id, ElementClass::Vertex});
  // Guards the dereference below; the other classes may be absent individually.
  if (!vertex) return std::nullopt;
  return MeshSlabs{.vertex_slab = *vertex,
                   .index_slab = slabs.slab_id(MeshKey{id, ElementClass::Index}),
                   .metadata_slab = slabs.slab_id(MeshKey{id, ElementClass::Metadata}),
                   .morph_target_slab = slabs.slab_id(MeshKey{id, ElementClass::MorphTargets})};
}

}  // namespace kelvo::render
