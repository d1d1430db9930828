#pragma once
// Rays and what a ray cast reports.

#include <cstdint>
#include <limits>

#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::geometry {

struct Ray {
  Point3 origin;
  // Not necessarily unit: times of impact are in units of its length.
  Vec3 dir;

  Point3 point_at(float t) const { return origin + dir * t; }
  Ray transform_by(const Isometry& m) const { return {m.transform_point(origin), m.transform_vector(dir)}; }
  Ray inverse_transform_by(const Isometry& m) const {
    return {m.inverse_transform_point(origin), m.inverse_transform_vector(dir)};
  }
};

inline constexpr std::uint32_t NO_INDEX = std::numeric_limits<std::uint32_t>::max();

// Which part of a shape a query landed on. The index numbers the vertex,
// edge or face within the (sub-)shape; see each shape for its numbering.
enum class FeatureKind : std::uint8_t { Unknown, Vertex, Edge, Face };

struct FeatureId {
  FeatureKind kind = FeatureKind::Unknown;
  std::uint32_t index = 0;

  static constexpr FeatureId vertex(std::uint32_t i) { return {FeatureKind::Vertex, i}; }
  static constexpr FeatureId edge(std::uint32_t i) { return {FeatureKind::Edge, i}; }
  static constexpr FeatureId face(std::uint32_t i) { return {FeatureKind::Face, i}; }
  friend constexpr bool operator==(FeatureId, FeatureId) = default;
};

struct RayIntersection {
  float time_of_impact = 0.f;
  // Unit outward normal of the surface at the hit. Zero when a solid cast
  // starts inside the shape (time 0).
  Vec3 normal;
  FeatureId feature;
  // For composite shapes (compound, mesh, polyline, height field, voxels):
  // the part, triangle, segment, cell or voxel hit; NO_INDEX otherwise.
  std::uint32_t sub_shape = NO_INDEX;
};

}  // namespace kelvo::geometry
