// Rigid coupling of soft clusters: a cluster's proxy body stands for the
// cluster towards rigid contacts and joints. At the start of an iteration
// the proxy takes the change of the cluster's motion; at its end the
// change the rigid solver gave the proxy goes back to the particles as a
// rigid motion. Each kernel moves only the difference to what the last
// exchange stored, so an untouched proxy changes nothing.

#include <algorithm>
#include <cmath>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_cluster.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {

namespace {

using soft_detail::at;

// Written as a negated equality, so a NaN counts as a difference and makes the proxy coupled.
bool differs(float a, float b) { return !(a == b); }

// Reads the solver poses and velocities of a batch's particles.
struct BatchSource {
  std::span<const std::uint32_t> run;
  const SolverBodies* bodies;
  bool velocity;
  // Maps a body's particle index through the run to its solver slot. A particle outside the run,
  // without a slot or with a slot past the array reads as the zero vector.
  Vec3 operator()(std::uint32_t p) const {
    if (p >= run.size() || run[p] == NO_INDEX) return {};
    const std::uint32_t i = run[p];
    if (velocity) return i < bodies->velocities.size() ? bodies->velocities[i].linear : Vec3{};
    return i < bodies->poses.size() ? bodies->poses[i].center : Vec3{};
  }
};

std::span<const std::uint32_t> run_of(const SoftConstraintsSet& set, const SoftBodyBatch& b) {
  return set.particle_run(b);
}

ClusterMotion motion_of(const SoftConstraintsSet& set, const SoftBodyBatch& b, std::uint32_t cluster,
                        const geometry::SymMat3& inv_inertia, const SolverBodies& bodies) {
  const std::span<const std::uint32_t> run = run_of(set, b);
  // Both sources use the same run, so centre and velocity come from the same solver slots, one
  // reading poses and the other velocities.
  return cluster_motion(*b.body, cluster, inv_inertia, BatchSource{run, &bodies, false},
                        BatchSource{run, &bodies, true});
}

}  // namespace

// Rebuilds the coupling list from nothing. Groups are visited in order and append to one list, so
// each group's couplings are contiguous and a start and end describe them.
void SoftConstraintsSet::assemble_rigid_couplings(const RigidBodySet& rigid_bodies, const ColliderSet& colliders,
                                                  const SolverBodies& bodies,
                                                  std::span<const std::uint32_t> contact_proxies) {
  rigid_couplings.clear();
  for (SoftSubstepGroup& g : groups) {
    const std::uint64_t start = rigid_couplings.size();
    for (std::uint64_t bi = g.batch_range.start; bi < g.batch_range.end; ++bi) {
      const SoftBodyBatch& b = at(batches, bi);
      (void)run_of(*this, b);
      if (b.body == nullptr) continue;
      for (std::uint32_t ci = 0; ci < b.body->clusters.size(); ++ci) {
        const SoftCluster& c = b.body->clusters[ci];
        if (c.proxy.is_invalid()) continue;
        const RigidBody* proxy = rigid_bodies.get(c.proxy);
        if (proxy == nullptr) continue;
        const std::uint32_t s = proxy->island_links.position;
        // The proxy's island position doubles as its index in the solver arrays, so a proxy
        // without a position, or with one past the velocities, gets no coupling.
        if (s == NO_INDEX || s >= bodies.velocities.size()) continue;
        // A proxy is coupled if at least one reason holds: its velocity departs from the one its
        // cluster stored, it carries force or torque, it has a collider that is not deformable, or
        // its solver index is among contact_proxies. The checks stop at the first hit, which
        // leaves the search of contact_proxies for last.
        bool coupled = differs(proxy->linvel.x, c.linear_velocity.x) || differs(proxy->linvel.y, c.linear_velocity.y) ||
                       differs(proxy->linvel.z, c.linear_velocity.z) || differs(proxy->angvel.x, c.angular_velocity.x) ||
                       differs(proxy->angvel.y, c.angular_velocity.y) || differs(proxy->angvel.z, c.angular_velocity.z);
        for (int k = 0; k < 3 && !coupled; ++k)
          coupled = differs(proxy->force[k], 0.f) || differs(proxy->torque[k], 0.f);
        for (const ColliderHandle ch : proxy->colliders) {
          if (coupled) break;
          const Collider* col = colliders.get(ch);
          coupled = col != nullptr && !col->is_deformable();
        }
        if (!coupled)
          coupled = std::find(contact_proxies.begin(), contact_proxies.end(), s) != contact_proxies.end();
        if (!coupled) continue;
        SoftRigidCoupling k;
        // The baseline is the cluster's stored velocity, not the proxy's current one. A velocity
        // given to the proxy beforehand therefore remains as a difference, and the first pull
        // hands it to the particles.
        k.linear_velocity = c.linear_velocity;
        k.angular_velocity = c.angular_velocity;
        k.batch = static_cast<std::uint32_t>(bi);
        k.cluster = ci;
        k.proxy_solver_index = s;
        // Just the centre is kept from this call, so a zero inverse inertia is passed.
        // push_cluster_velocities computes the motion again with the proxy's own.
        k.centre = motion_of(*this, b, ci, geometry::SymMat3::zeros(), bodies).centre;
        rigid_couplings.push_back(k);
      }
    }
    // A group without couplings gets an empty range, on which push and pull do nothing.
    g.coupling_range = {start, rigid_couplings.size()};
  }
}

