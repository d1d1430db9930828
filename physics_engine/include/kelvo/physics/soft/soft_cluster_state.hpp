#pragma once
// Records the soft-body operations hand out: the per-step state of a
// shape-matching cluster for the soft constraint set, the rigid summary of
// a cluster that drives its proxy body, the results of removing particles
// and clusters, and the request of the soft pre-step.

#include <cstdint>
#include <vector>

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

using geometry::Quat;
using geometry::SymMat3;
using geometry::Vec3;

// One shape-matching cluster of a body for one island solve. The solver
// fills the centres and the inertia; `SoftBody::cluster_states` only the
// rotation, the index and the target velocities.
struct SoftClusterState {
  Quat rotation;
  SymMat3 inverse_inertia;
  std::uint32_t cluster = NO_INDEX;
  // Velocity of the cluster's target pose over the last step (both targets
  // present), zero otherwise.
  Vec3 linear_velocity;
  Vec3 angular_velocity;
  Vec3 mean_position;
  Vec3 rest_centre;
  Vec3 mass_centre;
};

// A cluster seen as one rigid body: what its proxy is written from.
struct ClusterRigidState {
  Quat rotation;
  // Centre of mass of the free particles (of all, when every one is pinned).
  Vec3 centre;
  // World-space inverse inertia (pseudo-inverse: directions without
  // inertia, as along a line of particles, get none).
  SymMat3 inverse_inertia;
  float inverse_mass = 0.f;
  Vec3 linear_velocity;
  Vec3 angular_velocity;
};

// How many of each record a removal took out of a body.
struct RemovedCounts {
  std::uint64_t particles = 0;
  std::uint64_t edges = 0;
  std::uint64_t cells = 0;
  std::uint64_t bends = 0;
  std::uint64_t surface_triangles = 0;
  std::uint64_t attachments = 0;
};

// What `SoftBody::remove_particles` removed.
struct ParticleRemoval : RemovedCounts {
  std::uint64_t reserved = 0;
  // Old particle → new index, NO_INDEX for a removed one; empty when
  // nothing was removed.
  std::vector<std::uint32_t> particle_remap;
};

// What `SoftBodySet::remove_cluster` did, with the counts of the particle
// removal. `body_removed`: 0 the body stays, 1 it went with its last
// cluster, 2 nothing was done.
struct ClusterRemoval : RemovedCounts {
  std::uint8_t body_removed = 2;
  RigidBodyHandle proxy;
};

// What the soft pre-step asks of the next step.
struct SoftPreStepRequest {
  // 1 when the fields below carry values (the body was not asleep).
  std::uint32_t present = 0;
  // dt × the largest particle speed.
  float displacement = 0.f;
  std::uint64_t extra_substeps = 0;
  bool finite = true;
};

}  // namespace kelvo::physics
