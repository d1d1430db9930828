#pragma once
// Contacts with a multibody link on at least one side (the narrow phase's
// multibody list): a link side moves through its multibody's generalised
// velocities, with a jacobian row (and its M⁻¹-weighted copy) per normal
// and tangent row of each point in the island's jacobian buffer; a rigid
// side uses its solver velocity; a static side (fixed, asleep, dominant,
// or a link of a multibody the solve does not move) none.
//
// Point k's rows start at first_jacobian + 6 × (ndofs1 + ndofs2) × k:
// normal, tangent 1, tangent 2, each [J1, W1, J2, W2].
//
// One constraint per manifold, generated once per island solve, updated
// every substep from the current poses, warm started, solved by projected
// Gauss–Seidel (normal, then friction in a disc of radius μ × normal
// impulse), written back into the manifold's tracked points. The data
// words kept per point are those of the other contact kinds, so either
// kind may warm start from the other.
//
// Single-threaded (worker 0): rows of one multibody share its velocities.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/geometry/math/dmatrix.hpp"
#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/narrow_phase/contact_pair.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"
#include "kelvo/physics/solver/solver_records.hpp"

namespace kelvo::physics {

class NarrowPhase;
class MultibodyJointSet;
class RigidBodySet;
struct PairManifold;

inline constexpr std::size_t GENERIC_CONTACT_POINTS = 4;

struct GenericContactSide {
  // Velocity index: a rigid body's solver index, a link's multibody's
  // first generalised index; NO_INDEX for a static side.
  std::uint32_t solver_vel = NO_INDEX;
  // Where its pose comes from: the solver pose of this index, or (a link)
  // its multibody's link pose; NO_INDEX and not a link: world space.
  std::uint32_t pose_body = NO_INDEX;
  bool link = false;
  MultibodyHandle multibody;
  std::uint32_t link_index = 0;
  std::uint64_t ndofs = 0;
  Vec3 local_com;
  Vec3 inv_mass;
  geometry::SymMat3 inv_inertia = geometry::SymMat3::zeros();
};

struct GenericContactRow {
  Vec3 gcross1, gcross2, ii_gcross1, ii_gcross2;
  float rhs = 0.f, rhs_wo_bias = 0.f, impulse = 0.f, total_impulse = 0.f, r = 0.f;
};

struct GenericContactPoint {
  // Rows: normal, tangent 1, tangent 2.
  std::array<GenericContactRow, 3> rows{};
  float cfm = 1.f;
  // Builder data: surface velocity, bounce target, body-space anchors and
  // the separation's base value.
  Vec3 tangent_velocity;
  float restitution_velocity = 0.f;
  Vec3 anchor1, anchor2;
  float distance = 0.f;
  std::uint8_t slot = 0;
};

struct GenericContactConstraint {
  ContactRef ref;
  std::array<GenericContactSide, 2> sides{};
  std::array<GenericContactPoint, GENERIC_CONTACT_POINTS> points{};
  std::uint8_t point_count = 0;
  std::uint64_t first_jacobian = 0;
  Vec3 dir1, tangent1;
  float friction = 0.f;
  float cfm_factor = 1.f;

  // Generates the constraint of `ref`'s manifold at the jacobian counter,
  // which advances past its rows (the buffer grows as needed).
  void generate(const ContactRef& ref, const NarrowPhase& narrow_phase, const RigidBodySet& bodies,
                const MultibodyJointSet& multibodies, const SolverBodies& solver, geometry::DVector& jacobians,
                std::size_t& jacobian_counter);
  // Refreshes the rows' targets for the current poses (`elapsed`: time of
  // the step solved before this substep); impulses scaled by the warm
  // start coefficient, the last ones added to the totals.
  void update(const IntegrationParameters& params, float elapsed, const SolverBodies& solver,
              const MultibodyJointSet& multibodies);
  // Stabilisation: no bias, no softness.
  void remove_bias();
  void warmstart(const geometry::DVector& jacobians, SolverBodies& solver) const;
  void solve(const geometry::DVector& jacobians, SolverBodies& solver, bool solve_normal, bool solve_friction);
  bool needs_restitution() const;
  void solve_restitution(const geometry::DVector& jacobians, SolverBodies& solver);
  void write_back(NarrowPhase& narrow_phase) const;
};

// The first friction direction of a generic contact with row direction
// f (unit): orthogonal to f; the second is f × it.
Vec3 generic_contact_tangent(Vec3 f);

// The island's generic contacts: one per ContactRef of `refs`, generated
// in order; jacobians from `jacobian_counter` on.
void init_generic_contacts(std::vector<GenericContactConstraint>& out, std::span<const ContactRef> refs,
                           const NarrowPhase& narrow_phase, const RigidBodySet& bodies,
                           const MultibodyJointSet& multibodies, const SolverBodies& solver,
                           geometry::DVector& jacobians, std::size_t& jacobian_counter);

}  // namespace kelvo::physics
