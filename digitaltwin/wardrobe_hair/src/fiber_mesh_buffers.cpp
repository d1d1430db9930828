/*
 * Collects hair ribbons in parallel vertex lists and turns the lists into a triangle mesh. Each
 * ribbon is appended behind the vertices already present, so many strands share one set of
 * buffers. The final conversion moves the lists out, which leaves the buffers spent.
 */
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh_buffers.hpp"

#include <cmath>
#include <string>

#include "fw/core/fatal.hpp"
#include "groom_math.hpp"

namespace kelvo::digitaltwin::hair::groom {

using fw::Vec3;

void FiberMeshBuffers::push_ribbon(std::span<const Vec3> points, std::span<const StrandFrame> frames,
                                   std::uint32_t count, float width, float shade, float twist) {
  if (points.size() < count || frames.size() < count)
    fw::fatal("hair ribbon of " + std::to_string(count) + " points given " + std::to_string(points.size()) +
              " points and " + std::to_string(frames.size()) + " frames");
  // Indices are relative to the whole buffer, so the ribbon starts at the current vertex count.
  const auto e = static_cast<std::uint32_t>(positions.size());
  const float ct = std::cos(twist), st = std::sin(twist);
  // A single point would otherwise divide by zero.
  const float last = count > 1 ? static_cast<float>(count - 1) : 1.0f;
  for (std::uint32_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(i) / last;
    const StrandFrame& fr = frames[i];
    const Vec3 side = fr.n * ct + fr.b * st;
    const Vec3 normal = side.cross(fr.t).normalize_or_zero();
    // Half-width along the strand: 0.72 of `width` at the root, about 1.08 in the middle and 0.17
    // at the tip.
    const float half = (0.72f + 0.43f * std::sin(detail::PI * f) - 0.55f * f * f * f) * width;
    const fw::Vec4 tangent(fr.t.x, fr.t.y, fr.t.z, 1.0f);
    positions.push_back(points[i] - side * half);
    positions.push_back(points[i] + side * half);
    normals.push_back(normal);
    normals.push_back(normal);
    tangents.push_back(tangent);
    tangents.push_back(tangent);
    if (positions_only) continue;
    const float v = 0.008f + 0.477f * f;
    uvs.emplace_back(0.0f, v);
    uvs.emplace_back(1.0f, v);
    // Darkens the root to 0.79 of the shade and reaches the full shade at 44 percent of the
    // length.
    const float g = (0.79f + 0.21f * detail::smooth(f / 0.44f)) * shade;
    colours.emplace_back(g, g, g, 1.0f);
    colours.emplace_back(g, g, g, 1.0f);
    if (i >= 1) {
      // Joins this pair of vertices to the previous one: for e = 0 and i = 1, a is 2 and the
      // triangles are 0, 1, 2 and 2, 1, 3.
      const std::uint32_t a = e + 2 * i;
      indices.insert(indices.end(), {a - 2, a - 1, a, a, a - 1, a + 1});
    }
  }
}

// Needs buffers filled without positions_only; otherwise texture coordinates, colours and indices
// would be empty.
fw::Mesh FiberMeshBuffers::into_mesh() && {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::all());
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(positions)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(normals)));
  mesh.insert_attribute(fw::mesh_attributes::TANGENT, fw::VertexAttributeValues::float32x4(std::move(tangents)));
  mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::move(uvs)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::move(colours)));
  mesh.insert_indices(fw::Indices::u32(std::move(indices)));
  return mesh;
}

}  // namespace kelvo::digitaltwin::hair::groom
