#include "fw/scene/primitive_meshes.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fw/core/fatal.hpp"

namespace fw {

Mesh Circle::mesh() const {
  if (segments < 3) fatal("a circle mesh needs at least 3 segments, got " + std::to_string(segments));
  std::vector<Vec3> positions;
  std::vector<Vec3> normals(segments, Vec3{0.0f, 0.0f, 1.0f});
  std::vector<Vec2> uvs;
  positions.reserve(segments);
  uvs.reserve(segments);
  const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(segments);
  for (std::uint32_t i = 0; i < segments; ++i) {
    const float angle = std::numbers::pi_v<float> * 0.5f + step * static_cast<float>(i);
    const float c = std::cos(angle), s = std::sin(angle);
    positions.push_back({radius * c, radius * s, 0.0f});
    uvs.push_back({0.5f + 0.5f * c, 0.5f - 0.5f * s});
  }
  std::vector<std::uint32_t> indices;
  indices.reserve(3 * static_cast<std::size_t>(segments - 2));
  for (std::uint32_t i = 1; i + 1 < segments; ++i) {
    indices.push_back(0);
    indices.push_back(i);
    indices.push_back(i + 1);
  }
  return Mesh(PrimitiveTopology::TriangleList)
      .with_inserted_attribute(mesh_attributes::POSITION, VertexAttributeValues::float32x3(std::move(positions)))
      .with_inserted_attribute(mesh_attributes::NORMAL, VertexAttributeValues::float32x3(std::move(normals)))
      .with_inserted_attribute(mesh_attributes::UV_0, VertexAttributeValues::float32x2(std::move(uvs)))
      .with_inserted_indices(Indices::u32(std::move(indices)));
}

namespace {

// One face: its outward normal and the two in-plane axes along which the
// texture's u grows and v shrinks, seen from outside.
struct CubeSide {
  Vec3 normal, right, up;
};
constexpr std::array<CubeSide, 6> FACES{{
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},    // +Z
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},  // -Z
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // +X
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   // -X
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // +Y
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},   // -Y
}};

}  // namespace

Mesh Cuboid::mesh() const {
  std::vector<Vec3> positions, normals;
  std::vector<Vec2> uvs;
  std::vector<std::uint32_t> indices;
  positions.reserve(24);
  normals.reserve(24);
  uvs.reserve(24);
  indices.reserve(36);
  // Corner signs along (right, up) in emission order, with their uvs.
  constexpr std::array<std::array<float, 2>, 4> CORNERS{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
  constexpr std::array<Vec2, 4> CORNER_UVS{{{0, 1}, {1, 1}, {1, 0}, {0, 0}}};
  for (std::uint32_t f = 0; f < FACES.size(); ++f) {
    const CubeSide& face = FACES[f];
    for (std::size_t c = 0; c < 4; ++c) {
      const Vec3 unit = face.normal + face.right * CORNERS[c][0] + face.up * CORNERS[c][1];
      positions.push_back(unit * half_size);
      normals.push_back(face.normal);
      uvs.push_back(CORNER_UVS[c]);
    }
    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(4 * f + k);
  }
  return Mesh(PrimitiveTopology::TriangleList)
      .with_inserted_attribute(mesh_attributes::POSITION, VertexAttributeValues::float32x3(std::move(positions)))
      .with_inserted_attribute(mesh_attributes::NORMAL, VertexAttributeValues::float32x3(std::move(normals)))
      .with_inserted_attribute(mesh_attributes::UV_0, VertexAttributeValues::float32x2(std::move(uvs)))
      .with_inserted_indices(Indices::u32(std::move(indices)));
}

}  // namespace fw
