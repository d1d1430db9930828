#pragma once
// A cluster: particles of a soft body that move as one rigid piece for
// everything outside the soft solver. It owns a proxy rigid body (through
// which islands, the broad phase and joints see the body) and the
// collision meshes whose colliders hang on that proxy.
//
// Clusters and mesh slots are addressed by index from proxies, colliders
// and solver records, so neither list ever shrinks: a removed cluster is
// emptied in place (invalid proxy) and an emptied mesh slot stays empty.

#include <cstdint>
#include <optional>
#include <vector>

#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"

namespace kelvo::physics {

using geometry::Isometry;
using geometry::Quat;

struct SoftCluster {
  // Pose that drives the cluster's pinned particles when present.
  std::optional<Isometry> kinematic_target;
  // `kinematic_target` as it was at the end of the last step.
  std::optional<Isometry> previous_kinematic_target;
  Quat rotation;
  // Strictly ascending particle indices (searched by bisection).
  std::vector<std::uint32_t> particles;
  // Empty, or one accumulated shape-matching value per entry of `particles`.
  std::vector<Vec3> shape_matching_warm_start;
  // Offsets of the particles from the cluster's rest centre, one per entry
  // of `particles`, or empty until the cluster code fills them.
  std::vector<Vec3> rest_offsets;
  std::vector<std::optional<CollisionMesh>> meshes;
  // Invalid for a removed cluster.
  RigidBodyHandle proxy;
  Vec3 linear_velocity;
  Vec3 angular_velocity;
  // The cell whose four particles are exactly `particles`; −1 for none.
  std::int32_t matching_cell = -1;
  // 1: takes part in shape matching (inherited by clusters split off it).
  std::uint8_t shape_matching = 0;
  // Four values kept by the cluster code; copied with the cluster.
  std::uint64_t cluster_word_a = 0;
  std::uint32_t cluster_word_b = 0;
  std::uint64_t cluster_word_c = 0;
  std::uint32_t cluster_word_d = 0;

  bool present() const { return !proxy.is_invalid(); }
};

}  // namespace kelvo::physics
