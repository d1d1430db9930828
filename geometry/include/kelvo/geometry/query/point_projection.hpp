#pragma once
// Result of projecting a point onto a shape.

#include <cstdint>

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/geometry/query/ray.hpp"

namespace kelvo::geometry {

struct PointProjection {
  // Closest point of the shape's boundary (or the point itself when it is
  // inside and the query was solid).
  Point3 point;
  // Whether the query point lies inside the shape (for surfaces without an
  // inside: false, except exactly on the surface).
  bool is_inside = false;
  // Feature the projected point lies on.
  FeatureId feature;
  // For composite shapes: the part, triangle, segment or voxel; NO_INDEX otherwise.
  std::uint32_t sub_shape = NO_INDEX;
};

}  // namespace kelvo::geometry
