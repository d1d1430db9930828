/*
 * Checks the constraint rows that limits, motors, friction and couplings of a multibody's joints
 * produce, and how a solve applies them. A two-joint multibody is prepared up to its assembled
 * mass matrix, and row builders then append to shared jacobian and row buffers. The running offset
 * counts floats and the insert index counts rows, so successive builder calls must pass both on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kelvo/physics/dynamics/joint/unit_multibody_joint.hpp"
#include "multibody_fixture.hpp"

namespace kelvo::physics {
namespace {

// Used both to assemble the mass matrix and to build single rows; the link_rows and coupling tests
// take the step from IntegrationParameters.
constexpr float DT = 1.f / 60.f;

// A fixed root with one hinge (AngZ) link and then one slider (LinX) link.
struct HingeSlider {
  // Holds the bodies that mb refers to by handle, so both live in the same fixture.
  MultibodyBodies w;
  Multibody mb;
  DVector jacobians;
  std::vector<GenericJointRow> rows;

  // The defaults give a plain hinge and slider; tests pass their own joints to add limits or
  // motors, and the anchors are set here in either case.
  explicit HingeSlider(GenericJoint hinge = GenericJoint::with_locked_axes(0x1f),
                       GenericJoint slider = GenericJoint::with_locked_axes(0x3e)) {
    const RigidBodyHandle root = w.add({}, 1.f, {1.f, 1.f, 1.f}, RigidBodyKind::Fixed);
    hinge.local_frame2.translation = {-1.f, 0.f, 0.f};
    slider.local_frame1.translation = {1.f, 0.f, 0.f};
    // Built link by link because the two joints differ, while multibody_tree hangs every link with
    // the same one.
    mb = Multibody::new_rooted(root);
    mb.attach_subtree(Multibody::new_rooted(w.add({}, 2.f)), 0, MultibodyJoint(hinge));
    mb.attach_subtree(Multibody::new_rooted(w.add({}, 3.f)), 1, MultibodyJoint(slider));
    w.settle(mb);
    // Needs the settled poses, and must come before any row is built, since rows hold a column of
    // the inverse mass matrix.
    mb.assemble_mass_matrix(DT, w.bodies);
    // Room for 16 rows, each with a jacobian and its weighted copy: with 2 degrees of freedom that
    // is 4 floats a row, 64 in all.
    jacobians.resize_zeroed(16 * 2 * mb.dof_count);
    rows.resize(16);
  }
  // (M⁻¹)ₚₚ.
  float inverse_mass(std::size_t p) const {
    // Solving for a unit vector yields column p of the inverse in place; its entry p is the
    // diagonal element.
    DVector e(mb.dof_count);
    e[p] = 1.f;
    mb.solve_with_solver_mass(e);
    return e[p];
  }
};

TEST(UnitMultibodyJoint, limit_rows_push_only_from_beyond_their_bounds) {
  struct Case {
    const char* name;
    float pos;
    float lower, upper, rhs;
  };
  // The same softness and step as the rows below get, so the expected bias can be written as
  // overshoot times erp_inv_dt.
  const JointSoftness s = joint_softness({1000000.f, 1.f}, DT);
  // With limits of -0.5 and 0.5, a position of -0.6 is 0.1 below and may only be pushed up, while
  // 0.7 is 0.2 above and may only be pushed down. On or within the limits both bounds are zero.
  const Case cases[] = {
      {"at min", -0.5f, -0.f, 0.f, 0.f},
      {"just below min", -0.6f, -JOINT_FMAX, 0.f, -0.1f * s.erp_inv_dt},
      {"above max", 0.7f, -0.f, JOINT_FMAX, 0.2f * s.erp_inv_dt},
      {"inside", 0.f, -0.f, 0.f, 0.f},
  };
  for (const Case& c : cases) {
    HingeSlider f;
    std::size_t offset = 0;
    std::size_t insert = 0;
    unit_joint_limit_row(f.mb, f.mb.links[1], {-0.5f, 0.5f}, c.pos, 0, DT, {1000000.f, 1.f}, offset, f.jacobians, f.rows,
                         insert);
    const GenericJointRow& r = f.rows[0];
    EXPECT_EQ(insert, 1u) << c.name;
    EXPECT_EQ(offset, 2u * f.mb.dof_count) << c.name;
    EXPECT_EQ(r.impulse_bounds[0], c.lower) << c.name;
    // EXPECT_EQ treats -0 and 0 as equal, so the sign of the zero is compared separately.
    EXPECT_EQ(std::signbit(r.impulse_bounds[0]), std::signbit(c.lower)) << c.name;
    EXPECT_EQ(r.impulse_bounds[1], c.upper) << c.name;
    EXPECT_NEAR(r.rhs, c.rhs, 1e-3f * (1.f + std::fabs(c.rhs))) << c.name;
    EXPECT_EQ(r.rhs_wo_bias, 0.f) << c.name;
    // One-sided on the multibody; the unit jacobian and M⁻¹ column.
    EXPECT_EQ(r.solver_id1, -1) << c.name;
    EXPECT_EQ(r.ndofs1, 0u) << c.name;
    EXPECT_EQ(r.ndofs2, f.mb.dof_count) << c.name;
    EXPECT_EQ(r.joint_id, NO_JOINT) << c.name;
    EXPECT_EQ(f.jacobians[0], 1.f) << c.name;
    EXPECT_EQ(f.jacobians[1], 0.f) << c.name;
    const float lhs = f.inverse_mass(0);
    EXPECT_FLOAT_EQ(f.jacobians[f.mb.dof_count], lhs) << c.name;
    // cfm_gain is added to the inverse mass before inverting, which softens the row slightly.
    EXPECT_FLOAT_EQ(r.inv_lhs, 1.f / (lhs + r.cfm_gain)) << c.name;
  }
}

TEST(UnitMultibodyJoint, motor_and_friction_rows_take_their_coefficients) {
  HingeSlider f;
  std::size_t offset = 0;
  std::size_t insert = 0;
  JointMotor damper;
  damper.damping = 4.f;
  damper.target_vel = 10.f;
  damper.max_force = 6.f;
  // Stiffness 0: no position bias, and model 0 gives cfm 1/(c·dt).
  unit_joint_motor_row(f.mb, f.mb.links[2], damper, 0.f, DofLimits{-1.f, 0.05f}, 0, DT, offset, f.jacobians, f.rows, insert);
  const GenericJointRow& m = f.rows[0];
  // 1 / (4 / 60) = 15.
  EXPECT_FLOAT_EQ(m.cfm_coeff, 1.f / (4.f * DT));
  // The target speed is held to what reaches the upper limit in one step.
  EXPECT_FLOAT_EQ(m.rhs, -0.05f / DT);
  EXPECT_FLOAT_EQ(m.impulse_bounds[1], 6.f * DT);
  unit_joint_friction_row(f.mb, f.mb.links[1], 2.f, 0, DT, {1000000.f, 1.f}, offset, f.jacobians, f.rows, insert);
  const GenericJointRow& fr = f.rows[1];
  // Bounds are impulses, force times step: friction 2 over 1/60 s gives 1/30 in either direction.
  EXPECT_FLOAT_EQ(fr.impulse_bounds[0], -1.f / 30.f);
  EXPECT_FLOAT_EQ(fr.impulse_bounds[1], 1.f / 30.f);
  EXPECT_EQ(fr.rhs, 0.f);
  // The second row's jacobian starts right after the first row's 4 floats.
  EXPECT_EQ(fr.j_id2, 2u * f.mb.dof_count);
  EXPECT_EQ(insert, 2u);
  // No time step: the motor applies nothing.
  unit_joint_motor_row(f.mb, f.mb.links[2], damper, 0.f, std::nullopt, 0, 0.f, offset, f.jacobians, f.rows, insert);
  EXPECT_EQ(f.rows[2].impulse_bounds[0], -0.f);
  EXPECT_EQ(f.rows[2].impulse_bounds[1], 0.f);
}

TEST(UnitMultibodyJoint, link_rows_follow_axis_order_and_skip_frictions_not_positive) {
  GenericJoint slider = GenericJoint::with_locked_axes(0x3e);
  slider.set_limits(JointAxis::LinX, -1.f, 1.f);
  slider.motor_axes = 0x01;
  GenericJoint hinge = GenericJoint::with_locked_axes(0x1f);
  hinge.set_limits(JointAxis::AngZ, -1.f, 1.f);
  // Bit 5 is AngZ, matching motors[5]; bit 0 above is LinX.
  hinge.motor_axes = 0x20;
  hinge.motors[5].max_force = 2.f;
  struct Case {
    const char* name;
    float friction;
    std::size_t rows;
  };
  // A limit and a motor make two rows per link; only a friction above zero adds a third.
  const Case cases[] = {{"no friction", 0.f, 2}, {"negative friction", -1.f, 2}, {"friction", 3.f, 3}};
  for (const Case& c : cases) {
    HingeSlider f(hinge, slider);
    f.mb.frictions[0] = c.friction;
    f.mb.frictions[1] = c.friction;
    IntegrationParameters params;
    // The count must agree with what link_rows writes, checked below for the same links.
    for (std::uint32_t l = 1; l < 3; ++l) EXPECT_EQ(link_row_count(f.mb, l), c.rows) << c.name;
    std::size_t offset = 0;
    std::size_t insert = 0;
    EXPECT_EQ(link_rows(params, f.mb, 1, offset, f.jacobians, f.rows, insert), c.rows) << c.name;
    // Angular: limit first (its bounds are [-0, 0] inside), then the motor.
    EXPECT_EQ(f.rows[0].impulse_bounds[1], 0.f) << c.name;
    EXPECT_FLOAT_EQ(f.rows[1].impulse_bounds[1], 2.f * params.dt) << c.name;
    // insert carries on from link 1, so link 2's rows begin at index c.rows.
    EXPECT_EQ(link_rows(params, f.mb, 2, offset, f.jacobians, f.rows, insert), c.rows) << c.name;
    // Linear: the motor first (unbounded force), then the limit.
    EXPECT_EQ(f.rows[c.rows].impulse_bounds[1], JOINT_FMAX * params.dt) << c.name;
    EXPECT_EQ(f.rows[c.rows + 1].impulse_bounds[1], 0.f) << c.name;
    // Two links of c.rows rows at 4 floats each: 24 with friction, 16 without.
    EXPECT_EQ(offset, 2u * c.rows * 2u * f.mb.dof_count) << c.name;
    // Every row's jacobian is the unit vector of its own dof.
    EXPECT_EQ(f.jacobians[f.rows[c.rows].j_id2 + 1], 1.f) << c.name;
  }
}

TEST(UnitMultibodyJoint, a_coupling_row_measures_its_error_and_the_solve_reduces_it) {
  HingeSlider f;
  // Link 2 is re-made a hinge so two angles are coupled.
  f.mb.links[1].joint.coordinates[5] = 0.3f;
  f.mb.links[2].joint.coordinates[0] = 0.5f;
  // Ties link 2's axis 0 to link 1's axis 5 by q2 = 2 * q1 + 0.1.
  f.mb.add_coupling({1, 0, 5, 2, 0, 0, 2.f, 0.1f});
  IntegrationParameters params;
  std::size_t offset = 0;
  std::size_t insert = 0;
  // The coupling yields its row for link 1 alone, so it isn't emitted twice when the links are
  // walked in turn.
  EXPECT_EQ(coupling_rows(f.mb, 2, params, offset, f.jacobians, f.rows, insert), 0u);
  ASSERT_EQ(coupling_rows(f.mb, 1, params, offset, f.jacobians, f.rows, insert), 1u);
  GenericJointRow& r = f.rows[0];
  // 0.5 - 0.6 - 0.1 = -0.2.
  const float error = 0.5f - 2.f * 0.3f - 0.1f;
  EXPECT_NEAR(error, -0.2f, 1e-6f);
  EXPECT_FLOAT_EQ(r.rhs, error * 6283185.5f / (params.dt * 6283185.5f + 2.f));
  // The derivatives of the error: -2 for the hinge entry and 1 for the slider entry.
  EXPECT_EQ(f.jacobians[0], -2.f);
  EXPECT_EQ(f.jacobians[1], 1.f);
  EXPECT_EQ(r.impulse_bounds[0], -JOINT_FMAX);
  // A negative error must make q2 - 2 q1 grow.
  std::vector<float> generalized(f.mb.dof_count, 0.f);
  // The first side is empty because the row acts on the multibody alone, starting here from rest.
  r.solve(f.jacobians, {}, generalized);
  EXPECT_GT(generalized[1] - 2.f * generalized[0], 0.f);
  // One exact row solve lands the coupled velocity on its target.
  EXPECT_NEAR(generalized[1] - 2.f * generalized[0], -r.rhs, 1e-3f * std::fabs(r.rhs));
}

TEST(GenericJointRow, a_limit_row_stops_a_link_moving_past_its_bound) {
  HingeSlider f;
  std::size_t offset = 0;
  std::size_t insert = 0;
  // A position of 0.51 is 0.01 past the upper limit, so the row can only push the hinge back.
  unit_joint_limit_row(f.mb, f.mb.links[1], {-0.5f, 0.5f}, 0.51f, 0, DT, {1000000.f, 1.f}, offset, f.jacobians, f.rows,
                       insert);
  std::vector<float> generalized{2.f, 1.f};
  f.rows[0].solve(f.jacobians, {}, generalized);
  // Past the bound the row pushes back: the outward speed is taken and the
  // overshoot is corrected over one step.
  EXPECT_NEAR(generalized[0], -f.rows[0].rhs, 1e-3f);
  EXPECT_LT(generalized[0], 0.f);
  EXPECT_GT(f.rows[0].impulse, 0.f);
  // Moving inward: nothing to do.
  std::vector<float> inward{-2.f, 1.f};
  // The impulse kept from the first solve is cleared, so the second starts with nothing to give
  // back.
  f.rows[0].impulse = 0.f;
  f.rows[0].solve(f.jacobians, {}, inward);
  // Correcting 0.01 in one step needs about 0.6 inward; at 2 the hinge already returns faster, and
  // the row can't pull it outward.
  EXPECT_EQ(inward[0], -2.f);
}

}  // namespace
}  // namespace kelvo::physics
