// Solver body arrays: sizing and loading an island's rigid bodies.

#include "kelvo/physics/solver/solver_bodies.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {

float reciprocal_or_zero(float v) { return v == 0.f ? 0.f : 1.f / v; }

// Substep length of the first group whose body range holds position k,
// else of the first group.
float substep_dt_of(std::span<const SolverGroup> groups, std::size_t k) {
  for (const SolverGroup& g : groups)
    if (k >= g.bodies.start && k < g.bodies.end) return g.substep_dt;
  return groups.empty() ? 0.f : groups.front().substep_dt;
}

}  // namespace

void SolverBodies::resize(std::size_t n) {
  velocities.resize(n, SolverVel{});
  poses.resize(n, SolverPose{});
  flags.resize(n, 0);
}

bool SolverBodies::prepare(std::span<const RigidBodyHandle> island_bodies, std::size_t extra_count,
                           const RigidBodySet& bodies, float substep_dt) {
  SolverGroup all;
  all.bodies = {0, island_bodies.size()};
  all.substep_dt = substep_dt;
  return prepare(island_bodies, extra_count, bodies, std::span<const SolverGroup>(&all, 1));
}

bool SolverBodies::prepare(std::span<const RigidBodyHandle> island_bodies, std::size_t extra_count,
                           const RigidBodySet& bodies, std::span<const SolverGroup> groups) {
  velocities.clear();
  poses.clear();
  flags.clear();
  const std::size_t n = (island_bodies.size() + extra_count + 3) / 4 * 4;
  resize(n);
  increments.assign(n, SolverVel{});
  gyroscopic.assign(n, GyroscopicData{});
  generalized_velocities.clear();
  generalized_increments.clear();

  bool gyroscopic_in_use = false;
  for (std::size_t i = 0; i < island_bodies.size(); ++i) {
    const RigidBody* b = bodies.get(island_bodies[i]);
    if (b == nullptr) fw::fatal("No element at index");
    SolverPose& p = poses[i];
    p.rotation = b->position.rotation;
    p.center = b->world_center_of_mass;
    // A sleeping or non-dynamic body is a wall for this solve.
    const bool moves = b->is_dynamic_like() && !b->sleeping;
    if (moves) {
      const float h = substep_dt_of(groups, i);
      p.inv_mass = b->effective_inv_mass;
      p.inv_inertia = b->effective_world_inv_inertia;
      const geometry::Vec3 f = b->force;
      increments[i].linear = {f.x * p.inv_mass.x * h, f.y * p.inv_mass.y * h, f.z * p.inv_mass.z * h};
      increments[i].angular = (p.inv_inertia * b->torque) * h;
      if (b->gyroscopic_forces_enabled) {
        GyroscopicData& g = gyroscopic[i];
        const geometry::Vec3 inv = b->local_mass_properties.inv_principal_inertia;
        g.inertia_frame = b->local_mass_properties.principal_inertia_local_frame;
        g.inv_principal_inertia = inv;
        g.principal_inertia = {reciprocal_or_zero(inv.x), reciprocal_or_zero(inv.y), reciprocal_or_zero(inv.z)};
        g.enabled = true;
        gyroscopic_in_use = true;
      }
    }
    velocities[i] = {b->linvel, b->angvel};
    flags[i] = 0;
  }
  return gyroscopic_in_use;
}

}  // namespace kelvo::physics
