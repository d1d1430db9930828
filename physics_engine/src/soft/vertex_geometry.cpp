/*
 * Ties points to tetrahedral cells and measures the volume enclosed by triangle meshes. For
 * binding, a cell tree supplies the nearest cell, whose barycentric weights then describe the
 * point; a flat nearest cell leads to a scan of all cells instead. The volume functions share one
 * signed sum over triangles and differ in where they read the corners: plain points, rest
 * positions, or solver translations with particle positions as the fallback. The gradient function
 * differentiates that same sum, so both must keep the same corner lookup and winding.
 */
#include "kelvo/physics/soft/vertex_geometry.hpp"

#include <algorithm>
#include <compare>
#include <limits>

#include "kelvo/geometry/query/closest_points.hpp"
#include "kelvo/physics/soft/cell_tree.hpp"
#include "kelvo/physics/soft/soft_body_elements.hpp"
#include "kelvo/physics/soft/checked_index.hpp"

namespace kelvo::physics {

using soft_detail::at;

// Solves for the weights by Cramer's rule, each being a ratio of signed volumes. They sum to one
// by construction, and a point outside the cell gets at least one negative weight. In the unit
// corner tetrahedron, the point (0.25, 0.25, 0.25) gets 0.25 four times.
std::optional<std::array<float, 4>> tetrahedron_barycentric_coordinates(Vec3 x, Vec3 p0, Vec3 p1, Vec3 p2,
                                                                        Vec3 p3) {
  const Vec3 e1 = p1 - p0, e2 = p2 - p0, e3 = p3 - p0;
  const float det = dot(e1, cross(e2, e3));
  // Written as a negated comparison so that a NaN determinant is rejected as well as a flat cell.
  // It also guards the divisions below.
  if (!(std::fabs(det / 6.f) > DEGENERATE_CELL_VOLUME)) return std::nullopt;
  const Vec3 q = x - p0;
  const float w1 = dot(q, cross(e2, e3)) / det;
  const float w2 = dot(q, cross(e3, e1)) / det;
  const float w3 = dot(q, cross(e1, e2)) / det;
  return std::array<float, 4>{1.f - w1 - w2 - w3, w1, w2, w3};
}

// Zero for a point inside or on the surface, otherwise the squared distance to the closest face.
// The faces are wound outwards only when the corners have positive signed volume, so the inside
// test depends on that orientation.
float point_tetrahedron_distance_squared(Vec3 x, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3) {
  const geometry::Triangle faces[4] = {{p0, p2, p1}, {p0, p1, p3}, {p0, p3, p2}, {p1, p2, p3}};
  bool outside = false;
  for (const geometry::Triangle& f : faces)
    if (dot(f.scaled_normal(), x - f.a) > 0.f) outside = true;
  if (!outside) return 0.f;
  float best = std::numeric_limits<float>::max();
  for (const geometry::Triangle& f : faces) {
    const float d = norm_squared(x - geometry::project_point_on_triangle(f, x).point);
    if (d < best) best = d;
  }
  return best;
}

std::array<Vec3, 4> cell_tetrahedron(const SoftBodyCell& cell, std::span<const SoftParticle> particles) {
  return {at(particles, cell.particles[0]).position, at(particles, cell.particles[1]).position,
          at(particles, cell.particles[2]).position, at(particles, cell.particles[3]).position};
}

std::array<Vec3, 4> cell_tetrahedron(const SoftBodyCell& cell, std::span<const Vec3> positions) {
  return {at(positions, cell.particles[0]), at(positions, cell.particles[1]), at(positions, cell.particles[2]),
          at(positions, cell.particles[3])};
}

// Positive when the last three corners, seen as edges from the first, form a right-handed triple;
// the unit corner tetrahedron gives 1/6. Swapping any two corners flips the sign.
float tetrahedron_signed_volume(const std::array<Vec3, 4>& t) {
  return dot(t[1] - t[0], cross(t[2] - t[0], t[3] - t[0])) / 6.f;
}

namespace {

// A degenerate nearest cell: every cell by increasing distance (total
// order, ties in cell order), the first with weights wins.
std::optional<EmbeddedVertex> embed_by_scan(const CellTree& tree, Vec3 x) {
  std::vector<std::pair<float, std::uint32_t>> order;
  order.reserve(tree.size());
  for (std::uint32_t c = 0; c < tree.size(); ++c) {
    const auto& t = tree.tetrahedron(c);
    order.emplace_back(point_tetrahedron_distance_squared(x, t[0], t[1], t[2], t[3]), c);
  }
  // A plain < is no valid ordering for the sort once a distance is NaN; strong_order ranks every
  // float value. The stable sort keeps equal distances in cell order, which makes the choice
  // repeatable.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.first, b.first) == std::strong_ordering::less;
  });
  for (const auto& [d, c] : order) {
    const auto& t = tree.tetrahedron(c);
    if (const auto w = tetrahedron_barycentric_coordinates(x, t[0], t[1], t[2], t[3])) return EmbeddedVertex{*w, c};
  }
  return std::nullopt;
}

}  // namespace

