/*
 * Builds two kinds of triangle mesh for the render world, both with ray tracing enabled. One is
 * derived from a source mesh, filling in UVs and tangents the source lacks and widening its
 * indices to 32 bits; the other is a generated run of quads. Both start from
 * render_world_triangles, so settings they share belong there.
 */
#include "kelvo/game/render_assets/derived_meshes.hpp"

#include <cmath>
#include <vector>

#include "kelvo/game/render_assets/city_mesh_part.hpp"

namespace kelvo::game::render_assets {
namespace {

using fw::Vec2;
using fw::Vec3;
using fw::Vec4;
namespace attr = fw::mesh_attributes;

fw::Mesh render_world_triangles() {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::RENDER_WORLD);
  mesh.enable_raytracing = true;
  mesh.attribute_compression = {};
  return mesh;
}

// (perpendicular of the unit normal, +1) per normal; (0, 1, 0) stands in
// for a normal that cannot be normalised.
std::vector<Vec4> tangents_from_normals(const std::vector<Vec3>& normals) {
  std::vector<Vec4> out;
  out.reserve(normals.size());
  for (const Vec3& n : normals) {
    // A zero normal gives an infinite reciprocal, an infinite one gives 0 and a NaN fails the
    // comparison, so all three take the fallback.
    const float recip = 1.0f / std::sqrt(n.dot(n));
    const Vec3 unit = recip > 0.0f && std::isfinite(recip) ? n * recip : Vec3{0.0f, 1.0f, 0.0f};
    const Vec3 t = perpendicular_of(unit);
    out.push_back(Vec4{t.x, t.y, t.z, 1.0f});
  }
  return out;
}

}  // namespace

std::optional<fw::Mesh> build_ray_mesh(const fw::Mesh& source) {
  if (source.primitive_topology() != fw::PrimitiveTopology::TriangleList) return std::nullopt;
  if (source.data_taken()) return std::nullopt;
  const auto* positions = source.attribute(attr::POSITION);
  const auto* normals = source.attribute(attr::NORMAL);
  if (positions == nullptr || normals == nullptr) return std::nullopt;
  const auto* position_values = positions->as<Vec3>();
  const auto* normal_values = normals->as<Vec3>();
  if (position_values == nullptr || normal_values == nullptr || normals->format() != fw::VertexFormat::Float32x3)
    return std::nullopt;
  const fw::Indices* indices = source.indices();
  if (indices == nullptr) return std::nullopt;

  fw::Mesh mesh = render_world_triangles();
  mesh.insert_attribute(attr::POSITION, *positions);
  mesh.insert_attribute(attr::NORMAL, *normals);
  const auto* uvs = source.attribute(attr::UV_0);
  const bool source_uvs = uvs != nullptr;
  // Zero UVs, one per normal, keep the attribute present when the source has none.
  if (source_uvs) mesh.insert_attribute(attr::UV_0, *uvs);
  else mesh.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2(std::vector<Vec2>(normal_values->size())));
  mesh.insert_indices(fw::Indices::u32(indices->to_u32()));

  // Source tangents win. Generation works on the new mesh, so it must follow the inserts above; it
  // is skipped for filled-in UVs, which are all equal and give no direction. Tangents from the
  // normals are the last resort.
  if (const auto* tangents = source.attribute(attr::TANGENT)) {
    mesh.insert_attribute(attr::TANGENT, *tangents);
  } else if (!source_uvs || !mesh.generate_tangents().has_value()) {
    mesh.insert_attribute(attr::TANGENT, fw::VertexAttributeValues::float32x4(tangents_from_normals(*normal_values)));
  }
  mesh.enable_raytracing = true;
  return mesh;
}

fw::Mesh build_rain_quad_mesh(std::uint32_t count) {
  std::vector<Vec3> positions;
  std::vector<Vec2> uvs;
  std::vector<std::uint32_t> indices;
  positions.reserve(std::size_t{count} * 4);
  uvs.reserve(std::size_t{count} * 4);
  indices.reserve(std::size_t{count} * 6);
  for (std::uint32_t i = 0; i < count; ++i) {
    // All four corners share one position whose x is the quad's number; only the UVs tell them
    // apart.
    const Vec3 at{static_cast<float>(i), 0.0f, 0.0f};
    for (const Vec2 corner : {Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}}) {
      positions.push_back(at);
      uvs.push_back(corner);
    }
    // Quad 2 owns vertices 8 to 11 and yields triangles 8, 9, 10 and 8, 10, 11.
    const std::uint32_t b = 4 * i;
    for (std::uint32_t k : {b, b + 1, b + 2, b, b + 2, b + 3}) indices.push_back(k);
  }
  fw::Mesh mesh = render_world_triangles();
  mesh.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(std::move(positions)));
  mesh.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2(std::move(uvs)));
  mesh.insert_indices(fw::Indices::u32(std::move(indices)));
  return mesh;
}

}  // namespace kelvo::game::render_assets
