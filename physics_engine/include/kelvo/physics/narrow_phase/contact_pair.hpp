#pragma once
// The pair records of the narrow phase: one `ContactPair` per contact-graph
// edge (two colliders, neither a sensor), one `IntersectionPair` per
// intersection-graph edge (at least one sensor), and the small records the
// passes exchange (events, started pairs, solver-graph references).
//
// A rigid pair keeps three manifold lists: the raw output of the manifold
// generation, the clustered list (in use when not empty) and the previous
// clustered list whose storage is swapped in at the next clustering. A soft
// pair (both colliders deformable) keeps a soft contact cache instead.
//
// A pair record is one graph edge, and a pass reads the head of every
// pair: the record is line aligned and its head (what the gate and an
// apart pair read) fills its first three lines, whatever the edge index.
// The lists only clustering and reuse touch sit behind one pointer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kelvo/geometry/query/query_dispatcher.hpp"
#include "kelvo/physics/narrow_phase/pair_manifold.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_records.hpp"

namespace kelvo::physics {

enum class ContactPairKind : std::uint8_t { Rigid = 0, Soft = 1 };

// What a full update of a rigid pair leaves for contact recycling.
struct RecycleCache {
  bool valid = false;
  Quat relative_rotation;
  Vec3 relative_translation;
  Quat rotation1;
  Quat rotation2;
  float radius = 0.f;
  float threshold = 0.f;
};

// The verdicts of a plain pair (no hooks, soft parts, soft CCD or
// composite shape; filters passed) and its solver coefficients, made from
// its colliders' rows at the given rules versions: reused while both rows
// keep those versions, so a pair's filters and combine rules run once
// until a collider or its parent changes what they read.
struct PairRules {
  // 0: no verdict kept.
  std::uint32_t version1 = 0;
  std::uint32_t version2 = 0;
  std::uint32_t solver_flags = 0;
  float friction = 0.f;
  float restitution = 0.f;
  std::int16_t relative_dominance = 0;
};

namespace pair_event_flags {
// A Started collision event was reported and no Stopped since.
inline constexpr std::uint8_t STARTED_REPORTED = 0x1;
// A contact force event was reported at the last force check.
inline constexpr std::uint8_t FORCE_REPORTED = 0x2;
}  // namespace pair_event_flags

inline constexpr std::uint8_t COLOUR_UNASSIGNED = 255;
inline constexpr std::uint8_t COLOUR_OVERFLOW = 128;
inline constexpr std::uint32_t LIST_OVERFLOW = 128;
inline constexpr std::uint32_t LIST_MULTIBODY = 129;
inline constexpr std::uint32_t CONTACT_REF_LIST_COUNT = 130;

// The manifold lists a pair needs only to cluster and to reuse storage:
// made on the pair's first clearing or clustering and kept for its life
// (and in the pool), so the record itself stays small.
struct SpareManifoldLists {
  std::vector<PairManifold> previous_clustered;
  // Emptied manifolds kept for their storage (at most 4), so a pooled or
  // re-touching convex pair does not allocate its point lists again.
  std::vector<PairManifold> spare;
};

struct ContactPair {
  // The contact graph's edges (this record and the links) are line
  // aligned.
  static constexpr std::size_t GRAPH_EDGE_ALIGN = 64;

  // Every pair update reads the members down to `workspace`: they come
  // first so that a pass over many pairs touches few cache lines of each.
  ColliderHandle collider1;
  ColliderHandle collider2;
  ContactPairKind kind = ContactPairKind::Rigid;
  bool had_soft_contact = false;
  std::uint8_t colour = COLOUR_UNASSIGNED;
  std::uint8_t event_flags = 0;
  // Body indices whose colour masks hold this pair's colour bit: in the
  // colour's line, which is all a pair that starts or stops contact
  // needs of its record there.
  std::array<std::uint32_t, 2> colour_slots{NO_INDEX, NO_INDEX};
  RecycleCache recycle;
  PairRules rules;
  std::vector<PairManifold> raw_manifolds;
  std::vector<PairManifold> clustered_manifolds;
  std::unique_ptr<geometry::ContactManifoldsWorkspace> workspace;
  std::unique_ptr<SpareManifoldLists> spares;
  std::unique_ptr<SoftContactCache> soft_cache;
  std::unique_ptr<SoftRigidContactCache> soft_rigid_contacts;

  bool is_soft() const { return kind == ContactPairKind::Soft; }
  // The clustered list when not empty, else the raw list.
  const std::vector<PairManifold>& manifolds() const {
    return clustered_manifolds.empty() ? raw_manifolds : clustered_manifolds;
  }
  std::vector<PairManifold>& manifolds_mut() { return clustered_manifolds.empty() ? raw_manifolds : clustered_manifolds; }

