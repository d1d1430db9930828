#pragma once
// Per-kind queries shared between the shape's ray and projection code.

#include <optional>

#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::geometry {

// Two-sided ray–triangle test; the normal faces the ray. Feature Face(0).
std::optional<RayIntersection> ray_triangle(const Triangle& t, const Ray& ray, float max_toi);
// Ray against a zero-thickness segment lying in a plane with it.
std::optional<RayIntersection> ray_segment(const Segment& s, const Ray& ray, float max_toi);
std::optional<RayIntersection> ray_voxels(const Voxels& v, const Ray& ray, float max_toi, bool solid);
// The cylinder's exact round side and flat caps, in its own frame.
std::optional<RayIntersection> ray_cylinder(const Cylinder& c, const Ray& ray, float max_toi, bool solid);
PointProjection project_cylinder(const Cylinder& c, Point3 p, bool solid);
bool cylinder_contains(const Cylinder& c, Point3 p);

}  // namespace kelvo::geometry
