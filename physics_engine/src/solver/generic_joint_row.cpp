// The solve of a generic constraint row.

#include "kelvo/physics/solver/generic_joint_row.hpp"

#include <algorithm>

#include "fw/core/fatal.hpp"

namespace kelvo::physics {

namespace {

// A side's velocity as a run of floats: a rigid body's six solver-velocity
// floats or its multibody's generalised slice.
float* side_velocity(std::int32_t id, std::uint64_t ndofs, bool rigid, std::span<SolverVel> bodies,
                     std::span<float> generalized) {
  if (id < 0) {
    if (ndofs != 0) fw::fatal("Internal error: a constraint side without velocity has degrees of freedom.");
    return nullptr;
  }
  const auto i = static_cast<std::size_t>(id);
  if (rigid) {
    if (ndofs != 6 || i >= bodies.size()) fw::fatal("Internal error: a rigid constraint side is out of range.");
    static_assert(sizeof(SolverVel) == 6 * sizeof(float));
    return &bodies[i].linear.x;
  }
  if (i + ndofs > generalized.size()) fw::fatal("Matrix slicing out of bounds.");
  return generalized.data() + i;
}

}  // namespace

void GenericJointRow::solve(const geometry::DVector& jacobians, std::span<SolverVel> rigid, std::span<float> generalized) {
  float* v1 = side_velocity(solver_id1, ndofs1, is_rigid1, rigid, generalized);
  float* v2 = side_velocity(solver_id2, ndofs2, is_rigid2, rigid, generalized);
  const geometry::MatRef j1 = jacobians.rows(j_id1, 2 * ndofs1);
  const geometry::MatRef j2 = jacobians.rows(j_id2, 2 * ndofs2);
  float dvel = 0.f;
  for (std::size_t k = 0; k < ndofs2; ++k) dvel += j2[k] * v2[k];
  for (std::size_t k = 0; k < ndofs1; ++k) dvel -= j1[k] * v1[k];
  const float candidate = impulse + inv_lhs * (dvel + rhs - cfm_gain * impulse);
  const float clamped = impulse_bounds[0] < candidate ? std::min(candidate, impulse_bounds[1]) : impulse_bounds[0];
  const float delta = clamped - impulse;
  impulse = clamped;
  for (std::size_t k = 0; k < ndofs1; ++k) v1[k] += j1[ndofs1 + k] * delta;
  for (std::size_t k = 0; k < ndofs2; ++k) v2[k] -= j2[ndofs2 + k] * delta;
}

}  // namespace kelvo::physics
