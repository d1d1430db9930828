/*
 * Builds triangle meshes for simple shapes, with positions, normals and uvs in parallel arrays
 * plus a 32-bit index list. Triangles wind counter-clockwise seen from the side the normals point
 * to, and v runs downwards in the texture. Closed surfaces repeat their first column of vertices
 * at the end, so that u or v can reach 1 there instead of jumping back to 0. Counts are checked
 * before anything is built, and a count that is too small ends in fatal().
 */
#include "fw/scene/primitive_meshes.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fw/core/fatal.hpp"

namespace fw {

Mesh Circle::mesh() const {
  // This check also keeps segments - 2 below from wrapping around.
  if (segments < 3) fatal("a circle mesh needs at least 3 segments, got " + std::to_string(segments));
  std::vector<Vec3> positions;
  std::vector<Vec3> normals(segments, Vec3{0.0f, 0.0f, 1.0f});
  std::vector<Vec2> uvs;
  positions.reserve(segments);
  uvs.reserve(segments);
  const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(segments);
  for (std::uint32_t i = 0; i < segments; ++i) {
    // Starts a quarter turn round, so vertex 0 is at the top: position (0, radius), uv (0.5, 0).
    const float angle = std::numbers::pi_v<float> * 0.5f + step * static_cast<float>(i);
    const float c = std::cos(angle), s = std::sin(angle);
    positions.push_back({radius * c, radius * s, 0.0f});
    uvs.push_back({0.5f + 0.5f * c, 0.5f - 0.5f * s});
  }
  std::vector<std::uint32_t> indices;
  indices.reserve(3 * static_cast<std::size_t>(segments - 2));
  // A fan around vertex 0, without a centre vertex: 6 segments give 4 triangles, the first being
  // 0, 1, 2 and the last 0, 4, 5.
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
  // In each row of the table right x up equals normal. The winding in Cuboid::mesh relies on this,
  // so flipping one axis alone would turn that face inside out.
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
  // Six faces with four vertices each: corners are not shared between faces, since each face needs
  // its own normal and uvs.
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
      // A corner of the cube from -1 to 1, scaled afterwards by half_size. On the +X face corner 0
      // is (1,0,0) - (0,0,-1) - (0,1,0) = (1,-1,1).
      const Vec3 unit = face.normal + face.right * CORNERS[c][0] + face.up * CORNERS[c][1];
      positions.push_back(unit * half_size);
      normals.push_back(face.normal);
      uvs.push_back(CORNER_UVS[c]);
    }
    // Two triangles along the diagonal from corner 0 to corner 2. Face 2 starts at vertex 8 and
    // gives 8, 9, 10 and 8, 10, 11.
    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(4 * f + k);
  }
  return Mesh(PrimitiveTopology::TriangleList)
      .with_inserted_attribute(mesh_attributes::POSITION, VertexAttributeValues::float32x3(std::move(positions)))
      .with_inserted_attribute(mesh_attributes::NORMAL, VertexAttributeValues::float32x3(std::move(normals)))
      .with_inserted_attribute(mesh_attributes::UV_0, VertexAttributeValues::float32x2(std::move(uvs)))
      .with_inserted_indices(Indices::u32(std::move(indices)));
}

namespace {

// Shared last step of the shapes below. The first three arrays must have the same length, and each
// index must be smaller than that length.
Mesh solid(std::vector<Vec3> positions, std::vector<Vec3> normals, std::vector<Vec2> uvs,
           std::vector<std::uint32_t> indices) {
  return Mesh(PrimitiveTopology::TriangleList)
      .with_inserted_attribute(mesh_attributes::POSITION, VertexAttributeValues::float32x3(std::move(positions)))
      .with_inserted_attribute(mesh_attributes::NORMAL, VertexAttributeValues::float32x3(std::move(normals)))
      .with_inserted_attribute(mesh_attributes::UV_0, VertexAttributeValues::float32x2(std::move(uvs)))
      .with_inserted_indices(Indices::u32(std::move(indices)));
}

// Called before the counts are used as divisors. The text in what becomes the start of the fatal
// message.
void at_least(std::uint32_t value, std::uint32_t least, const char* what) {
  if (value < least) fatal(std::string(what) + " needs at least " + std::to_string(least) + ", got " + std::to_string(value));
}

constexpr float TAU = 2.0f * std::numbers::pi_v<float>;

}  // namespace

