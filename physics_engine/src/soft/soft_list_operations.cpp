/*
 * Filters, renumbers and looks up flat index lists: mesh faces, cell labels, joints, contact
 * samples and union-find roots. The functions keep no state between calls; each one returns a new
 * vector or compacts the one passed in, and the order of the input survives. NO_INDEX marks a
 * vertex without a mapping or a cell, and is tested before such an entry is used as an index.
 */
#include "kelvo/physics/soft/soft_list_operations.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/mesh_topology.hpp"

namespace kelvo::physics {

using soft_detail::at;

namespace collision_mesh_topology {

// A face goes as soon as one corner has no mapping. Survivors keep their old vertex indices, since
// the map is only tested here, not applied.
void retain_mapped_faces(std::vector<MeshElement>& elements, std::span<const std::uint32_t> vertex_map) {
  std::erase_if(elements, [&](const MeshElement& e) {
    const std::uint32_t n = element_arity(e);
    for (std::uint32_t k = 0; k < n; ++k)
      if (at(vertex_map, e[k]) == NO_INDEX) return true;
    return false;
  });
}

// Both maps are indexed by old vertex: validity decides whether a face stays, renumbering supplies
// the new index. Face {4, 7, 9} with 4, 7, 9 renumbered to 0, 1, 2 becomes {0, 1, 2}; if
// validity[7] is NO_INDEX, the face is dropped.
std::vector<MeshElement> piece_faces(std::span<const MeshElement> elements, std::span<const std::uint32_t> validity,
                                     std::span<const std::uint32_t> renumbering) {
  std::vector<MeshElement> out;
  out.reserve(elements.size());
  for (const MeshElement& e : elements) {
    const std::uint32_t n = element_arity(e);
    // Slots past the element's arity keep NO_INDEX.
    MeshElement g{NO_INDEX, NO_INDEX, NO_INDEX};
    bool valid = true;
    for (std::uint32_t k = 0; k < n && valid; ++k) {
      valid = at(validity, e[k]) != NO_INDEX;
      if (valid) g[k] = at(renumbering, e[k]);
    }
    if (valid) out.push_back(g);
  }
  return out;
}

// Gives the positions of vertices whose cell index is out of range. With a cell_count of 0 that is
// every vertex.
std::vector<std::uint64_t> unbound_vertices(std::span<const EmbeddedVertex> vertices, std::uint32_t cell_count) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < vertices.size(); ++i)
    if (vertices[i].cell >= cell_count) out.push_back(i);
  return out;
}

// The result runs parallel to vertices, so a vertex without a usable cell gets NO_INDEX instead of
// being skipped. The cell's first particle speaks for the whole cell, which relies on its four
// particles sharing one label.
std::vector<std::uint32_t> vertex_cell_labels(std::span<const std::uint32_t> vertices,
                                              std::span<const EmbeddedVertex> binding,
                                              std::span<const SoftBodyCell> cells,
                                              std::span<const std::uint32_t> labels) {
  std::vector<std::uint32_t> out;
  out.reserve(vertices.size());
  for (const std::uint32_t v : vertices) {
    if (v >= binding.size() || binding[v].cell >= cells.size()) {
      out.push_back(NO_INDEX);
      continue;
    }
    out.push_back(at(labels, cells[binding[v].cell].particles[0]));
  }
  return out;
}

// Each leaf carries the cell's index in the full cells span, not one counted from first_cell, so
// it can index cells directly.
std::vector<std::pair<geometry::Aabb, std::uint32_t>> labelled_cell_leaves(std::span<const SoftBodyCell> cells,
                                                                          std::uint32_t first_cell,
                                                                          std::span<const Vec3> positions,
                                                                          std::span<const std::uint32_t> labels,
                                                                          std::uint32_t label) {
  std::vector<std::pair<geometry::Aabb, std::uint32_t>> out;
  for (std::size_t i = first_cell; i < cells.size(); ++i) {
    const auto& p = cells[i].particles;
    if (at(labels, p[0]) != label) continue;
    const Vec3 corners[4] = {at(positions, p[0]), at(positions, p[1]), at(positions, p[2]), at(positions, p[3])};
    out.emplace_back(geometry::Aabb::from_points(corners, 4), static_cast<std::uint32_t>(i));
  }
  return out;
}

// Reads n as a mixed-radix number whose lowest digit belongs to the first list. With lists of 2
// and 3 entries, n = 5 picks entry 5 % 2 = 1, then 5 / 2 = 2 picks entry 2 % 3 = 2. Values from 0
// to 5 give each combination once; 6 starts over.
std::vector<std::uint32_t> decode_choice(std::span<const std::vector<std::uint32_t>> candidates, std::uint64_t n) {
  std::vector<std::uint32_t> out;
  out.reserve(candidates.size());
  for (const std::vector<std::uint32_t>& list : candidates) {
    // An empty list would make the modulo below divide by zero.
    if (list.empty()) fw::fatal("decode_choice: every candidate list must be non-empty");
    out.push_back(list[n % list.size()]);
    n /= list.size();
  }
  return out;
}

}  // namespace collision_mesh_topology