void SoftConstraintsSet::push_cluster_velocities(std::uint64_t group, SolverBodies& bodies) {
  const IndexRange r = at(groups, group).coupling_range;
  for (std::uint64_t i = r.start; i < r.end; ++i) {
    SoftRigidCoupling& k = at(rigid_couplings, i);
    const SoftBodyBatch& b = at(batches, k.batch);
    const std::uint32_t s = k.proxy_solver_index;
    if (s >= bodies.velocities.size()) soft_detail::index_out_of_bounds(s, bodies.velocities.size());
    if (s >= bodies.poses.size()) soft_detail::index_out_of_bounds(s, bodies.poses.size());
    const ClusterMotion m = motion_of(*this, b, k.cluster, bodies.poses[s].inv_inertia, bodies);
    SolverVel& v = bodies.velocities[s];
    // Adds the cluster's change instead of overwriting, so what the rigid side gave the proxy
    // survives. With a stored velocity of 1, a cluster now at 3 and a proxy at 1.5, the proxy goes
    // to 3.5 and the stored value to 3, which leaves 0.5 for the pull.
    v.linear = v.linear + (m.linear_velocity - k.linear_velocity);
    v.angular = v.angular + (m.angular_velocity - k.angular_velocity);
    // The stored motion may be replaced only after the differences above are taken, or they would
    // come out as zero.
    k.linear_velocity = m.linear_velocity;
    k.angular_velocity = m.angular_velocity;
    k.centre = m.centre;
    // The proxy's pose follows the cluster's centre, so lever arms measured from it match the
    // k.centre used in the pull.
    bodies.poses[s].center = m.centre;
  }
}

void SoftConstraintsSet::pull_proxy_velocities(std::uint64_t group, SolverBodies& bodies) {
  const IndexRange r = at(groups, group).coupling_range;
  for (std::uint64_t i = r.start; i < r.end; ++i) {
    SoftRigidCoupling& k = at(rigid_couplings, i);
    const SoftBodyBatch& b = at(batches, k.batch);
    const std::uint32_t s = k.proxy_solver_index;
    const SolverVel now = s < bodies.velocities.size() ? bodies.velocities[s] : SolverVel{};
    // Exact comparison: a proxy that was not touched since the last exchange costs no walk over
    // the particles.
    if (now.linear == k.linear_velocity && now.angular == k.angular_velocity) continue;
    const Vec3 dv = now.linear - k.linear_velocity;
    const Vec3 dw = now.angular - k.angular_velocity;
    const std::span<const std::uint32_t> run = run_of(*this, b);
    const SoftCluster& cluster = at(b.body->clusters, k.cluster);
    for (const std::uint32_t p : cluster.particles) {
      const SoftParticle& particle = at(b.body->particles, p);
      // Particles without a positive inverse mass are fixed and take no share of the motion. The
      // negated test drops NaN as well.
      if (!(particle.inverse_mass > 0.f)) continue;
      const std::uint32_t si = at(run, p);
      if (si == NO_INDEX || si >= bodies.velocities.size()) continue;
      const Vec3 x = at(bodies.poses, si).center;
      // Rigid motion about the centre of the last push: the linear change plus the spin change
      // crossed with the arm. For dw = (0, 0, 2) and an arm of (1, 0, 0), the particle gains (0,
      // 2, 0) on top of dv.
      bodies.velocities[si].linear = bodies.velocities[si].linear + dv + cross(dw, x - k.centre);
    }
    // Storing the proxy's velocity makes a second pull without new impulses do nothing. The next
    // push then measures the cluster's change from this state, so motion just handed over is not
    // counted again as new.
    k.linear_velocity = now.linear;
    k.angular_velocity = now.angular;
  }
}

}  // namespace kelvo::physics
