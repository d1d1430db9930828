#pragma once
// Chain of segments with a tree over them. Segment i has edge feature i;
// its vertices are the polyline's vertex indices.

#include <array>
#include <cstdint>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/query/closest_points.hpp"

namespace kelvo::geometry {

class Polyline {
public:
  Polyline() = default;
  // Without indices the vertices are joined in order. An index past the
  // vertex list is a caller bug and stops.
  Polyline(std::vector<Point3> vertices, std::vector<std::array<std::uint32_t, 2>> indices = {}, std::uint32_t flags = 0);

  // Flag bits; DEFORMABLE marks a polyline whose vertices follow a soft body.
  static constexpr std::uint32_t DEFORMABLE = 1u << 8;
  std::uint32_t flags() const { return flags_; }
  // Rewrites the vertex positions in place (same count) and refits the
  // tree without allocating.
  void set_vertices_and_refit(const std::vector<Point3>& vertices);

  const std::vector<Point3>& vertices() const { return vertices_; }
  const std::vector<std::array<std::uint32_t, 2>>& indices() const { return indices_; }
  std::size_t segment_count() const { return indices_.size(); }
  Segment segment(std::uint32_t i) const { return {vertices_[indices_[i][0]], vertices_[indices_[i][1]]}; }
  const Bvh& bvh() const { return bvh_; }
  Aabb local_aabb() const { return bvh_.root_aabb(); }

private:
  std::vector<Point3> vertices_;
  std::vector<std::array<std::uint32_t, 2>> indices_;
  std::uint32_t flags_ = 0;
  Bvh bvh_;
};

}  // namespace kelvo::geometry