namespace tearing_particle_split {

namespace {

// A record counts as split only if all its particles are marked 1; one particle with another mark
// keeps it. Then any group unlike the first decides: groups {2, 2, 5} are split, {2, 2, 2} are
// not.
template <std::size_t N>
bool split_across_groups(const std::array<std::uint32_t, N>& p, std::span<const std::uint8_t> marks,
                         std::span<const std::uint32_t> groups) {
  for (const std::uint32_t v : p)
    if (at(marks, v) != 1) return false;
  const std::uint32_t g = at(groups, p[0]);
  for (const std::uint32_t v : p)
    if (at(groups, v) != g) return true;
  return false;
}

}  // namespace

void drop_split_triangles(std::vector<std::array<std::uint32_t, 3>>& triangles, std::span<const std::uint8_t> marks,
                          std::span<const std::uint32_t> groups) {
  std::erase_if(triangles, [&](const auto& t) { return split_across_groups(t, marks, groups); });
}

void drop_split_bends(std::vector<SoftBodyBend>& bends, std::span<const std::uint8_t> marks,
                      std::span<const std::uint32_t> groups) {
  std::erase_if(bends, [&](const SoftBodyBend& b) { return split_across_groups(b.particles, marks, groups); });
}

// The root of particle i lands at out[i - begin].
std::vector<std::uint32_t> union_roots(std::span<std::uint32_t> parents, std::uint32_t begin, std::uint32_t end) {
  std::vector<std::uint32_t> out;
  // Without the comparison, an end below begin would wrap to a huge unsigned size.
  out.reserve(end > begin ? end - begin : 0);
  for (std::uint32_t i = begin; i < end; ++i) out.push_back(find_root_halving(parents, i));
  return out;
}

}  // namespace tearing_particle_split

namespace soft_body_set_split {

// Compacts in place: out never passes i, so no unread entry is overwritten. Entry i belongs to
// particles[i], and piece must be sorted. With particles {3, 5, 8} and piece {5, 8}, entries 1 and
// 2 move to 0 and 1.
void retain_piece_warm_start(std::vector<Vec3>& warm_start, std::span<const std::uint32_t> particles,
                             std::span<const std::uint32_t> piece) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < warm_start.size(); ++i) {
    if (!std::binary_search(piece.begin(), piece.end(), at(particles, i))) continue;
    warm_start[out++] = warm_start[i];
  }
  warm_start.resize(out);
}

std::vector<JointAnchor> joint_anchors_on_body(const ImpulseJointSet& joints, RigidBodyHandle body) {
  std::vector<JointAnchor> out;
  joints.for_each_body_joint(body, [&](std::uint32_t edge, const ImpulseJoint& j) {
    // The anchor is in the frame of the given body. Comparing the stored body1 with that body
    // again tells which of the two frames it came from.
    const Vec3 anchor = j.body1 == body ? j.data.local_frame1.translation : j.data.local_frame2.translation;
    out.push_back({j.body1, j.handle.index, edge, anchor});
  });
  return out;
}

}  // namespace soft_body_set_split

namespace tearing_crack {

// The distance is unsigned, so both sides of the plane look alike, and it is a true length only if
// n has unit length.
std::vector<std::pair<float, float>> plane_distances(std::span<const Vec3> points, std::span<const float> values,
                                                     Vec3 c, Vec3 n, std::uint32_t begin, std::uint32_t end) {
  std::vector<std::pair<float, float>> out;
  out.reserve(end > begin ? end - begin : 0);
  for (std::uint32_t i = begin; i < end; ++i)
    out.emplace_back(std::fabs(dot(at(points, i) - c, n)), at(values, i));
  return out;
}

}  // namespace tearing_crack

namespace soft_contacts {

std::vector<OverlapVertexSample> emit_overlap_samples(std::span<const Vec3> areas, std::span<const float> depths,
                                                      float margin) {
  std::vector<OverlapVertexSample> out;
  for (std::uint32_t v = 0; v < areas.size(); ++v) {
    if (areas[v] == Vec3{}) continue;
    const float d = at(depths, v);
    // A vertex further out than the margin stays in the list with depth 0. With a margin of 0.01,
    // -0.005 is kept and -0.02 becomes 0.
    out.push_back({v, areas[v], d >= -margin ? d : 0.f});
  }
  return out;
}

}  // namespace soft_contacts

namespace soft_contact_assembly {

// The result runs parallel to keys, so an id that is not found yields a zero vector. Side 0
// searches first, any other value second, and the earliest match wins.
std::vector<Vec3> scaled_entry_lookup(std::span<const std::pair<std::uint8_t, std::uint32_t>> keys,
                                      std::span<const IdVector> first, std::span<const IdVector> second, float factor) {
  std::vector<Vec3> out;
  out.reserve(keys.size());
  for (const auto& [side, id] : keys) {
    const std::span<const IdVector> list = side == 0 ? first : second;
    const auto it = std::find_if(list.begin(), list.end(), [&](const IdVector& e) { return e.id == id; });
    out.push_back(it == list.end() ? Vec3{} : it->value * factor);
  }
  return out;
}

}  // namespace soft_contact_assembly

namespace ccd_solver {

std::vector<RigidBodyHandle> ccd_active_bodies(const IslandManager& islands, const RigidBodySet& bodies) {
  std::vector<RigidBodyHandle> out;
  for (const RigidBodyHandle h : islands.active_bodies()) {
    const RigidBody* b = bodies.get(h);
    // A handle for which the set gives no body is skipped.
    if (b != nullptr && b->ccd_active) out.push_back(h);
  }
  return out;
}

}  // namespace ccd_solver

}  // namespace kelvo::physics
