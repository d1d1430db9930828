#pragma once
// The records in which the narrow phase keeps the soft contacts of one
// collider pair between the contact passes and the soft constraint solve.
//
// A pair of two deformable colliders owns one `SoftContactCache`: two
// vertex manifolds (first collider as face side, then the reverse), an
// optional edge block and an optional volume block. A pair of a deformable
// and a rigid collider owns a `SoftRigidContactCache`. Every update
// rebuilds a cache whole; lists keep their capacity so a warm pair does not
// allocate.
//
// Contact numbering: one running count over the pair, manifold by manifold
// (their vertex contacts), then the edge contacts, then the volume block;
// each block keeps its first number in `constraint_base` (-1 until
// numbered). The solver finds a contact by that number.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

// Crossing pairs kept per manifold; more crossings are flagged but not
// listed.
inline constexpr std::size_t MAX_SOFT_CROSSING_PAIRS = 256;

struct SoftVertexContactGroup {
  std::uint32_t vertex = NO_INDEX;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  std::uint8_t inside = 0;
  friend bool operator==(const SoftVertexContactGroup&, const SoftVertexContactGroup&) = default;
};

// One candidate face feature of one vertex.
struct SoftVertexContact {
  std::uint32_t has_face_normal = 0;
  geometry::Vec3 face_normal;
  std::uint32_t face = NO_INDEX;
  std::array<float, 3> weights{};
  // Vertex towards its closest face point; the reversed face normal for a
  // touching contact; zero for a crossing candidate.
  geometry::Vec3 normal;
  float gap = 0.f;
  float impulse = 0.f;
  std::array<std::uint32_t, 3> reserved{};
  std::uint8_t interior = 0;
  std::uint8_t enabled = 1;
  std::uint8_t sibling = 0;
  friend bool operator==(const SoftVertexContact&, const SoftVertexContact&) = default;
};

struct SoftOverlapPatch {
  geometry::Vec3 point;
  geometry::Vec3 normal;
  friend bool operator==(const SoftOverlapPatch&, const SoftOverlapPatch&) = default;
};

// One direction of a soft pair (or one self-contact pass).
struct SoftContactManifold {
  std::vector<std::uint8_t> face_crossings;
  std::vector<std::uint8_t> vertex_crossings;
  std::vector<std::uint8_t> vertex_face_crossings;
  // (face of the face side, face of the vertex side), distinct, at most
  // MAX_SOFT_CROSSING_PAIRS.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> crossing_pairs;
  std::vector<SoftVertexContactGroup> vertex_groups;
  std::vector<SoftVertexContact> vertex_contacts;
  std::vector<SoftOverlapPatch> overlap_patches;
  std::vector<std::uint8_t> vertex_inside;
  std::vector<std::uint8_t> self_guide_flags;
  ColliderHandle face_collider;
  ColliderHandle vertex_collider;
  std::int32_t constraint_base = -1;

  // Every list emptied (capacity kept) and the base back to -1.
  void reset(ColliderHandle face, ColliderHandle vertex);
};

struct SoftEdgeContact {
  std::uint32_t first_edge = NO_INDEX;
  std::uint32_t second_edge = NO_INDEX;
  std::array<float, 2> first_weights{};
  std::array<float, 2> second_weights{};
  geometry::Vec3 first_point;
  geometry::Vec3 second_point;
  // From `second_point` towards `first_point`.
  geometry::Vec3 normal;
  float gap = 0.f;
  float impulse = 0.f;
  std::array<std::uint32_t, 3> reserved{};
  std::uint8_t enabled = 1;
  friend bool operator==(const SoftEdgeContact&, const SoftEdgeContact&) = default;
};

struct SoftEdgeContacts {
  std::vector<SoftEdgeContact> contacts;
  ColliderHandle first_collider;
  ColliderHandle second_collider;
  std::int32_t constraint_base = -1;
  std::uint8_t crossings_found = 0;
};

struct SoftOverlapEntry {
  std::uint32_t particle = NO_INDEX;
  // Accumulated area-weighted normal of the particle.
  geometry::Vec3 normal;
  friend bool operator==(const SoftOverlapEntry&, const SoftOverlapEntry&) = default;
};

struct SoftOverlapRegion {
  std::vector<SoftOverlapEntry> first_entries;
  std::vector<SoftOverlapEntry> second_entries;
  float volume = 0.f;
  geometry::Vec3 normal;
  geometry::Vec3 centroid;
  float impulse = 0.f;
  std::uint8_t enabled = 1;
  friend bool operator==(const SoftOverlapRegion&, const SoftOverlapRegion&) = default;
};

