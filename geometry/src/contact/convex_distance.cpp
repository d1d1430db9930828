// Distance (GJK over the cores) and penetration (separating axes) of two
// convex cores; the radius is added by the callers.
#include "contact/convex_core.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo::geometry::detail {

namespace {

struct SimplexVertex {
  Point3 w;  // a − b
  Point3 a;
  Point3 b;
};

}  // namespace

CoreDistance gjk_distance(const ConvexCore& ca, const ConvexCore& cb) {
  SimplexVertex s[4];
  int n = 1;
  {
    const Vec3 d = cb.centroid() - ca.centroid();
    const Vec3 dir = norm_squared(d) > 0.f ? d : Vec3::unit_x();
    const Point3 a = ca.support(dir), b = cb.support(-dir);
    s[0] = {a - b, a, b};
  }
  float lambda[4] = {1.f, 0.f, 0.f, 0.f};
  Vec3 v = s[0].w;
  float best = norm_squared(v);
  const float scale = std::max(1.f, norm_squared(ca.centroid() - cb.centroid()));
  for (int iter = 0; iter < 64; ++iter) {
    if (best <= 1e-12f * scale) break;
    const Point3 a = ca.support(-v), b = cb.support(v);
    const Point3 w = a - b;
    // Converged: the new support point does not get closer to the origin.
    if (best - dot(v, w) <= 1e-6f * best) break;
    bool dup = false;
    for (int k = 0; k < n; ++k) dup = dup || s[k].w == w;
    if (dup) break;
    s[n++] = {w, a, b};
    // Closest point of the new simplex to the origin, and the sub-simplex
    // that supports it.
    float nl[4] = {0.f, 0.f, 0.f, 0.f};
    int keep[4];
    int nk = 0;
    bool inside = false;
    if (n == 2) {
      const SegmentProjection p = project_point_on_segment({s[0].w, s[1].w}, {});
      nl[0] = p.location.bary[0];
      nl[1] = p.location.bary[1];
    } else if (n == 3) {
      const TriangleProjection p = project_point_on_triangle({s[0].w, s[1].w, s[2].w}, {});
      for (int k = 0; k < 3; ++k) nl[k] = p.location.bary[static_cast<std::size_t>(k)];
    } else {
      const TetrahedronProjection p = project_point_on_tetrahedron({s[0].w, s[1].w, s[2].w, s[3].w}, {});
      for (int k = 0; k < 4; ++k) nl[k] = p.location.bary[static_cast<std::size_t>(k)];
      inside = p.location.kind == LocationKind::OnSolid;
    }
    if (inside) {
      CoreDistance r;
      r.intersecting = true;
      return r;
    }
    Vec3 nv;
    for (int k = 0; k < n; ++k) nv += s[k].w * nl[k];
    const float nb = norm_squared(nv);
    // No progress: keep the previous answer, without the vertex just
    // added (it has no weight yet; counting it would move the witnesses
    // off the distance found, which round cores reach often).
    if (!(nb < best)) {
      --n;
      break;
    }
    for (int k = 0; k < n; ++k)
      if (nl[k] > 0.f) keep[nk++] = k;
    SimplexVertex ns[4];
    for (int k = 0; k < nk; ++k) {
      ns[k] = s[keep[k]];
      lambda[k] = nl[keep[k]];
    }
    for (int k = 0; k < nk; ++k) s[k] = ns[k];
    n = nk;
    v = nv;
    best = nb;
  }
  CoreDistance r;
  if (best <= 1e-12f * scale) {
    r.intersecting = true;
    return r;
  }
  Point3 pa, pb;
  float total = 0.f;
  for (int k = 0; k < n; ++k) total += lambda[k];
  for (int k = 0; k < n; ++k) {
    pa += s[k].a * (lambda[k] / total);
    pb += s[k].b * (lambda[k] / total);
  }
  r.dist = std::sqrt(best);
  r.p1 = pa;
  r.p2 = pb;
  return r;
}

