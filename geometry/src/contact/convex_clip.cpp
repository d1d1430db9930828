// The support features of two cores along a normal (face, edge or vertex,
// decided from the shape's own axes), the contact points clipped between
// them, the snap of a normal to a face normal, and the same steps for two
// boxes with only the corners they look at made.
#include "contact/convex_core.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "contact/point_lanes.hpp"

namespace kelvo::geometry::detail {

namespace {

struct Feature {
  int n = 0;
  Point3 p[4];
  int idx[4];  // vertex indices in the core
};

// The feature of `c` furthest along `dir`: a face when its normal lies
// within about 1° of dir, an edge when its direction lies within about 1°
// of perpendicular to dir, otherwise a vertex. Decided from the shape's
// own axes, not from vertex heights, so thin boxes never mix the vertices
// of two opposite faces. Faces come out in cyclic order.
constexpr float FACE_COS = 0.9998f;
constexpr float EDGE_SIN = 0.02f;

Feature vertex_feature(const ConvexCore& c, int i) {
  Feature f;
  f.n = 1;
  f.p[0] = c.v[static_cast<std::size_t>(i)];
  f.idx[0] = i;
  return f;
}

Feature indexed_feature(const ConvexCore& c, std::initializer_list<int> idx) {
  Feature f;
  for (const int i : idx) {
    f.p[f.n] = c.v[static_cast<std::size_t>(i)];
    f.idx[f.n] = i;
    ++f.n;
  }
  return f;
}

// The corners of a box's feature furthest along a unit direction, from
// the cosines of the box's unit axes with it: 4 (a face, cyclic), 2 (an
// edge) or 1 (a corner).
[[gnu::always_inline]] inline int box_support_corners(const float* cosv, int* idx) {
  // Side bits of the supporting corner.
  int corner = 0;
  for (int k = 0; k < 3; ++k)
    if (cosv[k] > 0.f) corner |= 1 << k;
  for (int k = 0; k < 3; ++k)
    if (std::fabs(cosv[k]) >= FACE_COS) {
      // Face normal to axis k: the four corners sharing bit k.
      const int a = (k + 1) % 3, b = (k + 2) % 3;
      const int base = corner & (1 << k);
      const int ba = 1 << a, bb = 1 << b;
      idx[0] = base;
      idx[1] = base | ba;
      idx[2] = base | ba | bb;
      idx[3] = base | bb;
      return 4;
    }
  for (int k = 0; k < 3; ++k)
    if (std::fabs(cosv[k]) <= EDGE_SIN) {
      // Edge along axis k through the supporting corner.
      idx[0] = corner & ~(1 << k);
      idx[1] = idx[0] | (1 << k);
      return 2;
    }
  idx[0] = corner;
  return 1;
}

// A cylinder's feature furthest along the unit d: a cap (four points of
// its rim, ids 0..3 bottom, 4..7 top) when d lies within the face angle of
// the axis, a line of the side (ids 8, 9) when d is within the edge angle
// of normal to it, else the one rim point (10 bottom, 11 top). Every point
// lies on the exact surface; the cap's four stand for its disc.
Feature cylinder_support_feature(const ConvexCore& c, Vec3 d) {
  const float along = dot(c.axis, d);
  const bool top = along > 0.f;
  const Point3 end = top ? c.v[1] : c.v[0];
  Feature f;
  if (std::fabs(along) >= FACE_COS && c.disc > 0.f) {
    Vec3 t1, t2;
    orthonormal_basis(c.axis, t1, t2);
    const Vec3 rim[4] = {t1, t2, -t1, -t2};
    f.n = 4;
    for (int k = 0; k < 4; ++k) {
      f.p[k] = end + rim[k] * c.disc;
      f.idx[k] = (top ? 4 : 0) + k;
    }
    return f;
  }
  Vec3 radial;
  if (!try_normalize(d - c.axis * along, 0.f, radial)) {
    f.n = 1;
    f.p[0] = end;
    f.idx[0] = top ? 11 : 10;
    return f;
  }
  if (std::fabs(along) <= EDGE_SIN) {
    f.n = 2;
    f.p[0] = c.v[0] + radial * c.disc;
    f.p[1] = c.v[1] + radial * c.disc;
    f.idx[0] = 8;
    f.idx[1] = 9;
    return f;
  }
  f.n = 1;
  f.p[0] = end + radial * c.disc;
  f.idx[0] = top ? 11 : 10;
  return f;
}

Feature support_feature(const ConvexCore& c, Vec3 dir) {
  Vec3 d;
  if (!try_normalize(dir, 0.f, d)) return vertex_feature(c, 0);
  switch (c.kind) {
    case CoreKind::Point:
      return vertex_feature(c, 0);
    case CoreKind::Segment: {
      Vec3 u;
      if (try_normalize(c.v[1] - c.v[0], 0.f, u) && std::fabs(dot(u, d)) <= EDGE_SIN) return indexed_feature(c, {0, 1});
      return vertex_feature(c, dot(c.v[1], d) > dot(c.v[0], d) ? 1 : 0);
    }
    case CoreKind::Triangle: {
      Vec3 n;
      if (try_normalize(cross(c.v[1] - c.v[0], c.v[2] - c.v[0]), 0.f, n) && std::fabs(dot(n, d)) >= FACE_COS) {
        // Counter-clockwise seen from dir.
        return dot(n, d) > 0.f ? indexed_feature(c, {0, 1, 2}) : indexed_feature(c, {0, 2, 1});
      }
      int top = 0;
      for (int i = 1; i < 3; ++i)
        if (dot(c.v[static_cast<std::size_t>(i)], d) > dot(c.v[static_cast<std::size_t>(top)], d)) top = i;
      for (const int other : {(top + 1) % 3, (top + 2) % 3}) {
        Vec3 u;
        if (try_normalize(c.v[static_cast<std::size_t>(other)] - c.v[static_cast<std::size_t>(top)], 0.f, u) &&
            std::fabs(dot(u, d)) <= EDGE_SIN)
          return indexed_feature(c, {top, other});
      }
      return vertex_feature(c, top);
    }
    case CoreKind::Box: {
      Vec3 axis[3];
      for (int k = 0; k < 3; ++k) {
        const int bit = 1 << k;
        if (!try_normalize(c.v[static_cast<std::size_t>(bit)] - c.v[0], 0.f, axis[k])) axis[k] = Vec3::unit(k);
      }
      const float cosv[3] = {dot(axis[0], d), dot(axis[1], d), dot(axis[2], d)};
      Feature f;
      f.n = box_support_corners(cosv, f.idx);
      for (int k = 0; k < f.n; ++k) f.p[k] = c.v[static_cast<std::size_t>(f.idx[k])];
      return f;
    }
    case CoreKind::Cylinder:
      return cylinder_support_feature(c, d);
  }
  return vertex_feature(c, 0);
}

struct ClipPoint {
  Point3 p;
  std::uint32_t fid_self;   // feature of the clipped feature (vertex or edge)
  std::uint32_t fid_other;  // feature of the clipping feature (face or side edge)
};

// Rows left unset until written, for scratch whose every row is written
// before it is read: zeroing three 16-row clip buffers (960 bytes) on
// every clip cost more than the ids of its points.
template <class T, int N>
struct UnsetRows {
  UnsetRows() {}
  union {
    T row[N];
  };
};
using ClipRows = UnsetRows<ClipPoint, 16>;

// Feature ids of a core's vertices, edges and faces, asked of the core.
struct CoreIds {
  const ConvexCore& core;
  std::uint32_t vertex(int i) const { return core.vertex_id(i); }
  std::uint32_t edge(int i, int j) const { return core.edge_id(i, j); }
  std::uint32_t face(const int* idx, int n) const { return core.face_id(idx, n); }
};

// A box core's feature ids straight from the corner indices: the numbers
// its id methods give, without their kind dispatch and calls.
struct BoxIds {
  static std::uint32_t vertex(int i) { return box_vertex_id(i); }
  static std::uint32_t edge(int i, int j) { return box_edge_id(i, j); }
  static std::uint32_t face(const int* idx, int n) { return box_face_id_of(idx, n); }
};

// Clips the polygon or segment `f` (ids `fc`) against the side planes of
// the polygon `g` (ids `gc`) along `n`.
template <class FIds, class GIds>
int clip_against_polygon(const Feature& f, const FIds& fc, const Feature& g, const GIds& gc, Vec3 n, ClipPoint* out) {
  ClipRows rows_a, rows_b;
  ClipPoint* const buf_a = rows_a.row;
  ClipPoint* const buf_b = rows_b.row;
  int count = 0;
  const std::uint32_t gface = gc.face(g.idx, g.n);
  for (int k = 0; k < f.n; ++k) buf_a[count++] = {f.p[k], fc.vertex(f.idx[k]), gface};
  // Edge id of f between consecutive entries i, i+1 (input order).
  Vec3 gcen;
  for (int k = 0; k < g.n; ++k) gcen += g.p[k];
  gcen = gcen / static_cast<float>(g.n);
  ClipPoint* in = buf_a;
  ClipPoint* outp = buf_b;
  const bool is_closed = f.n >= 3;
  for (int e = 0; e < g.n && count > 0; ++e) {
    const int e1 = e + 1 == g.n ? 0 : e + 1;
    const Point3 a = g.p[e], b = g.p[e1];
    Vec3 side = cross(n, b - a);
    if (dot(side, gcen - a) < 0.f) side = -side;
    const std::uint32_t gedge = gc.edge(g.idx[e], g.idx[e1]);
    // Each point's distance from the side, once (a point is the end of one
    // edge and the start of the next).
    float dist[16];
    bool all_inside = true;
    for (int i = 0; i < count; ++i) {
      dist[i] = dot(in[i].p - a, side);
      all_inside = all_inside && dist[i] >= 0.f;
    }
    // Every point on the inner side: the pass below would keep each in
    // order and cut no edge (no two neighbours differ in side), so the
    // polygon stays as it is. A face lying over most of the other is
    // inside about half its sides.
    if (all_inside) continue;
    int m = 0;
    for (int i = 0; i < count; ++i) {
      const ClipPoint& p = in[i];
      const float dp = dist[i];
      if (dp >= 0.f && m < 16) outp[m++] = p;
      if (!is_closed && i == count - 1) break;
      if (count == 1) break;
      const int next = i + 1 == count ? 0 : i + 1;
      const ClipPoint& q = in[next];
      const float dq = dist[next];
      if ((dp >= 0.f) != (dq >= 0.f)) {
        const float t = dp / (dp - dq);
        // The crossing lies on f's edge between p and q and on g's side edge.
        std::uint32_t fedge = fc.edge(0, 1);
        const FeatureId fp = unpack_feature(p.fid_self), fq = unpack_feature(q.fid_self);
        if (fp.kind == FeatureKind::Vertex && fq.kind == FeatureKind::Vertex) {
          fedge = fc.edge(static_cast<int>(fp.index), static_cast<int>(fq.index));
        } else if (fp.kind == FeatureKind::Edge) {
          fedge = p.fid_self;
        } else if (fq.kind == FeatureKind::Edge) {
          fedge = q.fid_self;
        }
        if (m < 16) outp[m++] = {p.p + (q.p - p.p) * t, fedge, gedge};
      }
    }
    std::swap(in, outp);
    count = m;
  }
  for (int i = 0; i < count; ++i) out[i] = in[i];
  return count;
}

}  // namespace

namespace {

// The unit normal of the face feature f turned towards dir, when it lies
// within the snap angle of dir.
[[gnu::always_inline]] inline bool face_snaps(const Feature& f, Vec3 dir, Vec3& fn) {
  if (f.n < 3) return false;
  if (!try_normalize(cross(f.p[1] - f.p[0], f.p[2] - f.p[0]), 0.f, fn)) return false;
  if (dot(fn, dir) < 0.f) fn = -fn;
  return dot(fn, dir) > 0.99995f;
}

// The face normal that snap_to_face_normal returns for the support
// features fa of a (along n) and fb of b (along −n), if one.
std::optional<Vec3> snapped_face_normal(const Feature& fa, const Feature& fb, Vec3 n) {
  Vec3 fn;
  if (face_snaps(fa, n, fn)) return fn;
  if (face_snaps(fb, -n, fn)) return -fn;
  return std::nullopt;
}

}  // namespace

Vec3 snap_to_face_normal(const ConvexCore& a, const ConvexCore& b, Vec3 n) {
  return snapped_face_normal(support_feature(a, n), support_feature(b, -n), n).value_or(n);
}

namespace {

// Points between the support features fa of a (along n) and fb of b
// (along −n).
template <class Ids>
int clip_support_features(const Ids& a, const Ids& b, const Feature& fa, const Feature& fb, Vec3 n, CorePoint* out,
                          int max_out) {
  int count = 0;
  auto emit = [&](Point3 p1, Point3 p2, std::uint32_t f1, std::uint32_t f2) {
    if (count < max_out) out[count++] = {p1, p2, dot(p2 - p1, n), f1, f2};
  };
  ClipRows rows;
  ClipPoint* const pts = rows.row;
  if (fa.n >= 3) {
    // Points on b's feature inside a's face; their partners on a's plane.
    const int m = clip_against_polygon(fb, b, fa, a, n, pts);
    const Vec3 na = cross(fa.p[1] - fa.p[0], fa.p[2] - fa.p[0]);
    const float dn = dot(n, na);
    for (int i = 0; i < m; ++i) {
      const float t = dn != 0.f ? dot(fa.p[0] - pts[i].p, na) / dn : 0.f;
      emit(pts[i].p + n * t, pts[i].p, pts[i].fid_other, pts[i].fid_self);
    }
    return count;
  } else if (fb.n >= 3) {
    const int m = clip_against_polygon(fa, a, fb, b, n, pts);
    const Vec3 nb = cross(fb.p[1] - fb.p[0], fb.p[2] - fb.p[0]);
    const float dn = dot(n, nb);
    for (int i = 0; i < m; ++i) {
      const float t = dn != 0.f ? dot(fb.p[0] - pts[i].p, nb) / dn : 0.f;
      emit(pts[i].p, pts[i].p + n * t, pts[i].fid_self, pts[i].fid_other);
    }
    return count;
  } else if (fa.n == 2 && fb.n == 2) {
    const Vec3 da = fa.p[1] - fa.p[0], db = fb.p[1] - fb.p[0];
    const float la = norm(da), lb = norm(db);
    if (la > 0.f && lb > 0.f && norm(cross(da, db)) <= 0.02f * la * lb) {
      // Parallel edges: the overlap of b's edge with a's extent.
      const Vec3 u = da / la;
      const float t0 = dot(fb.p[0] - fa.p[0], u), t1 = dot(fb.p[1] - fa.p[0], u);
      const float lo = std::max(std::min(t0, t1), 0.f), hi = std::min(std::max(t0, t1), la);
      if (lo <= hi) {
        const std::uint32_t ea = a.edge(fa.idx[0], fa.idx[1]), eb = b.edge(fb.idx[0], fb.idx[1]);
        for (const float t : {lo, hi}) {
          const float s = (t - t0) / (t1 - t0);
          const Point3 pb = fb.p[0] + db * std::clamp(s, 0.f, 1.f);
          const Point3 pa = fa.p[0] + u * t;
          const bool b_end = s <= 0.f || s >= 1.f;
          emit(pa, pb, ea, b_end ? b.vertex(s <= 0.f ? fb.idx[0] : fb.idx[1]) : eb);
          if (lo == hi) break;
        }
        return count;
      }
    }
  }
  // Single point: closest points of the two features.
  Segment sa{fa.p[0], fa.n >= 2 ? fa.p[1] : fa.p[0]};
  Segment sb{fb.p[0], fb.n >= 2 ? fb.p[1] : fb.p[0]};
  const SegmentSegmentClosest c = closest_points_segment_segment(sa, sb);
  const std::uint32_t f1 = fa.n == 1 ? a.vertex(fa.idx[0]) : a.edge(fa.idx[0], fa.idx[1]);
  const std::uint32_t f2 = fb.n == 1 ? b.vertex(fb.idx[0]) : b.edge(fb.idx[0], fb.idx[1]);
  emit(c.p1, c.p2, f1, f2);
  return count;
}

}  // namespace

int clip_features(const ConvexCore& a, const ConvexCore& b, Vec3 n, CorePoint* out, int max_out) {
  return clip_support_features(CoreIds{a}, CoreIds{b}, support_feature(a, n), support_feature(b, -n), n, out, max_out);
}

int snap_and_clip_features(const ConvexCore& a, const ConvexCore& b, Vec3 n, Vec3& snapped, CorePoint* out,
                           int max_out) {
  // The features along n serve both steps unless the normal snaps.
  const Feature fa = support_feature(a, n);
  const Feature fb = support_feature(b, -n);
  if (const std::optional<Vec3> face = snapped_face_normal(fa, fb, n)) {
    snapped = *face;
    return clip_features(a, b, snapped, out, max_out);
  }
  snapped = n;
  return clip_support_features(CoreIds{a}, CoreIds{b}, fa, fb, n, out, max_out);
}

namespace {

// A box at the origin or placed by a pose whose corners are made when
// asked, each as a moved corner list makes it (the pose applied to the
// signed half extents), and whose axes are taken from them as
// support_feature takes them: every choice and point is the general
// search's to the bit.
class PlacedBox {
 public:
  PlacedBox(Vec3 half, const Isometry* pose) : half_(half), pose_(pose) {
    if (pose != nullptr) {
      // Corners 0, 1, 2, 4 and the axes from them in lanes: the bits the
      // loop below makes one at a time, for about half its instructions.
      place_box_axes(*pose, half, corners_.row, axis_);
      made_ = 0b10111u;
      return;
    }
    const float h[3] = {half.x, half.y, half.z};
    for (int k = 0; k < 3; ++k) {
      // At the origin, edge k from corner 0 is (2h_k along k, +0, +0): when
      // its square is a finite normal float, its root is 2h_k exactly and
      // the quotient the unit axis itself; any NaN in the edge fails the
      // normalisation, which also gives the unit axis. Three roots and
      // nine divisions saved for the box at the origin.
      const float e = h[k] + h[k];
      const float e2 = e * e;
      if (pose == nullptr && e > 0.f && e2 >= std::numeric_limits<float>::min() &&
          e2 <= std::numeric_limits<float>::max()) {
        axis_[k] = Vec3::unit(k);
        continue;
      }
      if (!try_normalize(corner(1 << k) - corner(0), 0.f, axis_[k])) axis_[k] = Vec3::unit(k);
    }
  }

