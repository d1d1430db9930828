/*
 * Tests the scalar and four-lane joint rows: the geometry they start from, the lock, limit and
 * motor rows built on it, and their solve. A row goes through fixed stages: build from frame
 * geometry and bodies, finalize_rows over the joint's whole block, an optional warm start, then a
 * solve that changes the row's impulse and the velocities of both bodies. Some tests compare with
 * values worked out by hand, others with a second route to the same result, such as scalar against
 * four lanes or row by row against a block. Those second-route tests mostly demand identical bits,
 * so even a reordered sum can fail them. Random inputs come from fixed seeds.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/solver/joint_constraint.hpp"

namespace kelvo::physics {
namespace {

using geometry::Mat3;
using geometry::SymMat3;

// The largest finite float. Lock rows are bounded by plus and minus this value, while an active
// limit opens its side to infinity, so the two constants are not interchangeable in the checks.
constexpr float FMAX = 3.4028235e38f;
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Compares floats by their bits, which is stricter than == in one way and looser in another: 0 and
// -0 differ, while a NaN equals a NaN with the same bits.
bool same_bits(const JointRow& a, const JointRow& b) {
  // Rows hold no padding between their 4- and 8-byte fields but the
  // writeback pair; compare field by field through their bytes.
  auto f = [](float x) {
    // memcpy reads the representation without breaking the aliasing rules, which a pointer cast
    // would do.
    std::uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
  };
  auto v = [&](Vec3 x, Vec3 y) { return f(x.x) == f(y.x) && f(x.y) == f(y.y) && f(x.z) == f(y.z); };
  return a.writeback == b.writeback && a.joint_id == b.joint_id && f(a.impulse_bounds[0]) == f(b.impulse_bounds[0]) &&
         f(a.impulse_bounds[1]) == f(b.impulse_bounds[1]) && a.solver_vel1 == b.solver_vel1 &&
         a.solver_vel2 == b.solver_vel2 && f(a.impulse) == f(b.impulse) && v(a.lin_jac, b.lin_jac) &&
         v(a.ang_jac1, b.ang_jac1) && v(a.ang_jac2, b.ang_jac2) && v(a.ii_ang_jac1, b.ii_ang_jac1) &&
         v(a.ii_ang_jac2, b.ii_ang_jac2) && f(a.inv_lhs) == f(b.inv_lhs) && f(a.rhs) == f(b.rhs) &&
         f(a.rhs_wo_bias) == f(b.rhs_wo_bias) && f(a.cfm_gain) == f(b.cfm_gain) && f(a.cfm_coeff) == f(b.cfm_coeff) &&
         v(a.im1, b.im1) && v(a.im2, b.im2);
}

// Four independent normal values, normalised, give a direction uniform on the unit sphere of
// quaternions, so no rotation is favoured.
Quat random_rotation(std::mt19937& rng) {
  std::normal_distribution<float> n(0.f, 1.f);
  return geometry::normalize(Quat{n(rng), n(rng), n(rng), n(rng)});
}

// Braces evaluate their elements left to right, so the draw order is fixed. The standard fixes the
// output of mt19937 but not that of the distributions, so the numbers can vary between standard
// libraries and the tests must hold for other draws too.
Vec3 random_vec(std::mt19937& rng, float scale = 1.f) {
  std::uniform_real_distribution<float> u(-scale, scale);
  return {u(rng), u(rng), u(rng)};
}

JointBody random_body(std::mt19937& rng, std::uint32_t index) {
  JointBody b;
  std::uniform_real_distribution<float> u(0.5f, 2.f);
  // The diagonal entries are at least 0.5 and the off-diagonal ones in a row add up to at most
  // 0.3, so the matrix is diagonally dominant and therefore positive definite, as an inverse
  // inertia must be.
  b.inv_inertia = SymMat3{u(rng), 0.1f, -0.05f, u(rng), 0.2f, u(rng)};
  const float m = u(rng);
  b.inv_mass = Vec3::splat(m);
  b.world_com = random_vec(rng, 2.f);
  b.solver_vel = index;
  return b;
}

JointFrameGeometry geometry_of(Isometry f1, Isometry f2, const JointBody& b1, const JointBody& b2,
                               std::uint8_t locked = 0x07) {
  return JointFrameGeometry::compute(f1, f2, b1.world_com, b2.world_com, locked);
}

// The coupling of two rows through the inverse masses. Zero means that an impulse on one row
// leaves the relative velocity along the other unchanged. Both bodies share lin_jac with opposite
// signs, which cancel in the product, so the linear part needs just the sum of the inverse masses.
// The ii_ vectors already contain the inverse inertia.
float mass_dot(Vec3 imsum, const JointRow& a, const JointRow& b) {
  return dot(a.lin_jac, component_mul(imsum, b.lin_jac)) + dot(a.ang_jac1, b.ii_ang_jac1) +
         dot(a.ang_jac2, b.ii_ang_jac2);
}

TEST(JointRows, coincident_frames_give_zero_bias_and_mass_orthogonal_stiff_rows) {
  std::mt19937 rng(7);
  const JointBody b1 = random_body(rng, 0);
  const JointBody b2 = random_body(rng, 1);
  const Isometry frame{random_rotation(rng), {0.3f, 1.f, -0.2f}};
  GenericJoint j = GenericJoint::with_locked_axes(0x3F);
  std::array<JointRow, 12> rows{};
  const std::array<HalfAngleLimit, 3> limits{};
  // Both bodies get the same world frame, so the position and rotation errors are zero and any
  // right-hand side left over is rounding.
  const std::size_t n = JointRow::build_joint_rows(IntegrationParameters{}, 3, b1, b2, frame, frame, j, limits, rows);
  ASSERT_EQ(n, 6u);
  const Vec3 imsum = b1.inv_mass + b2.inv_mass;
  for (std::size_t i = 0; i < n; ++i) {
    // conj(q)·q of a rotation off the axes leaves rounding in its vector
    // part, which the orthogonalisation spreads over the later rows.
    EXPECT_NEAR(rows[i].rhs, 0.f, 1e-5f) << i;
    EXPECT_GT(rows[i].inv_lhs, 0.f) << i;
    for (std::size_t k = 0; k < i; ++k) {
      // Dividing by both rows' own lengths turns the product into a cosine, so the tolerance does
      // not depend on the random masses.
      const float scale = std::sqrt(mass_dot(imsum, rows[i], rows[i]) * mass_dot(imsum, rows[k], rows[k]));
      EXPECT_NEAR(mass_dot(imsum, rows[i], rows[k]) / scale, 0.f, 1e-5f) << i << " against " << k;
    }
  }
}

TEST(JointRows, linear_limit_bounds_inside_at_and_beyond_the_limits) {
  struct Case {
    float dist;
    float lower;
    float upper;
    float rhs;
  };
  // Limits [−1, 2], erp_inv_dt 10, max corrective velocity 3 (the default).
  const Case cases[] = {
      {0.5f, 0.f, 0.f, 0.f},    // inside: no impulse either way
      {-1.f, -INF, 0.f, 0.f},   // at min: only a correcting impulse
      {2.1f, 0.f, INF, 1.f},    // 0.1 beyond max
      {3.f, 0.f, INF, 3.f},     // 1 beyond max: the bias clamps at 3 m/s
      {-1.5f, -INF, 0.f, -3.f}, // 0.5 below min: clamped at −3 m/s
  };
  // Unit masses and unit inertia at the origin, with solver indices 0 and 1, leave the distance
  // along x as the one thing that varies.
  const JointBody b1{SymMat3::identity(), Vec3::splat(1.f), {}, 0};
  const JointBody b2{SymMat3::identity(), Vec3::splat(1.f), {}, 1};
  for (const Case& c : cases) {
    const JointFrameGeometry g =
        geometry_of(Isometry{}, Isometry::from_translation({c.dist, 0.f, 0.f}), b1, b2, 0);
    // The bias is ten times the overshoot, then clamped. At 2.1 it is 10 · 0.1 = 1; at -1.5 it is
    // 10 · -0.5 = -5, held at -3. A distance equal to a limit already counts as active, which is
    // why -1 opens the lower bound.
    const JointRow r = limit_linear(g, IntegrationParameters{}, 0, b1, b2, 0, {-1.f, 2.f}, 10.f, 0.f);
    EXPECT_EQ(r.impulse_bounds[0], c.lower) << c.dist;
    EXPECT_EQ(r.impulse_bounds[1], c.upper) << c.dist;
    EXPECT_NEAR(r.rhs, c.rhs, 1e-5f) << c.dist;
    EXPECT_EQ(r.writeback, (WritebackId{WritebackKind::LimitImpulse, 0}));
  }
}

TEST(JointRows, four_lane_linear_lock_and_limit_rows) {
  const JointBody b{SymMat3::identity(), Vec3::splat(1.f), {}, 0};
  // The same body fills each lane and both sides, so the lanes differ by distance alone.
  const SimdJointBody bodies{b, b, b, b};
  std::array<JointFrameGeometry, 4> lanes;
  const float dist[4] = {-1.f, 0.5f, 2.f, 7.f};
  for (std::size_t k = 0; k < 4; ++k)
    lanes[k] = geometry_of(Isometry{}, Isometry::from_translation({0.f, dist[k], 0.f}), b, b, 0);
  const SimdFrameGeometry g = SimdFrameGeometry::from_lanes(lanes);
  const std::array<std::uint64_t, 4> ids{0, 1, 2, 3};
  const LaneF32 erp{10.f, 10.f, 10.f, 10.f};
  const LaneF32 cfm{0.f, 0.f, 0.f, 0.f};
  const SimdJointRow lock = lock_linear(g, ids, bodies, bodies, 1, erp, cfm);
  EXPECT_EQ(lock.writeback, (WritebackId{WritebackKind::AxisImpulse, 1}));
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(lock.bound_lower[k], -FMAX);
    EXPECT_EQ(lock.bound_upper[k], FMAX);
    // A lock row takes the whole error without the clamp that limits have: lane 3 gives 7 · 10 =
    // 70.
    EXPECT_EQ(lock.rhs[k], dist[k] * 10.f);
  }
  // Lane 0 sits at its lower limit; lane 1 has min = max = dist (locked
  // both ways); lane 2 is inside; lane 3 is far beyond max.
  const std::array<JointLinearLimits, 4> limits{{{-1.f, 1.f}, {0.5f, 0.5f}, {-5.f, 5.f}, {0.f, 1.f}}};
  IntegrationParameters params;
  const SimdJointRow limit = limit_linear(g, params, ids, bodies, bodies, 1, limits, erp, cfm);
  EXPECT_EQ(limit.writeback, (WritebackId{WritebackKind::LimitImpulse, 1}));
  EXPECT_EQ(limit.bound_lower[0], -INF);
  EXPECT_EQ(limit.bound_upper[0], 0.f);
  // With min equal to max, both limits are active at once and both bounds open, so the row acts as
  // a lock.
  EXPECT_EQ(limit.bound_lower[1], -INF);
  EXPECT_EQ(limit.bound_upper[1], INF);
  EXPECT_EQ(limit.bound_lower[2], 0.f);
  EXPECT_EQ(limit.bound_upper[2], 0.f);
  // Lane 3 is 7 - 1 = 6 past its maximum, which asks for 60 and is cut down to the corrective
  // velocity.
  EXPECT_EQ(limit.rhs[3], params.max_corrective_velocity());
  // A normalised maximum at the f32 maximum disables the clamp, whatever
  // the length unit.
  params.normalized_max_corrective_velocity = FMAX;
  params.length_unit = 100.f;
  // The maximum times the length unit no longer fits in a float, yet the row must come out finite,
  // with lane 3 keeping its full 6 · 10 = 60.
  const SimdJointRow unclamped = limit_linear(g, params, ids, bodies, bodies, 1, limits, erp, cfm);
  EXPECT_EQ(unclamped.rhs[3], 60.f);
}

TEST(JointRows, half_angle_limits) {
  struct Case {
    float min;
    float max;
    HalfAngleLimit expected;
  };
  // A bounded range is stored as the cosine and sine of half its middle angle, plus half its
  // width. For 0.2 to 0.6 the middle is 0.4, hence cos 0.2 and sin 0.2, and the half width is 0.2.
  // A range of a full turn, a NaN limit and the widest floats all become the same unbounded
  // triple.
  const Case cases[] = {
      {-3.1415927f, 3.1415927f, {1.f, 0.f, 10.f}},
      {NAN_F, 0.f, {1.f, 0.f, 10.f}},
      {-FMAX, FMAX, {1.f, 0.f, 10.f}},
      {0.2f, 0.6f, {std::cos(0.2f), std::sin(0.2f), (0.6f - 0.2f) * 0.5f}},
  };
  for (const Case& c : cases) EXPECT_EQ(HalfAngleLimit::from_limits(c.min, c.max), c.expected) << c.min;
  EXPECT_NEAR(HalfAngleLimit::from_limits(0.2f, 0.6f).half_width, 0.2f, 1e-7f);

  // The unbounded triple never activates, however far the joint turns.
  const JointBody b{SymMat3::identity(), Vec3::splat(1.f), {}, 0};
  // The half width of 10 is larger than any angle an arc tangent can return, even doubled (2π is
  // about 6.28), so neither side can be reached.
  for (const float angle : {-3.f, -1.f, 0.f, 2.f, 3.1f}) {
    const JointFrameGeometry g =
        geometry_of(Isometry{}, Isometry::from_rotation(Quat::from_axis_angle({1.f, 0.f, 0.f}, angle)), b, b);
    const JointRow r = limit_angular(g, IntegrationParameters{}, 0, b, b, 0, {1.f, 0.f, 10.f}, 60.f, 0.f);
    EXPECT_EQ(r.impulse_bounds[0], 0.f) << angle;
    EXPECT_EQ(r.impulse_bounds[1], 0.f) << angle;
    EXPECT_EQ(r.rhs, 0.f) << angle;
  }
}

TEST(JointRows, the_limits_arc_tangent_follows_atan2_in_every_quadrant_and_its_lanes_agree_bit_for_bit) {
  // Axes, both zeros, the reduction's borders (tan π/8, tan 3π/8) and
  // large and tiny ratios.
  struct Case {
    float y, x, expected;
  };
  // The sign of a zero y matters on the negative x axis: 0 gives π and -0 gives -π.
  const Case cases[] = {{0.f, 0.f, 0.f},           {0.f, 1.f, 0.f},
                        {1.f, 0.f, 1.5707964f},    {-1.f, 0.f, -1.5707964f},
                        {0.f, -1.f, 3.1415927f},   {-0.f, -1.f, -3.1415927f},
                        {1.f, 1.f, 0.7853982f},    {-1.f, -1.f, -2.3561945f},
                        {0.41421357f, 1.f, 0.39269909f}, {2.4142137f, 1.f, 1.1780972f},
                        {1e-30f, 1.f, 1e-30f},     {1.f, 1e-30f, 1.5707964f}};
  for (const Case& c : cases) {
    const float got = limit_arc_tangent2(c.y, c.x);
    // The tolerance does not shrink below 2.5e-7, so for the 1e-30 case this just requires a
    // result very close to zero.
    EXPECT_NEAR(got, c.expected, 2.5e-7f * std::max(1.f, std::fabs(c.expected))) << c.y << " " << c.x;
  }
  std::mt19937 rng(142);
  std::uniform_real_distribution<float> u(-2.f, 2.f);
  for (int round = 0; round < 2000; ++round) {
    std::array<float, 4> y{}, x{};
    for (std::size_t k = 0; k < 4; ++k) {
      y[k] = u(rng);
      x[k] = u(rng);
    }
    std::array<float, 4> lanes{};
    limit_arc_tangent2(geometry::F32x4::load(y.data()), geometry::F32x4::load(x.data())).store(lanes.data());
    for (std::size_t k = 0; k < 4; ++k) {
      const float scalar = limit_arc_tangent2(y[k], x[k]);
      const float reference = std::atan2(y[k], x[k]);
      // The scalar form may differ from the library by two epsilons, but below the lanes may not
      // differ from the scalar form at all, since angular limit rows are compared bit for bit
      // elsewhere.
      EXPECT_NEAR(scalar, reference, 2.f * std::numeric_limits<float>::epsilon() * std::max(1.f, std::fabs(reference)))
          << y[k] << " " << x[k];
      std::uint32_t a, b;
      std::memcpy(&a, &scalar, 4);
      std::memcpy(&b, &lanes[k], 4);
      EXPECT_EQ(a, b) << y[k] << " " << x[k];
    }
  }
}

TEST(JointRows, an_angular_motor_turns_the_short_way_through_pi) {
  const JointBody b{SymMat3::identity(), Vec3::splat(1.f), {}, 0};
  const JointFrameGeometry g =
      geometry_of(Isometry{}, Isometry::from_rotation(Quat::from_axis_angle({1.f, 0.f, 0.f}, -3.f)), b, b);
  MotorParameters m;
  m.erp_inv_dt = 1.f;
  m.target_pos = 3.f;
  const JointRow r = motor_angular(g, 0, b, b, 0, m);
  // The joint is at -3 and the target is 3, so the plain difference is -6. Going through π instead
  // is 2π - 6, about 0.283 the other way, and with a gain of 1 that is the right-hand side.
  EXPECT_NEAR(r.rhs, 2.f * 3.14159265f - 6.f, 1e-4f);
  // The position term of a motor is its purpose and not a correction, so removing the bias leaves
  // it in place.
  EXPECT_EQ(r.rhs, r.rhs_wo_bias);
  // Angular axis 0 maps to target 3, because the three linear axes come first.
  EXPECT_EQ(r.writeback, (WritebackId{WritebackKind::MotorImpulse, 3}));
}

TEST(JointRows, a_coupled_linear_limit_bounds_only_the_distance_above_max) {
  const JointBody b1{SymMat3::identity(), Vec3::splat(1.f), {}, 0};
  const JointBody b2{SymMat3::identity(), Vec3::splat(1.f), {}, 1};
  IntegrationParameters params;
  params.dt = 0.1f;
  const std::uint8_t coupled = 0x06;  // LinY | LinZ
  std::vector<SolverVel> v(2);
  // Beyond max: the bias pulls back (3 · 10 clamps at 3 m/s).
  {
    // The offsets 3 and 4 along the two coupled axes make a distance of 5, which is 3 beyond the
    // maximum of 2.
    const JointFrameGeometry g = geometry_of(Isometry{}, Isometry::from_translation({0.f, 3.f, 4.f}), b1, b2, 0);
    const JointRow r = limit_linear_coupled(g, params, 0, b1, b2, coupled, {1.f, 2.f}, 10.f, 0.f);
    // The coupled row stores its impulse under the lowest axis of the group, LinY.
    EXPECT_EQ(r.writeback, (WritebackId{WritebackKind::LimitImpulse, 1}));
    EXPECT_NEAR(r.rhs, 3.f, 1e-5f);
    // Once the limit is passed, what remains in the right-hand side is pure correction, so the
    // version without bias is zero.
    EXPECT_EQ(r.rhs_wo_bias, 0.f);
    EXPECT_NEAR(geometry::norm(r.lin_jac), 1.f, 1e-6f);
    EXPECT_EQ(r.impulse_bounds[0], 0.f);
    EXPECT_EQ(r.impulse_bounds[1], INF);
  }
  // Below min: nothing pushes the bodies apart; only an approach to max
  // faster than the remaining distance per step would be stopped.
  {
    const JointFrameGeometry g = geometry_of(Isometry{}, Isometry::from_translation({0.f, 0.3f, 0.4f}), b1, b2, 0);
    JointRow r = limit_linear_coupled(g, params, 0, b1, b2, coupled, {1.f, 2.f}, 10.f, 0.f);
    // The distance is 0.5 (from 0.3 and 0.4), so 1.5 remains before the maximum. Spread over a
    // step of 0.1, that allows a separation speed of 15 before the row acts.
    EXPECT_NEAR(r.rhs, (0.5f - 2.f) / 0.1f, 1e-4f);
    std::array<JointRow, 1> block{r};
    finalize_rows(block);
    JointRow::solve(block[0], v);
    // With the bodies at rest, the unbounded answer would be a negative impulse; the lower bound
    // of 0 holds it there, so the velocities stay untouched as well.
    EXPECT_EQ(block[0].impulse, 0.f);
    EXPECT_EQ(v[0], SolverVel{});
  }
}

TEST(JointRows, a_negative_frame_dot_product_sees_the_same_error_as_the_negated_quaternion) {
  std::mt19937 rng(11);
  const JointBody b1 = random_body(rng, 0);
  const JointBody b2 = random_body(rng, 1);
  const Quat q1 = random_rotation(rng);
  Quat q2 = random_rotation(rng);
  // Makes the dot product negative on purpose, so that the first build has to handle the sign and
  // the second, with the negated quaternion, does not.
  if (geometry::dot(q1, q2) >= 0.f) q2 = Quat{-q2.x, -q2.y, -q2.z, -q2.w};
  const Quat q2_negated{-q2.x, -q2.y, -q2.z, -q2.w};
  const Isometry f1{q1, {0.1f, 0.2f, 0.3f}};
  const GenericJoint j = GenericJoint::with_locked_axes(0x3F);
  std::array<JointRow, 12> a{};
  std::array<JointRow, 12> b{};
  const std::array<HalfAngleLimit, 3> limits{};
  const std::size_t na =
      JointRow::build_joint_rows(IntegrationParameters{}, 0, b1, b2, f1, Isometry{q2, {}}, j, limits, a);
  const std::size_t nb =
      JointRow::build_joint_rows(IntegrationParameters{}, 0, b1, b2, f1, Isometry{q2_negated, {}}, j, limits, b);
  ASSERT_EQ(na, nb);
  // q and -q are the same rotation, so the rows must be identical, not merely close.
  for (std::size_t i = 0; i < na; ++i) EXPECT_TRUE(same_bits(a[i], b[i])) << i;
  const JointFrameGeometry g = geometry_of(f1, Isometry{q2, {}}, b1, b2);
  // The scalar part of conj(q1)·q2_negated is the dot product of q1 and q2_negated, which is
  // positive here. The stored error must have the same sign, meaning it describes the shorter of
  // the two turns.
  EXPECT_GE(g.ang_err.w * (q1.conjugate() * q2_negated).w, 0.f);
}

TEST(JointRows, a_zero_step_gives_no_motor_impulse_and_no_division) {
  JointMotor motor;
  motor.stiffness = 10.f;
  motor.damping = 1.f;
  motor.max_force = 100.f;
  motor.target_vel = 1.f;
  const MotorParameters m = motor_parameters(motor, 0.f);
  // A force limit acts over the step, so 100 · 0 leaves no impulse to give.
  EXPECT_EQ(m.max_impulse, 0.f);
  const JointBody b{SymMat3::identity(), Vec3::splat(1.f), {}, 0};
  IntegrationParameters params;
  params.dt = 0.f;
  const JointFrameGeometry g = geometry_of(Isometry{}, Isometry::from_translation({0.5f, 0.f, 0.f}), b, b, 0);
  const JointLinearLimits lim{-1.f, 1.f};
  // The limits are passed in because the distance left to them, taken per step, would be divided
  // by the zero dt.
  const JointRow r = motor_linear(g, params, 0, b, b, 0, m, &lim);
  EXPECT_TRUE(std::isfinite(r.rhs));
  // Comparing floats with == lets a lower bound of -0 pass as 0.
  EXPECT_EQ(r.impulse_bounds[0], 0.f);
  EXPECT_EQ(r.impulse_bounds[1], 0.f);
  const JointSoftness s = joint_softness({1e6f, 1.f}, 0.f);
  EXPECT_TRUE(std::isfinite(s.erp_inv_dt));
}

// The targets of a joint's rows, in order.
std::vector<WritebackId> row_targets(const GenericJoint& j) {
  const JointBody b1{SymMat3::identity(), Vec3::splat(1.f), {}, 0};
  // The centre and the frames are set apart, at an offset of 0.1, 0.1 and 0.2, so that a coupled
  // linear row has a nonzero distance to take its direction from.
  const JointBody b2{SymMat3::identity(), Vec3::splat(1.f), {0.f, 1.f, 0.f}, 1};
  std::array<JointRow, 12> rows{};
  const std::size_t n = JointRow::build_joint_rows(IntegrationParameters{}, 0, b1, b2, Isometry::from_translation({0.f, 0.5f, 0.f}),
                                                   Isometry::from_translation({0.1f, 0.6f, 0.2f}), j, {}, rows);
  std::vector<WritebackId> out;
  // Twelve rows are the most a joint can have; entries past n were not built and must not be read.
  for (std::size_t i = 0; i < n; ++i) out.push_back(rows[i].writeback);
  return out;
}

TEST(JointRows, row_order_per_joint) {
  using K = WritebackKind;
  // Angular locks come ahead of linear ones, so the targets run 3, 4, 5 and then 0, 1, 2. The
  // order matters because later rows are made orthogonal to earlier ones.
  GenericJoint locked = GenericJoint::with_locked_axes(0x3F);
  EXPECT_EQ(row_targets(locked), (std::vector<WritebackId>{{K::AxisImpulse, 3},
                                                            {K::AxisImpulse, 4},
                                                            {K::AxisImpulse, 5},
                                                            {K::AxisImpulse, 0},
                                                            {K::AxisImpulse, 1},
                                                            {K::AxisImpulse, 2}}));
  GenericJoint motor_and_limits;
  // Bit 3 is AngX, which here has both a motor and a limit. Motors come first, then limits, again
  // with the angular one before the linear one.
  motor_and_limits.motor_axes = 0x08;
  motor_and_limits.set_limits(JointAxis::LinX, -1.f, 1.f).set_limits(JointAxis::AngX, -1.f, 1.f);
  EXPECT_EQ(row_targets(motor_and_limits),
            (std::vector<WritebackId>{{K::MotorImpulse, 3}, {K::LimitImpulse, 3}, {K::LimitImpulse, 0}}));
  // Coupled LinY | LinZ with a limit on LinZ only: the group's lowest axis
  // (LinY) has no limit, so no coupled limit row; a motor on LinZ still
  // gives one coupled motor row that uses LinY's motor.
  GenericJoint coupled;
  coupled.coupled_axes = 0x06;
  coupled.set_limits(JointAxis::LinZ, 0.f, 1.f);
  EXPECT_EQ(row_targets(coupled), (std::vector<WritebackId>{}));
  // The limit on LinZ is still set, yet the motor row is the one row that appears, under LinY's
  // index.
  coupled.motor_axes = 0x04;
  EXPECT_EQ(row_targets(coupled), (std::vector<WritebackId>{{K::MotorImpulse, 1}}));
}

TEST(JointRows, a_side_without_a_solver_body_reads_zero_and_is_never_written) {
  std::mt19937 rng(3);
  JointBody b1 = random_body(rng, 0);
  JointBody moving = random_body(rng, 1);
  // Zero inverse mass and inertia make a body that no impulse can move. Solving against it gives
  // the reference for a side that has no solver body at all.
  moving.inv_mass = Vec3{};
  moving.inv_inertia = SymMat3::zeros();
  JointBody gone = moving;
  gone.solver_vel = NO_INDEX;
  const Isometry f1 = Isometry::from_translation({0.f, 1.f, 0.f});
  const Isometry f2 = Isometry::from_translation({0.2f, 1.1f, 0.f});
  const JointFrameGeometry g = geometry_of(f1, f2, b1, gone);
  JointRow with_gone = lock_linear(g, 0, b1, gone, 0, 30.f, 0.f);
  JointRow with_still = lock_linear(g, 0, b1, moving, 0, 30.f, 0.f);
  std::array<JointRow, 1> a{with_gone};
  std::array<JointRow, 1> b{with_still};
  finalize_rows(a);
  finalize_rows(b);
  const SolverVel start{{1.f, 2.f, 3.f}, {0.1f, 0.2f, 0.3f}};
  // With a single velocity in the list, touching the absent side would need an index that does not
  // exist.
  std::vector<SolverVel> only_body1{start};
  std::vector<SolverVel> both{start, SolverVel{}};
  JointRow::solve(a[0], only_body1);
  JointRow::solve(b[0], both);
  EXPECT_EQ(only_body1.size(), 1u);
  EXPECT_EQ(only_body1[0], both[0]);
  EXPECT_EQ(a[0].impulse, b[0].impulse);
  // Guards the comparison above, which two zero impulses would also satisfy.
  EXPECT_NE(a[0].impulse, 0.f);
}

TEST(JointRows, one_solve_of_a_stiff_lock_row_meets_its_target) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 10; ++trial) {
    const JointBody b1 = random_body(rng, 0);
    const JointBody b2 = random_body(rng, 1);
    const Isometry f1{random_rotation(rng), random_vec(rng)};
    const Isometry f2{random_rotation(rng), random_vec(rng)};
    const JointFrameGeometry g = geometry_of(f1, f2, b1, b2);
    for (int kind = 0; kind < 2; ++kind) {
      // The axis cycles with the trial, so both kinds of lock are tried on x, y and z with fresh
      // frames.
      std::array<JointRow, 1> row{kind == 0 ? lock_linear(g, 0, b1, b2, trial % 3, 40.f, 0.f)
                                            : lock_angular(g, 0, b1, b2, trial % 3, 40.f, 0.f)};
      finalize_rows(row);
      std::vector<SolverVel> v{{random_vec(rng), random_vec(rng)}, {random_vec(rng), random_vec(rng)}};
      JointRow::solve(row[0], v);
      const JointRow& r = row[0];
      // The relative velocity along the row after the solve, second body minus first. With no
      // softness and with bounds that are practically open, one solve should bring it to the
      // negated right-hand side.
      const float dvel = dot(r.lin_jac, v[1].linear - v[0].linear) + dot(r.ang_jac2, v[1].angular) -
                         dot(r.ang_jac1, v[0].angular);
      EXPECT_NEAR(dvel + r.rhs, 0.f, 1e-4f * (1.f + std::fabs(r.rhs))) << trial << " " << kind;
    }
  }
}

TEST(JointRows, lane_k_of_a_four_lane_row_equals_the_scalar_row_bit_for_bit) {
  std::mt19937 rng(21);
  SimdJointBody b1;
  SimdJointBody b2;
  std::array<Isometry, 4> f1;
  std::array<Isometry, 4> f2;
  std::array<JointFrameGeometry, 4> g;
  std::array<Vec3, 4> com1, com2;
  // Joint ids out of order, so that a lane index used in place of an id shows up in the row
  // comparison.
  std::array<std::uint64_t, 4> ids{4, 9, 2, 7};
  for (std::uint32_t k = 0; k < 4; ++k) {
    // Each lane gets its own two bodies, 2k and 2k + 1. Eight separate bodies mean that no lane
    // reads a velocity another has written, so solving all lanes together can match solving the
    // joints one after another.
    b1[k] = random_body(rng, 2 * k);
    b2[k] = random_body(rng, 2 * k + 1);
    f1[k] = {random_rotation(rng), random_vec(rng)};
    f2[k] = {random_rotation(rng), random_vec(rng)};
    com1[k] = b1[k].world_com;
    com2[k] = b2[k].world_com;
    g[k] = JointFrameGeometry::compute(f1[k], f2[k], b1[k].world_com, b2[k].world_com, 0x05);
  }
  // The four-lane geometry, with and without its angular parts.
  const SimdFrameGeometry g4 = SimdFrameGeometry::compute(f1, f2, com1, com2, 0x05);
  // Skipping the angular parts is checked on its own, because both versions must leave the same
  // values in the parts they do not compute.
  const SimdFrameGeometry linear4 =
      SimdFrameGeometry::compute(f1, f2, com1, com2, 0x05, JointFrameGeometry::AngularParts::Skip);
  for (std::size_t k = 0; k < 4; ++k) {
    const JointFrameGeometry linear =
        JointFrameGeometry::compute(f1[k], f2[k], com1[k], com2[k], 0x05, JointFrameGeometry::AngularParts::Skip);
    // Frames hold floats only: no padding bytes to differ.
    const JointFrameGeometry lane = g4.lane(k);
    const JointFrameGeometry linear_lane = linear4.lane(k);
    EXPECT_EQ(std::memcmp(&lane, &g[k], sizeof(JointFrameGeometry)), 0) << k;
    EXPECT_EQ(std::memcmp(&linear_lane, &linear, sizeof(JointFrameGeometry)), 0) << k;
  }
  // Stiffness and softness differ per lane, so a value broadcast from lane 0 would be caught.
  const LaneF32 erp{10.f, 20.f, 30.f, 40.f};
  const LaneF32 cfm{0.f, 1e-3f, 2e-3f, 0.f};
  // Limits differ per lane too, which lets a single wide row hold active and inactive lanes side
  // by side.
  const std::array<JointLinearLimits, 4> lin{{{-0.1f, 0.1f}, {-1.f, 0.f}, {0.2f, 0.3f}, {-5.f, 5.f}}};
  const std::array<HalfAngleLimit, 4> ang{HalfAngleLimit::from_limits(-0.2f, 0.2f), HalfAngleLimit::from_limits(0.f, 1.f),
                                          HalfAngleLimit::from_limits(-1.f, -0.5f), HalfAngleLimit{}};
  const IntegrationParameters params;
  for (int axis = 0; axis < 3; ++axis) {
    const SimdJointRow rows[] = {lock_linear(g4, ids, b1, b2, axis, erp, cfm), lock_angular(g4, ids, b1, b2, axis, erp, cfm),
                                 limit_linear(g4, params, ids, b1, b2, axis, lin, erp, cfm),
                                 limit_angular(g4, params, ids, b1, b2, axis, ang, erp, cfm)};
    for (std::size_t k = 0; k < 4; ++k) {
      const JointRow scalar[] = {lock_linear(g[k], ids[k], b1[k], b2[k], axis, erp[k], cfm[k]),
                                 lock_angular(g[k], ids[k], b1[k], b2[k], axis, erp[k], cfm[k]),
                                 limit_linear(g[k], params, ids[k], b1[k], b2[k], axis, lin[k], erp[k], cfm[k]),
                                 limit_angular(g[k], params, ids[k], b1[k], b2[k], axis, ang[k], erp[k], cfm[k])};
      for (int r = 0; r < 4; ++r) EXPECT_TRUE(same_bits(rows[r].lane(k), scalar[r])) << axis << " " << k << " " << r;
    }
  }

  // A whole four-lane block (linear lock first) against scalar blocks of
  // the same order, finalised and solved.
  std::array<SimdJointRow, 4> block{lock_linear(g4, ids, b1, b2, 0, erp, cfm), lock_linear(g4, ids, b1, b2, 2, erp, cfm),
                                    lock_angular(g4, ids, b1, b2, 1, erp, cfm),
                                    limit_angular(g4, params, ids, b1, b2, 0, ang, erp, cfm)};
  // Must see the complete block before any solve, since it works across the rows of a joint.
  // Finalising the rows one at a time would skip that and give different numbers.
  finalize_rows(block);
  std::vector<SolverVel> v4(8);
  for (SolverVel& s : v4) s = {random_vec(rng), random_vec(rng)};
  std::vector<SolverVel> v1 = v4;
  for (SimdJointRow& r : block) SimdJointRow::solve(r, v4);
  for (std::size_t k = 0; k < 4; ++k) {
    std::array<JointRow, 4> scalar{lock_linear(g[k], ids[k], b1[k], b2[k], 0, erp[k], cfm[k]),
                                   lock_linear(g[k], ids[k], b1[k], b2[k], 2, erp[k], cfm[k]),
                                   lock_angular(g[k], ids[k], b1[k], b2[k], 1, erp[k], cfm[k]),
                                   limit_angular(g[k], params, ids[k], b1[k], b2[k], 0, ang[k], erp[k], cfm[k])};
    finalize_rows(scalar);
    // The scalar blocks share one velocity list, and joint k finishes all its rows before joint k
    // + 1 begins. This is equivalent to the wide order just because the joints share no body.
    for (JointRow& r : scalar) JointRow::solve(r, v1);
    for (std::size_t r = 0; r < 4; ++r) EXPECT_TRUE(same_bits(block[r].lane(k), scalar[r])) << k << " " << r;
  }
  EXPECT_EQ(std::memcmp(v1.data(), v4.data(), v1.size() * sizeof(SolverVel)), 0);
}

TEST(JointRows, a_block_solve_equals_solving_row_by_row_bit_for_bit) {
  std::mt19937 rng(8);
  const JointBody b1 = random_body(rng, 0);
  const JointBody b2 = random_body(rng, 1);
  const JointFrameGeometry g = geometry_of({random_rotation(rng), random_vec(rng)}, {random_rotation(rng), random_vec(rng)}, b1, b2);
  // Mixes angular and linear locks, one soft row and one limit, so the block form has to cope with
  // different bounds and softness in one pass.
  std::array<JointRow, 4> rows{lock_angular(g, 0, b1, b2, 0, 30.f, 0.f), lock_linear(g, 0, b1, b2, 1, 30.f, 1e-3f),
                               limit_linear(g, IntegrationParameters{}, 0, b1, b2, 2, {-0.01f, 0.01f}, 30.f, 0.f),
                               lock_linear(g, 0, b1, b2, 0, 30.f, 0.f)};
  finalize_rows(rows);
  // Nonzero starting impulses make the warm start visible; from zero it would change nothing.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].impulse = 0.1f * static_cast<float>(i + 1);
  for (const bool relaxation : {false, true}) {
    std::array<JointRow, 4> by_row = rows;
    std::array<JointRow, 4> block = rows;
    std::vector<SolverVel> v_row{{random_vec(rng), random_vec(rng)}, {random_vec(rng), random_vec(rng)}};
    std::vector<SolverVel> v_block = v_row;
    for (JointRow& r : by_row) {
      // same_bits also compares rhs, so in relaxation the block solve must leave rhs replaced by
      // the version without bias, not merely use that version.
      if (relaxation) r.rhs = r.rhs_wo_bias;
      // The warm start is applied to each row just before that row's solve. Applying all of them
      // first would change the velocities that the earlier rows see, and with them the results.
      if (!relaxation) JointRow::warmstart(r, v_row);
      JointRow::solve(r, v_row);
    }
    JointRow::solve_block(block, v_block, relaxation, !relaxation);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(same_bits(by_row[i], block[i])) << i;
    EXPECT_EQ(std::memcmp(v_row.data(), v_block.data(), v_row.size() * sizeof(SolverVel)), 0);
  }

  // Four lanes, the last repeating the first joint as the grouping does.
  SimdJointBody s1;
  SimdJointBody s2;
  std::array<JointFrameGeometry, 4> sg_lanes;
  for (std::uint32_t k = 0; k < 4; ++k) {
    // Lane 3 stands for joint 0 again, as happens when a group has fewer than four joints left.
    const std::uint32_t joint = k == 3 ? 0 : k;
    s1[k] = random_body(rng, 2 * joint);
    s2[k] = random_body(rng, 2 * joint + 1);
    if (k == 3) {
      // The repeated lane takes exact copies, including the solver indices, so that both lanes
      // compute the same change for the same bodies.
      s1[3] = s1[0];
      s2[3] = s2[0];
    }
    sg_lanes[k] = k == 3 ? sg_lanes[0]
                         : geometry_of({random_rotation(rng), random_vec(rng)}, {random_rotation(rng), random_vec(rng)},
                                       s1[k], s2[k]);
  }
  const SimdFrameGeometry sg = SimdFrameGeometry::from_lanes(sg_lanes);
  const std::array<std::uint64_t, 4> ids{0, 1, 2, 0};
  const LaneF32 erp{30.f, 30.f, 30.f, 30.f};
  const LaneF32 cfm{};
  std::array<SimdJointRow, 2> lanes{lock_linear(sg, ids, s1, s2, 0, erp, cfm), lock_angular(sg, ids, s1, s2, 2, erp, cfm)};
  finalize_rows(lanes);
  // Lanes 0 and 3 must start from the same impulse. Then both write equal velocities into the
  // shared bodies, and the order of the two writes does not matter.
  lanes[0].impulse = {0.1f, 0.2f, 0.3f, 0.1f};
  std::array<SimdJointRow, 2> by_row = lanes;
  // Three distinct joints with two bodies each need six velocities, although the rows have four
  // lanes.
  std::vector<SolverVel> v_row(6);
  for (SolverVel& v : v_row) v = {random_vec(rng), random_vec(rng)};
  std::vector<SolverVel> v_block = v_row;
  for (SimdJointRow& r : by_row) {
    SimdJointRow::warmstart(r, v_row);
    SimdJointRow::solve(r, v_row);
  }
  SimdJointRow::solve_block(lanes, v_block, false, true);
  for (std::size_t i = 0; i < 2; ++i)
    for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(same_bits(by_row[i].lane(k), lanes[i].lane(k))) << i << " " << k;
  EXPECT_EQ(std::memcmp(v_row.data(), v_block.data(), v_row.size() * sizeof(SolverVel)), 0);
}

TEST(JointRows, builders_stop_on_an_axis_past_two_and_a_bad_coupling) {
  const JointBody b{SymMat3::identity(), Vec3::splat(1.f), {}, 0};
  const JointFrameGeometry g = geometry_of(Isometry{}, Isometry{}, b, b);
  EXPECT_FATAL(lock_linear(g, 0, b, b, 3, 1.f, 0.f), "index out of bounds: the len is 3 but the index is 3");
  // A coupled angular group must contain exactly two axes. The mask 0x08 has one bit set, hence 1
  // against 2 in the message.
  EXPECT_FATAL(limit_angular_coupled(g, IntegrationParameters{}, 0, b, b, 0x08, {0.f, 1.f}, 1.f, 0.f),
               "assertion `left == right` failed: left: 1, right: 2");
  // The step refuses these parameters; reaching a kernel they are a
  // broken invariant.
  for (const float bad : {-1.f, NAN_F}) {
    IntegrationParameters p;
    p.normalized_max_corrective_velocity = bad;
    EXPECT_FATAL(limit_linear(g, p, 0, b, b, 0, {0.f, 1.f}, 1.f, 0.f),
                 "joint rows: the maximum corrective velocity is negative or NaN");
  }
}

// --- the relative rotation jacobian

struct DQuat {
  // A small quaternion in double precision, needed because a difference over a step of 1e-5 would
  // drown in float rounding.
  double x, y, z, w;
};
// The Hamilton product, which does not commute: a·b applies b first and then a.
DQuat mul(DQuat a, DQuat b) {
  return {a.w * b.x + b.w * a.x + a.y * b.z - a.z * b.y, a.w * b.y + b.w * a.y + a.z * b.x - a.x * b.z,
          a.w * b.z + b.w * a.z + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

TEST(RelativeRotationJacobian, identities_give_half_the_identity_and_equal_rotations_half_the_transpose) {
  // For a turn rate ω, the vector part of a quaternion starting from the identity changes by ω/2,
  // so the jacobian is half the identity matrix. All values are exact in binary, which permits
  // EXPECT_EQ.
  const Mat3 m = relative_rotation_jacobian(Quat{}, Quat{});
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m(r, c), r == c ? 0.5f : 0.f);
  std::mt19937 rng(1);
  const Quat q = random_rotation(rng);
  // With both rotations equal to q, the relative rotation is conj(q)·exp(ωt/2)·q, whose vector
  // part grows by half of ω seen in the frame of q. That change of frame is the transposed matrix.
  const Mat3 half_t = q.to_mat3().transpose() * 0.5f;
  const Mat3 same = relative_rotation_jacobian(q, q);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(same(r, c), half_t(r, c), 1e-6f);
}

TEST(RelativeRotationJacobian, matches_central_differences_of_the_relative_rotation) {
  std::mt19937 rng(42);
  for (int trial = 0; trial < 20; ++trial) {
    const Quat q1 = random_rotation(rng);
    const Quat q2 = random_rotation(rng);
    const Vec3 w = random_vec(rng, 3.f);
    const double eps = 1e-5;
    // q2 turned by ω for ±eps: exp(±eps·ω/2)·q2.
    auto turned = [&](double t) {
      const double n = std::sqrt(double{w.x} * w.x + double{w.y} * w.y + double{w.z} * w.z);
      // The sine of half the turned angle, divided by the length of ω, scales ω directly into the
      // vector part and saves normalising the axis.
      const double s = std::sin(0.5 * n * t) / n;
      const DQuat e{w.x * s, w.y * s, w.z * s, std::cos(0.5 * n * t)};
      // The turn multiplies q2 from the left, so ω is a world-space rate. The conjugate of q1 then
      // expresses the result relative to the first body.
      const DQuat r = mul(DQuat{-q1.x, -q1.y, -q1.z, q1.w}, mul(e, DQuat{q2.x, q2.y, q2.z, q2.w}));
      return std::array<double, 3>{r.x, r.y, r.z};
    };
    const auto plus = turned(eps);
    const auto minus = turned(-eps);
    const Vec3 analytic = relative_rotation_jacobian(q1, q2) * w;
    // Differences taken on both sides cancel the first-order error, leaving one that shrinks with
    // the square of eps. The tolerance therefore mainly covers float rounding in the analytic
    // jacobian.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(analytic[k], (plus[k] - minus[k]) / (2.0 * eps), 1e-5) << trial << " " << k;
  }
}

}  // namespace
}  // namespace kelvo::physics