// The scan measures and sorts every cell, so it runs only when the nearest one is too flat for
// weights. The result is empty if the tree yields no cell or all its cells are degenerate.
std::optional<EmbeddedVertex> embed_point(const CellTree& tree, Vec3 x) {
  const auto nearest = find_nearest_cell(tree, x, std::numeric_limits<float>::max());
  if (!nearest) return std::nullopt;
  const auto& t = tree.tetrahedron(nearest->first);
  if (const auto w = tetrahedron_barycentric_coordinates(x, t[0], t[1], t[2], t[3]))
    return EmbeddedVertex{*w, nearest->first};
  return embed_by_scan(tree, x);
}

// All or nothing: one point that cannot be embedded discards the whole binding. On success, entry
// i belongs to points[i].
std::optional<std::vector<EmbeddedVertex>> bind_vertices_to_cells(std::span<const Vec3> points, std::size_t face_count,
                                                                  std::span<const SoftBodyCell> cells,
                                                                  std::span<const Vec3> particle_positions) {
  if (points.empty() || face_count == 0 || cells.empty()) return std::nullopt;
  const CellTree tree = CellTree::build(cells, particle_positions);
  std::vector<EmbeddedVertex> out;
  out.reserve(points.size());
  for (const Vec3 x : points) {
    const std::optional<EmbeddedVertex> ev = embed_point(tree, x);
    if (!ev) return std::nullopt;
    out.push_back(*ev);
  }
  return out;
}

namespace {

// Adds the signed volumes of the tetrahedra each triangle forms with the origin. For a closed mesh
// wound outwards the parts beyond the surface cancel and the enclosed volume remains, wherever the
// origin lies. An open mesh gives a value that depends on the origin.
template <class Corner>
float triangle_volume_sum(std::span<const MeshElement> triangles, Corner&& corner) {
  float sum = 0.f;
  for (const MeshElement& t : triangles) {
    const Vec3 a = corner(t[0]), b = corner(t[1]), c = corner(t[2]);
    sum += dot(a, cross(b, c)) / 6.f;
  }
  return sum;
}

// A particle without a solver index uses its own current position. A solver index beyond the
// translations yields the zero vector.
Vec3 solver_corner(std::uint32_t p, std::span<const std::uint32_t> solver_index,
                   std::span<const Vec3> solver_translations, std::span<const SoftParticle> particles) {
  const std::uint32_t s = at(solver_index, p);
  if (s == NO_INDEX) return at(particles, p).position;
  return s < solver_translations.size() ? solver_translations[s] : Vec3{};
}

}  // namespace

float points_volume(std::span<const MeshElement> triangles, std::span<const Vec3> points) {
  return triangle_volume_sum(triangles, [&](std::uint32_t v) { return at(points, v); });
}

float particle_faces_rest_volume(std::span<const MeshElement> triangles, std::span<const SoftParticle> particles) {
  return triangle_volume_sum(triangles, [&](std::uint32_t p) { return at(particles, p).rest_position; });
}

// Sums only the listed triangles, so a single mesh can hold the faces of several volumes.
float solver_faces_volume(std::span<const std::uint32_t> triangle_indices, std::span<const MeshElement> triangles,
                          std::span<const std::uint32_t> solver_index, std::span<const Vec3> solver_translations,
                          std::span<const SoftParticle> particles) {
  float sum = 0.f;
  for (const std::uint32_t ti : triangle_indices) {
    const MeshElement& t = at(triangles, ti);
    const Vec3 a = solver_corner(t[0], solver_index, solver_translations, particles);
    const Vec3 b = solver_corner(t[1], solver_index, solver_translations, particles);
    const Vec3 c = solver_corner(t[2], solver_index, solver_translations, particles);
    sum += dot(a, cross(b, c)) / 6.f;
  }
  return sum;
}

// Adds to the gradients without clearing them, so the caller has to start from zero. Entries are
// indexed by particle, not by solver index.
void accumulate_volume_gradient(std::span<const std::uint32_t> triangle_indices, std::span<const MeshElement> triangles,
                                std::span<const std::uint32_t> solver_index, std::span<const Vec3> solver_translations,
                                std::span<const SoftParticle> particles, std::span<Vec3> gradients) {
  for (const std::uint32_t ti : triangle_indices) {
    const MeshElement& t = at(triangles, ti);
    const Vec3 a = solver_corner(t[0], solver_index, solver_translations, particles);
    const Vec3 b = solver_corner(t[1], solver_index, solver_translations, particles);
    const Vec3 c = solver_corner(t[2], solver_index, solver_translations, particles);
    // The derivative of a · (b × c) / 6 by one corner is the cross product of the other two in
    // cyclic order, over six. With the unit axes as corners, the gradient at a is (1/6, 0, 0).
    at(gradients, t[0]) += cross(b, c) / 6.f;
    at(gradients, t[1]) += cross(c, a) / 6.f;
    at(gradients, t[2]) += cross(a, b) / 6.f;
  }
}

}  // namespace kelvo::physics