namespace {

void edge_dirs(const ConvexCore& c, Vec3* out, int& n) {
  n = 0;
  switch (c.kind) {
    case CoreKind::Point:
      return;
    case CoreKind::Segment:
      out[n++] = c.v[1] - c.v[0];
      return;
    case CoreKind::Triangle:
      out[n++] = c.v[1] - c.v[0];
      out[n++] = c.v[2] - c.v[1];
      out[n++] = c.v[0] - c.v[2];
      return;
    case CoreKind::Box:
      out[n++] = c.v[1] - c.v[0];
      out[n++] = c.v[2] - c.v[0];
      out[n++] = c.v[4] - c.v[0];
      return;
    case CoreKind::Cylinder:
      // Round: no finite set of axes; its pairs take epa_penetration.
      return;
  }
}

void face_normals(const ConvexCore& c, Vec3* out, int& n) {
  n = 0;
  if (c.kind == CoreKind::Triangle) out[n++] = cross(c.v[1] - c.v[0], c.v[2] - c.v[0]);
  if (c.kind == CoreKind::Box) {
    out[n++] = c.v[1] - c.v[0];
    out[n++] = c.v[2] - c.v[0];
    out[n++] = c.v[4] - c.v[0];
  }
}

void project(const ConvexCore& c, Vec3 axis, float& lo, float& hi) {
  if (c.kind == CoreKind::Box) {
    // Centre ± the box's radius along the axis: 4 dot products, not 8.
    const Point3 centre = (c.v[0] + c.v[7]) * 0.5f;
    const float r = 0.5f * (std::fabs(dot(c.v[1] - c.v[0], axis)) + std::fabs(dot(c.v[2] - c.v[0], axis)) +
                            std::fabs(dot(c.v[4] - c.v[0], axis)));
    const float m = dot(centre, axis);
    lo = m - r;
    hi = m + r;
    return;
  }
  lo = hi = dot(c.v[0], axis);
  for (int i = 1; i < c.nv; ++i) {
    const float d = dot(c.v[static_cast<std::size_t>(i)], axis);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
}

}  // namespace

CorePenetration sat_penetration(const ConvexCore& a, const ConvexCore& b) {
  Vec3 axes[3 + 3 + 9 + 5];
  int na = 0;
  Vec3 tmp[3];
  int nt = 0;
  face_normals(a, tmp, nt);
  for (int i = 0; i < nt; ++i) axes[na++] = tmp[i];
  face_normals(b, tmp, nt);
  for (int i = 0; i < nt; ++i) axes[na++] = tmp[i];
  Vec3 ea[3], eb[3];
  int nea = 0, neb = 0;
  edge_dirs(a, ea, nea);
  edge_dirs(b, eb, neb);
  for (int i = 0; i < nea; ++i)
    for (int j = 0; j < neb; ++j) axes[na++] = cross(ea[i], eb[j]);
  // Cores without enough faces (points and segments) may need more axes:
  // the line between centroids, and for a segment the directions normal
  // to it. Extra axes never give a wrong answer: an overlap along any axis
  // is a valid separating translation.
  axes[na++] = b.centroid() - a.centroid();
  for (const ConvexCore* c : {&a, &b})
    if (c->kind == CoreKind::Segment || c->kind == CoreKind::Point) {
      const Vec3 d = c->kind == CoreKind::Segment ? c->v[1] - c->v[0] : Vec3::unit_y();
      Vec3 u;
      if (try_normalize(d, 0.f, u)) {
        Vec3 t1, t2;
        orthonormal_basis(u, t1, t2);
        axes[na++] = t1;
        axes[na++] = t2;
      }
    }
  CorePenetration best;
  best.depth = std::numeric_limits<float>::infinity();
  best.normal = Vec3::unit_y();
  const Vec3 c_ab = b.centroid() - a.centroid();
  for (int i = 0; i < na; ++i) {
    Vec3 n;
    if (!try_normalize(axes[i], 1e-12f, n)) continue;
    float alo, ahi, blo, bhi;
    project(a, n, alo, ahi);
    project(b, n, blo, bhi);
    // Push b along +n (needs ahi − blo) or along −n (needs bhi − alo).
    const float plus = ahi - blo, minus = bhi - alo;
    float depth;
    Vec3 dir;
    if (plus < minus || (plus == minus && dot(c_ab, n) >= 0.f)) {
      depth = plus;
      dir = n;
    } else {
      depth = minus;
      dir = -n;
    }
    if (depth < best.depth) {
      best.depth = depth;
      best.normal = dir;
    }
  }
  if (!std::isfinite(best.depth)) best.depth = 0.f;
  return best;
}

}  // namespace kelvo::geometry::detail
