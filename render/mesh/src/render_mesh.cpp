/*
 * Takes a mesh out of its source asset and reduces it to what drawing needs: counts, index format,
 * interned vertex layout, pipeline key bits and a bounds centre. The world-level prepare wraps the
 * plain one and also hands morph targets to the texture store when that store is in texture mode;
 * release undoes that part.
 */
#include "kelvo/render/mesh/render_mesh.hpp"

#include "kelvo/render/mesh/morph_target_allocator.hpp"

namespace kelvo::render {

std::uint64_t mesh_pipeline_key(fw::PrimitiveTopology topology, std::optional<fw::IndexFormat> index_format,
                                bool morph_targets) {
  namespace k = mesh_key_bits;
  std::uint64_t bits = static_cast<std::uint64_t>(topology) << k::TOPOLOGY_SHIFT;
  if (morph_targets) bits |= k::MORPH_TARGETS;
  const bool strip =
      topology == fw::PrimitiveTopology::LineStrip || topology == fw::PrimitiveTopology::TriangleStrip;
  // A strip pipeline has to name its index format, which fixes the primitive restart value. Lists
  // leave the bits clear, so 16-bit and 32-bit triangle lists share one key.
  if (strip && index_format) {
    switch (*index_format) {
      case fw::IndexFormat::Uint16:
        bits |= k::STRIP_INDEX_UINT16;
        break;
      case fw::IndexFormat::Uint32:
        bits |= k::STRIP_INDEX_UINT32;
        break;
    }
  }
  return bits;
}

// The data can be taken from a source only once; a failed take becomes AlreadyTaken.
fw::Expected<fw::Mesh, ExtractionFailure> RenderMesh::take_render_data(fw::Mesh& source, const RenderMesh*) {
  auto taken = source.take_gpu_data();
  if (!taken) return fw::unexpected(ExtractionFailure::AlreadyTaken);
  return std::move(*taken);
}

RenderMesh RenderMesh::prepare(const fw::Mesh& mesh, fw::MeshVertexBufferLayouts& layouts) {
  RenderMesh out;
  if (const fw::Indices* indices = mesh.indices()) {
    out.index_format = indices->format();
    out.index_count = static_cast<std::uint32_t>(indices->len());
  }
  out.layout = mesh.get_mesh_vertex_buffer_layout(layouts);
  out.key_bits = mesh_pipeline_key(mesh.primitive_topology(), out.index_format, mesh.has_morph_targets());
  out.vertex_count = static_cast<std::uint32_t>(mesh.count_vertices());
  std::optional<fw::Aabb> bounds = mesh.aabb;
  // The mesh's own box wins, and one is computed only when it is missing. If that yields nothing
  // too, bounds_center keeps its default.
  if (!bounds) bounds = mesh.compute_aabb();
  if (bounds) out.bounds_center = fw::Vec3(bounds->center);
  return out;
}

fw::Expected<RenderMesh, PrepareFailure<fw::Mesh>> RenderMesh::prepare(fw::Mesh mesh, fw::AssetId<fw::Mesh> id,
                                                                       fw::World& render, const RenderMesh*) {
  RenderMesh out = prepare(mesh, *render.resource<MeshLayouts>().interned);
  const std::vector<fw::MorphAttributes>* targets = mesh.morph_targets();
  if (targets) {
    // Outside texture mode, or with no store in the world, the targets are left alone here; only
    // the key bit records them.
    if (auto store = render.get_resource_mut<RenderMorphTargetAllocator>(); store && (*store)->texture_mode())
      store->bypass_change_detection().prepare_mesh(render.resource<RenderDevice>(), render.resource<RenderQueue>(), id,
                                                    *targets, mesh.count_vertices());
  }
  return out;
}

void RenderMesh::release(fw::AssetId<fw::Mesh> id, fw::World& render) {
  if (auto store = render.get_resource_mut<RenderMorphTargetAllocator>(); store && (*store)->texture_mode())
    store->bypass_change_detection().remove_mesh(id);
}

// One point at the origin with a single index, so the vertex, index and bounds paths all have
// something to work on.
fw::Mesh placeholder_mesh() {
  fw::Mesh mesh(fw::PrimitiveTopology::PointList, fw::RenderAssetUsages::all());
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3({fw::Vec3{0.0f, 0.0f, 0.0f}}));
  mesh.insert_indices(fw::Indices::u16({0}));
  mesh.aabb = mesh.compute_aabb();
  return mesh;
}

}  // namespace kelvo::render
