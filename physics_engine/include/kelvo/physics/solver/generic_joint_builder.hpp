#pragma once
// Builders of generic joint rows: rows that act on a multibody's
// generalised velocities. Two kinds share one tagged slot record:
// - external: an impulse joint with at least one multibody-link body (tag
//   = body 1's side kind, 0 link, 1 rigid, 2 fixed); its rows are rebuilt
//   every substep by the generic assembly;
// - link (tag 3): the own rows of one multibody link (its joint's limits,
//   motors and friction, then the couplings that name the link), rebuilt
//   every substep by the multibody's unit-row builders.
// Generation reserves the builder's rows and jacobian space: a builder
// owns rows [first_row, first_row + row_count) and jacobian entries
// [first_jacobian, first_jacobian + 2 × ndofs × row_count).
//
// Single-threaded: the island solve's preparation and worker 0.
// Failure: stale handles stop the program ("No element at index").

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/geometry/math/dmatrix.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/solver/generic_joint_row.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"

namespace kelvo::physics {

class MultibodyJointSet;
class RigidBodySet;

struct GenericJointBuilder {
  static constexpr std::uint8_t LINK = 3;
  static constexpr std::uint8_t EMPTY = 5;
  std::uint8_t tag = EMPTY;

  // --- external builders: per body its side kind, solver index (NO_INDEX
  // for a fixed body), link (multibody and link index) and mass data.
  std::array<GenericSideKind, 2> kinds{GenericSideKind::Fixed, GenericSideKind::Fixed};
  std::array<std::uint32_t, 2> solver_bodies{NO_INDEX, NO_INDEX};
  std::array<MultibodyHandle, 2> multibody_handles{};
  std::array<std::uint32_t, 2> links{};
  std::array<geometry::SymMat3, 2> inv_inertia{geometry::SymMat3::zeros(), geometry::SymMat3::zeros()};
  std::array<Vec3, 2> inv_mass{};
  std::array<Vec3, 2> local_com{};
  // The joint with its frames in solver-body space (a fixed body's frame
  // in world space, a rigid body's about its centre of mass, a link's as
  // given) and its masks reduced for a frame that cannot turn.
  GenericJoint data;
  std::uint64_t joint_id = NO_JOINT;
  std::uint64_t ndofs = 0;

  // --- both kinds
  std::uint64_t first_jacobian = 0;
  std::uint64_t first_row = 0;
  std::uint64_t row_count = 0;
  // Link builders: the link (multibody in `multibody_handles[0]`, link index in
  // `links[0]`).

  // Fills an external builder for `joint` (edge `joint_id`): nothing (the
  // slot stays empty, no counter moves) when neither side has a degree of
  // freedom. Multibodies missing from `solver` (when given) count as
  // fixed. Grows `jacobians` to the jacobian counter.
  static void generate(std::uint64_t joint_id, const ImpulseJoint& joint, const RigidBodySet& bodies,
                       const MultibodyJointSet& multibodies, const SolverBodies* solver, GenericJointBuilder& out,
                       std::uint64_t& jacobian_counter, geometry::DVector& jacobians, std::uint64_t& row_counter);
  // Fills a link builder when the link has own rows; returns whether it
  // did.
  static bool generate_link(const MultibodyJointSet& multibodies, MultibodyHandle multibody, std::uint32_t link,
                            GenericJointBuilder& out, std::uint64_t& jacobian_counter, geometry::DVector& jacobians,
                            std::uint64_t& row_counter);
  // Rebuilds the builder's rows for the current poses (any tag; empty
  // slots write nothing).
  void update(const IntegrationParameters& params, const MultibodyJointSet& multibodies, const SolverBodies& solver,
              geometry::DVector& jacobians, std::vector<GenericJointRow>& rows) const;
};

// The number of own rows of a multibody link: its joint's limit, motor and
// friction rows plus the couplings it heads. A stale multibody stops the
// program ("No element at index").
std::size_t link_row_count(const MultibodyJointSet& multibodies, MultibodyHandle multibody, std::uint32_t link);

}  // namespace kelvo::physics
