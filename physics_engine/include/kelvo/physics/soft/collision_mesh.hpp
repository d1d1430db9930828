#pragma once
// The surface through which a soft body touches other bodies and itself.
// Its vertices own no positions: each follows the body's particles, either
// directly (vertex i is one particle) or embedded (a fixed barycentric mix
// of the four particles of one tetrahedral cell). Contact passes, crossing
// tests and the solver read vertex data only through the accessors here,
// so both kinds of binding look alike to them.
//
// Cost: the accessors are a few loads and no allocation; a direct vertex
// is one particle read, an embedded one four. Every accessor takes the
// soft body the mesh is bound to; an index out of range (vertex, face,
// edge, binding entry, particle, cell) stops with "index out of bounds".
//
// Derived lists (adjacency, incidence, edges, face cells, `closed`) are
// built from `faces` by the constructors and `rebuild_topology` and are
// stale after any direct edit of `faces` or the binding until the next
// rebuild.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/soft/contact_memory.hpp"
#include "kelvo/physics/soft/soft_particle.hpp"

namespace kelvo::physics {

struct SoftBody;
struct SoftBodyCell;
struct ParticleRemap;

// Vertex v is particle `particles[v]`.
struct DirectBinding {
  std::vector<std::uint32_t> particles;
  friend bool operator==(const DirectBinding&, const DirectBinding&) = default;
};

// A vertex embedded in a tetrahedral cell: barycentric weights of its rest
// position in the cell's four particles (they sum to 1 and are negative
// outside the cell). A `cell` not below the body's cell count (NO_INDEX in
// particular) means the vertex lost its cell: it then reports zero rest
// position and velocity and keeps its last embedded position.
struct EmbeddedVertex {
  std::array<float, 4> weights{};
  std::uint32_t cell = NO_INDEX;
  friend bool operator==(const EmbeddedVertex&, const EmbeddedVertex&) = default;
};

struct EmbeddedBinding {
  std::vector<EmbeddedVertex> vertices;
  friend bool operator==(const EmbeddedBinding&, const EmbeddedBinding&) = default;
};

// Index 0 = Direct, 1 = Embedded.
using VertexBinding = std::variant<DirectBinding, EmbeddedBinding>;

// A mesh element: a triangle uses three entries, a segment two, a point
// one; unused trailing entries hold NO_INDEX, and an element whose first
// entry is NO_INDEX is empty and skipped.
using MeshElement = std::array<std::uint32_t, 3>;

// Number of entries in use (0 to 3).
constexpr std::uint32_t element_arity(const MeshElement& e) {
  return e[0] == NO_INDEX ? 0u : (e[1] == NO_INDEX ? 1u : (e[2] == NO_INDEX ? 2u : 3u));
}
constexpr bool is_triangle(const MeshElement& e) { return element_arity(e) == 3; }

// A contact feature turned into at most four particles with weights.
struct FeatureParticles {
  std::array<std::uint32_t, 4> particles{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  std::array<float, 4> weights{};
  Vec3 point;
  friend bool operator==(const FeatureParticles&, const FeatureParticles&) = default;
};

// Largest finite f32: `memory_word` after any topology or collider change.
inline constexpr float MEMORY_WORD_RESET = std::numeric_limits<float>::max();

struct CollisionMesh {
  VertexBinding binding;
  std::vector<MeshElement> faces;
  // Current position of every embedded vertex; empty for a direct binding.
  std::vector<Vec3> embedded_positions;
  // Vertex adjacency (vertex count + 1 offsets, first 0): the neighbours of
  // v are neighbours[neighbour_offsets[v] .. neighbour_offsets[v + 1]),
  // sorted ascending, no repeats, never v itself.
  std::vector<std::uint32_t> neighbour_offsets;
  std::vector<std::uint32_t> neighbours;
  // Vertex-face incidence, same form, faces in increasing order.
  std::vector<std::uint32_t> vertex_face_offsets;
  std::vector<std::uint32_t> vertex_faces;
  // Unique undirected edges (smaller vertex first) in order of first use.
  std::vector<std::array<std::uint32_t, 2>> edges;
  // Per face: the edge opposite each vertex (a segment: its one edge first).
  std::vector<std::array<std::uint32_t, 3>> face_edges;
  std::vector<std::uint32_t> edge_first_face;
  // Per face the first cell having that triangle as a face (NO_INDEX for
  // none); only for a direct, all-triangle mesh that is not `own_surface`.
  std::vector<std::uint32_t> face_cells;
  // Contact memory of the last step (see contact_memory.hpp).
  std::vector<EdgeContactMemory> edge_contact_memory;
  std::vector<VertexContactMemory> vertex_contact_memory;
  std::vector<OverlapPaceMemory> overlap_pace_memory;
  std::vector<SkinMemory> skin_memory;
  std::vector<RegionMemory> region_memory;
  std::vector<ColliderHandle> crossing_colliders;
  // Every vertex position, copied twice per step by the physics step.
  std::vector<Vec3> position_snapshot;
  std::uint32_t cluster_index = 0;
  std::uint32_t mesh_index = 0;
  // The deformable collider built for this mesh; invalid when none.
  ColliderHandle collider;
  // Signed volume enclosed by the triangle faces at rest; 0 for segments.
  float rest_volume = 0.f;
  // Self-contact margin carried to the next step; MEMORY_WORD_RESET after
  // any topology or collider change.
  float memory_word = MEMORY_WORD_RESET;
  std::uint32_t topology_revision = 0;
  // Every element a triangle, and every undirected edge used exactly twice
  // or its uses in both directions cancelling (is_closed_triangle_mesh).
  bool closed = false;
  // Treated as a closed volume (normals, inside tests, volume contacts
  // need `closed` and `solid`).
  bool solid = false;
  // The current enclosed volume turned inside out relative to the rest.
  bool inverted = false;
  // The current enclosed volume shrank to a quarter or less of the rest.
  bool collapsed = false;
  // Faces are the body's own boundary triangles over the identity direct
  // binding; topology changes re-copy them.
  bool own_surface = false;
  // A deformable collider is to be built for this mesh.
  bool collider_requested = false;
  // Takes part in contacts between different clusters of its body.
  bool inter_cluster_contacts = false;

