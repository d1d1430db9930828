#pragma once
// The drawable data of a finished garment, in the engine's attribute order,
// before it becomes an engine Mesh. to_fw_mesh only moves these lists into
// the standard attributes (position, normal, tangent, uv 0, colour, and uv 1
// when present), so the checker and the dump tools see exactly what is drawn.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/mesh.hpp"

namespace kelvo::garments {

// Asset usage bits as the engine defines them.
enum class MeshUsage : std::uint8_t { MainWorld = 1, RenderWorld = 2 };

using MeshIndices = std::variant<std::vector<std::uint16_t>, std::vector<std::uint32_t>>;

struct GarmentMeshData {
  // Triangle list; usage bits are MainWorld | RenderWorld or RenderWorld only.
  std::uint8_t asset_usage = static_cast<std::uint8_t>(MeshUsage::RenderWorld);
  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec3> normals;
  std::vector<fw::Vec4> tangents;
  std::vector<fw::Vec2> uvs;
  std::vector<fw::Vec4> colors;
  MeshIndices indices;
  // Second texture coordinate, padded to the vertex count, or absent.
  std::optional<std::vector<fw::Vec2>> uvs_1;

  std::size_t vertex_count() const noexcept { return positions.size(); }
  bool uses_u16_indices() const noexcept { return std::holds_alternative<std::vector<std::uint16_t>>(indices); }
  std::size_t index_count() const noexcept {
    return std::visit([](const auto& v) { return v.size(); }, indices);
  }
  std::uint32_t index_at(std::size_t i) const noexcept {
    return std::visit([i](const auto& v) { return static_cast<std::uint32_t>(v[i]); }, indices);
  }
};

// Moves the lists into a triangle-list fw::Mesh with the record's usage and
// index width. The formats are the standard attributes' own, so the mesh's
// format checks cannot fail.
fw::Mesh to_fw_mesh(GarmentMeshData data);

}  // namespace kelvo::garments