Mesh Cylinder::mesh() const {
  at_least(sides, 3, "a cylinder mesh's sides");
  at_least(segments, 1, "a cylinder mesh's segments");
  std::vector<Vec3> positions, normals;
  std::vector<Vec2> uvs;
  std::vector<std::uint32_t> indices;
  // One more vertex than sides: the last column has the position of the first but u = 1, so the
  // final side does not squeeze the whole texture in backwards.
  const std::uint32_t row = sides + 1;
  for (std::uint32_t r = 0; r <= segments; ++r) {
    const float v = static_cast<float>(r) / static_cast<float>(segments);
    const float y = -half_height + 2.0f * half_height * v;
    for (std::uint32_t j = 0; j <= sides; ++j) {
      const float a = TAU * static_cast<float>(j) / static_cast<float>(sides);
      // The negated sine makes the angle run counter-clockwise seen from +Y, from +X towards -Z.
      // The index orders below depend on that direction.
      const float c = std::cos(a), s = -std::sin(a);
      positions.push_back({radius * c, y, radius * s});
      normals.push_back({c, 0.0f, s});
      uvs.push_back({static_cast<float>(j) / static_cast<float>(sides), 1.0f - v});
    }
  }
  for (std::uint32_t r = 0; r < segments; ++r) {
    for (std::uint32_t j = 0; j < sides; ++j) {
      // a is on the lower row and b right above it. With 4 sides, r = 1 and j = 2 give a = 7 and b
      // = 12, so the triangles are 7, 8, 13 and 7, 13, 12.
      const std::uint32_t a = r * row + j, b = a + row;
      indices.insert(indices.end(), {a, a + 1, b + 1, a, b + 1, b});
    }
  }
  if (caps) {
    for (const float side : {1.0f, -1.0f}) {
      // Caps have their own vertices because their normals point along Y while the wall's point
      // outwards. The index is taken before the centre is pushed, so the rim starts at centre + 1.
      // With 4 sides and 1 segment the wall has 10 vertices, the top centre is 10 and the bottom
      // centre 16.
      const auto centre = static_cast<std::uint32_t>(positions.size());
      positions.push_back({0.0f, side * half_height, 0.0f});
      normals.push_back({0.0f, side, 0.0f});
      uvs.push_back({0.5f, 0.5f});
      for (std::uint32_t j = 0; j <= sides; ++j) {
        const float a = TAU * static_cast<float>(j) / static_cast<float>(sides);
        const float c = std::cos(a), s = -std::sin(a);
        positions.push_back({radius * c, side * half_height, radius * s});
        normals.push_back({0.0f, side, 0.0f});
        // Multiplying by side flips v on the bottom cap, so the texture is not mirrored when seen
        // from below.
        uvs.push_back({0.5f + 0.5f * c, 0.5f + 0.5f * s * side});
      }
      for (std::uint32_t j = 0; j < sides; ++j) {
        const std::uint32_t p = centre + 1 + j;
        // Counter-clockwise seen from +Y on the top cap, from -Y on the bottom.
        if (side > 0.0f) {
          indices.insert(indices.end(), {centre, p, p + 1});
        } else {
          indices.insert(indices.end(), {centre, p + 1, p});
        }
      }
    }
  }
  return solid(std::move(positions), std::move(normals), std::move(uvs), std::move(indices));
}

