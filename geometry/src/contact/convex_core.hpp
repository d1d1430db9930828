#pragma once
// Convex shapes as a polytope core (point, segment, triangle or box) plus a
// radius: ball = point + r, capsule = segment + r, cuboid and triangle with
// radius 0. The cylinder is the one round core: its axis segment (v[0]
// bottom centre, v[1] top centre) swept by a disc of radius `disc` normal
// to `axis`; its support points lie on the exact circle. Distance, penetration and contact features are computed on the
// cores and the radius is added at the end, which keeps rounded shapes
// exact and the polytope algorithms small.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/query/closest_points.hpp"
#include "kelvo/geometry/query/contact_manifold.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::geometry::detail {

enum class CoreKind : std::uint8_t { Point, Segment, Triangle, Box, Cylinder };

struct ConvexCore {
  CoreKind kind = CoreKind::Point;
  std::array<Point3, 8> v{};
  int nv = 1;
  float radius = 0.f;
  // Cylinder only: unit axis (bottom to top) and the disc's radius.
  Vec3 axis{0.f, 1.f, 0.f};
  float disc = 0.f;

  Point3 support(Vec3 dir) const {
    if (kind == CoreKind::Cylinder) return cylinder_support(dir);
    int best = 0;
    float bd = dot(v[0], dir);
    for (int i = 1; i < nv; ++i) {
      const float d = dot(v[static_cast<std::size_t>(i)], dir);
      if (d > bd) {
        bd = d;
        best = i;
      }
    }
    return v[static_cast<std::size_t>(best)];
  }
  Point3 centroid() const {
    Vec3 c;
    for (int i = 0; i < nv; ++i) c += v[static_cast<std::size_t>(i)];
    return c / static_cast<float>(nv);
  }
  ConvexCore transformed(const Isometry& m) const {
    ConvexCore c = *this;
    for (int i = 0; i < nv; ++i) c.v[static_cast<std::size_t>(i)] = m.transform_point(v[static_cast<std::size_t>(i)]);
    if (kind == CoreKind::Cylinder) c.axis = m.transform_vector(axis);
    return c;
  }
  // The end centre towards dir plus the disc's radius along dir's part
  // normal to the axis: a point of the exact rim (the end centre itself
  // when dir runs along the axis).
  Point3 cylinder_support(Vec3 dir) const {
    const float along = dot(dir, axis);
    const Point3 end = along > 0.f ? v[1] : v[0];
    const Vec3 radial = dir - axis * along;
    const float len = norm(radial);
    return len > 0.f ? end + radial * (disc / len) : end;
  }
  // Packed feature id of the edge between vertices i and j, of the face
  // holding the listed vertices, of vertex i.
  std::uint32_t vertex_id(int i) const;
  std::uint32_t edge_id(int i, int j) const;
  std::uint32_t face_id(const int* idx, int n) const;
};

// Feature ids of a box depend only on corner indices (bit k of a corner
// is its side on axis k); the same numbers as a box core's id methods,
// without a core to ask.
constexpr std::uint32_t box_vertex_id(int c) { return pack_feature(FeatureId::vertex(static_cast<std::uint32_t>(c))); }

// The edge between corners i and j (differing in one bit): numbered by its
// axis and the side bits of the other two axes, in axis order.
constexpr std::uint32_t box_edge_id_of(int i, int j) {
  const int diff = i ^ j;
  const int axis = diff == 1 ? 0 : diff == 2 ? 1 : 2;
  const int o1 = axis == 0 ? 1 : 0, o2 = axis == 2 ? 1 : 2;
  const auto s1 = static_cast<std::uint32_t>((i >> o1) & 1), s2 = static_cast<std::uint32_t>((i >> o2) & 1);
  return pack_feature(FeatureId::edge(static_cast<std::uint32_t>(4 * axis) + 2 * s1 + s2));
}

// box_edge_id_of for every pair of corner indices, made at compile time:
// the clipper names an edge for every cut point, and the bit arithmetic
// above cost about 30 instructions a name against one load.
struct BoxEdgeIds {
  std::uint32_t id[64];
  constexpr BoxEdgeIds() : id{} {
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) id[8 * i + j] = box_edge_id_of(i, j);
  }
};
inline constexpr BoxEdgeIds BOX_EDGE_IDS{};

// Corner indices are 0..7; only their low three bits are read.
constexpr std::uint32_t box_edge_id(int i, int j) { return BOX_EDGE_IDS.id[8 * (i & 7) + (j & 7)]; }
constexpr bool box_edge_table_matches_rule() {
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      if (box_edge_id(i, j) != box_edge_id_of(i, j)) return false;
  return true;
}
static_assert(box_edge_table_matches_rule());

// The edge of a box's clipped face polygon between consecutive points with
// feature ids fp and fq: two corners name their edge; otherwise the one
// that already is an edge (a point cut on an earlier side lies on its
// edge).
constexpr std::uint32_t box_polygon_edge_id(std::uint32_t fp, std::uint32_t fq) {
  constexpr std::uint32_t VERTEX = 1u, EDGE = 2u;
  if ((fp >> 30) == VERTEX && (fq >> 30) == VERTEX)
    return box_edge_id(static_cast<int>(fp & 7u), static_cast<int>(fq & 7u));
  return (fp >> 30) == EDGE ? fp : fq;
}

