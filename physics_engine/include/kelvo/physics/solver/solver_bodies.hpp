#pragma once
// The island solver's per-body arrays, indexed by a body's solver index
// (its position in the awake island's body list). Rebuilt by every island
// solve and reused from island to island, so a steady state allocates
// nothing. Arrays are padded to a multiple of four bodies so that
// four-lane code may read whole lanes; padding entries are inert (zero
// velocity, zero inverse mass and inertia).
//
// Single-threaded set-up; during a solve each stage writes disjoint bodies.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/solver/solver_records.hpp"

namespace kelvo::physics {

class MultibodyJointSet;
class RigidBodySet;

class RigidBodySet;

struct SolverVel {
  geometry::Vec3 linear;
  geometry::Vec3 angular;
  friend constexpr bool operator==(const SolverVel&, const SolverVel&) = default;
};

struct SolverPose {
  geometry::Quat rotation;
  geometry::Vec3 center;
  // Effective world inverse inertia and per-axis inverse mass; zero for a
  // fixed or sleeping body (it then acts as infinitely heavy).
  geometry::SymMat3 inv_inertia = geometry::SymMat3::zeros();
  geometry::Vec3 inv_mass;
  friend constexpr bool operator==(const SolverPose&, const SolverPose&) = default;
};

struct GyroscopicData {
  geometry::Quat inertia_frame;
  geometry::Vec3 principal_inertia;
  geometry::Vec3 inv_principal_inertia;
  bool enabled = false;
};

// Flag bit: the body is exempt from the angular-speed clamp.
inline constexpr std::uint8_t SOLVER_FLAG_NO_ANGULAR_CLAMP = 0x01;

struct SolverBodies {
  std::vector<SolverVel> velocities;
  std::vector<SolverPose> poses;
  std::vector<std::uint8_t> flags;
  std::vector<SolverVel> increments;
  std::vector<GyroscopicData> gyroscopic;
  // Generalised velocities of the island's multibodies and their
  // per-substep increments; empty until multibodies join the solver.
  std::vector<float> generalized_velocities;
  std::vector<float> generalized_increments;
  // The island's multibodies, each owning the slice [solver_offset,
  // solver_offset + dof_count) of the two generalised vectors, with the
  // link that registered it.
  struct MultibodyEntry {
    MultibodyHandle handle;
    std::uint32_t link = 0;
  };
  std::vector<MultibodyEntry> multibodies;

  // All arrays empty.
  static SolverBodies make_new() { return {}; }

  // Exactly n velocity, pose and flag entries; growing appends inert
  // entries, shrinking only shortens.
  void resize(std::size_t n);

  std::size_t size() const { return velocities.size(); }

  // The multibody half of an island's preparation, after `prepare`: link
  // bodies' entries become inert (the multibody moves them), each
  // multibody with a link in the island is registered once (through its
  // root, or through link 1 when the root does not move), its kinematics,
  // mass matrices and accelerations refreshed over `dt`, its velocities
  // and dt × accelerations loaded. A multibody whose non-root link is not
  // dynamic is left out (its links stay where they are).
  void prepare_multibodies(std::span<const RigidBodyHandle> island_bodies, float dt, RigidBodySet& bodies,
                           MultibodyJointSet& multibody_joints);
  // Position stage of a substep: generalised velocities back into the
  // multibodies, joints integrated over dt, link bodies' next positions
  // written; except after the last substep, dynamics refreshed and the
  // increments reloaded.
  void update_multibodies(float dt, bool last_substep, RigidBodySet& bodies, MultibodyJointSet& multibody_joints);
  // After the solve: every multibody takes its final generalised
  // velocities and its link bodies the matching rigid velocities.
  void write_back_multibodies(RigidBodySet& bodies, MultibodyJointSet& multibody_joints) const;

  // The per-body half of an island's preparation: sizes every array for
  // body_count + extra_count bodies rounded up to four and loads the
  // listed rigid bodies' velocities, poses, mass and gyroscopic data; a
  // dynamic body's force over its group's substep length (the first
  // group's when no group holds the body) goes to the increments. Returns
  // whether some body takes the gyroscopic update. A stale handle stops
  // the program ("No element at index").
  bool prepare(std::span<const RigidBodyHandle> island_bodies, std::size_t extra_count, const RigidBodySet& bodies,
               std::span<const SolverGroup> groups);
  // The same with one group over every body.
  bool prepare(std::span<const RigidBodyHandle> island_bodies, std::size_t extra_count, const RigidBodySet& bodies,
               float substep_dt);
};

}  // namespace kelvo::physics
