// Rows on single generalised coordinates of a multibody: link limits,
// motors and joint friction, and coordinate couplings.

#include "kelvo/physics/dynamics/joint/unit_multibody_joint.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"

namespace kelvo::physics {

namespace {

// Zeroes the row's 2n entries, puts the unit jacobian of degree of
// freedom p and its weighted copy, and returns the row one-sided on the
// multibody with lhs = (M⁻¹)ₚₚ in `lhs`.
GenericJointRow unit_row(const Multibody& mb, std::size_t p, std::size_t j, DVector& jacobians, float& lhs) {
  const std::size_t n = mb.dof_count;
  const MatView block = jacobians.rows(j, 2 * n);
  block.fill(0.f);
  block[p] = 1.f;
  const MatView weighted = jacobians.rows(j + n, n);
  weighted[p] = 1.f;
  // Solving with a unit right-hand side yields column p of the inverse mass: the velocity change a
  // unit impulse on this coordinate causes in each coordinate. Entry p is the coordinate's
  // response to itself.
  mb.solve_with_solver_mass(weighted);
  lhs = weighted[p];
  GenericJointRow row;
  row.ndofs1 = 0;
  row.j_id1 = 0;
  row.solver_id1 = -1;
  row.ndofs2 = n;
  row.j_id2 = j;
  row.solver_id2 = static_cast<std::int32_t>(mb.solver_offset);
  row.is_rigid1 = false;
  row.is_rigid2 = false;
  row.joint_id = NO_JOINT;
  return row;
}

void emit(const GenericJointRow& row, std::size_t n, std::size_t& jacobian_offset, std::vector<GenericJointRow>& rows,
          std::size_t& insert) {
  // The vector is not grown here: insert has to lie within its size, or at() throws. The offset
  // moves past the 2n entries belonging to this row, so they have to be filled before the call.
  rows.at(insert) = row;
  ++insert;
  jacobian_offset += 2 * n;
}

// Counts by the same conditions that link_rows emits by, and the two have to change together. The
// caller has already left out locked axes, and d is the axis's place among the free ones.
std::size_t rows_of_axis(const Multibody& mb, const MultibodyLink& link, std::size_t axis, std::size_t d) {
  const GenericJoint& g = link.joint.data;
  const unsigned bit = 1u << axis;
  std::size_t count = 0;
  if ((g.motor_axes & bit) != 0) ++count;
  if ((g.limit_axes & bit) != 0) ++count;
  if (mb.frictions[link.assembly_id + d] > 0.f) ++count;
  return count;
}

}  // namespace

void unit_joint_limit_row(const Multibody& mb, const MultibodyLink& link, DofLimits limits, float curr_pos,
                          std::size_t dof_id, float dt, SpringCoefficients softness, std::size_t& jacobian_offset,
                          DVector& jacobians, std::vector<GenericJointRow>& rows, std::size_t& insert) {
  float lhs = 0.f;
  GenericJointRow row = unit_row(mb, link.assembly_id + dof_id, jacobian_offset, jacobians, lhs);
  const JointSoftness s = joint_softness(softness, dt);
  // A side that is not violated gets a zero bound, so between the limits the row applies no
  // impulse but still takes its place. With limits [-1, 1] and position 1.25 the bounds are [0,
  // JOINT_FMAX], and the excess of 0.25 gives rhs = 0.25 · erp_inv_dt.
  row.impulse_bounds = {curr_pos < limits.min ? -JOINT_FMAX : -0.f, curr_pos > limits.max ? JOINT_FMAX : 0.f};
  row.rhs = (std::max(curr_pos - limits.max, 0.f) - std::max(limits.min - curr_pos, 0.f)) * s.erp_inv_dt;
  row.rhs_wo_bias = 0.f;
  row.cfm_coeff = s.cfm_coeff;
  row.cfm_gain = s.cfm_coeff * lhs;
  row.inv_lhs = inv_or_zero(lhs + row.cfm_gain);
  emit(row, mb.dof_count, jacobian_offset, rows, insert);
}

void unit_joint_motor_row(const Multibody& mb, const MultibodyLink& link, const JointMotor& motor, float curr_pos,
                          std::optional<DofLimits> limits, std::size_t dof_id, float dt, std::size_t& jacobian_offset,
                          DVector& jacobians, std::vector<GenericJointRow>& rows, std::size_t& insert) {
  float lhs = 0.f;
  GenericJointRow row = unit_row(mb, link.assembly_id + dof_id, jacobian_offset, jacobians, lhs);
  float target_vel = motor.target_vel;
  if (limits) {
    // Insertion refuses inverted or NaN motor limits, so the range exists.
    const float inv_dt = dt == 0.f ? 0.f : 1.f / dt;
    // Caps the target speed at what reaches a limit in one step: with limits [0, 1], position 0.9
    // and dt 0.1, a target of 5 becomes 1. Past the limit, at 1.2, the range is [-12, -2] and the
    // target points back inside. With dt = 0 the target becomes 0.
    target_vel = std::clamp(target_vel, (limits->min - curr_pos) * inv_dt, (limits->max - curr_pos) * inv_dt);
  }
  const MotorParameters m = motor_parameters(motor, dt);
  row.cfm_coeff = m.cfm_coeff;
  row.cfm_gain = m.cfm_coeff * lhs + m.cfm_gain;
  row.inv_lhs = inv_or_zero(lhs + row.cfm_gain);
  // At erp_inv_dt = 0 the position error is skipped, not multiplied by zero, so an infinite
  // target_pos cannot turn the bias into NaN.
  const float bias = m.erp_inv_dt == 0.f ? 0.f : (curr_pos - motor.target_pos) * m.erp_inv_dt;
  row.rhs = row.rhs_wo_bias = bias - target_vel;
  row.impulse_bounds = {-m.max_impulse, m.max_impulse};
  emit(row, mb.dof_count, jacobian_offset, rows, insert);
}

void unit_joint_friction_row(const Multibody& mb, const MultibodyLink& link, float friction, std::size_t dof_id,
                             float dt, SpringCoefficients softness, std::size_t& jacobian_offset, DVector& jacobians,
                             std::vector<GenericJointRow>& rows, std::size_t& insert) {
  float lhs = 0.f;
  GenericJointRow row = unit_row(mb, link.assembly_id + dof_id, jacobian_offset, jacobians, lhs);
  const JointSoftness s = joint_softness(softness, dt);
  // The row aims for zero velocity with no more impulse than the friction can give in one step:
  // friction 2 with dt 0.01 allows ±0.02, and beyond that the coordinate slides.
  row.impulse_bounds = {-friction * dt, friction * dt};
  row.rhs = row.rhs_wo_bias = 0.f;
  row.cfm_coeff = s.cfm_coeff;
  row.cfm_gain = s.cfm_coeff * lhs;
  row.inv_lhs = inv_or_zero(lhs + row.cfm_gain);
  emit(row, mb.dof_count, jacobian_offset, rows, insert);
}

std::size_t link_row_count(const Multibody& mb, std::uint32_t link_index) {
  const MultibodyLink& link = mb.links.at(link_index);
  std::size_t count = 0;
  std::size_t d = 0;
  for (std::size_t axis = 0; axis < 6; ++axis) {
    if ((link.joint.data.locked_axes & (1u << axis)) != 0) continue;
    count += rows_of_axis(mb, link, axis, d);
    ++d;
  }
  return count;
}

std::size_t link_rows(const IntegrationParameters& params, const Multibody& mb, std::uint32_t link_index,
                      std::size_t& jacobian_offset, DVector& jacobians, std::vector<GenericJointRow>& rows,
                      std::size_t& insert) {
  const MultibodyLink& link = mb.links.at(link_index);
  const GenericJoint& g = link.joint.data;
  const float dt = params.dt;
  const std::size_t first = insert;
  std::size_t d = 0;
  for (std::size_t axis = 0; axis < 6; ++axis) {
    const unsigned bit = 1u << axis;
    if ((g.locked_axes & bit) != 0) continue;
    // Coordinates, limits and motors are indexed by axis, but frictions and unit rows by d. With
    // axes 0 to 2 locked, axis 3 reads coordinates[3] and the friction at assembly_id + 0.
    const float pos = link.joint.coordinates[axis];
    std::optional<DofLimits> limits;
    if ((g.limit_axes & bit) != 0) limits = DofLimits{g.limits[axis].min, g.limits[axis].max};
    const bool angular = axis >= 3;
    // The limit row goes before the motor row on angular axes and after it on linear ones.
    if (angular && limits) unit_joint_limit_row(mb, link, *limits, pos, d, dt, g.softness, jacobian_offset, jacobians, rows, insert);
    if ((g.motor_axes & bit) != 0)
      unit_joint_motor_row(mb, link, g.motors[axis], pos, limits, d, dt, jacobian_offset, jacobians, rows, insert);
    if (!angular && limits) unit_joint_limit_row(mb, link, *limits, pos, d, dt, g.softness, jacobian_offset, jacobians, rows, insert);
    const float friction = mb.frictions[link.assembly_id + d];
    if (friction > 0.f) unit_joint_friction_row(mb, link, friction, d, dt, g.softness, jacobian_offset, jacobians, rows, insert);
    ++d;
  }
  return insert - first;
}

// Emits a row for each coupling whose first link is this one, to hold q2 = ratio · q1 + offset.
// Matching on link1 alone keeps a coupling from being emitted again when its second link is
// visited.
std::size_t coupling_rows(const Multibody& mb, std::uint32_t link, const IntegrationParameters& params,
                          std::size_t& jacobian_offset, DVector& jacobians, std::vector<GenericJointRow>& rows,
                          std::size_t& insert) {
  if (link >= mb.links.size()) return 0;
  const std::size_t n = mb.dof_count;
  const std::size_t first = insert;
  for (const CoordinateCoupling& c : mb.couplings) {
    if (c.link1 != link) continue;
    const MultibodyLink& l1 = mb.links.at(c.link1);
    const MultibodyLink& l2 = mb.links.at(c.link2);
    const float q1 = l1.joint.coordinates.at(c.axis1);
    const float q2 = l2.joint.coordinates.at(c.axis2);
    const std::size_t p1 = l1.assembly_id + c.dof1;
    const std::size_t p2 = l2.assembly_id + c.dof2;
    const std::size_t j = jacobian_offset;
    const MatView row_j = jacobians.rows(j, n);
    const MatView weighted = jacobians.rows(j + n, n);
    row_j.fill(0.f);
    row_j[p2] += 1.f;
    // The row is the rate of change of the error below, v2 - ratio · v1, hence the minus sign.
    row_j[p1] -= c.ratio;
    weighted.copy_from(row_j);
    mb.solve_with_solver_mass(weighted);
    // The row is zero except at p1 and p2, so these two entries make up the whole of J·M⁻¹·Jᵀ.
    const float k = weighted[p2] - c.ratio * weighted[p1];
    GenericJointRow row;
    // The multibody is the row's second side, as for the unit rows: the
    // solve then drives the coupled velocity against the error.
    row.ndofs2 = n;
    row.j_id2 = j;
    row.solver_id2 = static_cast<std::int32_t>(mb.solver_offset);
    row.is_rigid1 = true;
    row.impulse_bounds = {-JOINT_FMAX, JOINT_FMAX};
    row.inv_lhs = std::fabs(k) <= 1e-20f ? 0.f : 1.f / k;
    // With ratio 2, offset 0.1, q1 = 0.5 and q2 = 1.3 the error is 1.3 - 1 - 0.1 = 0.2. The
    // divisor in the next step is 2 at dt = 0, so the correction stays finite there.
    const float error = q2 - c.ratio * q1 - c.offset;
    row.rhs = error * 6283185.5f / (params.dt * 6283185.5f + 2.f);
    emit(row, n, jacobian_offset, rows, insert);
  }
  return insert - first;
}

}  // namespace kelvo::physics
