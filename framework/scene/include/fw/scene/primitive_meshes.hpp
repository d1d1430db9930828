#pragma once
// Meshes of simple solids for props and fixtures that need no modelling:
// a flat disc and an axis-aligned box. Vertex order, counts and index
// order are part of the contract (golden tests hold them), so content that
// picks a vertex by position, or compares meshes byte for byte, stays valid.
//
//   fw::Handle<fw::Mesh> dial = meshes.add(fw::Circle{.radius = 0.86f, .segments = 32}.mesh());
//   fw::Handle<fw::Mesh> box = meshes.add(fw::Cuboid::from_size({0.06f, 0.58f, 0.01f}).mesh());
//
// Both build triangle lists with positions, normals and first texture
// coordinates and 32-bit indices wound counter-clockwise seen from
// outside. Cost: one allocation per attribute; safe on any thread.

#include <cstdint>

#include "fw/math/vec3.hpp"
#include "fw/scene/mesh.hpp"

namespace fw {

// A flat disc in the XY plane facing +Z, centred on the origin.
//
// Layout: `segments` rim vertices and no centre vertex. Vertex i sits at the
// angle pi/2 + 2*pi*i/segments (vertex 0 at +Y, then counter-clockwise seen
// from +Z); texture coordinates map the disc's square onto 0..1 with v
// growing downwards: (0.5 + x/(2r), 0.5 - y/(2r)). Indices fan from vertex
// 0: (0, i, i + 1) for i = 1 .. segments - 2.
struct Circle {
  float radius = 0.5f;
  std::uint32_t segments = 32;  // at least 3; fewer ends the program

  Mesh mesh() const;
};

// An axis-aligned box centred on the origin.
//
// Layout: 24 vertices, four per face, faces in the order +Z, -Z, +X, -X,
// +Y, -Y. Each face's corners run counter-clockwise seen from outside,
// starting at the corner where the face's texture coordinate is (0, 1)
// (bottom left when the face is seen from outside with +Y, or -Z for the
// +Y and -Y faces, pointing up); texture coordinates (0, 1), (1, 1), (1, 0),
// (0, 0). Indices per face f: 4f + (0, 1, 2, 0, 2, 3).
struct Cuboid {
  Vec3 half_size{0.5f, 0.5f, 0.5f};

  static constexpr Cuboid from_size(Vec3 size) noexcept { return {size * 0.5f}; }
  Mesh mesh() const;
};

}  // namespace fw
