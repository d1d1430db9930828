// The cores of the convex shapes and the packed ids of their features.
// Distance and penetration are in convex_distance.cpp, the support
// features and their clipping in convex_clip.cpp.
#include "contact/convex_core.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace kelvo::geometry::detail {

ConvexCore core_of_point(Point3 p, float r) {
  ConvexCore c;
  c.kind = CoreKind::Point;
  c.v[0] = p;
  c.nv = 1;
  c.radius = r;
  return c;
}

ConvexCore core_of_segment(const Segment& s, float r) {
  ConvexCore c;
  c.kind = CoreKind::Segment;
  c.v[0] = s.a;
  c.v[1] = s.b;
  c.nv = 2;
  c.radius = r;
  return c;
}

ConvexCore core_of_triangle(const Triangle& t) {
  ConvexCore c;
  c.kind = CoreKind::Triangle;
  c.v[0] = t.a;
  c.v[1] = t.b;
  c.v[2] = t.c;
  c.nv = 3;
  return c;
}

ConvexCore core_of_cuboid(Vec3 h) {
  ConvexCore c;
  c.kind = CoreKind::Box;
  c.nv = 8;
  // Vertex i has bit k set when its k-th coordinate is on the + side.
  for (int i = 0; i < 8; ++i)
    c.v[static_cast<std::size_t>(i)] = {(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z};
  return c;
}

ConvexCore core_of_cylinder(float half_height, float radius) {
  ConvexCore c;
  c.kind = CoreKind::Cylinder;
  c.v[0] = {0.f, -half_height, 0.f};
  c.v[1] = {0.f, half_height, 0.f};
  c.nv = 2;
  c.axis = Vec3::unit_y();
  c.disc = radius;
  return c;
}

std::optional<ConvexCore> core_of_shape(const Shape& s) {
  if (const Ball* b = s.as<Ball>()) return core_of_point({}, b->radius);
  if (const Cylinder* c = s.as<Cylinder>()) return core_of_cylinder(c->half_height, c->radius);
  if (const Cuboid* c = s.as<Cuboid>()) return core_of_cuboid(c->half_extents);
  if (const Capsule* c = s.as<Capsule>()) return core_of_segment(c->segment, c->radius);
  return std::nullopt;
}

std::uint32_t ConvexCore::vertex_id(int i) const { return pack_feature(FeatureId::vertex(static_cast<std::uint32_t>(i))); }

std::uint32_t ConvexCore::edge_id(int i, int j) const {
  switch (kind) {
    case CoreKind::Point:
    case CoreKind::Segment:
      return pack_feature(FeatureId::edge(0));
    case CoreKind::Triangle: {
      // ab = 0, bc = 1, ca = 2.
      const int lo = std::min(i, j), hi = std::max(i, j);
      const std::uint32_t e = (lo == 0 && hi == 1) ? 0u : (lo == 1 && hi == 2) ? 1u : 2u;
      return pack_feature(FeatureId::edge(e));
    }
    case CoreKind::Box:
      return box_edge_id_of(i, j);
    case CoreKind::Cylinder:
      // Points of the side line (8, 9) lie on the side, of the top cap's
      // points (4..7) on the top rim, of the bottom cap's (0..3) on the
      // bottom rim: the cylinder's own edge numbers.
      return pack_feature(FeatureId::edge(std::min(i, j) >= 8 ? 2u : std::min(i, j) >= 4 ? 0u : 1u));
  }
  return 0;
}

std::uint32_t ConvexCore::face_id(const int* idx, int n) const {
  if (kind == CoreKind::Cylinder) return pack_feature(FeatureId::face(n > 0 && idx[0] >= 4 ? 0u : 1u));
  if (kind != CoreKind::Box) return pack_feature(FeatureId::face(0));
  return box_face_id_of(idx, n);
}

}  // namespace kelvo::geometry::detail
