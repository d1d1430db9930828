/*
 * Closest-point queries on segments, triangles and tetrahedra, each returning the point or
 * parameters with its barycentric weights or location. The tetrahedron query falls back on the
 * triangle query for its faces, and a triangle too flat for its own region tests falls back on the
 * segment query for its edges. Squared lengths and unnormalised products are compared throughout,
 * with divisions left until a region is known.
 */
#include "kelvo/geometry/query/closest_points.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo::geometry {

SegmentProjection project_point_on_segment(const Segment& s, Point3 p) {
  const Vec3 ab = s.b - s.a;
  const float t_num = dot(p - s.a, ab);
  // Also catches a segment of zero length, whose t_num is 0, before the division below. From
  // (0,0,0) to (4,0,0) with p = (1,2,0), t is 4/16 = 0.25 and the weights are (0.75, 0.25).
  if (t_num <= 0.f) return {s.a, {LocationKind::OnVertex, 0, {1.f, 0.f}}};
  const float den = norm_squared(ab);
  if (t_num >= den) return {s.b, {LocationKind::OnVertex, 1, {0.f, 1.f}}};
  const float t = t_num / den;
  return {s.a + ab * t, {LocationKind::OnEdge, 0, {1.f - t, t}}};
}

namespace {

TriangleProjection on_vertex(const Triangle& t, std::uint32_t i) {
  TriangleProjection r{t.vertex(static_cast<int>(i)), {LocationKind::OnVertex, i, {0.f, 0.f, 0.f}}};
  r.location.bary[i] = 1.f;
  return r;
}

// Point at weights (1 − v, v) on edge `edge` (0 ab, 1 bc, 2 ca).
TriangleProjection on_edge(const Triangle& t, std::uint32_t edge, float v) {
  // Edge i starts at vertex i and the modulo wraps edge 2 back to vertex 0, so the weights land on
  // the right vertices.
  const Point3 p0 = t.vertex(static_cast<int>(edge));
  const Point3 p1 = t.vertex(static_cast<int>((edge + 1) % 3));
  TriangleProjection r{p0 + (p1 - p0) * v, {LocationKind::OnEdge, edge, {0.f, 0.f, 0.f}}};
  r.location.bary[edge] = 1.f - v;
  r.location.bary[(edge + 1) % 3] = v;
  return r;
}

TriangleProjection project_degenerate(const Triangle& t, Point3 p) {
  // Every point of a flat triangle lies on its edges: take the closest.
  TriangleProjection best{};
  float best_d = std::numeric_limits<float>::infinity();
  for (std::uint32_t e = 0; e < 3; ++e) {
    const Segment s{t.vertex(static_cast<int>(e)), t.vertex(static_cast<int>((e + 1) % 3))};
    const SegmentProjection sp = project_point_on_segment(s, p);
    const float d = norm_squared(sp.point - p);
    // Strict, so the first edge wins a tie, as when p is nearest a shared vertex.
    if (d < best_d) {
      best_d = d;
      // Edge-local results are renamed to the triangle's: end 1 of edge 2 is vertex (2 + 1) % 3 =
      // 0.
      best = sp.location.kind == LocationKind::OnEdge ? on_edge(t, e, sp.location.bary[1])
                                                      : on_vertex(t, (e + sp.location.index) % 3);
    }
  }
  return best;
}

}  // namespace

TriangleProjection project_point_on_triangle(const Triangle& t, Point3 p) {
  // Voronoi regions of the vertices, then the edges, then the face.
  const Vec3 ab = t.b - t.a, ac = t.c - t.a, ap = p - t.a;
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.f && d2 <= 0.f) return on_vertex(t, 0);
  const Vec3 bp = p - t.b;
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.f && d4 <= d3) return on_vertex(t, 1);
  // vc, vb and va are proportional to the weights of c, b and a at p's projection; one at or below
  // 0 puts p on or beyond the opposite edge. For a = (0,0,0), b = (4,0,0), c = (0,4,0) and p =
  // (1,1,1) they are 64, 64 and 128, giving v = w = 0.25 and the point (1,1,0).
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.f && d1 >= 0.f && d3 <= 0.f) {
    // d1 − d3 is |ab|², so d1/den is the fraction of the way from a to b.
    const float den = d1 - d3;
    if (den == 0.f) return project_degenerate(t, p);
    return on_edge(t, 0, d1 / den);
  }
  const Vec3 cp = p - t.c;
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.f && d5 <= d6) return on_vertex(t, 2);
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.f && d2 >= 0.f && d6 <= 0.f) {
    const float den = d2 - d6;
    if (den == 0.f) return project_degenerate(t, p);
    // Edge ca runs from c to a: weight on a is d2/den.
    return on_edge(t, 2, 1.f - d2 / den);
  }
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.f && (d4 - d3) >= 0.f && (d5 - d6) >= 0.f) {
    // d4 − d3 is bc·bp and d5 − d6 is cb·cp; they add up to |bc|², so the quotient runs from b to
    // c.
    const float den = (d4 - d3) + (d5 - d6);
    if (den == 0.f) return project_degenerate(t, p);
    return on_edge(t, 1, (d4 - d3) / den);
  }
  const float sum = va + vb + vc;
  // Reached with a zero sum by a flat triangle, or with a non-finite one when the products
  // overflow; neither can be divided by.
  if (!(sum != 0.f) || !std::isfinite(sum)) return project_degenerate(t, p);
  const float v = vb / sum, w = vc / sum;
  return {t.a + ab * v + ac * w, {LocationKind::OnFace, 0, {1.f - v - w, v, w}}};
}

