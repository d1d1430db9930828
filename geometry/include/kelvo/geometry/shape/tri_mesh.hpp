#pragma once
// Triangle soup with a tree over its triangles. Triangle i has face
// feature i; its edges are 3i + 0 (ab), 3i + 1 (bc), 3i + 2 (ca) and its
// vertices are the mesh's vertex indices.

#include <array>
#include <cstdint>
#include <optional>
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

// Angle-weighted vertex normals and per-edge normals (sum of the two
// adjacent face normals) of an oriented mesh: the sign of
// (point − closest point)·(pseudo-normal of the closest feature) tells
// inside from outside robustly, also at edges and corners.
struct TriMeshPseudoNormals {
  std::vector<Vec3> vertices;
  // Per triangle, the normals of its edges ab, bc, ca.
  std::vector<std::array<Vec3, 3>> edges;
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

  // Rewrites the vertex positions (same count), updates the tree's leaf
  // boxes in place and refits it, and recomputes the pseudo-normals when
  // the mesh keeps them; the path deformable meshes take each step.
  void set_vertices_and_refit(const std::vector<Point3>& vertices);

  // Present when the mesh was created with the ORIENTED flag.
  const TriMeshPseudoNormals* pseudo_normals() const { return pseudo_normals_ ? &*pseudo_normals_ : nullptr; }
  // Outward face normal of triangle i (unit; zero for a degenerate one).
  Vec3 face_normal(std::uint32_t i) const;

private:
  std::vector<Point3> vertices_;
  std::vector<std::array<std::uint32_t, 3>> indices_;
  std::uint32_t flags_ = 0;
  bool closed_ = false;
  Bvh bvh_;
  std::optional<TriMeshPseudoNormals> pseudo_normals_;
  // Edge k (corner k to k + 1) of each triangle as an index into the
  // mesh's undirected edges, numbered once with the first pseudo-normals
  // (the topology never changes), and the edges' normal sums: a deformable
  // mesh recomputes its pseudo-normals every step without a map or an
  // allocation.
  std::vector<std::array<std::uint32_t, 3>> edge_slots_;
  std::vector<Vec3> edge_sums_;

  void compute_pseudo_normals();
  void number_edges();
};

}  // namespace kelvo::geometry
