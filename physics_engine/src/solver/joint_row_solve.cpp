// The joint rows' projected Gauss–Seidel solve: a row, a four-lane row,
// and blocks of rows of either kind that share their two bodies; and a
// four-lane row's lanes read and written as one-joint rows.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/physics/solver/joint_constraint.hpp"

#include "joint_row_lanes.hpp"

namespace kelvo::physics {

namespace {

// One projected Gauss–Seidel step of a row on gathered velocities; returns
// the impulse change. Both row kinds call this, lane by lane.
float pgs_delta(float& impulse, float lower, float upper, float inv_lhs, float rhs, float cfm_gain, Vec3 lin,
                Vec3 ang1, Vec3 ang2, const SolverVel& v1, const SolverVel& v2) {
  const float dvel = dot(lin, v2.linear - v1.linear) + dot(ang2, v2.angular) - dot(ang1, v1.angular);
  const float candidate = impulse + inv_lhs * (dvel + rhs - cfm_gain * impulse);
  const float next = lower > candidate ? lower : std::min(upper, candidate);
  const float delta = next - impulse;
  impulse = next;
  return delta;
}

void apply_delta(SolverVel& v1, SolverVel& v2, Vec3 im1, Vec3 im2, Vec3 lin, Vec3 ii1, Vec3 ii2, float delta) {
  v1.linear = v1.linear + component_mul(im1, lin) * delta;
  v1.angular = v1.angular + ii1 * delta;
  v2.linear = v2.linear - component_mul(im2, lin) * delta;
  v2.angular = v2.angular - ii2 * delta;
}

SolverVel read_velocity(std::span<SolverVel> velocities, std::uint32_t i) {
  return i < velocities.size() ? velocities[i] : SolverVel{};
}

// Applies the impulse change of a row to its bodies' gathered velocities
// and writes back the bodies that have solver entries.
void apply_row_delta(const JointRow& row, std::span<SolverVel> velocities, SolverVel v1, SolverVel v2, float delta) {
  apply_delta(v1, v2, row.im1, row.im2, row.lin_jac, row.ii_ang_jac1, row.ii_ang_jac2, delta);
  if (row.solver_vel1 < velocities.size()) velocities[row.solver_vel1] = v1;
  if (row.solver_vel2 < velocities.size()) velocities[row.solver_vel2] = v2;
}

// --- four-lane solve in F32x4 lanes. Each lane operation is the scalar
// one above in the same order (no fused multiply-add), so lane k of a
// four-lane solve equals the scalar solve of lane k's row bit for bit.

using namespace joint_row_lanes;

// Both bodies' velocities of four lanes, one component of four lanes in
// each vector.
struct LaneVelocities {
  Vec3x4 lin1, ang1, lin2, ang2;
};

// Four lanes of three floats each (p[k] or zero where p[k] is null) as
// x, y and z vectors: one 4 × 4 transpose.
Vec3x4 gather3(const std::array<const float*, JOINT_LANES>& p) {
  auto row = [](const float* q) { return q != nullptr ? F32x4::load3(q) : F32x4::zero(); };
  F32x4 r0 = row(p[0]), r1 = row(p[1]), r2 = row(p[2]), r3 = row(p[3]);
  geometry::transpose(r0, r1, r2, r3);
  return {r0, r1, r2};
}

// The inverse of `gather3`, writing only the lanes whose p[k] is set, in
// lane order.
void scatter3(const Vec3x4& v, const std::array<float*, JOINT_LANES>& p) {
  F32x4 r0 = v.x, r1 = v.y, r2 = v.z, r3 = F32x4::zero();
  geometry::transpose(r0, r1, r2, r3);
  const F32x4 rows[JOINT_LANES] = {r0, r1, r2, r3};
  for (std::size_t k = 0; k < JOINT_LANES; ++k)
    if (p[k] != nullptr) rows[k].store3(p[k]);
}

// A body that does not move (an index past the array) reads as zero.
LaneVelocities gather_lanes(const SimdJointRow& row, std::span<SolverVel> velocities) {
  std::array<const float*, JOINT_LANES> l1{}, a1{}, l2{}, a2{};
  for (std::size_t k = 0; k < JOINT_LANES; ++k) {
    if (row.solver_vel1[k] < velocities.size()) {
      l1[k] = &velocities[row.solver_vel1[k]].linear.x;
      a1[k] = &velocities[row.solver_vel1[k]].angular.x;
    }
    if (row.solver_vel2[k] < velocities.size()) {
      l2[k] = &velocities[row.solver_vel2[k]].linear.x;
      a2[k] = &velocities[row.solver_vel2[k]].angular.x;
    }
  }
  return {gather3(l1), gather3(a1), gather3(l2), gather3(a2)};
}

// Body 1 of lanes 0..3 is written first, then body 2 of lanes 0..3; a lane
// repeating another's joint writes the same values.
void scatter_lanes(const SimdJointRow& row, std::span<SolverVel> velocities, const LaneVelocities& v) {
  std::array<float*, JOINT_LANES> l{}, a{};
  for (std::size_t k = 0; k < JOINT_LANES; ++k)
    if (row.solver_vel1[k] < velocities.size()) {
      l[k] = &velocities[row.solver_vel1[k]].linear.x;
      a[k] = &velocities[row.solver_vel1[k]].angular.x;
    }
  scatter3(v.lin1, l);
  scatter3(v.ang1, a);
  for (std::size_t k = 0; k < JOINT_LANES; ++k) {
    l[k] = a[k] = nullptr;
    if (row.solver_vel2[k] < velocities.size()) {
      l[k] = &velocities[row.solver_vel2[k]].linear.x;
      a[k] = &velocities[row.solver_vel2[k]].angular.x;
    }
  }
  scatter3(v.lin2, l);
  scatter3(v.ang2, a);
}

// `pgs_delta` in four lanes; updates the row's impulses.
F32x4 pgs_delta4(SimdJointRow& row, const LaneVelocities& v) {
  const F32x4 dvel = dot(load(row.lin_jac), v.lin2 - v.lin1) + dot(load(row.ang_jac2), v.ang2) -
                     dot(load(row.ang_jac1), v.ang1);
  const F32x4 impulse = load(row.impulse);
  const F32x4 candidate = impulse + load(row.inv_lhs) * (dvel + load(row.rhs) - load(row.cfm_gain) * impulse);
  const F32x4 lower = load(row.bound_lower);
  // lower > candidate ? lower : std::min(upper, candidate).
  const F32x4 next = geometry::select(lower > candidate, lower, geometry::min(candidate, load(row.bound_upper)));
  store(row.impulse, next);
  return next - impulse;
}

// `apply_delta` in four lanes.
void apply_delta4(LaneVelocities& v, const SimdJointRow& row, F32x4 delta) {
  const Vec3x4 lin = load(row.lin_jac);
  v.lin1 = v.lin1 + mul(load(row.im1), lin) * delta;
  v.ang1 = v.ang1 + load(row.ii_ang_jac1) * delta;
  v.lin2 = v.lin2 - mul(load(row.im2), lin) * delta;
  v.ang2 = v.ang2 - load(row.ii_ang_jac2) * delta;
}
}  // namespace

// --- a four-lane row's lanes

JointRow SimdJointRow::lane(std::size_t k) const {
  JointRow r;
  r.writeback = writeback;
  r.joint_id = joint_id[k];
  r.impulse_bounds = {bound_lower[k], bound_upper[k]};
  r.solver_vel1 = solver_vel1[k];
  r.solver_vel2 = solver_vel2[k];
  r.impulse = impulse[k];
  r.lin_jac = lin_jac.at(k);
  r.ang_jac1 = ang_jac1.at(k);
  r.ang_jac2 = ang_jac2.at(k);
  r.ii_ang_jac1 = ii_ang_jac1.at(k);
  r.ii_ang_jac2 = ii_ang_jac2.at(k);
  r.inv_lhs = inv_lhs[k];
  r.rhs = rhs[k];
  r.rhs_wo_bias = rhs_wo_bias[k];
  r.cfm_gain = cfm_gain[k];
  r.cfm_coeff = cfm_coeff[k];
  r.im1 = im1.at(k);
  r.im2 = im2.at(k);
  return r;
}

void SimdJointRow::set_lane(std::size_t k, const JointRow& r) {
  writeback = r.writeback;
  joint_id[k] = r.joint_id;
  bound_lower[k] = r.impulse_bounds[0];
  bound_upper[k] = r.impulse_bounds[1];
  solver_vel1[k] = r.solver_vel1;
  solver_vel2[k] = r.solver_vel2;
  impulse[k] = r.impulse;
  lin_jac.set(k, r.lin_jac);
  ang_jac1.set(k, r.ang_jac1);
  ang_jac2.set(k, r.ang_jac2);
  ii_ang_jac1.set(k, r.ii_ang_jac1);
  ii_ang_jac2.set(k, r.ii_ang_jac2);
  inv_lhs[k] = r.inv_lhs;
  rhs[k] = r.rhs;
  rhs_wo_bias[k] = r.rhs_wo_bias;
  cfm_gain[k] = r.cfm_gain;
  cfm_coeff[k] = r.cfm_coeff;
  im1.set(k, r.im1);
  im2.set(k, r.im2);
}

// --- solve

void JointRow::solve(JointRow& row, std::span<SolverVel> velocities) {
  const SolverVel v1 = read_velocity(velocities, row.solver_vel1);
  const SolverVel v2 = read_velocity(velocities, row.solver_vel2);
  const float delta = pgs_delta(row.impulse, row.impulse_bounds[0], row.impulse_bounds[1], row.inv_lhs, row.rhs,
                                row.cfm_gain, row.lin_jac, row.ang_jac1, row.ang_jac2, v1, v2);
  apply_row_delta(row, velocities, v1, v2, delta);
}

void JointRow::warmstart(const JointRow& row, std::span<SolverVel> velocities) {
  apply_row_delta(row, velocities, read_velocity(velocities, row.solver_vel1), read_velocity(velocities, row.solver_vel2),
                  row.impulse);
}

void SimdJointRow::solve(SimdJointRow& row, std::span<SolverVel> velocities) {
  LaneVelocities v = gather_lanes(row, velocities);
  apply_delta4(v, row, pgs_delta4(row, v));
  scatter_lanes(row, velocities, v);
}

void SimdJointRow::warmstart(const SimdJointRow& row, std::span<SolverVel> velocities) {
  LaneVelocities v = gather_lanes(row, velocities);
  apply_delta4(v, row, load(row.impulse));
  scatter_lanes(row, velocities, v);
}

void JointRow::solve_block(std::span<JointRow> rows, std::span<SolverVel> velocities, bool remove_bias,
                           bool warmstart) {
  if (rows.empty()) return;
  const std::uint32_t i1 = rows[0].solver_vel1;
  const std::uint32_t i2 = rows[0].solver_vel2;
  bool shared = !(i1 == i2 && i1 < velocities.size());
  for (const JointRow& r : rows) shared = shared && r.solver_vel1 == i1 && r.solver_vel2 == i2;
  if (!shared) {
    // Rows of other bodies (reserved rows) or a joint on one body: row by
    // row through the velocity array.
    for (JointRow& r : rows) {
      if (remove_bias) r.rhs = r.rhs_wo_bias;
      if (warmstart) JointRow::warmstart(r, velocities);
      JointRow::solve(r, velocities);
    }
    return;
  }
  SolverVel v1 = read_velocity(velocities, i1);
  SolverVel v2 = read_velocity(velocities, i2);
  for (JointRow& r : rows) {
    if (remove_bias) r.rhs = r.rhs_wo_bias;
    if (warmstart) apply_delta(v1, v2, r.im1, r.im2, r.lin_jac, r.ii_ang_jac1, r.ii_ang_jac2, r.impulse);
    const float delta = pgs_delta(r.impulse, r.impulse_bounds[0], r.impulse_bounds[1], r.inv_lhs, r.rhs, r.cfm_gain,
                                  r.lin_jac, r.ang_jac1, r.ang_jac2, v1, v2);
    apply_delta(v1, v2, r.im1, r.im2, r.lin_jac, r.ii_ang_jac1, r.ii_ang_jac2, delta);
  }
  if (i1 < velocities.size()) velocities[i1] = v1;
  if (i2 < velocities.size()) velocities[i2] = v2;
}

void SimdJointRow::solve_block(std::span<SimdJointRow> rows, std::span<SolverVel> velocities, bool remove_bias,
                               bool warmstart) {
  if (rows.empty()) return;
  bool shared = true;
  for (const SimdJointRow& r : rows)
    shared = shared && r.solver_vel1 == rows[0].solver_vel1 && r.solver_vel2 == rows[0].solver_vel2;
  if (!shared) {
    for (SimdJointRow& r : rows) {
      if (remove_bias) r.rhs = r.rhs_wo_bias;
      if (warmstart) SimdJointRow::warmstart(r, velocities);
      SimdJointRow::solve(r, velocities);
    }
    return;
  }
  // Lanes of one row never share a moving body unless they hold the same
  // joint (its repeated lanes then evolve identically), so each lane keeps
  // its own copies until the block is done.
  LaneVelocities v = gather_lanes(rows[0], velocities);
  for (SimdJointRow& r : rows) {
    if (remove_bias) r.rhs = r.rhs_wo_bias;
    if (warmstart) apply_delta4(v, r, load(r.impulse));
    apply_delta4(v, r, pgs_delta4(r, v));
  }
  scatter_lanes(rows[0], velocities, v);
}

}  // namespace kelvo::physics
