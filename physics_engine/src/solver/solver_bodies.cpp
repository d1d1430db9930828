// Solver body arrays: sizing and loading an island's rigid bodies.

#include "kelvo/physics/solver/solver_bodies.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

void SolverBodies::resize(std::size_t n) {
  velocities.resize(n, SolverVel{});
  poses.resize(n, SolverPose{});
  flags.resize(n, 0);
}

void SolverBodies::prepare(std::span<const RigidBodyHandle> island_bodies, std::size_t extra_count,
                           const RigidBodySet& bodies, float substep_dt) {
  velocities.clear();
  poses.clear();
  flags.clear();
  const std::size_t n = (island_bodies.size() + extra_count + 3) / 4 * 4;
  resize(n);
  increments.assign(n, SolverVel{});
  gyroscopic.assign(n, GyroscopicData{});
  generalized_velocities.clear();
  generalized_increments.clear();

  for (std::size_t i = 0; i < island_bodies.size(); ++i) {
    const RigidBody* b = bodies.get(island_bodies[i]);
    if (b == nullptr) fw::fatal("No element at index");
    SolverPose& p = poses[i];
    p.rotation = b->position.rotation;
    p.center = b->world_center_of_mass;
    // A sleeping or non-dynamic body is a wall for this solve.
    const bool moves = b->is_dynamic_like() && !b->sleeping;
    if (moves) {
      p.inv_mass = b->effective_inv_mass;
      p.inv_inertia = b->effective_world_inv_inertia;
      const geometry::Vec3 f = b->force;
      increments[i].linear = {f.x * p.inv_mass.x * substep_dt, f.y * p.inv_mass.y * substep_dt,
                              f.z * p.inv_mass.z * substep_dt};
      increments[i].angular = (p.inv_inertia * b->torque) * substep_dt;
    }
    velocities[i] = {b->linvel, b->angvel};
    flags[i] = 0;
  }
}

}  // namespace kelvo::physics
