#pragma once
// A generic constraint row: one whose sides may be multibody links. Each
// side with n degrees of freedom owns 2n consecutive entries of the
// island's jacobian buffer at its offset: the jacobian J, then the
// mass-weighted W = M⁻¹Jᵀ. A rigid side has n = 6 and reads the body's
// six-float solver velocity; a link side reads its multibody's slice of
// the generalised velocities.
//
// Cost: two dot products and two axpys over the sides' dofs per solve.
// Failure: buffer ranges and velocity slices are bounds checked (fatal).

#include <array>
#include <cstdint>
#include <span>

#include "kelvo/geometry/math/dmatrix.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/solver/joint_constraint.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"

namespace kelvo::physics {

struct Multibody;

// One side of a generic row: a multibody link (its jacobian spans the
// multibody's degrees of freedom), a rigid body (six: linear, angular) or
// nothing that moves. `body` gives a rigid side its mass data and solver
// index and every side its world centre of mass.
enum class GenericSideKind : std::uint32_t { Link = 0, Rigid = 1, Fixed = 2 };
struct GenericJointSide {
  GenericSideKind kind = GenericSideKind::Fixed;
  const Multibody* multibody = nullptr;
  std::uint32_t link = 0;
  JointBody body;
};

struct GenericJointRow {
  WritebackId writeback;
  std::uint64_t ndofs1 = 0;
  std::uint64_t j_id1 = 0;
  std::uint64_t ndofs2 = 0;
  std::uint64_t j_id2 = 0;
  // The impulse joint served; NO_JOINT for a multibody's own rows.
  std::uint64_t joint_id = NO_JOINT;
  std::array<float, 2> impulse_bounds{-JOINT_FMAX, JOINT_FMAX};
  // Solver-velocity index of a rigid side, first generalised index of a
  // link side's multibody, -1 for no side.
  std::int32_t solver_id1 = -1;
  std::int32_t solver_id2 = -1;
  float impulse = 0.f;
  float inv_lhs = 0.f;
  float rhs = 0.f;
  float rhs_wo_bias = 0.f;
  float cfm_coeff = 0.f;
  float cfm_gain = 0.f;
  bool is_rigid1 = false;
  bool is_rigid2 = false;

  // One projected Gauss-Seidel update of the row's impulse, applied to
  // both sides' velocities.
  void solve(const geometry::DVector& jacobians, std::span<SolverVel> rigid, std::span<float> generalized);

  // The row's jacobians for both sides from a two-body row's directions
  // (`base`: linear, and each side's angular part), written at `offset`,
  // which advances past them; the rest of the row (target, bounds,
  // softness, impulse 0) comes from `base`. Two links of one multibody
  // make a one-sided row on the difference of their jacobians.
  static GenericJointRow lock_jacobians(const JointRow& base, geometry::DVector& jacobians, std::size_t& offset,
                                        const GenericJointSide& side1, const GenericJointSide& side2);
  // A joint's rows on the raw masks, one per set bit: motors (angular,
  // then linear; finalised on their own), locks (angular, then linear),
  // angular limits, linear limits. No coupled rows. Locks and limits are
  // stiff apart from their position bias. Returns the rows written; the
  // program stops when `rows` or the buffer is too short.
  static std::size_t build_joint_rows(const IntegrationParameters& params, std::uint64_t joint_id,
                                      const GenericJointSide& side1, const GenericJointSide& side2,
                                      const Isometry& frame1, const Isometry& frame2, const GenericJoint& joint,
                                      geometry::DVector& jacobians, std::size_t& offset,
                                      std::span<GenericJointRow> rows);
  // Effective masses: lhs = J1·W1 + J2·W2, the softness gain on top.
  static void finalize(const geometry::DVector& jacobians, std::span<GenericJointRow> rows);
};

// The rows `GenericJointRow::build_joint_rows` writes for a joint: one per
// set bit of its locked, limited and motorised masks.
std::size_t generic_joint_row_count(const GenericJoint& joint);

// Writes a rigid side's J = (lin, ang) and W = (inv_mass ∘ lin,
// inv_inertia · ang) at `offset` and advances it by 12.
void write_rigid_jacobian(const JointBody& body, Vec3 lin, Vec3 ang, std::size_t& offset,
                          geometry::DVector& jacobians);

// 1/x, or 0 when |x| <= 1e-20.
inline float inv_or_zero(float x) { return x > -1e-20f && x < 1e-20f ? 0.f : 1.f / x; }

}  // namespace kelvo::physics
