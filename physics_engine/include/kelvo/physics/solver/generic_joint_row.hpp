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
#include "kelvo/physics/solver/joint_constraint.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"

namespace kelvo::physics {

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
};

// 1/x, or 0 when |x| <= 1e-20.
inline float inv_or_zero(float x) { return x > -1e-20f && x < 1e-20f ? 0.f : 1.f / x; }

}  // namespace kelvo::physics
