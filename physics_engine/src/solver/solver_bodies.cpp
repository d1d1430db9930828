// Solver body arrays: sizing and loading an island's rigid bodies.

#include "kelvo/physics/solver/solver_bodies.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {

// An inverse inertia of zero stands for an axis that does not turn. Its inertia is stored as zero
// too, which keeps infinity out of the gyroscopic data.
float reciprocal_or_zero(float v) { return v == 0.f ? 0.f : 1.f / v; }

// Substep length of the first group whose body range holds position k,
// else of the first group.
float substep_dt_of(std::span<const SolverGroup> groups, std::size_t k) {
  for (const SolverGroup& g : groups)
    if (k >= g.bodies.start && k < g.bodies.end) return g.substep_dt;
  return groups.empty() ? 0.f : groups.front().substep_dt;
}

}  // namespace

// Slots that already exist keep their contents and only added ones get defaults. That is why
// prepare clears the arrays before it calls this.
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
  // Treats the island as one group that spans all its bodies. The span points at a local variable,
  // which is valid because the other overload returns before it goes away.
  return prepare(island_bodies, extra_count, bodies, std::span<const SolverGroup>(&all, 1));
}

bool SolverBodies::prepare(std::span<const RigidBodyHandle> island_bodies, std::size_t extra_count,
                           const RigidBodySet& bodies, std::span<const SolverGroup> groups) {
  velocities.clear();
  poses.clear();
  flags.clear();
  // Rounds the slot count up to a multiple of four: 5 bodies and 2 extra slots make 7, so n is 8,
  // while a count of 8 stays 8. The slots after the island's bodies keep their default values.
  const std::size_t n = (island_bodies.size() + extra_count + 3) / 4 * 4;
  resize(n);
  increments.assign(n, SolverVel{});
  gyroscopic.assign(n, GyroscopicData{});
  // Drops the generalized state of the last solve, so prepare_multibodies has to be called after
  // this function, not before it.
  generalized_velocities.clear();
  generalized_increments.clear();
  multibodies.clear();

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
      // Velocity gained from the force in one substep, with an inverse mass per axis. A force of
      // 10, an inverse mass of 0.5 and a substep of 0.01 give 0.05.
      increments[i].linear = {f.x * p.inv_mass.x * h, f.y * p.inv_mass.y * h, f.z * p.inv_mass.z * h};
      increments[i].angular = (p.inv_inertia * b->torque) * h;
      if (b->gyroscopic_forces_enabled) {
        GyroscopicData& g = gyroscopic[i];
        const geometry::Vec3 inv = b->local_mass_properties.inv_principal_inertia;
        g.inertia_frame = b->local_mass_properties.principal_inertia_local_frame;
        g.inv_principal_inertia = inv;
        g.principal_inertia = {reciprocal_or_zero(inv.x), reciprocal_or_zero(inv.y), reciprocal_or_zero(inv.z)};
        g.enabled = true;
        // One such body is enough for the function to return true, which tells the caller that
        // gyroscopic data was filled in.
        gyroscopic_in_use = true;
      }
    }
    velocities[i] = {b->linvel, b->angvel};
    flags[i] = 0;
  }
  return gyroscopic_in_use;
}

namespace {

// Resolves a handle that must still exist; a missing multibody ends in a fatal error and not in a
// skipped entry.
Multibody& live_multibody(MultibodyJointSet& set, MultibodyHandle h) {
  Multibody* mb = set.get_multibody_mut(h);
  if (mb == nullptr) fw::fatal("No element at index");
  return *mb;
}

// Velocities of the link bodies, then mass matrices and accelerations.
void refresh_dynamics(Multibody& mb, float dt, RigidBodySet& bodies) {
  mb.update_link_velocities(bodies);
  mb.assemble_mass_matrix(dt, bodies);
  mb.compute_accelerations(dt, bodies);
}

// Writes acceleration times dt into the multibody's own stretch of the increments, starting at
// solver_offset. The offset must be assigned and the vector sized first, as prepare_multibodies
// does.
void load_increments(const Multibody& mb, float dt, std::vector<float>& increments) {
  if (mb.accelerations.len() != mb.dof_count) fw::fatal("Matrix slicing out of bounds.");
  for (std::size_t k = 0; k < mb.dof_count; ++k) increments.at(mb.solver_offset + k) = mb.accelerations[k] * dt;
}

}  // namespace