  Point3 corner(int c) {
    if ((made_ & (1u << c)) == 0) {
      const Point3 v{(c & 1) != 0 ? half_.x : -half_.x, (c & 2) != 0 ? half_.y : -half_.y, (c & 4) != 0 ? half_.z : -half_.z};
      corners_.row[c] = pose_ != nullptr ? pose_->transform_point(v) : v;
      made_ |= 1u << c;
    }
    return corners_.row[c];
  }

  // The support feature along the unit d.
  Feature feature(Vec3 d) {
    const float cosv[3] = {dot(axis_[0], d), dot(axis_[1], d), dot(axis_[2], d)};
    Feature f;
    f.n = box_support_corners(cosv, f.idx);
    for (int k = 0; k < f.n; ++k) f.p[k] = corner(f.idx[k]);
    return f;
  }

 private:
  Vec3 half_;
  const Isometry* pose_;
  Vec3 axis_[3];
  // Corner c is read only once bit c of made_ says it was made.
  UnsetRows<Point3, 8> corners_;
  unsigned made_ = 0;
};

// The unit direction support_feature takes from dir.
Vec3 support_direction(Vec3 dir) {
  Vec3 d;
  return try_normalize(dir, 0.f, d) ? d : Vec3{};
}

}  // namespace

int box_snap_and_clip_features(Vec3 half1, Vec3 half2, const Isometry& pos12, Vec3 n, Vec3& snapped, CorePoint* out,
                               int max_out) {
  // snap_and_clip_features's steps, with only the corners of the features
  // looked at made. A face that the normal snaps to stays the support
  // feature along the snapped normal, so only the other box's feature is
  // looked for again (and not before, when a's face snaps: it is tried
  // first).
  PlacedBox a(half1, nullptr);
  PlacedBox b(half2, &pos12);
  if (!(norm(n) > 0.f)) {
    // No direction: corner 0 of each, as the general search takes it.
    Feature fa;
    Feature fb;
    fa.n = fb.n = 1;
    fa.idx[0] = fb.idx[0] = 0;
    fa.p[0] = a.corner(0);
    fb.p[0] = b.corner(0);
    snapped = n;
    return clip_support_features(BoxIds{}, BoxIds{}, fa, fb, n, out, max_out);
  }
  // −n normalises to the negated unit direction to the bit (the same
  // squares, quotients of opposite sign), so it is normalised once.
  const Vec3 d = support_direction(n);
  Feature fa = a.feature(d);
  Feature fb;
  Vec3 fn;
  if (face_snaps(fa, n, fn)) {
    snapped = fn;
    fb = b.feature(support_direction(-snapped));
  } else {
    fb = b.feature(-d);
    if (face_snaps(fb, -n, fn)) {
      snapped = -fn;
      fa = a.feature(support_direction(snapped));
    } else {
      snapped = n;
    }
  }
  return clip_support_features(BoxIds{}, BoxIds{}, fa, fb, snapped, out, max_out);
}

}  // namespace kelvo::geometry::detail
