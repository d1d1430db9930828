#pragma once
// Triangle soup with a tree over its triangles. Triangle i has face
// feature i; its edges are 3i + 0 (ab), 3i + 1 (bc), 3i + 2 (ca) and its
// vertices are the mesh's vertex indices.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/query/closest_points.hpp"

namespace kelvo::geometry {

// Flag bits of a triangle mesh.
struct TriMeshFlags {
  // The mesh is closed and consistently wound outwards: inside tests and
  // solid queries may rely on the winding.
  static constexpr std::uint32_t ORIENTED = 1u << 3;
  // The vertices follow a deformable body and are rewritten every step.
  static constexpr std::uint32_t DEFORMABLE = 1u << 8;
};

enum class TriMeshErrorKind : std::uint8_t { EmptyIndices, IndexOutOfBounds, NonFiniteVertex };

struct TriMeshError {
  TriMeshErrorKind kind;
  std::string to_string() const;
};

class TriMesh {
public:
  static fw::Expected<TriMesh, TriMeshError> create(std::vector<Point3> vertices,
                                                   std::vector<std::array<std::uint32_t, 3>> indices,
                                                   std::uint32_t flags = 0);

  const std::vector<Point3>& vertices() const { return vertices_; }
  const std::vector<std::array<std::uint32_t, 3>>& indices() const { return indices_; }
  std::uint32_t flags() const { return flags_; }
  std::size_t triangle_count() const { return indices_.size(); }
  Triangle triangle(std::uint32_t i) const {
    const auto& t = indices_[i];
    return {vertices_[t[0]], vertices_[t[1]], vertices_[t[2]]};
  }
  const Bvh& bvh() const { return bvh_; }
  Aabb local_aabb() const { return bvh_.root_aabb(); }

  // Every directed edge matched by its reverse: a closed, consistently
  // wound surface. Computed once at creation (the topology never changes).
  bool is_closed() const { return closed_; }

  // Rewrites the vertex positions (same count) and refits the tree; the
  // path deformable meshes take each step.
  void set_vertices_and_refit(const std::vector<Point3>& vertices);

private:
  std::vector<Point3> vertices_;
  std::vector<std::array<std::uint32_t, 3>> indices_;
  std::uint32_t flags_ = 0;
  bool closed_ = false;
  Bvh bvh_;
};

}  // namespace kelvo::geometry
