#pragma once
// Small fixtures shared by the shape tests.

#include <array>
#include <cstdint>
#include <vector>

#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::geometry::test {

// Closed, outward-wound box mesh of the given half extents (12 triangles).
inline TriMesh box_mesh(Vec3 h, std::uint32_t flags = TriMeshFlags::ORIENTED) {
  std::vector<Point3> v;
  for (int i = 0; i < 8; ++i)
    v.push_back({(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z});
  const std::vector<std::array<std::uint32_t, 3>> idx = {
      {0, 2, 1}, {1, 2, 3},  // z−
      {4, 5, 6}, {5, 7, 6},  // z+
      {0, 1, 4}, {1, 5, 4},  // y−
      {2, 6, 3}, {3, 6, 7},  // y+
      {0, 4, 2}, {2, 4, 6},  // x−
      {1, 3, 5}, {3, 7, 5},  // x+
  };
  return TriMesh::create(v, idx, flags).value();
}

}  // namespace kelvo::geometry::test