Mesh UvSphere::mesh() const {
  at_least(sectors, 3, "a sphere mesh's sectors");
  at_least(stacks, 2, "a sphere mesh's stacks");
  std::vector<Vec3> positions, normals;
  std::vector<Vec2> uvs;
  std::vector<std::uint32_t> indices;
  const std::uint32_t row = sectors + 1;
  // Rows go from the top pole down to the bottom one. Each pole is a full row of vertices at
  // practically one point, with a separate u per sector.
  for (std::uint32_t i = 0; i <= stacks; ++i) {
    const float polar = std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(stacks);
    const float y = std::cos(polar), ring = std::sin(polar);
    for (std::uint32_t j = 0; j <= sectors; ++j) {
      const float a = TAU * static_cast<float>(j) / static_cast<float>(sectors);
      const Vec3 n{ring * std::cos(a), y, -ring * std::sin(a)};
      positions.push_back(n * radius);
      normals.push_back(n);
      uvs.push_back({static_cast<float>(j) / static_cast<float>(sectors), static_cast<float>(i) / static_cast<float>(stacks)});
    }
  }
  for (std::uint32_t i = 0; i < stacks; ++i) {
    for (std::uint32_t j = 0; j < sectors; ++j) {
      const std::uint32_t a = i * row + j, b = a + row;
      // In the first stack a and a + 1 coincide at the pole, and in the last one b and b + 1 do,
      // so the triangle with no area is left out. 8 sectors and 4 stacks give 48 triangles. A
      // single stack would lose both, hence the minimum of 2.
      if (i != 0) indices.insert(indices.end(), {a, b, a + 1});
      if (i + 1 != stacks) indices.insert(indices.end(), {a + 1, b, b + 1});
    }
  }
  return solid(std::move(positions), std::move(normals), std::move(uvs), std::move(indices));
}

Mesh Torus::mesh() const {
  at_least(minor_segments, 3, "a torus mesh's minor segments");
  at_least(major_segments, 3, "a torus mesh's major segments");
  std::vector<Vec3> positions, normals;
  std::vector<Vec2> uvs;
  std::vector<std::uint32_t> indices;
  const std::uint32_t row = minor_segments + 1;
  for (std::uint32_t i = 0; i <= major_segments; ++i) {
    const float a = TAU * static_cast<float>(i) / static_cast<float>(major_segments);
    // Points from the Y axis to the centre of the tube. The inner loop turns the normal from this
    // direction towards +Y, so major_radius 1 and minor_radius 0.25 start at (1.25, 0, 0) and
    // reach (1, 0.25, 0) after a quarter turn.
    const Vec3 out{std::cos(a), 0.0f, -std::sin(a)};
    for (std::uint32_t j = 0; j <= minor_segments; ++j) {
      const float b = TAU * static_cast<float>(j) / static_cast<float>(minor_segments);
      const Vec3 n = out * std::cos(b) + Vec3{0.0f, std::sin(b), 0.0f};
      positions.push_back(out * major_radius + n * minor_radius);
      normals.push_back(n);
      uvs.push_back({static_cast<float>(i) / static_cast<float>(major_segments),
                     static_cast<float>(j) / static_cast<float>(minor_segments)});
    }
  }
  for (std::uint32_t i = 0; i < major_segments; ++i) {
    for (std::uint32_t j = 0; j < minor_segments; ++j) {
      const std::uint32_t a = i * row + j, b = a + row;
      // Here b is the next step around the ring and a + 1 the next around the tube, so a, b, a + 1
      // faces outwards. Both directions have a repeated seam, so a + 1 and b + 1 need no
      // wrap-around.
      indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return solid(std::move(positions), std::move(normals), std::move(uvs), std::move(indices));
}

Mesh Rectangle::mesh() const {
  const float x = half_size.x, y = half_size.y;
  // Lies in the XY plane facing +Z, with the same corner order and uvs as one face of the cuboid.
  return solid({{-x, -y, 0.0f}, {x, -y, 0.0f}, {x, y, 0.0f}, {-x, y, 0.0f}}, std::vector<Vec3>(4, Vec3{0.0f, 0.0f, 1.0f}),
               {{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}}, {0, 1, 2, 0, 2, 3});
}

}  // namespace fw
