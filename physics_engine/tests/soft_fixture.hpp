#pragma once
// Small soft bodies for the soft-body tests: a unit cube surface, a
// single tetrahedron, and a block of tetrahedra from a grid.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "kelvo/physics/soft/collision_mesh.hpp"
#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics::soft_test {

// Mass-weighted centre and momentum of a body's particles.
inline Vec3 centre_of_mass(const SoftBody& b) {
  Vec3 s;
  float m = 0.f;
  for (const SoftParticle& p : b.particles) {
    s = s + p.position * p.mass;
    m += p.mass;
  }
  return s / m;
}

inline Vec3 momentum_of(const SoftBody& b) {
  Vec3 s;
  for (const SoftParticle& p : b.particles) s = s + p.velocity * p.mass;
  return s;
}

inline SoftParticle particle_at(Vec3 p) {
  SoftParticle s;
  s.position = p;
  s.rest_position = p;
  s.reference_position = p;
  s.mass = 1.f;
  s.inverse_mass = 1.f;
  return s;
}

// The eight corners of [0,1]³; corner i has x = bit 0, y = bit 1, z = bit 2.
inline std::vector<Vec3> cube_corners(float size = 1.f, Vec3 origin = {}) {
  std::vector<Vec3> c;
  for (int i = 0; i < 8; ++i)
    c.push_back(origin + Vec3{(i & 1) ? size : 0.f, (i & 2) ? size : 0.f, (i & 4) ? size : 0.f});
  return c;
}

// Twelve outward-wound triangles over cube_corners.
inline std::vector<MeshElement> cube_triangles() {
  return {
      {0, 2, 1}, {1, 2, 3},  // z = 0, normal −z
      {4, 5, 6}, {5, 7, 6},  // z = 1, normal +z
      {0, 1, 4}, {1, 5, 4},  // y = 0, normal −y
      {2, 6, 3}, {3, 6, 7},  // y = 1, normal +y
      {0, 4, 2}, {2, 4, 6},  // x = 0, normal −x
      {1, 3, 5}, {3, 7, 5},  // x = 1, normal +x
  };
}

// A body whose particles are the given points and whose surface is `tris`.
inline SoftBody body_with_surface(const std::vector<Vec3>& points, const std::vector<MeshElement>& tris) {
  SoftBody b;
  for (const Vec3 p : points) b.particles.push_back(particle_at(p));
  b.surface_triangles.assign(tris.begin(), tris.end());
  return b;
}

// One positively oriented tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1)
// as a body with one cell and its four outward surface triangles.
inline SoftBody single_tetrahedron(float scale = 1.f, Vec3 origin = {}) {
  SoftBody b;
  for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}})
    b.particles.push_back(particle_at(origin + p * scale));
  SoftBodyCell c;
  c.particles = {0, 1, 2, 3};
  c.rest_volume = scale * scale * scale / 6.f;
  b.cells.push_back(c);
  b.surface_triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  b.surface_triangle_cells = {0, 0, 0, 0};
  return b;
}

// An n×n×n grid of cubes, each split into five tetrahedra (alternating so
// faces match), with positive orientation.
inline SoftBody tetrahedral_block(int n, float size = 1.f, Vec3 origin = {}) {
  SoftBody b;
  const int m = n + 1;
  auto id = [m](int x, int y, int z) { return static_cast<std::uint32_t>(x + m * (y + m * z)); };
  for (int z = 0; z < m; ++z)
    for (int y = 0; y < m; ++y)
      for (int x = 0; x < m; ++x)
        b.particles.push_back(particle_at(origin + Vec3{float(x), float(y), float(z)} * (size / float(n))));
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        std::uint32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = id(x + (i & 1), y + ((i >> 1) & 1), z + ((i >> 2) & 1));
        const bool even = ((x + y + z) & 1) == 0;
        const std::array<std::array<int, 4>, 5> split =
            even ? std::array<std::array<int, 4>, 5>{{{0, 1, 2, 4}, {3, 2, 1, 7}, {5, 4, 7, 1}, {6, 7, 4, 2}, {1, 2, 4, 7}}}
                 : std::array<std::array<int, 4>, 5>{{{1, 0, 5, 3}, {2, 3, 6, 0}, {4, 5, 0, 6}, {7, 6, 3, 5}, {0, 3, 5, 6}}};
        for (const auto& t : split) {
          SoftBodyCell c;
          c.particles = {v[t[0]], v[t[1]], v[t[2]], v[t[3]]};
          const Vec3 p0 = b.particles[c.particles[0]].position;
          const float vol = dot(b.particles[c.particles[1]].position - p0,
                                cross(b.particles[c.particles[2]].position - p0, b.particles[c.particles[3]].position - p0)) /
                            6.f;
          if (vol < 0.f) std::swap(c.particles[2], c.particles[3]);
          c.rest_volume = std::fabs(vol);
          b.cells.push_back(c);
        }
      }
  return b;
}

}  // namespace kelvo::physics::soft_test
