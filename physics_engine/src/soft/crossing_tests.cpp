/*
 * Decides whether triangles cross by comparing the signs of scalar triple products. The yes-or-no
 * tests take raw points or indexed triangles and reject contact that falls exactly on a border.
 * self_crossing_test instead takes two faces of one mesh and appends its findings to a
 * SelfCrossingRecord. It runs one_direction both ways round, because the edges of one face can
 * pierce the other without the reverse being true. That recording path accepts contact on a border
 * but demands a minimum depth on both sides of the plane.
 */
#include "kelvo/physics/soft/crossing_tests.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/physics/soft/checked_index.hpp"

namespace kelvo::physics {

using soft_detail::at;

namespace {

float triple(Vec3 a, Vec3 b, Vec3 c) { return dot(a, cross(b, c)); }

// Signed volumes of segment pq against the edges t0t1, t1t2, t2t0.
std::array<float, 3> edge_volumes(Vec3 p, Vec3 q, Vec3 t0, Vec3 t1, Vec3 t2) {
  // Corners are taken relative to p, so the three volumes share one sign when the line through p
  // and q passes inside the triangle. A zero means that the line is coplanar with that edge.
  const Vec3 d = q - p;
  return {triple(d, t0 - p, t1 - p), triple(d, t1 - p, t2 - p), triple(d, t2 - p, t0 - p)};
}

bool contains_vertex(const std::array<std::uint32_t, 3>& vs, std::uint32_t v) {
  return vs[0] == v || vs[1] == v || vs[2] == v;
}

}  // namespace

bool segment_crosses_triangle(Vec3 p, Vec3 q, Vec3 t0, Vec3 t1, Vec3 t2) {
  const Vec3 e1 = t1 - t0, e2 = t2 - t0;
  const float sq = triple(e1, e2, q - t0);
  const float sp = triple(e1, e2, p - t0);
  // An endpoint exactly in the triangle's plane counts as no crossing. A triangle with a zero
  // normal also ends here, since both volumes are then zero.
  if (sq == 0.f || sp == 0.f) return false;
  // Comparing signs avoids the product sq * sp, which could underflow to zero. NaN has a sign bit
  // too, so it needs its own test.
  if (!(std::copysign(1.f, sq) != std::copysign(1.f, sp)) || std::isnan(sq) || std::isnan(sp)) return false;
  const auto v = edge_volumes(p, q, t0, t1, t2);
  return (v[0] > 0.f && v[1] > 0.f && v[2] > 0.f) || (v[0] < 0.f && v[1] < 0.f && v[2] < 0.f);
}

// Tests the edges of a against the face b only; the reverse needs a second call. With skip_shared,
// an edge with an endpoint among b's vertices is left out: for a = {5, 6, 7} and b = {7, 8, 9}
// only edge 5-6 is tested.
bool edge_crosses_face(bool skip_shared, const IndexedTriangle& a, const IndexedTriangle& b) {
  const auto& pa = a.positions;
  const auto& pb = b.positions;
  auto crosses = [&](int k, int l) { return segment_crosses_triangle(pa[k], pa[l], pb[0], pb[1], pb[2]); };
  if (!skip_shared) return crosses(0, 1) || crosses(1, 2) || crosses(2, 0);
  const auto& va = a.vertices;
  const auto& vb = b.vertices;
  if (!contains_vertex(vb, va[0]) && !contains_vertex(vb, va[1]) && crosses(0, 1)) return true;
  if (!contains_vertex(vb, va[1]) && !contains_vertex(vb, va[2]) && crosses(1, 2)) return true;
  if (contains_vertex(vb, va[2]) || contains_vertex(vb, va[0])) return false;
  return crosses(2, 0);
}

namespace {

// Sends a face that is not a triangle to the out-of-bounds handler, because the callers read three
// vertex indices from it.
const MeshElement& triangle_face(const CollisionMesh& mesh, std::uint32_t f) {
  const MeshElement& e = at(mesh.faces, f);
  if (!is_triangle(e)) soft_detail::index_out_of_bounds(element_arity(e), element_arity(e));
  return e;
}

// Puts the smaller index first, so (7, 3) and (3, 7) are one entry. Once MAX_PAIRS is reached new
// pairs are dropped, while record.faces keeps growing.
void record_pair(SelfCrossingRecord& record, std::uint32_t a, std::uint32_t b) {
  const std::pair<std::uint32_t, std::uint32_t> p{std::min(a, b), std::max(a, b)};
  if (record.pairs.size() >= SelfCrossingRecord::MAX_PAIRS) return;
  if (std::find(record.pairs.begin(), record.pairs.end(), p) != record.pairs.end()) return;
  record.pairs.push_back(p);
}

// Every non-empty face incident to `from` that also contains `to`.
void record_edge_owners(const CollisionMesh& mesh, std::uint32_t from, std::uint32_t to, SelfCrossingRecord& record) {
  if (from + 1 >= mesh.vertex_face_offsets.size()) return;
  for (std::uint32_t k = mesh.vertex_face_offsets[from]; k < mesh.vertex_face_offsets[from + 1]; ++k) {
    const std::uint32_t g = at(mesh.vertex_faces, k);
    const MeshElement& e = at(mesh.faces, g);
    const std::uint32_t n = element_arity(e);
    if (n == 0) continue;
    if (std::find(e.begin(), e.begin() + n, to) != e.begin() + n) record.faces.push_back(g);
  }
}

// Edges of `edge_face` against the triangle `tri_face`; records `tri_face`.
void one_direction(const CollisionMesh& mesh, std::span<const Vec3> positions, std::uint32_t edge_face,
                   std::uint32_t tri_face, SelfCrossingRecord& record) {
  const MeshElement& ev = triangle_face(mesh, edge_face);
  const MeshElement& tv = triangle_face(mesh, tri_face);
  const Vec3 t0 = at(positions, tv[0]), t1 = at(positions, tv[1]), t2 = at(positions, tv[2]);
  const Vec3 n = cross(t1 - t0, t2 - t0);
  const float n2 = norm_squared(n);
  // The negated comparison rejects NaN as well as a nearly flat triangle, whose normal gives no
  // usable side.
  if (!(n2 >= 1e-20f)) return;
  const float len = std::sqrt(n2);
  // d[k] is distance times len, and sqrt(len) is a length scale of the triangle, so the tolerance
  // grows with its size. Legs of 2 at a right angle give len = 4 and tol = 8e-4, a distance of
  // 2e-4.
  const float tol = 1e-4f * len * std::sqrt(len);
  const Vec3 e[3] = {at(positions, ev[0]), at(positions, ev[1]), at(positions, ev[2])};
  float d[3];
  bool below = false, above = false;
  for (int k = 0; k < 3; ++k) {
    d[k] = dot(n, e[k] - t0);
    below = below || d[k] < -tol;
    above = above || d[k] > tol;
  }
  // The face needs a corner beyond the tolerance on each side, so one that merely rests on the
  // plane is not reported.
  if (!below || !above) return;
  for (int k = 0; k < 3; ++k) {
    const int l = (k + 1) % 3;
    if (!(d[k] * d[l] < 0.f)) continue;
    if (contains_vertex(tv, ev[k]) || contains_vertex(tv, ev[l])) continue;
    const auto v = edge_volumes(e[k], e[l], t0, t1, t2);
    const bool crosses = (v[0] >= 0.f && v[1] >= 0.f && v[2] >= 0.f) || (v[0] <= 0.f && v[1] <= 0.f && v[2] <= 0.f);
    if (!crosses) continue;
    record.faces.push_back(tri_face);
    record_pair(record, edge_face, tri_face);
    // The other faces on the piercing edge are recorded too. Nothing removes duplicates from
    // record.faces, so a face can appear several times.
    record_edge_owners(mesh, ev[k], ev[l], record);
  }
}

}  // namespace

void self_crossing_test(const CollisionMesh& mesh, std::span<const Vec3> positions, std::uint32_t i,
                        std::uint32_t j, SelfCrossingRecord& record) {
  if (i == j) return;
  const MeshElement& fi = triangle_face(mesh, i);
  const MeshElement& fj = triangle_face(mesh, j);
  int shared = 0;
  for (const std::uint32_t v : fi) shared += contains_vertex(fj, v) ? 1 : 0;
  // Faces with two or more common vertices are skipped. With one common vertex the test goes on,
  // and one_direction leaves out the edges that meet there.
  if (shared > 1) return;
  one_direction(mesh, positions, i, j, record);
  one_direction(mesh, positions, j, i, record);
}

}  // namespace kelvo::physics
