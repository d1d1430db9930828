#pragma once
// Grass meshes for the history's tests: blades of 10 vertices and 24
// indices with position, normal, first UV set and colour (48-byte stride,
// position at offset 0), the layout the history admits.

#include <cmath>
#include <cstdint>
#include <vector>

#include "fw/scene/mesh.hpp"
#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"

namespace kelvo::lit_renderer::grass_history::testing {

// Blade b's vertex v at (b + side, v / 2 × 0.1, seed); `sway` moves the
// tips along x by sway × height².
inline fw::Mesh blade_mesh(std::uint32_t blades, float seed = 0.0f, float sway = 0.0f) {
  fw::Mesh mesh(fw::PrimitiveTopology::TriangleList);
  std::vector<fw::Vec3> p, n;
  std::vector<fw::Vec2> uv;
  std::vector<fw::Vec4> c;
  std::vector<std::uint32_t> idx;
  for (std::uint32_t b = 0; b < blades; ++b) {
    for (std::uint32_t v = 0; v < VERTICES_PER_BLADE; ++v) {
      const float t = static_cast<float>(v / 2) / 4.0f;
      const float side = (v % 2 == 0) ? -0.02f : 0.02f;
      p.push_back({static_cast<float>(b) * 0.1f + side + sway * t * t, t * 0.5f, seed});
      n.push_back({0.0f, 0.0f, 1.0f});
      uv.push_back({side > 0 ? 1.0f : 0.0f, t});
      c.push_back({0.2f, 0.8f, 0.2f, 1.0f});
    }
    const std::uint32_t base = b * VERTICES_PER_BLADE;
    for (std::uint32_t q = 0; q < 4; ++q) {
      const std::uint32_t a = base + 2 * q;
      for (std::uint32_t i : {a, a + 1, a + 2, a + 1, a + 3, a + 2}) idx.push_back(i);
    }
  }
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(p)));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(std::move(n)));
  mesh.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2(std::move(uv)));
  mesh.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::move(c)));
  mesh.insert_indices(fw::Indices::u32(std::move(idx)));
  return mesh;
}

}  // namespace kelvo::lit_renderer::grass_history::testing
