#pragma once
// The rigid motion that stands for a cluster's particles when its proxy
// is coupled to the rigid world: the centre of its free particles and the
// linear and angular velocity carrying the same momentum and angular
// momentum. Pinned particles take no part.

#include <cstdint>
#include <span>

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics {

struct ClusterMotion {
  Vec3 centre;
  Vec3 linear_velocity;
  Vec3 angular_velocity;
};

// `positions(p)` and `velocities(p)` give the solver's position and velocity
// of particle p (zero when the solver holds none for it). `inverse_inertia`
// is the proxy's world-space inverse inertia. The cluster index must be
// valid ("index out of bounds" otherwise).
template <class PositionSource, class VelocitySource>
ClusterMotion cluster_motion(const SoftBody& body, std::uint32_t cluster, const geometry::SymMat3& inverse_inertia,
                             const PositionSource& positions, const VelocitySource& velocities) {
  const SoftCluster& c = soft_detail::at(body.clusters, cluster);
  float m = 0.f;
  Vec3 s;
  for (const std::uint32_t p : c.particles) {
    const SoftParticle& particle = soft_detail::at(body.particles, p);
    if (!(particle.inverse_mass > 0.f)) continue;
    m += particle.mass;
    s = s + positions(p) * particle.mass;
  }
  ClusterMotion out;
  out.centre = m > 0.f ? s / m : s;
  Vec3 momentum;
  Vec3 angular_momentum;
  for (const std::uint32_t p : c.particles) {
    const SoftParticle& particle = soft_detail::at(body.particles, p);
    if (!(particle.inverse_mass > 0.f)) continue;
    const Vec3 v = velocities(p);
    momentum = momentum + v * particle.mass;
    angular_momentum = angular_momentum + cross(positions(p) - out.centre, v) * particle.mass;
  }
  if (std::abs(m) > 1e-20f) out.linear_velocity = momentum / m;
  out.angular_velocity = inverse_inertia * angular_momentum;
  return out;
}

// Reads a solver table: entry `index[p]` of `values`, zero when p or its
// entry lies outside.
struct SolverVectorSource {
  std::span<const std::uint32_t> index;
  std::span<const Vec3> values;
  Vec3 operator()(std::uint32_t p) const {
    if (p >= index.size() || index[p] >= values.size()) return {};
    return values[index[p]];
  }
};

}  // namespace kelvo::physics
