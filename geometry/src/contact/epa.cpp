// Penetration of two cores from their support points alone: find a
// tetrahedron of the difference A − B around the origin, then grow it
// towards the difference's boundary face by face (the expanding polytope)
// until the face nearest the origin lies on that boundary. Used where the
// separating axes cannot be listed: the cylinder's round side.

#include <array>
#include <cmath>
#include <limits>

#include "contact/convex_core.hpp"

namespace kelvo::geometry::detail {

namespace {

constexpr int MAX_VERTICES = 160;
constexpr int MAX_FACES = 2 * MAX_VERTICES;
constexpr int MAX_ITERATIONS = MAX_VERTICES - 4;
constexpr float INF = std::numeric_limits<float>::infinity();

struct Difference {
  const ConvexCore& a;
  const ConvexCore& b;
  Point3 support(Vec3 d) const { return a.support(d) - b.support(-d); }
};

struct Face {
  int v[3];
  Vec3 n;      // unit outward normal
  float dist;  // of its plane from the origin
  bool alive;
};

struct Polytope {
  std::array<Point3, MAX_VERTICES> w;
  int nw = 0;
  std::array<Face, MAX_FACES> f;
  int nf = 0;

  bool add_face(int i, int j, int k) {
    if (nf == MAX_FACES) return false;
    Face& face = f[static_cast<std::size_t>(nf++)];
    face.v[0] = i;
    face.v[1] = j;
    face.v[2] = k;
    face.alive = true;
    const Point3& p = w[static_cast<std::size_t>(i)];
    if (try_normalize(cross(w[static_cast<std::size_t>(j)] - p, w[static_cast<std::size_t>(k)] - p), 0.f, face.n)) {
      face.dist = dot(face.n, p);
    } else {
      // A sliver: never the nearest face, still part of the surface.
      face.n = {};
      face.dist = INF;
    }
    return true;
  }
};

// A tetrahedron of the difference holding the origin (inside or on its
// surface), vertices in w[0..4); false when the difference is flat (the
// cores only touch) and no such tetrahedron exists.
bool start_tetrahedron(const Difference& d, Polytope& poly) {
  Point3 s[4];
  int n = 1;
  Vec3 dir = d.b.centroid() - d.a.centroid();
  if (!(norm_squared(dir) > 0.f)) dir = Vec3::unit_x();
  s[0] = d.support(-dir);
  // Closest-point descent of the simplex towards the origin; the origin
  // lies in the difference, so it ends with a simplex around it.
  for (int iter = 0; iter < 64; ++iter) {
    Vec3 v;
    if (n == 1) {
      v = s[0];
    } else if (n == 2) {
      const SegmentProjection p = project_point_on_segment({s[0], s[1]}, {});
      v = p.point;
      int k = 0;
      for (int i = 0; i < 2; ++i)
        if (p.location.bary[static_cast<std::size_t>(i)] > 0.f) s[k++] = s[i];
      n = k;
    } else if (n == 3) {
      const TriangleProjection p = project_point_on_triangle({s[0], s[1], s[2]}, {});
      v = p.point;
      int k = 0;
      for (int i = 0; i < 3; ++i)
        if (p.location.bary[static_cast<std::size_t>(i)] > 0.f) s[k++] = s[i];
      n = k;
    } else {
      const TetrahedronProjection p = project_point_on_tetrahedron({s[0], s[1], s[2], s[3]}, {});
      if (p.location.kind == LocationKind::OnSolid) break;
      v = p.point;
      int k = 0;
      for (int i = 0; i < 4; ++i)
        if (p.location.bary[static_cast<std::size_t>(i)] > 0.f) s[k++] = s[i];
      n = k;
    }
    if (norm_squared(v) <= 1e-14f) break;  // on the simplex: blow it up below
    const Point3 w = d.support(-v);
    if (dot(w, v) >= dot(v, v) * (1.f - 1e-6f)) break;  // no progress: the origin is on the boundary
    bool dup = false;
    for (int i = 0; i < n; ++i) dup = dup || s[i] == w;
    if (dup) break;
    s[n++] = w;
  }
  // Blow a lower simplex up to a tetrahedron with points of the difference
  // in directions it does not span yet.
  static constexpr Vec3 AXES[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  if (n == 0) {
    s[0] = d.support(Vec3::unit_x());
    n = 1;
  }
  if (n == 1)
    for (const Vec3& e : AXES) {
      const Point3 w = d.support(e);
      if (norm_squared(w - s[0]) > 1e-12f) {
        s[n++] = w;
        break;
      }
    }
  if (n == 2) {
    const Vec3 line = s[1] - s[0];
    Vec3 t1, t2, u;
    if (!try_normalize(line, 0.f, u)) return false;
    orthonormal_basis(u, t1, t2);
    for (const Vec3& e : {t1, -t1, t2, -t2}) {
      const Point3 w = d.support(e);
      if (norm_squared(cross(w - s[0], line)) > 1e-12f * norm_squared(line)) {
        s[n++] = w;
        break;
      }
    }
  }
  if (n == 3) {
    Vec3 nrm = cross(s[1] - s[0], s[2] - s[0]);
    for (const Vec3& e : {nrm, -nrm}) {
      const Point3 w = d.support(e);
      if (std::fabs(dot(w - s[0], nrm)) > 1e-7f * norm(nrm) * (1.f + norm(w - s[0]))) {
        s[n++] = w;
        break;
      }
    }
  }
  if (n < 4) return false;
  if (std::fabs(dot(s[3] - s[0], cross(s[1] - s[0], s[2] - s[0]))) <= 0.f) return false;
  poly.nw = 4;
  for (int i = 0; i < 4; ++i) poly.w[static_cast<std::size_t>(i)] = s[i];
  // Faces wound outward: the fourth vertex lies behind each.
  static constexpr int FACES[4][4] = {{0, 1, 2, 3}, {0, 3, 1, 2}, {0, 2, 3, 1}, {1, 3, 2, 0}};
  for (const auto& t : FACES) {
    const Vec3 nrm = cross(s[t[1]] - s[t[0]], s[t[2]] - s[t[0]]);
    if (dot(nrm, s[t[3]] - s[t[0]]) > 0.f) {
      poly.add_face(t[0], t[2], t[1]);
    } else {
      poly.add_face(t[0], t[1], t[2]);
    }
  }
  return true;
}

}  // namespace

CorePenetration epa_penetration(const ConvexCore& a, const ConvexCore& b) {
  const Difference d{a, b};
  CorePenetration out;
  // Unset rows of the polytope are never read: only nw and nf entries are.
  static thread_local Polytope poly;
  poly.nw = 0;
  poly.nf = 0;
  Vec3 centre_dir = b.centroid() - a.centroid();
  if (!try_normalize(centre_dir, 0.f, centre_dir)) centre_dir = Vec3::unit_y();
  if (!start_tetrahedron(d, poly)) {
    // Flat difference: the cores touch without overlap.
    out.normal = centre_dir;
    out.depth = std::fmax(0.f, dot(d.support(centre_dir), centre_dir));
    return out;
  }
  float size = 0.f;
  for (int i = 0; i < 4; ++i) size = std::fmax(size, norm(poly.w[static_cast<std::size_t>(i)]));
  const float tol = 1e-6f * std::fmax(1.f, size);
  int best = -1;
  for (int iter = 0; iter < MAX_ITERATIONS; ++iter) {
    best = -1;
    for (int i = 0; i < poly.nf; ++i) {
      const Face& f = poly.f[static_cast<std::size_t>(i)];
      if (f.alive && f.dist < INF && (best < 0 || f.dist < poly.f[static_cast<std::size_t>(best)].dist)) best = i;
    }
    if (best < 0) break;
    const Face nearest = poly.f[static_cast<std::size_t>(best)];
    const Point3 w = d.support(nearest.n);
    if (dot(w, nearest.n) - nearest.dist <= tol || poly.nw == MAX_VERTICES) break;
    const int wi = poly.nw++;
    poly.w[static_cast<std::size_t>(wi)] = w;
    // Remove every face that sees w; the edges between removed and kept
    // faces (the horizon) get a new face each, with w.
    std::array<std::array<int, 2>, MAX_FACES> edges;
    int ne = 0;
    for (int i = 0; i < poly.nf; ++i) {
      Face& f = poly.f[static_cast<std::size_t>(i)];
      if (!f.alive) continue;
      const Point3& p = poly.w[static_cast<std::size_t>(f.v[0])];
      const bool sees = f.dist == INF ? dot(w - p, nearest.n) > 0.f : dot(f.n, w - p) > 0.f;
      if (!sees) continue;
      f.alive = false;
      for (int e = 0; e < 3; ++e) {
        const int i0 = f.v[e], i1 = f.v[(e + 1) % 3];
        // An edge met twice (in both directions) lies inside the hole.
        bool cancelled = false;
        for (int k = 0; k < ne; ++k)
          if (edges[static_cast<std::size_t>(k)][0] == i1 && edges[static_cast<std::size_t>(k)][1] == i0) {
            edges[static_cast<std::size_t>(k)] = edges[static_cast<std::size_t>(--ne)];
            cancelled = true;
            break;
          }
        if (!cancelled && ne < MAX_FACES) edges[static_cast<std::size_t>(ne++)] = {i0, i1};
      }
    }
    bool room = true;
    for (int k = 0; k < ne && room; ++k)
      room = poly.add_face(edges[static_cast<std::size_t>(k)][0], edges[static_cast<std::size_t>(k)][1], wi);
    if (!room) break;
    // Compact the face list when the dead outnumber the living.
    if (poly.nf > MAX_FACES / 2) {
      int live = 0;
      for (int i = 0; i < poly.nf; ++i)
        if (poly.f[static_cast<std::size_t>(i)].alive) poly.f[static_cast<std::size_t>(live++)] = poly.f[static_cast<std::size_t>(i)];
      poly.nf = live;
    }
  }
  if (best < 0) {
    out.normal = centre_dir;
    out.depth = std::fmax(0.f, dot(d.support(centre_dir), centre_dir));
    return out;
  }
  // The overlap along the nearest face's normal, measured on the shapes:
  // pushing b that far along it separates the pair.
  out.normal = poly.f[static_cast<std::size_t>(best)].n;
  out.depth = std::fmax(0.f, dot(d.support(out.normal), out.normal));
  return out;
}

}  // namespace kelvo::geometry::detail
