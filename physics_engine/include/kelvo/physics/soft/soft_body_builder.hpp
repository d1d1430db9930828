#pragma once
// The description a soft body is built from, its validation and the build
// itself. Descriptions come from garments, characters and scene files, so
// nothing in one is trusted: `SoftBodyBuilder::validate` checks every index
// against the particle count and every number that later feeds a clamp, a
// division or a square root, and `build` refuses a description that fails
// (naming the field, the element and the value) before it makes anything.
// A description that passes builds a body whose invariants hold (every
// stored particle index below the particle count, clusters ascending).
//
// Cost: build is linear in the description plus a hash of the tetrahedron
// faces and edges; validation is one pass over every list.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_meshes.hpp"

namespace kelvo::physics {

// Why a description was refused. `element` is the entry of the list named
// by `field` (NO_INDEX for a single value); `value` holds the offending
// number (an index or a float, exactly).
struct SoftBodyDescriptionError {
  std::string field;
  std::uint32_t element = NO_INDEX;
  double value = 0.0;
  // What the field accepts ("below the particle count 8", "finite").
  std::string expected;
  friend bool operator==(const SoftBodyDescriptionError&, const SoftBodyDescriptionError&) = default;
};

// "tetrahedra[3] must be below the particle count 8, got 9" or
// "material.poisson_ratio must be finite and in [0, 0.5), got 0.7".
std::string to_string(const SoftBodyDescriptionError& e);
std::ostream& operator<<(std::ostream& os, const SoftBodyDescriptionError& e);

struct EdgeOverride {
  std::uint32_t edge = NO_INDEX;
  SpringCoefficients softness;
};

struct EdgeValue {
  std::uint32_t edge = NO_INDEX;
  float value = 1.f;
};

struct SoftBodyBuilder {
  // One per particle; their count is the particle count n.
  std::vector<Vec3> positions;
  // Used only when it has exactly n entries; else `uniform_mass` for all.
  std::vector<float> masses;
  float uniform_mass = 1.f;
  // Indices at or beyond n are ignored.
  std::vector<std::uint32_t> pinned;
  std::vector<std::array<std::uint32_t, 4>> tetrahedra;
  // None: the boundary faces of the tetrahedra.
  std::optional<std::vector<std::array<std::uint32_t, 3>>> surface_triangles;
  // None: every distinct pair of the tetrahedra (unless `derive_edges` is off).
  std::optional<std::vector<std::array<std::uint32_t, 2>>> edges;
  // Appended after the others as bending springs (the edge mark).
  std::vector<std::array<std::uint32_t, 2>> extra_edges;
  // Per-edge settings; entries naming an edge at or beyond the edge count
  // are ignored. A marked edge is a bending spring; an edge value sets its
  // strength to max(value, 0); an override gives it its own softness.
  std::vector<std::uint32_t> marked_edges;
  std::vector<EdgeValue> edge_values;
  std::vector<EdgeOverride> edge_overrides;
  // Hinge particles first, then the two wings.
  std::vector<std::array<std::uint32_t, 4>> bends;
  // `body` may be invalid (a fixed world point in world space).
  std::vector<ParticleAttachment> attachments;
  bool derive_edges = true;
  bool preserve_volume = false;
  SoftBodyMaterial material;
  SoftElementModel element_model = SoftElementModel::Linear;
  SoftProxySettings settings;
  UserData user_data;
  float gravity_scale = 1.f;
  float linear_damping = 0.f;
  float rest_volume_scale = 1.f;
  float displacement_allowance = 0.f;
  bool may_sleep = true;
  // Present: the body's surface mesh gets a deformable collider built from
  // this description, attached to the cluster's proxy.
  std::optional<ColliderBuilder> deformable_collider;
  // A collision mesh of its own (a garment's or a character's render
  // surface, say), bound to the particles of cluster 0 as `binding` asks.
  // It takes slot 0. When it asks for the collider it is the body's only
  // mesh; otherwise the body's own surface follows in slot 1 and carries
  // the collider. A mesh the cluster cannot bind refuses the description.
  struct CollisionMeshDescription {
    CollisionMeshBindingRequest binding;
    std::vector<Vec3> vertices;
    std::vector<MeshElement> faces;
    bool collider = true;
  };
  std::optional<CollisionMeshDescription> collision_mesh;
  // Whether the body's collision meshes count as closed volumes (face
  // normals, inside tests, volume contacts): 0 no, 1 yes, 2 (or any other
  // value) exactly when the mesh is closed. 0 by default: a solid closed
  // mesh's collider is an oriented triangle mesh, whose pseudo-normal
  // refresh on every in-place sync allocates.
  std::uint8_t solid = 0;
  // Present: the mesh built from the body's own surface keeps only the
  // surface triangles whose three particles are all listed here (a hem, a
  // contact patch), possibly none; every index must be a particle.
  std::optional<std::vector<std::uint32_t>> surface_selection;

  // The first fault of the description in the order of the fields above,
  // or nothing.
  fw::Expected<void, SoftBodyDescriptionError> validate() const;
  // Validates, then builds the record (no clusters yet: insertion gives
  // the body its first cluster and proxy).
  fw::Expected<SoftBody, SoftBodyDescriptionError> build() const;
};

// Faces of a tetrahedron in the order the boundary search lists them;
// each is outward for a positively oriented (a, b, c, d).
std::array<std::array<std::uint32_t, 3>, 4> tetrahedron_faces(const std::array<std::uint32_t, 4>& t);

using FaceCounts = std::unordered_map<std::uint64_t, std::uint32_t>;
// Key of a face: its three indices sorted ascending, 21 bits each (the
// builder refuses particle counts beyond that).
std::uint64_t face_key(std::array<std::uint32_t, 3> face);
// The faces whose sorted triple was counted once, in input order and
// orientation. A face missing from `counts` is a broken invariant (fatal).
std::vector<std::array<std::uint32_t, 3>> keep_boundary_faces(std::span<const std::array<std::uint32_t, 3>> faces,
                                                              const FaceCounts& counts);

// Per-element records of the build. Rest and reference positions are
// centred on `centre`; an index at or beyond the position count stops
// with "index out of bounds".
SoftParticle init_particle_record(Vec3 position, float mass, bool pinned, Vec3 centre);
SoftBodyEdge init_edge_record(std::span<const Vec3> positions, std::array<std::uint32_t, 2> edge, bool structural);
SoftBodyBend init_bending_record(std::span<const Vec3> positions, std::array<std::uint32_t, 4> quad);
// A cell with its orientation made positive (b and c swapped when the
// signed volume is negative); a cell with |V| ≤ DEGENERATE_CELL_VOLUME
// keeps a zero inverse rest matrix.
SoftBodyCell init_cell_record(std::span<const Vec3> positions, std::array<std::uint32_t, 4> tetrahedron);

// The largest particle count a description may have (face keys pack three
// indices into 63 bits).
inline constexpr std::uint32_t MAX_SOFT_PARTICLES = 1u << 21;

}  // namespace kelvo::physics
