/*
 * Answers geometric questions about a collision mesh whose vertices either are particles
 * (DirectBinding) or ride inside tetrahedral cells with four weights (EmbeddedBinding). Direct
 * vertices are read straight from the body, while embedded positions come from a stored list that
 * refresh_embedded_positions must bring up to date after particles move. Rest positions and
 * velocities of embedded vertices are mixed from the cell's particles on each call. The signed
 * volumes built on these lookups drive the inverted and collapsed flags.
 */
#include "kelvo/physics/soft/collision_mesh.hpp"

#include <algorithm>
#include <compare>

#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/checked_index.hpp"

namespace kelvo::physics {

using soft_detail::at;

std::uint32_t CollisionMesh::vertex_count() const {
  if (const auto* d = std::get_if<DirectBinding>(&binding)) return static_cast<std::uint32_t>(d->particles.size());
  return static_cast<std::uint32_t>(embedded_positions.size());
}

namespace {

// Σ weight k × f(k-th particle of the cell); zero without a valid cell.
template <class F>
Vec3 embedded_mix(const SoftBody& body, const EmbeddedVertex& ev, F&& field) {
  if (ev.cell >= body.cells.size()) return Vec3{};
  const SoftBodyCell& cell = body.cells[ev.cell];
  Vec3 sum;
  for (int k = 0; k < 4; ++k) sum += field(at(body.particles, cell.particles[k])) * ev.weights[k];
  return sum;
}

template <class F>
Vec3 vertex_field(const CollisionMesh& m, const SoftBody& body, std::uint32_t v, F&& field) {
  if (const auto* d = std::get_if<DirectBinding>(&m.binding)) return field(at(body.particles, at(d->particles, v)));
  return embedded_mix(body, at(std::get<EmbeddedBinding>(m.binding).vertices, v), field);
}

}  // namespace

Vec3 CollisionMesh::vertex_position(const SoftBody& body, std::uint32_t v) const {
  if (const auto* d = std::get_if<DirectBinding>(&binding)) return at(body.particles, at(d->particles, v)).position;
  return at(embedded_positions, v);
}

Vec3 CollisionMesh::vertex_rest_position(const SoftBody& body, std::uint32_t v) const {
  return vertex_field(*this, body, v, [](const SoftParticle& p) { return p.rest_position; });
}

Vec3 CollisionMesh::vertex_velocity(const SoftBody& body, std::uint32_t v) const {
  return vertex_field(*this, body, v, [](const SoftParticle& p) { return p.velocity; });
}

std::span<const std::uint32_t> CollisionMesh::face(std::uint32_t i) const {
  const MeshElement& f = at(faces, i);
  return std::span<const std::uint32_t>(f.data(), element_arity(f));
}

// For a segment mesh, i names an element of faces; for a triangle mesh it names an entry of edges.
// The first face decides for the whole mesh.
std::array<std::uint32_t, 2> CollisionMesh::edge_vertices(std::uint32_t i) const {
  if (!faces.empty() && !is_triangle(faces[0])) {
    const MeshElement& f = at(faces, i);
    if (element_arity(f) < 2) soft_detail::index_out_of_bounds(1, element_arity(f));
    return {f[0], f[1]};
  }
  return at(edges, i);
}

// Expresses a contact feature as at most four weighted particles. A direct mesh maps vertices to
// particles one to one. The result has room for only one cell's particles, so embedded vertices
// that share a cell are blended, and otherwise the heaviest vertex stands for the feature and
// out.point moves to it.
FeatureParticles CollisionMesh::feature_particle_weights(const SoftBody& body, std::span<const std::uint32_t> feature_vertices,
                                                         std::span<const float> feature_weights, Vec3 point) const {
  FeatureParticles out;
  out.point = point;
  const std::size_t n = std::min<std::size_t>(feature_vertices.size(), 4);
  if (const auto* d = std::get_if<DirectBinding>(&binding)) {
    for (std::size_t k = 0; k < n; ++k) {
      out.particles[k] = at(d->particles, feature_vertices[k]);
      out.weights[k] = at(feature_weights, k);
    }
    return out;
  }
  const auto& vertices = std::get<EmbeddedBinding>(binding).vertices;
  auto fallback = [&] {
    FeatureParticles f;
    f.point = point;
    for (std::size_t k = 0; k < n; ++k) {
      f.particles[k] = feature_vertices[k];
      f.weights[k] = at(feature_weights, k);
    }
    return f;
  };
  if (n == 0) return fallback();
  const std::uint32_t first_cell = at(vertices, feature_vertices[0]).cell;
  bool same_cell = true;
  for (std::size_t k = 1; k < n; ++k) same_cell = same_cell && at(vertices, feature_vertices[k]).cell == first_cell;
  if (same_cell) {
    if (first_cell >= body.cells.size()) return fallback();
    out.particles = body.cells[first_cell].particles;
    const std::size_t m = std::min(n, feature_weights.size());
    // Chains the two sets of weights: feature weights {0.5, 0.5} with cell weights {1, 0, 0, 0}
    // and {0, 1, 0, 0} give {0.5, 0.5, 0, 0}. The sum relies on out.weights starting at zero.
    for (std::size_t k = 0; k < m; ++k) {
      const EmbeddedVertex& ev = vertices[feature_vertices[k]];
      for (int j = 0; j < 4; ++j) out.weights[j] += feature_weights[k] * ev.weights[j];
    }
    return out;
  }
  std::size_t chosen = 0;
  // Ties go to the later vertex: weights {0.4, 0.4, 0.2} choose index 1. strong_order is a total
  // order even if a weight is NaN.
  for (std::size_t k = 1; k < n; ++k)
    if (std::strong_order(at(feature_weights, k), at(feature_weights, chosen)) != std::strong_ordering::less)
      chosen = k;
  const std::uint32_t cv = feature_vertices[chosen];
  const EmbeddedVertex& ev = vertices[cv];
  if (ev.cell >= body.cells.size()) return fallback();
  out.particles = body.cells[ev.cell].particles;
  out.weights = ev.weights;
  out.point = at(embedded_positions, cv);
  return out;
}

}  // namespace kelvo::physics