  bool is_direct() const { return binding.index() == 0; }
  bool is_embedded() const { return binding.index() == 1; }
  // Length of `embedded_positions` (embedded) or of the binding (direct).
  std::uint32_t vertex_count() const;

  // --- accessors (collision_mesh.cpp)
  Vec3 vertex_position(const SoftBody& body, std::uint32_t v) const;
  // Zero for an embedded vertex without a valid cell.
  Vec3 vertex_rest_position(const SoftBody& body, std::uint32_t v) const;
  Vec3 vertex_velocity(const SoftBody& body, std::uint32_t v) const;
  // The entries in use of face i (1, 2 or 3; empty for an empty element).
  std::span<const std::uint32_t> face(std::uint32_t i) const;
  // Segment mesh (first element not a triangle): the first two entries of
  // face i; otherwise entry i of `edges`.
  std::array<std::uint32_t, 2> edge_vertices(std::uint32_t i) const;
  FeatureParticles feature_particle_weights(const SoftBody& body, std::span<const std::uint32_t> feature_vertices,
                                            std::span<const float> feature_weights, Vec3 point) const;
  // Refills `position_snapshot` (keeping its storage).
  void refresh_position_snapshot(std::span<const SoftParticle> particles);
  // Embedded meshes: every vertex with a valid cell takes the weighted sum
  // of its cell's current particle positions.
  void refresh_embedded_positions(std::span<const SoftBodyCell> cells, std::span<const SoftParticle> particles);
  // Σ a·(b×c)/6 over the triangle faces at current / rest positions.
  float current_volume(const SoftBody& body) const;
  float reference_volume(const SoftBody& body) const;
  // For a closed mesh with a non-zero rest volume: r = current / rest;
  // inverted when r < −0.25, cleared when r > 0.25, unchanged between;
  // collapsed exactly when |r| ≤ 0.25.
  void update_volume_flags(const SoftBody& body);