struct SoftVolumeContacts {
  std::vector<SoftOverlapRegion> regions;
  // The volume pass's first side (the smaller collider handle).
  ColliderHandle collider;
  std::int32_t constraint_base = -1;
};

struct SoftContactCache {
  std::vector<SoftContactManifold> manifolds;
  std::optional<SoftEdgeContacts> edge_contacts;
  std::optional<SoftVolumeContacts> volume_contacts;

  // Drops the manifolds (their lists emptied first) and both blocks.
  void clear();
  // Numbers the contacts from 0: manifolds in order, then the edge block,
  // then the volume block; returns the count after the edge contacts.
  std::int32_t number_contacts();
  // Some manifold has a vertex group, or an edge or region list is not
  // empty.
  bool has_contacts() const;
};

struct SoftRigidVertexContact {
  std::uint32_t vertex = NO_INDEX;
  std::uint32_t manifold = NO_INDEX;
  // On the rigid shape, in the rigid collider's frame.
  geometry::Vec3 point;
  geometry::Vec3 normal;
  float gap = 0.f;
  float normal_impulse = 0.f;
  geometry::Vec3 tangent_impulse;
  friend bool operator==(const SoftRigidVertexContact&, const SoftRigidVertexContact&) = default;
};

struct SoftRigidContactCache {
  geometry::Quat rigid_rotation;
  std::optional<std::vector<SoftOverlapRegion>> regions;
  std::vector<float> vertex_depths;
  geometry::Vec3 reference_point;
  std::vector<SoftRigidVertexContact> vertex_contacts;

  // Neither regions nor vertex contacts: the pair drops the box.
  bool is_empty() const { return (!regions || regions->empty()) && vertex_contacts.empty(); }
};

// One collision mesh against itself, kept per deformable collider between
// steps (rewritten whole by each self pass; a mesh that does not qualify
// in a step keeps its state).
struct SoftSelfContactState {
  // Empty, or one per cell / particle of the body: 1 for an inverted cell
  // and for its corner particles.
  std::vector<std::uint8_t> inverted_cells;
  std::vector<std::uint8_t> inverted_cell_particles;
  // Sized together on first use, one per face / vertex of the mesh: faces
  // of inverted cells or crossing another face, and their vertices.
  std::vector<std::uint8_t> flagged_faces;
  std::vector<std::uint8_t> flagged_vertices;
  // Crossing face pairs (smaller first), sorted, no repeats, at most
  // MAX_SOFT_CROSSING_PAIRS.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> crossing_face_pairs;
  SoftContactManifold manifold;
  // One list of regions per self-overlap group.
  std::vector<std::vector<SoftOverlapRegion>> self_regions;
  // Storage of the crossing search, kept for reuse only.
  std::vector<std::uint32_t> crossing_faces_found;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> crossing_pairs_found;
  std::optional<SoftEdgeContacts> edge_contacts;
  // Motion since the last crossing search (0 right after one).
  float margin = 0.f;
};

struct ColliderHandleHash {
  std::size_t operator()(ColliderHandle h) const {
    return std::hash<std::uint64_t>{}((std::uint64_t{h.generation} << 32) | h.index);
  }
};
// The narrow phase's self-contact states by deformable collider.
using SelfContactCache = std::unordered_map<ColliderHandle, SoftSelfContactState, ColliderHandleHash>;

namespace soft_contacts {

// One contact of a soft pair as reported to the asking collider.
struct ContactReport {
  geometry::Vec3 normal;
  float impulse = 0.f;
  std::array<std::uint32_t, 3> reserved{};
  friend bool operator==(const ContactReport&, const ContactReport&) = default;
};

// Walks the vertex contacts of every manifold, then the edge contacts.
// A manifold's normals are negated for its face collider, the edge
// block's for its first collider. Volume regions are not reported.
class ContactIter {
public:
  ContactIter(const SoftContactCache& cache, ColliderHandle asking) : cache_(&cache), asking_(asking) {}
  std::optional<ContactReport> next();

private:
  const SoftContactCache* cache_;
  ColliderHandle asking_;
  std::uint32_t manifold_ = 0;
  std::uint32_t contact_ = 0;
  bool in_edges_ = false;
  bool done_ = false;
};

inline std::optional<ContactReport> contact_iter_next(ContactIter& it) { return it.next(); }

// Barycentric weights of `p` over a feature of `count` points (0 to 3;
// more count as 3), clamped onto the feature.
std::array<float, 3> simplex_weights(std::span<const geometry::Vec3> points, std::uint32_t count, geometry::Vec3 p);

}  // namespace soft_contacts

}  // namespace kelvo::physics
