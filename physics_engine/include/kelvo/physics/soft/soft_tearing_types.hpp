#pragma once
// Records shared by tearing: the kind of element a body is cut through,
// the log of one crack pass, a particle's split plan, the pending tears
// taken from the write-back's flags, and the tear event a step hands to
// its event handler. Plain data; the operations are in soft_tearing.hpp
// and on `SoftBody`.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

using geometry::Vec3;
struct SoftBody;

// What a body is cut through, decided afresh wherever it is needed: cells
// when it has any, else surface triangles (a shell), else free edges.
enum class ElementKind : std::uint8_t { Tetrahedra = 0, Triangles = 1, Edges = 2 };

// Everything the splits of one crack pass did, in order.
struct SplitLog {
  // (new particle, source particle) in creation order.
  std::vector<std::array<std::uint32_t, 2>> copies;
  // Particle pairs of the edges removed because they spanned a cut.
  std::vector<std::array<std::uint32_t, 2>> removed_edges;
};

// One particle's incident elements with the side of a cutting plane and
// the group each falls in. Lives for one split attempt.
struct ParticleSplitPlan {
  ElementKind kind = ElementKind::Tetrahedra;
  // Incident element indices in index order (cells, surface triangles or
  // free edges by `kind`).
  std::vector<std::uint32_t> elements;
  // Each element's particles (4, 3 or 2) as they were when planned.
  std::vector<std::vector<std::uint32_t>> element_particles;
  std::vector<float> measures;
  std::vector<std::uint8_t> sides;
  std::vector<std::uint64_t> groups;
  std::uint64_t group_count = 0;

  // The incidence of a particle: every element of the kind holding it,
  // all on side 0 in group 0 (group count 0 when it has none).
  static ParticleSplitPlan collect(const SoftBody& body, ElementKind kind, std::uint32_t particle);
  // Smallest group among the elements holding one of the record's other
  // particles; otherwise the group of the element whose particle points
  // most nearly the record's way from the split particle in rest space.
  std::uint64_t group_for_record(const SoftBody& body, std::uint32_t split,
                                 std::span<const std::uint32_t> record) const;
  // Position in `elements` of the first element holding all three, or
  // NO_INDEX.
  std::uint32_t find_element_with(std::uint32_t a, std::uint32_t b, std::uint32_t c) const;
};

// The edges and cells the write-back flagged as torn, ascending.
struct PendingTears {
  std::vector<std::uint32_t> edges;
  std::vector<std::uint32_t> cells;
};

// One piece of a split body: for each of its particles the index it had
// before the split; (before, after) cluster indices; the body it is.
struct SoftPieceRecord {
  std::vector<std::uint32_t> particle_sources;
  std::vector<std::array<std::uint32_t, 2>> cluster_sources;
  SoftBodyHandle body;
  friend bool operator==(const SoftPieceRecord&, const SoftPieceRecord&) = default;
};

struct ClusterSplitRecord {
  std::uint32_t source_cluster = NO_INDEX;
  SoftBodyHandle body;
  std::uint32_t cluster = NO_INDEX;
  RigidBodyHandle proxy;
  bool is_source = false;
  friend bool operator==(const ClusterSplitRecord&, const ClusterSplitRecord&) = default;
};

struct JointMoveRecord {
  ImpulseJointHandle joint;
  RigidBodyHandle from;
  RigidBodyHandle to;
  friend bool operator==(const JointMoveRecord&, const JointMoveRecord&) = default;
};

// A proxy's pose before the splits moved or copied it.
struct ProxyPoseRecord {
  RigidBodyHandle body;
  geometry::Isometry pose;
};

// What one body's tear did in one step: the cuts of crack propagation,
// then the pieces, cluster splits and joint moves of the splits. The torn
// body's piece record comes first in `pieces`.
struct SoftTearEvent {
  SoftBodyHandle body;
  std::vector<std::array<std::uint32_t, 2>> torn_edges;
  std::vector<std::array<std::uint32_t, 4>> cracked_tetrahedra;
  // (new particle, source particle).
  std::vector<std::array<std::uint32_t, 2>> particle_copies;
  std::vector<std::array<std::uint32_t, 2>> removed_edges;
  std::vector<SoftPieceRecord> pieces;
  std::vector<ClusterSplitRecord> cluster_splits;
  std::vector<JointMoveRecord> joint_moves;
};

}  // namespace kelvo::physics
