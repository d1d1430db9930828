#pragma once
// Closest points on segments, triangles and tetrahedra, with where the
// closest point lies (vertex, edge, face, inside). The location carries
// barycentric coordinates so callers can spread a contact over the
// feature's vertices.

#include <array>
#include <cstdint>

#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::geometry {

struct Segment {
  Point3 a;
  Point3 b;
};

struct Triangle {
  Point3 a;
  Point3 b;
  Point3 c;

  Point3 vertex(int i) const { return i == 0 ? a : (i == 1 ? b : c); }
  // (b − a) × (c − a): not normalised.
  Vec3 scaled_normal() const { return cross(b - a, c - a); }
};

struct Tetrahedron {
  Point3 a, b, c, d;
  Point3 vertex(int i) const { return i == 0 ? a : (i == 1 ? b : (i == 2 ? c : d)); }
  // Signed volume (b − a)·((c − a) × (d − a)) / 6.
  float signed_volume() const { return dot(b - a, cross(c - a, d - a)) / 6.f; }
};

enum class LocationKind : std::uint8_t {
  OnVertex,
  OnEdge,
  OnFace,
  // Strictly inside a solid (tetrahedron).
  OnSolid,
};

// Where a projected point lies on a segment: on vertex `index` (0 = a,
// 1 = b) or on the edge with weights (bary[0] on a, bary[1] on b).
struct SegmentPointLocation {
  LocationKind kind = LocationKind::OnVertex;
  std::uint32_t index = 0;
  std::array<float, 2> bary{1.f, 0.f};
};

// Where a projected point lies on a triangle. Edges are numbered 0 = ab,
// 1 = bc, 2 = ca; `bary` holds the weights of a, b, c (the two weights of
// the edge's endpoints, in edge order, for OnEdge).
struct TrianglePointLocation {
  LocationKind kind = LocationKind::OnVertex;
  std::uint32_t index = 0;
  std::array<float, 3> bary{1.f, 0.f, 0.f};
};

// Faces of a tetrahedron: 0 = abc, 1 = abd, 2 = acd, 3 = bcd. For OnFace the
// index is the face and bary the weights of its three vertices; OnEdge and
// OnVertex name the tetrahedron's edge (0 ab, 1 ac, 2 ad, 3 bc, 4 bd, 5 cd)
// or vertex; OnSolid has the four weights of a, b, c, d.
struct TetrahedronPointLocation {
  LocationKind kind = LocationKind::OnSolid;
  std::uint32_t index = 0;
  std::array<float, 4> bary{0.25f, 0.25f, 0.25f, 0.25f};
};

struct SegmentProjection {
  Point3 point;
  SegmentPointLocation location;
};
struct TriangleProjection {
  Point3 point;
  TrianglePointLocation location;
};
struct TetrahedronProjection {
  Point3 point;
  TetrahedronPointLocation location;
};

SegmentProjection project_point_on_segment(const Segment& s, Point3 p);
// Closest point of the (filled) triangle to p. A degenerate triangle
// projects onto its longest edge.
TriangleProjection project_point_on_triangle(const Triangle& t, Point3 p);
// Closest point of the solid tetrahedron; a point inside projects to itself.
TetrahedronProjection project_point_on_tetrahedron(const Tetrahedron& t, Point3 p);

// Barycentric coordinates (of a, b, c) of the projection of p onto the
// triangle's plane; all zero for a degenerate triangle.
std::array<float, 3> triangle_barycentric(const Triangle& t, Point3 p);

struct SegmentSegmentClosest {
  // Parameters along each segment in [0, 1] and the two closest points.
  float s = 0.f;
  float t = 0.f;
  Point3 p1;
  Point3 p2;
};
SegmentSegmentClosest closest_points_segment_segment(const Segment& s1, const Segment& s2);

}  // namespace kelvo::geometry