  // --- geometry queries (collision_mesh_queries.cpp); none changes the mesh
  // Parity of crossings of a segment from p to a far point. Only for
  // closed meshes: every face must be a triangle.
  bool contains_point(const SoftBody& body, Vec3 p) const;
  // Outward normal of triangle f, not normalised; none unless closed and
  // solid, not collapsed (or direct with cells), and its cell not inverted.
  std::optional<Vec3> face_normal(const SoftBody& body, std::uint32_t f) const;
  // Unit normal at v from the incident faces' unit normals.
  std::optional<Vec3> vertex_normal(const SoftBody& body, std::uint32_t v) const;
  // No incident edge rises above v along the unit direction n at a slope
  // whose cosine exceeds 0.05.
  bool vertex_is_peak(const SoftBody& body, std::uint32_t v, Vec3 n) const;
  // A contact on a corner or edge of face f (weights ≤ 0.001 drop a
  // vertex) that lies strictly inside a neighbouring element.
  bool feature_owned_by_neighbour(const SoftBody& body, std::uint32_t f, std::array<float, 3> weights,
                                  Vec3 p) const;
  // Writes v into the labels of the faces around v and its neighbours.
  void mark_faces_near_vertex(std::uint32_t v, std::span<std::uint32_t> labels) const;

  // --- construction and topology (collision_mesh_build.cpp)
  // None when the surface has no vertex or triangle, the body no cell, or
  // a vertex finds no non-degenerate cell.
  static std::optional<CollisionMesh> from_embedded_surface(std::span<const Vec3> surface_positions,
                                                            std::span<const MeshElement> triangles,
                                                            std::span<const SoftBodyCell> cells,
                                                            std::span<const Vec3> particle_rest_positions,
                                                            bool inter_cluster_contacts, bool collider_requested);
  static CollisionMesh from_own_surface(const SoftBody& body, bool inter_cluster_contacts, bool collider_requested);
  // The body's surface triangles whose three particles are all selected,
  // bound directly (vertex i follows particle i); possibly no face at all.
  static CollisionMesh from_surface_selection(const SoftBody& body, std::span<const std::uint32_t> particles,
                                              bool inter_cluster_contacts, bool collider_requested);
  static CollisionMesh from_segments(const SoftBody& body,
                                     std::span<const std::array<std::uint32_t, 2>> particle_pairs,
                                     bool inter_cluster_contacts, bool collider_requested);
  static CollisionMesh assemble(VertexBinding binding, std::vector<MeshElement> elements,
                                std::vector<Vec3> positions, const SoftBody& body, bool inter_cluster_contacts);
  void rebuild_topology(const SoftBody& body);
  // Applies a tear's or particle split's renumbering (see ParticleRemap);
  // the caller rebuilds the topology afterwards. Embedded vertices whose
  // cell is gone are embedded again at their last position; then the
  // crack repairs of collision_mesh_repair.hpp run (segments cut at split
  // edges, direct faces moved onto particle copies, embedded faces kept
  // within one piece).
  void apply_particle_remap(const SoftBody& body, const ParticleRemap& remap);
  // The part of this mesh in piece `piece` of a split body, or none when
  // no element lies wholly in it. `labels` gives each old particle's piece.
  std::optional<CollisionMesh> split_for_piece(const SoftBody& piece_body, std::span<const std::uint32_t> labels,
                                               std::span<const SoftBodyCell> old_cells,
                                               std::span<const std::uint32_t> particle_to_piece_index,
                                               std::span<const std::uint32_t> cell_to_piece_index,
                                               std::uint32_t piece) const;
  // Empties the contact memory and resets `memory_word`.
  void clear_contact_memory();
};

// What a tear or particle split changed, applied to each mesh.
struct ParticleRemap {
  // Old cell → new cell (NO_INDEX: gone); empty = cells unchanged.
  std::vector<std::uint32_t> cell_map;
  // Old particle → new particle (NO_INDEX: removed); empty = unchanged.
  std::vector<std::uint32_t> particle_map;
  // Particle copies a crack made: (copy, source) pairs.
  std::vector<std::array<std::uint32_t, 2>> crack_pairs;
  // Edge splits (d, e, f, g): edge d–e was cut and f, g now end the two
  // parts next to d and e.
  std::vector<std::array<std::uint32_t, 4>> split_edges;
};

}  // namespace kelvo::physics