// The face of a box holding the n listed corners: the first axis on which
// they all agree, and their side on it.
constexpr std::uint32_t box_face_id_of(const int* idx, int n) {
  for (int axis = 0; axis < 3; ++axis) {
    const int bit = (idx[0] >> axis) & 1;
    bool same = true;
    for (int k = 1; k < n; ++k) same = same && (((idx[k] >> axis) & 1) == bit);
    if (same) return pack_feature(FeatureId::face(static_cast<std::uint32_t>(2 * axis + (bit ? 0 : 1))));
  }
  return pack_feature(FeatureId::face(0));
}

ConvexCore core_of_point(Point3 p, float r);
ConvexCore core_of_segment(const Segment& s, float r);
ConvexCore core_of_triangle(const Triangle& t);
ConvexCore core_of_cuboid(Vec3 half);
ConvexCore core_of_cylinder(float half_height, float radius);
// The core of a convex shape (ball, cuboid, capsule, cylinder); none for
// others.
std::optional<ConvexCore> core_of_shape(const Shape& s);

struct CoreDistance {
  float dist = 0.f;  // 0 when the cores intersect
  Point3 p1;         // closest points, frame of core 1
  Point3 p2;
  bool intersecting = false;
};
// GJK on the vertex sets; both cores in the same frame.
CoreDistance gjk_distance(const ConvexCore& a, const ConvexCore& b);

struct CorePenetration {
  Vec3 normal;   // from a to b
  float depth = 0.f;  // overlap along the normal (≥ 0)
};
// Separating-axis search over face normals and edge-pair crosses; for
// intersecting cores gives the axis of least overlap.
CorePenetration sat_penetration(const ConvexCore& a, const ConvexCore& b);
// The least overlap of two intersecting cores of any kind, from their
// support points alone (expanding polytope); the cylinder's round side
// has no finite set of axes to try. Converges to 1e-6 of the pair's size.
CorePenetration epa_penetration(const ConvexCore& a, const ConvexCore& b);

struct CorePoint {
  Point3 p1;  // on core 1 (frame of core 1), before radii
  Point3 p2;  // on core 2 (frame of core 1)
  float dist;
  std::uint32_t fid1;
  std::uint32_t fid2;
};
// When the support feature of a (along n) or of b (along −n) is a face
// whose normal lies within a small angle of n, that exact face normal;
// otherwise n. Keeps resting contacts from wobbling with the iteration
// tolerance of the distance algorithm.
Vec3 snap_to_face_normal(const ConvexCore& a, const ConvexCore& b, Vec3 n);

// Contact points between the support features of the cores along `n`
// (from a to b): up to 8 points with their feature ids.
int clip_features(const ConvexCore& a, const ConvexCore& b, Vec3 n, CorePoint* out, int max_out);
// snap_to_face_normal, then clip_features along the normal it gives
// (`snapped`), finding the support features once when the normal stays.
int snap_and_clip_features(const ConvexCore& a, const ConvexCore& b, Vec3 n, Vec3& snapped, CorePoint* out,
                           int max_out);

// A box as centre, unit axes and half extents (frame of the caller).
struct BoxFrame {
  Point3 centre;
  Vec3 axis[3];
  float half[3];
  // The frame is the identity: the axes are exactly the unit x, y and z
  // and the centre is the origin (+0), so a coordinate of a point is its
  // distance along an axis from the centre, to the bit.
  bool aligned = false;
};
BoxFrame box_frame_of(const ConvexCore& c);

// The edge pair a_i × b_j that separated two boxes best (i < 0: none
// was examined).
struct BoxEdgeAxis {
  int i = -1;
  int j = -1;
};

// Two boxes: the points of the clipped reference and incident faces, or
// of two edges, within `prediction`. −1 when the boxes are apart but
// within `prediction` and the axes alone cannot place the points (the
// axis test only bounds the distance): `box_box_closest` or the general
// search must decide. `best_edge_axis`, when given, receives the best
// edge pair for `box_box_closest`.
int box_box_points(const BoxFrame& a, const BoxFrame& b, float prediction, Vec3& n, CorePoint* pts,
                   BoxEdgeAxis* best_edge_axis = nullptr);

// Closest points of two boxes that `box_box_points` found apart, exact to
// 1e-6 (the result of a distance search on the two corner sets, without
// its iterations); false when they touch or the answer cannot be proved
// that close, and the general search must decide.
bool box_box_closest(const BoxFrame& a, const BoxFrame& b, BoxEdgeAxis edge, Point3& p1, Point3& p2);
// The same answer with the unit direction from p1 to p2 and the distance
// it was proved with, (p2 − p1) / d and d to the bit as the caller would
// recompute them.
struct BoxClosest {
  Point3 p1;
  Point3 p2;
  Vec3 n;
  float d = 0.f;
};
bool box_box_closest(const BoxFrame& a, const BoxFrame& b, BoxEdgeAxis edge, BoxClosest& out);

// snap_and_clip_features for box 1 (half extents half1) at the origin and
// box 2 placed by pos12, without building and moving their corner lists:
// only the corners of the features looked at are made, the same way, so
// the points are the general search's to the bit.
int box_snap_and_clip_features(Vec3 half1, Vec3 half2, const Isometry& pos12, Vec3 n, Vec3& snapped, CorePoint* out,
                               int max_out);

}  // namespace kelvo::geometry::detail
