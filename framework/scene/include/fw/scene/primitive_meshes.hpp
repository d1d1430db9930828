#pragma once
// Meshes of simple solids for props and fixtures that need no modelling:
// a flat disc, an axis-aligned box, a cylinder, a UV sphere, a torus and a
// flat rectangle. Vertex order, counts and index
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

#include "fw/math/vec2.hpp"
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

// A cylinder along Y centred on the origin.
//
// Layout: the side first, `segments + 1` rings bottom (-half_height) to top
// of `sides + 1` vertices (the seam repeated for its texture coordinate u =
// 1), vertex j of a ring at the angle 2*pi*j/sides from +X towards -Z
// (counter-clockwise seen from +Y); uv (j/sides, 1 - ring/segments).
// Indices per quad (ring r, side j), a = r*(sides+1) + j, b = a + sides + 1:
// (a, a + 1, b + 1, a, b + 1, b). With `caps`, the top cap then the bottom
// cap: a centre vertex, then `sides + 1` rim vertices at the same angles,
// fanned from the centre (outward winding).
struct Cylinder {
  float radius = 0.5f;
  float half_height = 0.5f;
  std::uint32_t sides = 32;     // at least 3; fewer ends the program
  std::uint32_t segments = 1;   // at least 1; fewer ends the program
  bool caps = true;

  Mesh mesh() const;
};

// A sphere of `stacks` bands from +Y to -Y and `sectors` slices round Y.
//
// Layout: `stacks + 1` rows of `sectors + 1` vertices, row i at the polar
// angle pi*i/stacks from +Y, vertex j at the azimuth 2*pi*j/sectors from +X
// towards -Z; uv (j/sectors, i/stacks). Indices per band: the first and the
// last band one triangle per sector (the pole rows are degenerate), the
// others two: a = i*(sectors+1) + j, b = a + sectors + 1: (a, b, a + 1) and
// (a + 1, b, b + 1).
struct UvSphere {
  float radius = 0.5f;
  std::uint32_t sectors = 32;  // at least 3; fewer ends the program
  std::uint32_t stacks = 18;   // at least 2; fewer ends the program

  Mesh mesh() const;
};

// A ring in the XZ plane round Y: a tube of `minor_radius` whose centre line
// has `major_radius`.
//
// Layout: `major_segments + 1` rings round Y (angle 2*pi*i/major from +X
// towards -Z), each of `minor_segments + 1` vertices round the tube (angle
// 2*pi*j/minor from outwards towards +Y); uv (i/major, j/minor). Indices
// per quad a = i*(minor+1) + j, b = a + minor + 1: (a, b, a + 1, a + 1, b,
// b + 1).
struct Torus {
  float minor_radius = 0.25f;
  float major_radius = 0.75f;
  std::uint32_t minor_segments = 24;  // at least 3; fewer ends the program
  std::uint32_t major_segments = 32;  // at least 3; fewer ends the program

  Mesh mesh() const;
};

// A rectangle in the XY plane facing +Z, centred on the origin: four
// vertices (-x,-y), (x,-y), (x,y), (-x,y) with uv (0,1), (1,1), (1,0),
// (0,0); indices (0, 1, 2, 0, 2, 3).
struct Rectangle {
  Vec2 half_size{0.5f, 0.5f};

  static constexpr Rectangle from_size(float width, float height) noexcept { return {{width * 0.5f, height * 0.5f}}; }
  Mesh mesh() const;
};

}  // namespace fw
