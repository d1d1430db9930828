#pragma once
// The prepared, render-world form of a mesh: what draw code needs to bind
// and draw it (index format and count, vertex count, the interned
// vertex-buffer layout, pipeline key bits, bounds centre). The mesh's bytes
// live in the mesh allocator's slabs, placed from the same extraction.
//
// Preparation never fails, so a mesh waits only for the upload budget.

#include <cstdint>
#include <optional>

#include "fw/core/expected.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/world.hpp"
#include "fw/gpu_types/descriptors.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/render_resource/render_asset_failure.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::render {

// Pipeline key bits of a mesh (bit 0 least significant): bits 60-62 the
// topology (point list 0 … triangle strip 4), bit 63 morph targets, bits
// 58-59 the strip index format (59: 16-bit, 58: 32-bit; only indexed strips).
namespace mesh_key_bits {
inline constexpr std::uint64_t TOPOLOGY_SHIFT = 60;
inline constexpr std::uint64_t MORPH_TARGETS = 1ull << 63;
inline constexpr std::uint64_t STRIP_INDEX_UINT16 = 1ull << 59;
inline constexpr std::uint64_t STRIP_INDEX_UINT32 = 1ull << 58;
}  // namespace mesh_key_bits

std::uint64_t mesh_pipeline_key(fw::PrimitiveTopology topology, std::optional<fw::IndexFormat> index_format,
                                bool morph_targets);

struct RenderMesh {
  using SourceAsset = fw::Mesh;

  // Indexed (format and count) or not.
  std::optional<fw::IndexFormat> index_format;
  std::uint32_t index_count = 0;
  fw::MeshVertexBufferLayoutRef layout;
  std::uint64_t key_bits = 0;
  std::uint32_t vertex_count = 0;
  fw::Vec3 bounds_center{};  // explicit bounds, else the box of the positions, else zero

  bool indexed() const { return index_format.has_value(); }

  // Render-asset interface (see render_asset.hpp).
  static fw::RenderAssetUsages usage_of(const fw::Mesh& mesh) { return mesh.asset_usage; }
  // A render-world-only mesh gives its data away once (the main world keeps
  // its metadata); later extractions fail with AlreadyTaken.
  static fw::Expected<fw::Mesh, ExtractionFailure> take_render_data(fw::Mesh& source, const RenderMesh* previous);
  // Vertex bytes (every attribute's format size times the vertex count)
  // plus index bytes: what the upload budget counts. Always present.
  static std::optional<std::uint64_t> upload_size(const fw::Mesh& mesh) { return mesh.byte_sizes().total(); }
  static RenderMesh prepare(const fw::Mesh& mesh, fw::MeshVertexBufferLayouts& layouts);
  // prepare() with the render world's MeshLayouts; hands the morph targets to
  // the render world's morph-target store when there is one. Never fails.
  static fw::Expected<RenderMesh, PrepareFailure<fw::Mesh>> prepare(fw::Mesh mesh, fw::AssetId<fw::Mesh> id,
                                                                    fw::World& render, const RenderMesh* previous);
  // Drops the mesh's morph-target entry from the store.
  static void release(fw::AssetId<fw::Mesh> id, fw::World& render);
};

// Main-world mesh the render core keeps for the renderer: one point at the
// origin with index 0, in both worlds, with its (empty) box as bounds.
fw::Mesh placeholder_mesh();

FW_TYPE_PATH(RenderMesh, "volmar_render::mesh::RenderMesh")

}  // namespace kelvo::render