namespace kelvo::physics {

void CollisionMesh::refresh_position_snapshot(std::span<const SoftParticle> particles) {
  position_snapshot.clear();
  if (const auto* d = std::get_if<DirectBinding>(&binding)) {
    for (const std::uint32_t p : d->particles) position_snapshot.push_back(at(particles, p).position);
    return;
  }
  position_snapshot.insert(position_snapshot.end(), embedded_positions.begin(), embedded_positions.end());
}

void CollisionMesh::refresh_embedded_positions(std::span<const SoftBodyCell> cells,
                                               std::span<const SoftParticle> particles) {
  const auto* e = std::get_if<EmbeddedBinding>(&binding);
  if (e == nullptr) return;
  const std::size_t n = std::min(e->vertices.size(), embedded_positions.size());
  for (std::size_t i = 0; i < n; ++i) {
    const EmbeddedVertex& ev = e->vertices[i];
    // A vertex without a valid cell keeps its last position, which apply_particle_remap can use to
    // find it a new cell.
    if (ev.cell >= cells.size()) continue;
    const SoftBodyCell& cell = cells[ev.cell];
    Vec3 sum;
    for (int k = 0; k < 4; ++k) sum += at(particles, cell.particles[k]).position * ev.weights[k];
    embedded_positions[i] = sum;
  }
}

namespace {

// Adds up signed tetrahedra from the origin to each triangle: corners (1,0,0), (0,1,0), (0,0,1)
// add 1/6. For a closed mesh the total does not depend on where the origin lies, and its sign
// follows the winding. Segments are skipped.
template <class Corner>
float face_volume(const CollisionMesh& m, Corner&& corner) {
  float sum = 0.f;
  for (const MeshElement& f : m.faces) {
    if (!is_triangle(f)) continue;
    const Vec3 a = corner(f[0]), b = corner(f[1]), c = corner(f[2]);
    sum += dot(a, cross(b, c)) / 6.f;
  }
  return sum;
}

}  // namespace

float CollisionMesh::current_volume(const SoftBody& body) const {
  return face_volume(*this, [&](std::uint32_t v) { return vertex_position(body, v); });
}

float CollisionMesh::reference_volume(const SoftBody& body) const {
  return face_volume(*this, [&](std::uint32_t v) { return vertex_rest_position(body, v); });
}

// r is positive while the mesh keeps its rest orientation, even if rest_volume is negative.
// Between -0.25 and 0.25 inverted keeps its former value, so it does not flicker as the mesh
// passes through flat. With a rest volume of 2, a current volume of -1 gives r = -0.5, inverted
// but not collapsed; a following 0.2 gives r = 0.1, still inverted and now collapsed.
void CollisionMesh::update_volume_flags(const SoftBody& body) {
  if (!closed || rest_volume == 0.f) return;
  const float r = current_volume(body) / rest_volume;
  if (r < -0.25f) inverted = true;
  if (r > 0.25f) inverted = false;
  collapsed = std::fabs(r) <= 0.25f;
}

void CollisionMesh::clear_contact_memory() {
  edge_contact_memory.clear();
  vertex_contact_memory.clear();
  overlap_pace_memory.clear();
  skin_memory.clear();
  region_memory.clear();
  crossing_colliders.clear();
  memory_word = MEMORY_WORD_RESET;
}

}  // namespace kelvo::physics