// Runs after prepare and takes the multibody links back out of the body arrays. A first loop
// registers each multibody and lays out its degrees of freedom, and a second one fills the
// vectors, whose size is known only then.
void SolverBodies::prepare_multibodies(std::span<const RigidBodyHandle> island_bodies, float dt, RigidBodySet& bodies,
                                       MultibodyJointSet& multibody_joints) {
  multibodies.clear();
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < island_bodies.size(); ++i) {
    const auto entry = multibody_joints.get(island_bodies[i]);
    if (!entry) continue;
    // A link's motion is solved through the generalized velocities. If the values loaded by
    // prepare stayed here, its forces would be counted twice.
    velocities[i] = {};
    poses[i] = SolverPose{};
    increments[i] = {};
    gyroscopic[i] = GyroscopicData{};
    Multibody& mb = live_multibody(multibody_joints, entry->multibody);
    // One link speaks for the whole multibody: the root, or link 1 if the root is not dynamic and
    // may be absent from the island.
    const bool registers = entry->link == 0 || (entry->link == 1 && !mb.root_dynamic);
    if (!registers) continue;
    // A root that is in the island without being dynamic (kinematic)
    // would register its multibody a second time through link 1.
    bool listed = false;
    for (const MultibodyEntry& e : multibodies) listed = listed || e.handle == entry->multibody;
    if (listed) continue;
    if (!mb.forward_kinematics(bodies, false)) continue;
    // The root's type may just have changed the layout.
    if (entry->link == 1 && mb.root_dynamic) continue;
    // Offsets are running sums: multibodies with 6 and 3 degrees of freedom start at 0 and 6, and
    // the total is 9.
    mb.solver_offset = total;
    total += mb.dof_count;
    multibodies.push_back({entry->multibody, entry->link});
  }
  generalized_velocities.assign(total, 0.f);
  generalized_increments.assign(total, 0.f);
  for (const MultibodyEntry& e : multibodies) {
    Multibody& mb = live_multibody(multibody_joints, e.handle);
    refresh_dynamics(mb, dt, bodies);
    load_increments(mb, dt, generalized_increments);
    if (mb.velocities.len() != mb.dof_count) fw::fatal("Matrix slicing out of bounds.");
    for (std::size_t k = 0; k < mb.dof_count; ++k) generalized_velocities[mb.solver_offset + k] = mb.velocities[k];
  }
}

// Closes a substep: takes the solved velocities, moves the joints by dt and derives the new link
// poses from them.
void SolverBodies::update_multibodies(float dt, bool last_substep, RigidBodySet& bodies,
                                      MultibodyJointSet& multibody_joints) {
  for (const MultibodyEntry& e : multibodies) {
    Multibody& mb = live_multibody(multibody_joints, e.handle);
    if (mb.solver_offset + mb.dof_count > generalized_velocities.size()) fw::fatal("Matrix slicing out of bounds.");
    for (std::size_t k = 0; k < mb.dof_count; ++k) mb.velocities[k] = generalized_velocities[mb.solver_offset + k];
    // Each joint integrates its own rows of the velocity vector, from assembly_id on and as many
    // as it has degrees of freedom.
    for (MultibodyLink& link : mb.links)
      link.joint.integrate(dt, mb.velocities.rows(link.assembly_id, link.joint.dof_count()));
    mb.forward_kinematics(bodies, false);
    mb.write_link_poses(bodies, !last_substep, true);
    // No substep follows the last one, so the mass matrix, accelerations and increments are not
    // refreshed. In the other substeps they must be, because they depend on the pose just changed.
    if (last_substep) continue;
    refresh_dynamics(mb, dt, bodies);
    load_increments(mb, dt, generalized_increments);
  }
}

// Copies the solved generalized velocities into the multibodies and from there to the link bodies.
// The method is const for the solver arrays, while both sets are modified.
void SolverBodies::write_back_multibodies(RigidBodySet& bodies, MultibodyJointSet& multibody_joints) const {
  for (const MultibodyEntry& e : multibodies) {
    Multibody& mb = live_multibody(multibody_joints, e.handle);
    if (mb.solver_offset + mb.dof_count > generalized_velocities.size() || mb.velocities.len() != mb.dof_count)
      fw::fatal("Matrix slicing out of bounds.");
    for (std::size_t k = 0; k < mb.dof_count; ++k) mb.velocities[k] = generalized_velocities[mb.solver_offset + k];
    mb.update_link_velocities(bodies);
    for (const MultibodyLink& link : mb.links) {
      RigidBody& b = bodies.index_mut_internal(link.body);
      // The link velocities were just derived from the joints, so the solver's copy is set to
      // match them. This has to come after update_link_velocities, or it would keep the old
      // values.
      b.solver_linvel = b.linvel;
      b.solver_angvel = b.angvel;
    }
  }
}

}  // namespace kelvo::physics
