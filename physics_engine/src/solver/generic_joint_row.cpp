// Generic constraint rows: their jacobians, the assembly of an impulse
// joint's rows when a side is a multibody link, finalisation and solve.

#include "kelvo/physics/solver/generic_joint_row.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <tuple>

#include "fw/core/fatal.hpp"
#include "row_sink.hpp"
#include "kelvo/physics/dynamics/joint/multibody.hpp"

namespace kelvo::physics {

namespace {

// A side's velocity as a run of floats: a rigid body's six solver-velocity
// floats or its multibody's generalised slice.
float* side_velocity(std::int32_t id, std::uint64_t ndofs, bool rigid, std::span<SolverVel> bodies,
                     std::span<float> generalized) {
  // A negative id marks a side that owns no velocity, such as a fixed side or side 1 of a joint
  // inside one multibody. With ndofs at zero, the loops in solve run no iterations over this side,
  // so the null pointer is never read.
  if (id < 0) {
    if (ndofs != 0) fw::fatal("Internal error: a constraint side without velocity has degrees of freedom.");
    return nullptr;
  }
  const auto i = static_cast<std::size_t>(id);
  if (rigid) {
    if (ndofs != 6 || i >= bodies.size()) fw::fatal("Internal error: a rigid constraint side is out of range.");
    // The caller walks six floats starting at linear.x, which works only while SolverVel is
    // exactly six packed floats; padding or an extra member would shift the angular part.
    static_assert(sizeof(SolverVel) == 6 * sizeof(float));
    return &bodies[i].linear.x;
  }
  if (i + ndofs > generalized.size()) fw::fatal("Matrix slicing out of bounds.");
  return generalized.data() + i;
}

constexpr float FMAX = 3.4028235e38f;

float imag_of(Quat q, int axis) { return axis == 0 ? q.x : axis == 1 ? q.y : q.z; }

// Writes one side's jacobian pair; returns (dof count, solver id).
std::pair<std::uint64_t, std::int32_t> write_side(const GenericJointSide& side, Vec3 lin, Vec3 ang,
                                                  geometry::DVector& jacobians, std::size_t& offset) {
  // A fixed side writes nothing and leaves offset where it was, so its jacobian view is empty. The
  // returned pair becomes the row's ndofs and solver id.
  switch (side.kind) {
    case GenericSideKind::Fixed:
      return {0, -1};
    case GenericSideKind::Rigid:
      write_rigid_jacobian(side.body, lin, ang, offset, jacobians);
      return {6, static_cast<std::int32_t>(side.body.solver_vel)};
    case GenericSideKind::Link: {
      // finalize and solve read 2 * dof_count floats from the starting offset: the jacobian first,
      // then its mass-weighted copy. point_jacobian has to leave that layout and move offset past
      // it, since the next side's block starts there.
      const Multibody& mb = *side.multibody;
      mb.point_jacobian(side.link, lin, ang, offset, jacobians);
      return {mb.dof_count, static_cast<std::int32_t>(mb.solver_offset)};
    }
  }
  return {0, -1};
}


}  // namespace

// Appends twelve floats for a rigid side: the jacobian J in the first six, then the inverse mass
// and inertia applied to J in the last six. With lin (1, 0, 0) and inv_mass.x 0.5, entry 0 is 1
// and entry 6 is 0.5.
void write_rigid_jacobian(const JointBody& body, Vec3 lin, Vec3 ang, std::size_t& offset,
                          geometry::DVector& jacobians) {
  const geometry::MatView j = jacobians.rows(offset, 12);
  const Vec3 wl{body.inv_mass.x * lin.x, body.inv_mass.y * lin.y, body.inv_mass.z * lin.z};
  const Vec3 wa = body.inv_inertia * ang;
  const float values[12] = {lin.x, lin.y, lin.z, ang.x, ang.y, ang.z, wl.x, wl.y, wl.z, wa.x, wa.y, wa.z};
  for (std::size_t k = 0; k < 12; ++k) j[k] = values[k];
  offset += 12;
}

// Counts an axis once per mask it appears in, as build_joint_rows does, so a locked axis that also
// has a motor takes two rows. Three locked axes and one limited axis give 3 + 1 = 4.
std::size_t generic_joint_row_count(const GenericJoint& joint) {
  return static_cast<std::size_t>(std::popcount(joint.locked_axes) + std::popcount(joint.limit_axes) +
                                  std::popcount(joint.motor_axes));
}

// Turns a row built for two plain bodies into a generic one, whatever its kind: bounds, right-hand
// side and softness are copied, while the jacobians are rewritten in the coordinates of each side.
// inv_lhs stays zero until finalize fills it.
GenericJointRow GenericJointRow::lock_jacobians(const JointRow& base, geometry::DVector& jacobians,
                                                std::size_t& offset, const GenericJointSide& side1,
                                                const GenericJointSide& side2) {
  GenericJointRow row;
  row.writeback = base.writeback;
  row.joint_id = base.joint_id;
  row.impulse_bounds = base.impulse_bounds;
  row.rhs = base.rhs;
  row.rhs_wo_bias = base.rhs_wo_bias;
  row.cfm_coeff = base.cfm_coeff;
  row.cfm_gain = base.cfm_gain;
  row.impulse = 0.f;
  row.inv_lhs = 0.f;
  if (side1.kind == GenericSideKind::Link && side2.kind == GenericSideKind::Link &&
      side1.multibody == side2.multibody) {
    // Both sides move through the same coordinates: one jacobian, the
    // difference, carried by side 2.
    const Multibody& mb = *side1.multibody;
    // Both ids point at the same block, but side 1 gets zero degrees of freedom and so reads none
    // of it. Giving both sides the block would apply the impulse twice to the same coordinates.
    row.j_id1 = row.j_id2 = offset;
    mb.two_link_jacobian(side1.link, base.lin_jac, base.ang_jac1, side2.link, base.lin_jac, base.ang_jac2, offset,
                         jacobians);
    row.ndofs1 = 0;
    row.solver_id1 = -1;
    row.is_rigid1 = true;
    row.ndofs2 = mb.dof_count;
    row.solver_id2 = static_cast<std::int32_t>(mb.solver_offset);
    row.is_rigid2 = false;
    return row;
  }
  row.j_id1 = offset;
  std::tie(row.ndofs1, row.solver_id1) = write_side(side1, base.lin_jac, base.ang_jac1, jacobians, offset);
  row.j_id2 = offset;
  std::tie(row.ndofs2, row.solver_id2) = write_side(side2, base.lin_jac, base.ang_jac2, jacobians, offset);
  // A fixed side is flagged rigid as well; the flag has no effect there because its solver id is
  // -1.
  row.is_rigid1 = side1.kind != GenericSideKind::Link;
  row.is_rigid2 = side2.kind != GenericSideKind::Link;
  return row;
}

// Writes rows in the order motors, locks, limits, with angular axes before linear ones in each
// group, and returns how many were written. offset advances through jacobians as rows are added,
// so successive joints can share one vector.
std::size_t GenericJointRow::build_joint_rows(const IntegrationParameters& params, std::uint64_t joint_id,
                                              const GenericJointSide& side1, const GenericJointSide& side2,
                                              const Isometry& frame1, const Isometry& frame2,
                                              const GenericJoint& joint, geometry::DVector& jacobians,
                                              std::size_t& offset, std::span<GenericJointRow> rows) {
  const JointBody& b1 = side1.body;
  const JointBody& b2 = side2.body;
  const float dt = params.dt;
  const JointFrameGeometry g =
      JointFrameGeometry::compute(frame1, frame2, b1.world_com, b2.world_com, joint.locked_axes);
  RowSink<GenericJointRow> sink{rows};
  auto push = [&](const JointRow& base) { sink.push(lock_jacobians(base, jacobians, offset, side1, side2)); };

  // Motors: angular, then linear.
  for (int a = 0; a < 3; ++a) {
    // Bits 0 to 2 of an axis mask are linear and bits 3 to 5 angular, hence the shift by 3 + a
    // here and plain a in the linear loops.
    if ((joint.motor_axes & (1u << (3 + a))) == 0) continue;
    const MotorParameters m = motor_parameters(joint.motors[3 + a], dt);
    JointRow r = motor_angular(g, joint_id, b1, b2, a, m);
    float error = 0.f;
    if (m.erp_inv_dt != 0.f) {
      const float e = imag_of(g.ang_err, a) - std::sin(m.target_pos * 0.5f);
      // The error compares half-angle sines, and the alternative shifted by 2 is taken when it is
      // smaller in magnitude. For e = 1.5 the shifted value is -0.5, so -0.5 is used; for e = 0.3
      // it is -1.7, so 0.3 stays.
      const float e2 = std::signbit(e) ? e + 2.f : e - 2.f;
      error = std::fabs(e) < std::fabs(e2) ? e : e2;
    }
    // Without a position gain the row is a pure velocity motor: solve balances dvel + rhs, so a
    // rhs of -target_vel drives the relative velocity towards target_vel.
    r.rhs = r.rhs_wo_bias = (m.erp_inv_dt != 0.f ? m.erp_inv_dt * error : 0.f) - m.target_vel;
    push(r);
  }
  for (int a = 0; a < 3; ++a) {
    if ((joint.motor_axes & (1u << a)) == 0) continue;
    const MotorParameters m = motor_parameters(joint.motors[a], dt);
    push(motor_linear(g, params, joint_id, b1, b2, a, m, nullptr));
  }
  const std::size_t motors = sink.n;
  // Motor rows are finalised here and the remaining rows at the end. The two ranges must not
  // overlap, because finalize adds to cfm_gain in place and a second pass would count the softness
  // term twice.
  finalize(jacobians, rows.subspan(0, motors));

  const float erp_inv_dt = joint_softness(joint.softness, dt).erp_inv_dt;
  for (int a = 0; a < 3; ++a)
    if ((joint.locked_axes & (1u << (3 + a))) != 0) push(lock_angular(g, joint_id, b1, b2, a, erp_inv_dt, 0.f));
  for (int a = 0; a < 3; ++a)
    if ((joint.locked_axes & (1u << a)) != 0) push(lock_linear(g, joint_id, b1, b2, a, erp_inv_dt, 0.f));
  for (int a = 0; a < 3; ++a) {
    if ((joint.limit_axes & (1u << (3 + a))) == 0) continue;
    const JointLimits& l = joint.limits[3 + a];
    JointRow r = limit_angular(g, params, joint_id, b1, b2, a, HalfAngleLimit::from_limits(l.min, l.max),
                               erp_inv_dt, 0.f);
    // Open sides are 0, closed sides unbounded (the largest float).
    r.impulse_bounds = {std::isinf(r.impulse_bounds[0]) ? -FMAX : 0.f, std::isinf(r.impulse_bounds[1]) ? FMAX : 0.f};
    push(r);
  }
  for (int a = 0; a < 3; ++a) {
    if ((joint.limit_axes & (1u << a)) == 0) continue;
    const JointLimits& l = joint.limits[a];
    JointRow r = limit_linear(g, params, joint_id, b1, b2, a, {l.min, l.max}, erp_inv_dt, 0.f);
    const float dist = dot(g.lin_err, g.basis.cols[a]);
    // Each bound opens only when its limit is reached. With limits -1 and 1, a dist of 1.2 gives
    // the range 0 to FMAX, while a dist of 0.5 gives zero on both ends and the row exerts no
    // impulse.
    r.impulse_bounds = {l.min >= dist ? -FMAX : -0.f, l.max <= dist ? FMAX : 0.f};
    push(r);
  }
  finalize(jacobians, rows.subspan(motors, sink.n - motors));
  return sink.n;
}

// Sums J times its mass-weighted copy over both sides to get the row's effective inverse mass,
// lhs, and stores the softened inverse for solve. The jacobian blocks must be complete before this
// runs.
void GenericJointRow::finalize(const geometry::DVector& jacobians, std::span<GenericJointRow> rows) {
  for (GenericJointRow& r : rows) {
    float lhs = 0.f;
    const geometry::MatRef j1 = jacobians.rows(r.j_id1, 2 * r.ndofs1);
    const geometry::MatRef j2 = jacobians.rows(r.j_id2, 2 * r.ndofs2);
    for (std::size_t k = 0; k < r.ndofs1; ++k) lhs += j1[k] * j1[r.ndofs1 + k];
    for (std::size_t k = 0; k < r.ndofs2; ++k) lhs += j2[k] * j2[r.ndofs2 + k];
    // Scales the relative softness by lhs and folds it into the absolute gain. With lhs 2,
    // cfm_coeff 0.1 and no prior gain, cfm_gain becomes 0.2 and inv_lhs 1 / 2.2.
    r.cfm_gain = r.cfm_coeff * lhs + r.cfm_gain;
    r.inv_lhs = inv_or_zero(lhs + r.cfm_gain);
  }
}

// Performs one iteration of this row and writes the velocities in place, so rows solved later see
// the result. Repeated calls accumulate into impulse.
void GenericJointRow::solve(const geometry::DVector& jacobians, std::span<SolverVel> rigid, std::span<float> generalized) {
  float* v1 = side_velocity(solver_id1, ndofs1, is_rigid1, rigid, generalized);
  float* v2 = side_velocity(solver_id2, ndofs2, is_rigid2, rigid, generalized);
  // The slices are bounds checked once; the loops read plain pointers (a
  // view's linear index costs a division per entry).
  const float* j1 = jacobians.rows(j_id1, 2 * ndofs1).data();
  const float* j2 = jacobians.rows(j_id2, 2 * ndofs2).data();
  float dvel = 0.f;
  for (std::size_t k = 0; k < ndofs2; ++k) dvel += j2[k] * v2[k];
  for (std::size_t k = 0; k < ndofs1; ++k) dvel -= j1[k] * v1[k];
  // With impulse 0, dvel 2, rhs 0, no softness and inv_lhs 0.5, the candidate is 1. Applying it
  // changes the relative velocity by -2 and cancels it.
  const float candidate = impulse + inv_lhs * (dvel + rhs - cfm_gain * impulse);
  // The clamp acts on the accumulated impulse, not on this step's change, so a later iteration can
  // take back part of what an earlier one applied.
  const float clamped = impulse_bounds[0] < candidate ? std::min(candidate, impulse_bounds[1]) : impulse_bounds[0];
  const float delta = clamped - impulse;
  impulse = clamped;
  // The signs mirror those in dvel, where side 2 is added and side 1 subtracted; a positive delta
  // therefore lowers the relative velocity.
  for (std::size_t k = 0; k < ndofs1; ++k) v1[k] += j1[ndofs1 + k] * delta;
  for (std::size_t k = 0; k < ndofs2; ++k) v2[k] -= j2[ndofs2 + k] * delta;
}

}  // namespace kelvo::physics
