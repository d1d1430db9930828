/*
 * Tests points, normals and contact features against a collision mesh in its current shape.
 * Containment counts the crossings of one long segment, while the normal queries give outward
 * directions and return nothing where no outside can be told. The neighbourhood queries walk
 * offset tables in which the items of vertex v lie between offsets v and v + 1, so those tables
 * must have been derived from the present faces.
 */
#include <algorithm>
#include <cmath>

#include "kelvo/physics/soft/collision_mesh.hpp"
#include "kelvo/physics/soft/crossing_tests.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/vertex_geometry.hpp"
#include "kelvo/physics/soft/checked_index.hpp"

namespace kelvo::physics {

using soft_detail::at;

namespace {

// Direction of the far point of the inside test: off every axis and
// diagonal so that rays through regular meshes rarely graze an edge.
constexpr Vec3 FAR_DIRECTION{0.5341f, 0.6432f, 0.5487f};

bool has_entry(const std::vector<std::uint32_t>& offsets, std::uint32_t v) {
  return static_cast<std::size_t>(v) + 1 < offsets.size();
}

const MeshElement& triangle_at(const CollisionMesh& m, std::uint32_t f) {
  const MeshElement& e = at(m.faces, f);
  if (!is_triangle(e)) soft_detail::index_out_of_bounds(element_arity(e), element_arity(e));
  return e;
}

}  // namespace

namespace {

// The parity count over every face with `pos(v)` giving vertex positions;
// one instantiation per binding keeps the binding test out of the loop.
template <class Pos>
bool odd_crossings(const CollisionMesh& m, std::uint32_t vertex_count, Vec3 p, Pos&& pos) {
  // reach is at least the distance to the farthest finite vertex, so q lies outside the mesh: a
  // reach of 3 puts it about 7 away. A segment from p to the outside crosses a closed surface an
  // odd number of times when p is inside and an even number when it is not.
  float reach = 1.f;
  for (std::uint32_t v = 0; v < vertex_count; ++v) {
    const Vec3 x = pos(v);
    if (!is_finite(x)) continue;
    const float d = distance(p, x);
    if (d > reach) reach = d;
  }
  const Vec3 q = p + FAR_DIRECTION * (2.f * reach + 1.f);
  std::uint32_t crossings = 0;
  for (std::uint32_t f = 0; f < m.faces.size(); ++f) {
    const MeshElement& t = triangle_at(m, f);
    const Vec3 a = pos(t[0]), b = pos(t[1]), c = pos(t[2]);
    if (!is_finite(a) || !is_finite(b) || !is_finite(c)) continue;
    if (segment_crosses_triangle(p, q, a, b, c)) ++crossings;
  }
  return (crossings & 1u) != 0;
}

}  // namespace

bool CollisionMesh::contains_point(const SoftBody& body, Vec3 p) const {
  if (const auto* d = std::get_if<DirectBinding>(&binding)) {
    const std::span<const std::uint32_t> ids = d->particles;
    const std::span<const SoftParticle> particles = body.particles;
    return odd_crossings(*this, vertex_count(), p,
                         [&](std::uint32_t v) { return at(particles, at(ids, v)).position; });
  }
  const std::span<const Vec3> positions = embedded_positions;
  return odd_crossings(*this, vertex_count(), p, [&](std::uint32_t v) { return at(positions, v); });
}

// The result is not unit length: it is as long as twice the triangle's area. A collapsed mesh
// still answers if it is direct and the body has cells.
std::optional<Vec3> CollisionMesh::face_normal(const SoftBody& body, std::uint32_t f) const {
  if (!closed || !solid) return std::nullopt;
  if (collapsed && !(body.cell_count() > 0 && is_direct())) return std::nullopt;
  const std::vector<std::uint32_t>& cells_of_faces = own_surface ? body.surface_triangle_cells : face_cells;
  if (f < cells_of_faces.size() && cells_of_faces[f] < body.cell_count()) {
    const SoftBodyCell& cell = body.cells[cells_of_faces[f]];
    const float current = tetrahedron_signed_volume(cell_tetrahedron(cell, body.particles));
    // A product of zero or less means the cell behind this face is flat or turned inside out, so
    // the face's winding no longer tells inside from outside.
    if (current * cell.rest_volume <= 0.f) return std::nullopt;
  }
  const MeshElement& t = triangle_at(*this, f);
  const Vec3 a = vertex_position(body, t[0]), b = vertex_position(body, t[1]), c = vertex_position(body, t[2]);
  Vec3 n = cross(b - a, c - a);
  // A negative rest volume means the faces wind inward, and inversion reverses the winding once
  // more. With both, the raw normal already points out, so it flips only when exactly one holds.
  if ((rest_volume < 0.f) != inverted) n = -n;
  return n;
}

std::optional<Vec3> CollisionMesh::vertex_normal(const SoftBody& body, std::uint32_t v) const {
  if (!has_entry(vertex_face_offsets, v)) return std::nullopt;
  Vec3 sum;
  for (std::uint32_t k = vertex_face_offsets[v]; k < vertex_face_offsets[v + 1]; ++k) {
    const std::optional<Vec3> n = face_normal(body, at(vertex_faces, k));
    if (!n) continue;
    const float inv = 1.f / norm(*n);
    // Each face adds a unit vector, so large triangles do not outweigh small ones. The test drops
    // lengths that are zero, infinite or NaN.
    if (inv > 0.f && std::isfinite(inv)) sum += *n * inv;
  }
  const float inv = 1.f / norm(sum);
  if (!(inv > 0.f && std::isfinite(inv))) return std::nullopt;
  return sum * inv;
}

bool CollisionMesh::vertex_is_peak(const SoftBody& body, std::uint32_t v, Vec3 n) const {
  if (!has_entry(neighbour_offsets, v)) return false;
  const Vec3 pv = vertex_position(body, v);
  for (std::uint32_t k = neighbour_offsets[v]; k < neighbour_offsets[v + 1]; ++k) {
    const Vec3 e = vertex_position(body, at(neighbours, k)) - pv;
    // A neighbour may rise along n by up to 5% of the edge length: with unit n along z, the edge
    // (1, 0, 0.04) passes and (1, 0, 0.06) does not. The negated form also rejects NaN.
    if (!(dot(e, n) <= 0.05f * norm(e))) return false;
  }
  return true;
}

// w holds the corner weights of a contact on face f. If the contact sits on a corner or edge of f,
// another face sharing that corner or edge may have p over its interior, and then the answer is
// true. Weights {0.5, 0.5, 0} leave two support corners, so faces holding both are tried.
bool CollisionMesh::feature_owned_by_neighbour(const SoftBody& body, std::uint32_t f, std::array<float, 3> w,
                                               Vec3 p) const {
  const MeshElement& face_f = at(faces, f);
  const std::uint32_t k = element_arity(face_f);
  if (k == 0) return false;
  std::uint32_t support[3];
  std::uint32_t m = 0;
  if (w[0] > 0.001f) support[m++] = face_f[0];
  if (k >= 2 && w[1] > 0.001f) support[m++] = face_f[1];
  if (k == 3 && w[2] > 0.001f) support[m++] = face_f[2];
  if (m == 0 || m == k) return false;
  const std::uint32_t s0 = support[0];
  if (!has_entry(vertex_face_offsets, s0)) return false;
  // A face that holds the whole support also touches its first corner, so that corner's faces are
  // enough to search.
  for (std::uint32_t i = vertex_face_offsets[s0]; i < vertex_face_offsets[s0 + 1]; ++i) {
    const std::uint32_t g = at(vertex_faces, i);
    if (g == f) continue;
    const MeshElement& eg = at(faces, g);
    const std::uint32_t ng = element_arity(eg);
    if (ng == 0) continue;
    bool holds_support = true;
    for (std::uint32_t s = 0; s < m; ++s)
      holds_support = holds_support && std::find(eg.begin(), eg.begin() + ng, support[s]) != eg.begin() + ng;
    if (!holds_support) continue;
    if (ng == 3) {
      const Vec3 a = vertex_position(body, eg[0]), b = vertex_position(body, eg[1]), c = vertex_position(body, eg[2]);
      const Vec3 nn = cross(b - a, c - a);
      // The floor avoids a division by zero on degenerate faces. la, lb and lc are the barycentric
      // coordinates of p projected onto the face's plane.
      const float d = std::max(norm_squared(nn), 1e-12f);
      const float la = dot(nn, cross(c - b, p - b)) / d;
      const float lb = dot(nn, cross(a - c, p - c)) / d;
      const float lc = dot(nn, cross(b - a, p - a)) / d;
      if (la > 0.001f && lb > 0.001f && lc > 0.001f) return true;
    } else if (ng == 2) {
      const Vec3 a = vertex_position(body, eg[0]), b = vertex_position(body, eg[1]);
      const float t = dot(p - a, b - a) / std::max(norm_squared(b - a), 1e-12f);
      if (t > 0.001f && t < 0.999f) return true;
    }
  }
  return false;
}

// Writes v as the label of the faces touching v or one of its neighbours and leaves other labels
// alone. labels is indexed by face, so it needs a slot for each of them.
void CollisionMesh::mark_faces_near_vertex(std::uint32_t v, std::span<std::uint32_t> labels) const {
  auto mark = [&](std::uint32_t u) {
    if (!has_entry(vertex_face_offsets, u)) return;
    for (std::uint32_t k = vertex_face_offsets[u]; k < vertex_face_offsets[u + 1]; ++k)
      at(labels, at(vertex_faces, k)) = v;
  };
  mark(v);
  if (v >= neighbour_offsets.size()) return;
  const std::uint32_t end = at(neighbour_offsets, static_cast<std::size_t>(v) + 1);
  for (std::uint32_t k = neighbour_offsets[v]; k < end; ++k) mark(at(neighbours, k));
}

}  // namespace kelvo::physics