// Nothing is clamped: outside the triangle some weight is negative, and a p off the plane gets the
// weights of its projection. A zero normal gives three zeros, which do not sum to 1.
std::array<float, 3> triangle_barycentric(const Triangle& t, Point3 p) {
  const Vec3 n = t.scaled_normal();
  const float d = norm_squared(n);
  if (d == 0.f) return {0.f, 0.f, 0.f};
  const float la = dot(n, cross(t.c - t.b, p - t.b)) / d;
  const float lb = dot(n, cross(t.a - t.c, p - t.c)) / d;
  const float lc = dot(n, cross(t.b - t.a, p - t.a)) / d;
  return {la, lb, lc};
}

TetrahedronProjection project_point_on_tetrahedron(const Tetrahedron& t, Point3 p) {
  static constexpr int FACES[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  // Face f leaves out vertex 3 − f.
  static constexpr int OPPOSITE[4] = {3, 2, 1, 0};
  // Inside when p is on the same side of every face as the opposite vertex.
  bool inside = true;
  for (int f = 0; f < 4 && inside; ++f) {
    const Point3 a = t.vertex(FACES[f][0]), b = t.vertex(FACES[f][1]), c = t.vertex(FACES[f][2]);
    const Vec3 n = cross(b - a, c - a);
    const float sp = dot(n, p - a);
    const float so = dot(n, t.vertex(OPPOSITE[f]) - a);
    // sp = 0, a point on a face's plane, still counts as inside. so = 0 means a flat tetrahedron,
    // which has no interior to divide by and goes to the face search.
    if (sp * so < 0.f || so == 0.f) inside = false;
  }
  if (inside) {
    const float v = dot(t.b - t.a, cross(t.c - t.a, t.d - t.a));
    TetrahedronProjection r{p, {LocationKind::OnSolid, 0, {}}};
    // Each weight is the signed volume with that vertex replaced by p, over the whole volume; the
    // division cancels the orientation's sign.
    const float wa = dot(t.b - p, cross(t.c - p, t.d - p)) / v;
    const float wb = dot(p - t.a, cross(t.c - t.a, t.d - t.a)) / v;
    const float wc = dot(t.b - t.a, cross(p - t.a, t.d - t.a)) / v;
    r.location.bary = {wa, wb, wc, 1.f - wa - wb - wc};
    return r;
  }
  // Edges are numbered 0 ab, 1 ac, 2 ad, 3 bc, 4 bd, 5 cd. Face 1 is (a, b, d), so its edges are
  // 0, 4 and 2. The rows must follow the vertex order in FACES.
  static constexpr int EDGE_OF[4][3] = {{0, 3, 1}, {0, 4, 2}, {1, 5, 2}, {3, 5, 4}};  // per face: ab, bc, ca
  TetrahedronProjection best{};
  float best_d = std::numeric_limits<float>::infinity();
  for (int f = 0; f < 4; ++f) {
    const Triangle tri{t.vertex(FACES[f][0]), t.vertex(FACES[f][1]), t.vertex(FACES[f][2])};
    const TriangleProjection tp = project_point_on_triangle(tri, p);
    const float d = norm_squared(tp.point - p);
    // Written negated so that a NaN distance is skipped as well; on a tie the earlier face stays.
    if (!(d < best_d)) continue;
    best_d = d;
    best.point = tp.point;
    // An earlier face may have left a weight on the vertex this face lacks.
    best.location.bary = {0.f, 0.f, 0.f, 0.f};
    for (int k = 0; k < 3; ++k) best.location.bary[static_cast<std::size_t>(FACES[f][k])] = tp.location.bary[k];
    switch (tp.location.kind) {
      case LocationKind::OnVertex:
        best.location.kind = LocationKind::OnVertex;
        best.location.index = static_cast<std::uint32_t>(FACES[f][tp.location.index]);
        break;
      case LocationKind::OnEdge:
        best.location.kind = LocationKind::OnEdge;
        best.location.index = static_cast<std::uint32_t>(EDGE_OF[f][tp.location.index]);
        break;
      case LocationKind::OnFace:
      case LocationKind::OnSolid:
        best.location.kind = LocationKind::OnFace;
        best.location.index = static_cast<std::uint32_t>(f);
        break;
    }
  }
  return best;
}

SegmentSegmentClosest closest_points_segment_segment(const Segment& s1, const Segment& s2) {
  const Vec3 d1 = s1.b - s1.a, d2 = s2.b - s2.a, r = s1.a - s2.a;
  const float a = norm_squared(d1), e = norm_squared(d2), f = dot(d2, r);
  float s = 0.f, t = 0.f;
  if (a == 0.f && e == 0.f) {
    // Both degenerate.
  } else if (a == 0.f) {
    t = std::clamp(f / e, 0.f, 1.f);
  } else {
    const float c = dot(d1, r);
    if (e == 0.f) {
      s = std::clamp(-c / a, 0.f, 1.f);
    } else {
      const float b = dot(d1, d2);
      // Zero for parallel segments, and rounding can take it below; s then starts at 0 and t is
      // fitted to it.
      const float denom = a * e - b * b;
      s = denom > 0.f ? std::clamp((b * f - c * e) / denom, 0.f, 1.f) : 0.f;
      t = (b * s + f) / e;
      // Once t is clamped, s is no longer the best match and is solved again for that end. For
      // (0,0,0)–(2,0,0) against (1,1,0)–(2,2,0), s is first 0 and t is −1; clamping t to 0 moves s
      // to 2/4 = 0.5, the point (1,0,0).
      if (t < 0.f) {
        t = 0.f;
        s = std::clamp(-c / a, 0.f, 1.f);
      } else if (t > 1.f) {
        t = 1.f;
        s = std::clamp((b - c) / a, 0.f, 1.f);
      }
    }
  }
  return {s, t, s1.a + d1 * s, s2.a + d2 * t};
}

}  // namespace kelvo::geometry
