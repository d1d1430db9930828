#pragma once
// Small filtering and mapping operations over the lists of a soft body,
// its collision meshes and the physics world, each used by one step of
// the mesh topology rebuild, tearing and splitting, crack propagation, the
// soft contact passes or continuous collision detection. Every lookup is
// bounds-checked: the callers build maps and labels of matching lengths,
// and one that does not stops with "index out of bounds".
//
// Terms: a vertex map has one entry per old vertex (or particle), the new
// index or NO_INDEX for a dropped one; labels give each particle's piece
// or group (NO_INDEX = none).

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kelvo/geometry/bounding/aabb.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"
#include "kelvo/physics/soft/soft_body_elements.hpp"

namespace kelvo::physics {

class IslandManager;
class ImpulseJointSet;
class RigidBodySet;

namespace collision_mesh_topology {

// Keeps, in order, every empty element and every element whose used
// entries all map to something; the kept ones are not renumbered.
void retain_mapped_faces(std::vector<MeshElement>& elements, std::span<const std::uint32_t> vertex_map);

// Every empty element and every element whose used entries are all valid
// (not NO_INDEX in `validity`), with the entries translated through
// `renumbering`.
std::vector<MeshElement> piece_faces(std::span<const MeshElement> elements, std::span<const std::uint32_t> validity,
                                     std::span<const std::uint32_t> renumbering);

// Keeps entry i when vertex_map[first_vertex + i] is not NO_INDEX.
template <class T>
void retain_mapped_entries(std::vector<T>& list, std::span<const std::uint32_t> vertex_map, std::uint32_t first_vertex) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (soft_detail::at(vertex_map, first_vertex + i) == NO_INDEX) continue;
    if (out != i) list[out] = std::move(list[i]);
    ++out;
  }
  list.resize(out);
}

// Indices of the embedded vertices whose cell is not below `cell_count`.
std::vector<std::uint64_t> unbound_vertices(std::span<const EmbeddedVertex> vertices, std::uint32_t cell_count);

// Per vertex: the label of the first particle of its cell; NO_INDEX when
// the vertex is beyond the binding or its cell beyond the cell list.
std::vector<std::uint32_t> vertex_cell_labels(std::span<const std::uint32_t> vertices,
                                              std::span<const EmbeddedVertex> binding,
                                              std::span<const SoftBodyCell> cells, std::span<const std::uint32_t> labels);

// (box of the cell at `positions`, cell index) for every cell from
// `first_cell` on whose first particle carries `label`.
std::vector<std::pair<geometry::Aabb, std::uint32_t>> labelled_cell_leaves(std::span<const SoftBodyCell> cells,
                                                                          std::uint32_t first_cell,
                                                                          std::span<const Vec3> positions,
                                                                          std::span<const std::uint32_t> labels,
                                                                          std::uint32_t label);

// Mixed-radix decoding of combination number n: entry n mod len of each
// list in order, then n ← n div len. An empty candidate list stops with a
// named message (it would divide by zero).
std::vector<std::uint32_t> decode_choice(std::span<const std::vector<std::uint32_t>> candidates, std::uint64_t n);

}  // namespace collision_mesh_topology

namespace tearing_particle_split {

// Removes (order kept) every triangle whose particles are all marked split
// and not all in one group.
void drop_split_triangles(std::vector<std::array<std::uint32_t, 3>>& triangles, std::span<const std::uint8_t> marks,
                          std::span<const std::uint32_t> groups);
// The same over the four particles of each bend.
void drop_split_bends(std::vector<SoftBodyBend>& bends, std::span<const std::uint8_t> marks,
                      std::span<const std::uint32_t> groups);
// The root of every index in [begin, end), halving paths on the way.
std::vector<std::uint32_t> union_roots(std::span<std::uint32_t> parents, std::uint32_t begin, std::uint32_t end);

}  // namespace tearing_particle_split

namespace soft_body_set_split {

// Keeps, in step with `particles`, the warm-start entries of the particles
// found in the piece's sorted list; an empty piece keeps none. An empty
// warm-start list stays empty.
void retain_piece_warm_start(std::vector<Vec3>& warm_start, std::span<const std::uint32_t> particles,
                             std::span<const std::uint32_t> piece);

struct JointAnchor {
  RigidBodyHandle first_body;
  std::uint32_t joint = NO_INDEX;
  std::uint64_t graph_edge = 0;
  // The joint's anchor on the given body's side.
  Vec3 anchor;
  friend bool operator==(const JointAnchor&, const JointAnchor&) = default;
};

// Per joint attached to the body, in graph order.
std::vector<JointAnchor> joint_anchors_on_body(const ImpulseJointSet& joints, RigidBodyHandle body);

}  // namespace soft_body_set_split

namespace tearing_crack {

// (|(p_i − c)·n|, value_i) for i in [begin, end).
std::vector<std::pair<float, float>> plane_distances(std::span<const Vec3> points, std::span<const float> values,
                                                     Vec3 c, Vec3 n, std::uint32_t begin, std::uint32_t end);

}  // namespace tearing_crack

namespace soft_contacts {

struct OverlapVertexSample {
  std::uint32_t vertex = NO_INDEX;
  Vec3 area;
  float depth = 0.f;
  friend bool operator==(const OverlapVertexSample&, const OverlapVertexSample&) = default;
};

// One sample per vertex with a non-zero area vector, in vertex order; the
// depth is kept when it is not below −margin (−∞ and NaN fail), else 0.
std::vector<OverlapVertexSample> emit_overlap_samples(std::span<const Vec3> areas, std::span<const float> depths,
                                                      float margin);

}  // namespace soft_contacts

namespace soft_contact_assembly {

struct IdVector {
  std::uint32_t id = NO_INDEX;
  Vec3 value;
};

// Per (side flag, id): factor × the vector of the first entry with that id
// in the list the flag selects (0 first, otherwise second); zero when
// there is none (an empty list counts as none).
std::vector<Vec3> scaled_entry_lookup(std::span<const std::pair<std::uint8_t, std::uint32_t>> keys,
                                      std::span<const IdVector> first, std::span<const IdVector> second, float factor);

}  // namespace soft_contact_assembly

namespace ccd_solver {

// The island manager's active bodies, in its order, whose CCD is active.
std::vector<RigidBodyHandle> ccd_active_bodies(const IslandManager& islands, const RigidBodySet& bodies);

}  // namespace ccd_solver

}  // namespace kelvo::physics