  // Rigid: some manifold in use holds a solver contact. Soft: the cache
  // held contacts at the last update.
  bool has_contacts() const {
    if (is_soft()) return had_soft_contact;
    for (const PairManifold& m : manifolds())
      if (!m.solver_contacts.empty()) return true;
    return false;
  }
  // Manifolds in use that are active for the solver (capped at 32767); 0
  // for a soft pair.
  std::uint16_t active_manifold_count() const;
  // Empties every manifold list (storage kept), drops the workspace and the
  // soft-rigid contacts and invalidates the recycle cache and the kept
  // verdicts.
  void clear();
  // Soft pair: clears the cache and its flag. Rigid: `clear`. True when a
  // manifold in use was registered in the solver contact graph.
  bool clear_contacts();
  // Sum of the points' total normal impulses over the manifolds in use
  // (per manifold first, then in manifold order); soft: over its vertex
  // and edge contacts.
  float total_impulse() const;
  // Back to the state of a fresh rigid pair, keeping list storage.
  void reset_for_reuse(ColliderHandle a, ColliderHandle b);
  // An empty manifold appended to the raw list, from the spares if any.
  PairManifold& add_raw_manifold();
  // The spare lists, made on first use.
  SpareManifoldLists& spare_lists() {
    if (!spares) spares = std::make_unique<SpareManifoldLists>();
    return *spares;
  }
};

// The head a pass reads (down to `workspace`) within three lines of an
// aligned record, and the record with the graph's links within four; what
// the start and stop of contact read (the colour and its slots) in the
// first line.
static_assert(offsetof(ContactPair, colour_slots) + sizeof(ContactPair::colour_slots) <= ContactPair::GRAPH_EDGE_ALIGN);
static_assert(offsetof(ContactPair, workspace) + sizeof(ContactPair::workspace) <= 3 * ContactPair::GRAPH_EDGE_ALIGN);
static_assert(sizeof(ContactPair) + 6 * sizeof(std::uint32_t) <= 4 * ContactPair::GRAPH_EDGE_ALIGN);

struct IntersectionPair {
  bool intersecting = false;
  bool start_event_emitted = false;
};

// An entry of a solver contact list: the contact edge and the manifold's
// ordinal in the pair's list in use.
struct ContactRef {
  std::uint32_t edge = NO_INDEX;
  std::uint32_t manifold = NO_INDEX;
  friend constexpr bool operator==(const ContactRef&, const ContactRef&) = default;
};

enum class CollisionEventKind : std::uint8_t { Started = 0, Stopped = 1 };

namespace collision_event_flags {
inline constexpr std::uint8_t SENSOR = 0x1;
inline constexpr std::uint8_t REMOVED = 0x2;
}  // namespace collision_event_flags

struct PairContactEvent {
  CollisionEventKind kind = CollisionEventKind::Started;
  std::uint8_t flags = 0;
  ColliderHandle collider1;
  ColliderHandle collider2;
  friend constexpr bool operator==(const PairContactEvent&, const PairContactEvent&) = default;
};

enum class PairRemovalMode : std::uint8_t { FromContactGraph = 0, FromIntersectionGraph = 1, Auto = 2 };

enum class PairUpdateStatus : std::uint8_t {
  Quiet = 0,
  Recycled = 1,
  Changed = 2,
  RecycledActivated = 3,
  Unchanged = 4,
  Restructured = 5,
  Emptied = 6,
};

// A pair that gained its first (`started`) or lost its last solver contact,
// and whether either collider asks for collision events (read with the
// pair's colliders, so the pass applying the records need not read them
// again; nothing changes a collider in between).
struct ContactEventRecord {
  std::optional<RigidBodyHandle> body1;
  std::optional<RigidBodyHandle> body2;
  std::uint32_t edge = 0;
  bool started = false;
  bool report = false;
};

// Body code: index × 2 + 1 for a fixed body, index × 2 otherwise, all ones
// without a body.
struct StartedPairRecord {
  std::uint32_t edge = 0;
  std::uint32_t body_code1 = NO_INDEX;
  std::uint32_t body_code2 = NO_INDEX;
};

// The per-edge activity word: bit 15 an awake dynamic body takes part,
// bits 0..14 the number of active manifolds.
namespace activity_word {
inline constexpr std::uint16_t AWAKE_DYNAMIC = 0x8000;
inline constexpr std::uint16_t COUNT_MASK = 0x7fff;
constexpr bool is_active(std::uint16_t w) { return w > AWAKE_DYNAMIC; }
}  // namespace activity_word

inline std::uint16_t ContactPair::active_manifold_count() const {
  if (is_soft()) return 0;
  std::uint32_t n = 0;
  for (const PairManifold& m : manifolds())
    if (m.is_active() && n < activity_word::COUNT_MASK) ++n;
  return static_cast<std::uint16_t>(n);
}

}  // namespace kelvo::physics
