// Joint rows: frame geometry, row builders, block finalisation and the
// assembly of a joint's block (parameters, the limits' arc tangent and the
// solve have files of their own).

#include "kelvo/physics/solver/joint_constraint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "fw/core/fatal.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "joint_row_lanes.hpp"
#include "row_sink.hpp"

namespace kelvo::physics {

namespace {

using geometry::Mat3;

// motor_angular shifts its error by TWO_PI because that error is a full angle; limit_angular
// shifts by PI, once past HALF_PI, because it works on half angles.
constexpr float TWO_PI = 6.2831855f;
constexpr float PI = 3.1415927f;
constexpr float HALF_PI = 1.5707964f;
// Marks the open side of a limit row's impulse bounds. Lock rows keep ±JOINT_FMAX instead, the
// exact pair is_stiff looks for.
constexpr float INF = std::numeric_limits<float>::infinity();
// Axis masks: bits 0 to 2 are translation along basis columns 0 to 2, bits 3 to 5 rotation about
// the same columns, so rotation about column a is bit 3 + a. 0x28, for example, means rotation
// about columns 0 and 2.
constexpr std::uint8_t LINEAR_AXES = 0x07;
constexpr std::uint8_t ANGULAR_AXES = 0x38;

// 1/x, or 0 where |x| < 1e-20 (effective masses and coupled distances).
float inv_strict(float x) { return std::fabs(x) < 1e-20f ? 0.f : 1.f / x; }

// The bound is never negative or NaN (`max_corrective_velocity` stops on
// either).
float clamp_corrective(float x, float maxcorr) { return std::min(std::max(x, -maxcorr), maxcorr); }

// Has to run before an axis is used to index matrix columns; anything outside 0 to 2 ends in
// fw::fatal.
void check_axis(int axis) {
  if (axis < 0 || axis > 2) fw::fatal("index out of bounds: the len is 3 but the index is " + std::to_string(axis));
}

// Any axis other than 0 or 1 yields z, so the row builders check the axis before they get here.
float imag_at(Quat q, int axis) { return axis == 0 ? q.x : axis == 1 ? q.y : q.z; }

// A zero step gives 0 instead of infinity, so terms scaled by it drop out for finite distances.
float inv_dt_of(float dt) { return dt == 0.f ? 0.f : 1.f / dt; }

// Fills what the scalar builders have in common. It does not set writeback or cfm_coeff: each
// builder has to add those after the call, along with its own rhs and, where they differ, its
// bounds. The impulse starts at zero, so nothing is carried over from an earlier step here.
JointRow row_base(std::uint64_t joint_id, const JointBody& b1, const JointBody& b2, Vec3 lin, Vec3 ang1, Vec3 ang2) {
  JointRow r;
  r.joint_id = joint_id;
  r.solver_vel1 = b1.solver_vel;
  r.solver_vel2 = b2.solver_vel;
  r.im1 = b1.inv_mass;
  r.im2 = b2.inv_mass;
  r.impulse = 0.f;
  // The widest bounds. A row that keeps them counts as stiff in finalize_rows and is projected out
  // of the rows that follow it.
  r.impulse_bounds = {-JOINT_FMAX, JOINT_FMAX};
  r.lin_jac = lin;
  r.ang_jac1 = ang1;
  r.ang_jac2 = ang2;
  // Inverse inertia times jacobian is kept beside the jacobian itself, so products between rows
  // need no further matrix multiplication. finalize_rows must change both together.
  r.ii_ang_jac1 = b1.inv_inertia * ang1;
  r.ii_ang_jac2 = b2.inv_inertia * ang2;
  r.inv_lhs = r.rhs = r.rhs_wo_bias = r.cfm_gain = 0.f;
  return r;
}

// Row for motion along one column of frame 1's basis. The angular parts are the lever arms crossed
// with that column, taken ready-made from the geometry.
JointRow linear_row(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                    int axis) {
  check_axis(axis);
  return row_base(joint_id, b1, b2, g.basis.cols[axis], g.cmat1_basis.cols[axis], g.cmat2_basis.cols[axis]);
}

// Row for rotation about one column of frame 1's basis: no linear part, and the same axis for both
// bodies. It measures the full angle's rate, unlike lock_angular, which uses ang_basis and its
// factor of one half.
JointRow angular_axis_row(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1,
                          const JointBody& b2, int axis) {
  check_axis(axis);
  return row_base(joint_id, b1, b2, Vec3{}, g.basis.cols[axis], g.basis.cols[axis]);
}

// Target velocity clamped so that the motor does not drive past a limit
// within one step: the lower value when below it, else the smaller of the
// target and the upper value.
float clamp_target_velocity(float target_vel, float dist, const JointLinearLimits& limits, float dt) {
  // With limits [0, 1], dist 0.9 and dt 0.1, the upper value is (1 - 0.9) * 10 = 1, so a target of
  // 5 becomes 1 and the motor just reaches the limit. With dt 0 and finite limits both values are
  // 0, and so is the result.
  const float inv_dt = inv_dt_of(dt);
  const float lo = (limits.min - dist) * inv_dt;
  const float hi = (limits.max - dist) * inv_dt;
  return target_vel < lo ? lo : std::min(target_vel, hi);
}

// Turns a base row into a motor row. The same value goes into rhs and rhs_wo_bias, so a motor's
// position term is not treated as bias. The symmetric bounds replace the base ones, which makes
// the row non-stiff unless max_impulse equals JOINT_FMAX.
void apply_motor(JointRow& r, const MotorParameters& m, float rhs_wo_bias) {
  r.rhs_wo_bias = rhs_wo_bias;
  r.rhs = rhs_wo_bias;
  r.impulse_bounds = {-m.max_impulse, m.max_impulse};
  r.cfm_coeff = m.cfm_coeff;
  r.cfm_gain = m.cfm_gain;
}

// Several coupled linear axes merged into one direction: lin is the unit vector of the error
// within those axes, ang1 and ang2 its lever arms, dist the length of that error. first_axis is
// the lowest coupled linear axis and serves as the writeback slot.
struct CoupledLinear {
  Vec3 lin;
  Vec3 ang1;
  Vec3 ang2;
  float dist = 0.f;
  int first_axis = 0;
};

// Weights each coupled axis by its signed error, sums, then divides by the length. Errors of 3 and
// 4 along two axes give dist 5 and the direction 0.6 and 0.8 of those axes. The result is never
// negative, so a distance measured this way has no side, only a radius.
CoupledLinear coupled_linear(const JointFrameGeometry& g, std::uint8_t coupled_axes) {
  CoupledLinear c;
  const std::uint8_t lin_bits = coupled_axes & LINEAR_AXES;
  // Without the test, countr_zero of an empty mask would return 8, which is no axis.
  c.first_axis = lin_bits == 0 ? 0 : std::countr_zero(lin_bits);
  for (int i = 0; i < 3; ++i) {
    if ((lin_bits & (1u << i)) == 0) continue;
    const float ci = dot(g.basis.cols[i], g.lin_err);
    c.lin = c.lin + g.basis.cols[i] * ci;
    c.ang1 = c.ang1 + g.cmat1_basis.cols[i] * ci;
    c.ang2 = c.ang2 + g.cmat2_basis.cols[i] * ci;
  }
  c.dist = geometry::norm(c.lin);
  // All three vectors take the same factor, so the lever arms keep matching the unit direction.
  // When the distance is below 1e-20 there is no direction: the factor is 0 and the jacobians
  // become zero instead of NaN.
  const float inv = inv_strict(c.dist);
  c.lin = c.lin * inv;
  c.ang1 = c.ang1 * inv;
  c.ang2 = c.ang2 * inv;
  return c;
}

// The first vector of an orthonormal basis completing the unit vector v.
Vec3 orthonormal_to(Vec3 v) {
  // Taking the sign of v.z keeps |sg + v.z| at 1 or more, so the division holds even for v = (0,
  // 0, -1). For v = (1, 0, 0): sg = 1, a = -1, b = 0, and the result is (0, 0, -1).
  const float sg = std::copysign(1.f, v.z);
  const float a = -1.f / (sg + v.z);
  const float b = v.x * v.y * a;
  return {1.f + sg * v.x * v.x * a, sg * b, -sg * v.x};
}

// Product of two jacobians through the bodies' inverse masses and inertias; imsum is the sum of
// both inverse masses per axis. With a equal to b it is the row's inverse effective mass. With
// different rows, zero means that an impulse on one does not change the velocity seen by the
// other.
float mass_metric_dot(Vec3 imsum, const JointRow& a, const JointRow& b) {
  return dot(a.lin_jac, component_mul(imsum, b.lin_jac)) + dot(a.ang_jac1, b.ii_ang_jac1) +
         dot(a.ang_jac2, b.ii_ang_jac2);
}

// An exact comparison on purpose of the bounds set by row_base: one differing side, as in a limit
// row closed at zero, is enough to make the row non-stiff.
bool is_stiff(const std::array<float, 2>& bounds) { return bounds[0] == -JOINT_FMAX && bounds[1] == JOINT_FMAX; }

using namespace joint_row_lanes;  // the rows' fields as F32x4 lanes

// --- four-lane building in F32x4 lanes, the scalar builders' operations
// in their order.

// std::max and std::min exactly: (a < b) ? b : a and (b < a) ? b : a,
// which differ from the lanes' min and max on NaN and signed zeros.
F32x4 std_max(F32x4 a, F32x4 b) { return geometry::select(a < b, b, a); }
F32x4 std_min(F32x4 a, F32x4 b) { return geometry::select(b < a, b, a); }
// The division runs in every lane, also where x is 0; select then throws that quotient away. A NaN
// fails the comparison and stays NaN, as in the scalar function.
F32x4 inv_strict(F32x4 x) {
  return geometry::select(geometry::abs(x) < F32x4::splat(1e-20f), F32x4::zero(), F32x4::splat(1.f) / x);
}
// A NaN in x fails both comparisons and comes through unchanged, the same as with std::max and
// std::min.
F32x4 clamp_corrective(F32x4 x, F32x4 maxcorr) { return std_min(std_max(x, -maxcorr), maxcorr); }

// Three floats of each lane (a Vec3 or a translation) as x, y and z.
template <class Lane>
Vec3x4 vec3_lanes(const Lane& lanes) {
  // After the transpose each register holds one component of four vectors; the fourth register has
  // no meaning and is dropped. The load starts at x and reads three floats, so y and z must follow
  // x directly in memory.
  F32x4 r0 = F32x4::load3(&lanes[0].x), r1 = F32x4::load3(&lanes[1].x), r2 = F32x4::load3(&lanes[2].x),
        r3 = F32x4::load3(&lanes[3].x);
  geometry::transpose(r0, r1, r2, r3);
  return {r0, r1, r2};
}

struct QuatLanes {
  F32x4 x, y, z, w;
};

// Reads four floats from rotation.x onwards, so the quaternion's members must lie in memory in the
// order x, y, z, w. Reordering them would compile and silently mix the components.
QuatLanes rotation_lanes(const std::array<Isometry, JOINT_LANES>& f) {
  F32x4 r0 = F32x4::load(&f[0].rotation.x), r1 = F32x4::load(&f[1].rotation.x), r2 = F32x4::load(&f[2].rotation.x),
        r3 = F32x4::load(&f[3].rotation.x);
  geometry::transpose(r0, r1, r2, r3);
  return {r0, r1, r2, r3};
}

Vec3x4 translation_lanes(const std::array<Isometry, JOINT_LANES>& f) {
  F32x4 r0 = F32x4::load3(&f[0].translation.x), r1 = F32x4::load3(&f[1].translation.x),
        r2 = F32x4::load3(&f[2].translation.x), r3 = F32x4::load3(&f[3].translation.x);
  geometry::transpose(r0, r1, r2, r3);
  return {r0, r1, r2};
}

// `Quat::to_mat3` in lanes.
std::array<Vec3x4, 3> to_mat3(const QuatLanes& q) {
  // Each Vec3x4 returned is a column, not a row. For a quarter turn about z, z and w are both
  // about 0.7071, so zz = wz = 0.5 and the first column is (0, 1, 0): the x axis turned onto y.
  const F32x4 one = F32x4::splat(1.f), two = F32x4::splat(2.f);
  const F32x4 xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const F32x4 xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const F32x4 wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  return {Vec3x4{one - two * (yy + zz), two * (xy + wz), two * (xz - wy)},
          Vec3x4{two * (xy - wz), one - two * (xx + zz), two * (yz + wx)},
          Vec3x4{two * (xz + wy), two * (yz - wx), one - two * (xx + yy)}};
}

// Mass data of four bodies in lanes: the inverse inertia's six entries,
// the inverse mass and the solver indices.
struct BodyLanes {
  F32x4 m11, m12, m13, m22, m23, m33;
  Vec3x4 inv_mass;
  LaneU32 solver_vel;
};

// Gathers four bodies' separate structs into lanes. This costs scalar copies, so the lane assembly
// does it once per body side and hands the result to every row. world_com is left out, as the
// geometry takes it separately.
BodyLanes body_lanes(const SimdJointBody& b) {
  alignas(16) std::array<LaneF32, 6> m{};
  BodyLanes out;
  for (std::size_t k = 0; k < JOINT_LANES; ++k) {
    const geometry::SymMat3& i = b[k].inv_inertia;
    m[0][k] = i.m11;
    m[1][k] = i.m12;
    m[2][k] = i.m13;
    m[3][k] = i.m22;
    m[4][k] = i.m23;
    m[5][k] = i.m33;
    out.solver_vel[k] = b[k].solver_vel;
  }
  out.m11 = load(m[0]);
  out.m12 = load(m[1]);
  out.m13 = load(m[2]);
  out.m22 = load(m[3]);
  out.m23 = load(m[4]);
  out.m33 = load(m[5]);
  std::array<Vec3, JOINT_LANES> im{b[0].inv_mass, b[1].inv_mass, b[2].inv_mass, b[3].inv_mass};
  out.inv_mass = vec3_lanes(im);
  return out;
}

// `SymMat3 * Vec3` in lanes.
Vec3x4 inv_inertia_times(const BodyLanes& b, const Vec3x4& v) {
  return {b.m11 * v.x + b.m12 * v.y + b.m13 * v.z, b.m12 * v.x + b.m22 * v.y + b.m23 * v.z,
          b.m13 * v.x + b.m23 * v.y + b.m33 * v.z};
}

// Like the scalar row helpers, checks the axis before indexing. The lane builders call this first,
// which also covers their later use of axis.
Vec3x4 column(const std::array<Vec3x4, 3>& m, int axis) {
  check_axis(axis);
  return m[static_cast<std::size_t>(axis)];
}

// Selects by axis, not by lane: the four joints share one axis per row. Anything but 0 or 1 reads
// z, so column has to have checked the axis already.
F32x4 imag_at(const SimdFrameGeometry& g, int axis) {
  return axis == 0 ? g.ang_err_imag.x : axis == 1 ? g.ang_err_imag.y : g.ang_err_imag.z;
}

// `row_base` in lanes, written into `r` field by field: rows are large,
// and a row built aside and copied in costs as much as its arithmetic.
void row_base(SimdJointRow& r, WritebackId writeback, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
              const BodyLanes& b1, const BodyLanes& b2, const Vec3x4& lin, const Vec3x4& ang1, const Vec3x4& ang2,
              F32x4 cfm_coeff) {
  // rhs is the field this function leaves unwritten among those the builders fill, so the caller
  // must store it. The row may be a reused slot in the caller's span, so the zeros and default
  // bounds have to be written out too.
  r.writeback = writeback;
  r.joint_id = joint_ids;
  r.solver_vel1 = b1.solver_vel;
  r.solver_vel2 = b2.solver_vel;
  store(r.im1, b1.inv_mass);
  store(r.im2, b2.inv_mass);
  store(r.impulse, F32x4::zero());
  store(r.bound_lower, F32x4::splat(-JOINT_FMAX));
  store(r.bound_upper, F32x4::splat(JOINT_FMAX));
  store(r.lin_jac, lin);
  store(r.ang_jac1, ang1);
  store(r.ang_jac2, ang2);
  store(r.ii_ang_jac1, inv_inertia_times(b1, ang1));
  store(r.ii_ang_jac2, inv_inertia_times(b2, ang2));
  store(r.inv_lhs, F32x4::zero());
  store(r.rhs_wo_bias, F32x4::zero());
  store(r.cfm_gain, F32x4::zero());
  store(r.cfm_coeff, cfm_coeff);
}

const Vec3x4 ZERO3{F32x4::zero(), F32x4::zero(), F32x4::zero()};

// Locks translation along one axis in four joints at once. The bounds from row_base stay as they
// are, so the row is stiff in all lanes and gets projected out of the rows after it.
void lock_linear(SimdJointRow& r, const SimdFrameGeometry& g, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
                 const BodyLanes& b1, const BodyLanes& b2, int axis, F32x4 erp_inv_dt, F32x4 cfm_coeff) {
  const Vec3x4 lin = column(g.basis, axis);
  row_base(r, {WritebackKind::AxisImpulse, static_cast<std::uint64_t>(axis)}, joint_ids, b1, b2, lin,
           column(g.cmat1_basis, axis), column(g.cmat2_basis, axis), cfm_coeff);
  // The error is measured along the same vector as the jacobian. An error of 0.01 with erp_inv_dt
  // 12 gives a correction term of 0.12.
  store(r.rhs, erp_inv_dt * dot(g.lin_err, lin));
}

// Locks rotation by driving one imaginary component of the relative quaternion to zero. The
// jacobian is therefore that component's gradient, a column of ang_basis, and not the plain axis.
void lock_angular(SimdJointRow& r, const SimdFrameGeometry& g, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
                  const BodyLanes& b1, const BodyLanes& b2, int axis, F32x4 erp_inv_dt, F32x4 cfm_coeff) {
  const Vec3x4 ang = column(g.ang_basis, axis);
  row_base(r, {WritebackKind::AxisImpulse, static_cast<std::uint64_t>(3 + axis)}, joint_ids, b1, b2, ZERO3, ang, ang,
           cfm_coeff);
  store(r.rhs, erp_inv_dt * imag_at(g, axis));
}

// One row serves both sides of the limit. It is built even when the joint is well inside its
// range, as the four lanes can be in different states but must share one row layout; the bounds
// then decide per lane whether it acts.
void limit_linear(SimdJointRow& r, const SimdFrameGeometry& g, F32x4 max_corrective,
                  const std::array<std::uint64_t, JOINT_LANES>& joint_ids, const BodyLanes& b1, const BodyLanes& b2,
                  int axis, const std::array<JointLinearLimits, JOINT_LANES>& limits, F32x4 erp_inv_dt,
                  F32x4 cfm_coeff) {
  const Vec3x4 lin = column(g.basis, axis);
  row_base(r, {WritebackKind::LimitImpulse, static_cast<std::uint64_t>(axis)}, joint_ids, b1, b2, lin,
           column(g.cmat1_basis, axis), column(g.cmat2_basis, axis), cfm_coeff);
  const F32x4 lo = F32x4::from_lanes(limits[0].min, limits[1].min, limits[2].min, limits[3].min);
  const F32x4 hi = F32x4::from_lanes(limits[0].max, limits[1].max, limits[2].max, limits[3].max);
  const F32x4 dist = dot(g.lin_err, lin);
  // Inside the range both bounds are 0 and the lane can carry no impulse. With limits [-1, 1],
  // dist 1.2 gives bounds [0, INF] and dist -1 gives [-INF, 0]. If min, max and dist coincide,
  // both sides open.
  store(r.bound_lower, geometry::select(dist <= lo, F32x4::splat(-INF), F32x4::zero()));
  store(r.bound_upper, geometry::select(hi <= dist, F32x4::splat(INF), F32x4::zero()));
  // Signed overshoot: positive above hi, negative below lo, zero between. For limits [-1, 1], 1.2
  // gives 0.2 and -1.5 gives -0.5.
  const F32x4 err = std_max(dist - hi, F32x4::zero()) - std_max(lo - dist, F32x4::zero());
  store(r.rhs, clamp_corrective(err * erp_inv_dt, max_corrective));
}

// Works on the angle measured from the middle of the allowed range, so one half width h describes
// both sides. The jacobian is the plain axis from basis, because theta below is a full angle and
// not a quaternion component.
void limit_angular(SimdJointRow& r, const SimdFrameGeometry& g, const std::array<std::uint64_t, JOINT_LANES>& joint_ids, const BodyLanes& b1, const BodyLanes& b2,
                   int axis, const std::array<HalfAngleLimit, JOINT_LANES>& limits, F32x4 erp_inv_dt,
                   F32x4 max_corrective, F32x4 cfm_coeff) {
  const Vec3x4 ang = column(g.basis, axis);
  row_base(r, {WritebackKind::LimitImpulse, static_cast<std::uint64_t>(3 + axis)}, joint_ids, b1, b2, ZERO3, ang, ang,
           cfm_coeff);
  // The limits arrive as the cosine and sine of half the middle angle, so the offset can be
  // applied to the quaternion's components directly, with a single arc tangent and no other
  // trigonometry per row.
  const F32x4 c = F32x4::from_lanes(limits[0].cos_half_mid, limits[1].cos_half_mid, limits[2].cos_half_mid,
                                    limits[3].cos_half_mid);
  const F32x4 sn = F32x4::from_lanes(limits[0].sin_half_mid, limits[1].sin_half_mid, limits[2].sin_half_mid,
                                     limits[3].sin_half_mid);
  const F32x4 h =
      F32x4::from_lanes(limits[0].half_width, limits[1].half_width, limits[2].half_width, limits[3].half_width);
  const F32x4 x = imag_at(g, axis);
  const F32x4 w = g.ang_err_w;
  // For a rotation about this axis, x and w are the sine and cosine of half the angle. The two
  // arguments are then the sine and cosine of half the difference between the angle and the
  // middle, by the subtraction formulas.
  F32x4 alpha = limit_arc_tangent2(c * x - sn * w, sn * x + c * w);
  // Past a quarter turn (never at ±0 or NaN, so the sign test is signbit).
  const F32x4 pi = F32x4::splat(PI);
  // q and -q are the same rotation but give half angles PI apart. Folding alpha back to within a
  // quarter turn makes theta the shorter way round: alpha 2.0 becomes about -1.14, so theta is
  // -2.28 and not 4.0.
  alpha = geometry::select(geometry::abs(alpha) > F32x4::splat(HALF_PI),
                           geometry::select(alpha < F32x4::zero(), alpha + pi, alpha - pi), alpha);
  const F32x4 theta = F32x4::splat(2.f) * alpha;
  store(r.bound_lower, geometry::select(theta <= -h, F32x4::splat(-INF), F32x4::zero()));
  store(r.bound_upper, geometry::select(h <= theta, F32x4::splat(INF), F32x4::zero()));
  // For a range of 0 to 90 degrees, the middle and h are both 45. At 120 degrees theta is 75 and
  // the error 30, which is the overshoot past 90.
  const F32x4 err = std_max(theta - h, F32x4::zero()) - std_max(-h - theta, F32x4::zero());
  store(r.rhs, clamp_corrective(err * erp_inv_dt, max_corrective));
}

// Uses the stored inertia product of b only. The inverse inertia is symmetric, so swapping a and b
// gives the same value apart from rounding.
F32x4 mass_metric_dot(const Vec3x4& imsum, const SimdJointRow& a, const SimdJointRow& b) {
  return dot(load(a.lin_jac), mul(imsum, load(b.lin_jac))) + dot(load(a.ang_jac1), load(b.ii_ang_jac1)) +
         dot(load(a.ang_jac2), load(b.ii_ang_jac2));
}

// Lanes' a − b · coeff, stored back in a.
void subtract_scaled(SimdJointRow::Vec3Lanes& a, const SimdJointRow::Vec3Lanes& b, F32x4 coeff) {
  store(a, load(a) - load(b) * coeff);
}
void subtract_scaled(LaneF32& a, const LaneF32& b, F32x4 coeff) { store(a, load(a) - load(b) * coeff); }

}  // namespace

// --- frame geometry

Mat3 relative_rotation_jacobian(Quat q1, Quat q2) {
  // Maps a relative angular velocity in world space to the rate of the imaginary part of conj(q1)
  // * q2. The factor 0.5 comes from quaternions holding half angles: for two identity rotations
  // the result is 0.5 times the identity matrix.
  const float x1 = q1.x, y1 = q1.y, z1 = q1.z, w1 = q1.w;
  const float x2 = q2.x, y2 = q2.y, z2 = q2.z, w2 = q2.w;
  const Vec3 col0{0.5f * (x1 * x2 - y1 * y2 - z1 * z2 + w1 * w2), 0.5f * (x1 * y2 + y1 * x2 - z1 * w2 - w1 * z2),
                  0.5f * (x1 * z2 + z1 * x2 + y1 * w2 + w1 * y2)};
  const Vec3 col1{0.5f * (x1 * y2 + y1 * x2 + z1 * w2 + w1 * z2), 0.5f * (y1 * y2 - x1 * x2 - z1 * z2 + w1 * w2),
                  0.5f * (y1 * z2 + z1 * y2 - x1 * w2 - w1 * x2)};
  const Vec3 col2{0.5f * (x1 * z2 + z1 * x2 - y1 * w2 - w1 * y2), 0.5f * (x1 * w2 + w1 * x2 + y1 * z2 + z1 * y2),
                  0.5f * (z1 * z2 - x1 * x2 - y1 * y2 + w1 * w2)};
  return Mat3::from_columns(col0, col1, col2);
}

// Computes once what all rows of a joint share. The error and the axes are those of frame 1:
// lin_err runs from frame 1's origin to frame 2's, and basis holds frame 1's axes as columns.
JointFrameGeometry JointFrameGeometry::compute(const Isometry& frame1, const Isometry& frame2, Vec3 world_com1,
                                               Vec3 world_com2, std::uint8_t locked_axes, AngularParts angular) {
  JointFrameGeometry g;
  const Quat q1 = frame1.rotation;
  const Quat q2 = frame2.rotation;
  g.basis = q1.to_mat3();
  g.lin_err = frame2.translation - frame1.translation;
  Vec3 anchor1 = frame2.translation;
  // Moves body 1's anchor from frame 2's origin back onto frame 1 along the locked axes only, so
  // along free axes it follows the sliding. With an identity basis, frame 1 at the origin, frame 2
  // at (5, 0.1, 0) and y and z locked, the anchor is (5, 0, 0). The basis is orthonormal, so the
  // order of the subtractions does not matter.
  for (int k = 0; k < 3; ++k)
    if ((locked_axes & (1u << k)) != 0) anchor1 = anchor1 - g.basis.cols[k] * dot(g.lin_err, g.basis.cols[k]);
  const Vec3 r1 = anchor1 - world_com1;
  const Vec3 r2 = frame2.translation - world_com2;
  // r × axis is the angular jacobian of a point's velocity along the axis, since axis · (ω × r)
  // equals ω · (r × axis).
  for (int k = 0; k < 3; ++k) {
    g.cmat1_basis.cols[k] = geometry::cross(r1, g.basis.cols[k]);
    g.cmat2_basis.cols[k] = geometry::cross(r2, g.basis.cols[k]);
  }
  // Leaves basis2, ang_err and ang_basis at their defaults, so no angular row may be built from
  // such a geometry. The callers choose Skip by testing the angular bits of their masks.
  if (angular == AngularParts::Skip) return g;
  g.basis2 = q2.to_mat3();
  // The dot product equals the w of the relative rotation, so s selects the one of q and -q with
  // the non-negative w, the shorter way round. The error and its gradient must be multiplied by
  // the same s, or the correction would push the wrong way. signbit also flips on -0, which
  // matches copy_sign in the lanes.
  const float s = std::signbit(geometry::dot(q1, q2)) ? -1.f : 1.f;
  const Quat rel = q1.conjugate() * q2;
  g.ang_err = Quat{rel.x * s, rel.y * s, rel.z * s, rel.w * s};
  // Column k holds row k of the jacobian: the gradient of imag[k].
  g.ang_basis = relative_rotation_jacobian(q1, q2).transpose() * s;
  return g;
}

// Lane form of JointFrameGeometry::compute. locked_axes and the choice of angular parts hold for
// all four joints, so they can stay ordinary branches; only the sign s differs by lane.
SimdFrameGeometry SimdFrameGeometry::compute(const std::array<Isometry, JOINT_LANES>& frame1,
                                             const std::array<Isometry, JOINT_LANES>& frame2,
                                             const std::array<Vec3, JOINT_LANES>& world_com1,
                                             const std::array<Vec3, JOINT_LANES>& world_com2, std::uint8_t locked_axes,
                                             JointFrameGeometry::AngularParts angular) {
  SimdFrameGeometry g;
  const QuatLanes q1 = rotation_lanes(frame1);
  const Vec3x4 t1 = translation_lanes(frame1);
  const Vec3x4 t2 = translation_lanes(frame2);
  g.basis = to_mat3(q1);
  g.lin_err = t2 - t1;
  Vec3x4 anchor1 = t2;
  for (std::size_t k = 0; k < 3; ++k)
    if ((locked_axes & (1u << k)) != 0) anchor1 = anchor1 - g.basis[k] * dot(g.lin_err, g.basis[k]);
  const Vec3x4 r1 = anchor1 - vec3_lanes(world_com1);
  const Vec3x4 r2 = t2 - vec3_lanes(world_com2);
  for (std::size_t k = 0; k < 3; ++k) {
    g.cmat1_basis[k] = geometry::cross(r1, g.basis[k]);
    g.cmat2_basis[k] = geometry::cross(r2, g.basis[k]);
  }
  if (angular == JointFrameGeometry::AngularParts::Skip) {
    // The scalar defaults: identity matrices and rotation.
    const F32x4 one = F32x4::splat(1.f), zero = F32x4::zero();
    g.basis2 = {Vec3x4{one, zero, zero}, Vec3x4{zero, one, zero}, Vec3x4{zero, zero, one}};
    g.ang_basis = g.basis2;
    g.ang_err_imag = ZERO3;
    g.ang_err_w = one;
    return g;
  }
  // Frame 2's rotation is read only past the early return, so joints without angular rows do not
  // pay for loading it.
  const QuatLanes q2 = rotation_lanes(frame2);
  g.basis2 = to_mat3(q2);
  // 1 with the sign of the dot product, including that of a signed zero: the same choice as
  // signbit in the scalar code, without a branch.
  const F32x4 s = geometry::copy_sign(F32x4::splat(1.f), q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w);
  // conj(q1)·q2 with the terms of `Quat::operator*` in its order.
  const F32x4 ax = -q1.x, ay = -q1.y, az = -q1.z, aw = q1.w;
  const F32x4 rx = aw * q2.x + ax * q2.w + ay * q2.z + az * -q2.y;
  const F32x4 ry = aw * q2.y + ax * -q2.z + ay * q2.w + az * q2.x;
  const F32x4 rz = aw * q2.z + ax * q2.y + ay * -q2.x + az * q2.w;
  const F32x4 rw = aw * q2.w + ax * -q2.x + ay * -q2.y + az * -q2.z;
  g.ang_err_imag = Vec3x4{rx * s, ry * s, rz * s};
  g.ang_err_w = rw * s;
  // `relative_rotation_jacobian(q1, q2)`, transposed and times s: column
  // k of ang_basis is row k of the jacobian.
  const F32x4 x1 = q1.x, y1 = q1.y, z1 = q1.z, w1 = q1.w;
  const F32x4 x2 = q2.x, y2 = q2.y, z2 = q2.z, w2 = q2.w;
  const F32x4 h = F32x4::splat(0.5f);
  const Vec3x4 col0{h * (x1 * x2 - y1 * y2 - z1 * z2 + w1 * w2), h * (x1 * y2 + y1 * x2 - z1 * w2 - w1 * z2),
                    h * (x1 * z2 + z1 * x2 + y1 * w2 + w1 * y2)};
  const Vec3x4 col1{h * (x1 * y2 + y1 * x2 + z1 * w2 + w1 * z2), h * (y1 * y2 - x1 * x2 - z1 * z2 + w1 * w2),
                    h * (y1 * z2 + z1 * y2 - x1 * w2 - w1 * x2)};
  const Vec3x4 col2{h * (x1 * z2 + z1 * x2 - y1 * w2 - w1 * y2), h * (x1 * w2 + w1 * x2 + y1 * z2 + z1 * y2),
                    h * (z1 * z2 - x1 * x2 - y1 * y2 + w1 * w2)};
  g.ang_basis = {Vec3x4{col0.x * s, col1.x * s, col2.x * s}, Vec3x4{col0.y * s, col1.y * s, col2.y * s},
                 Vec3x4{col0.z * s, col1.z * s, col2.z * s}};
  return g;
}

// Packs four separately computed geometries into lanes, field by field; lane() is the way back. A
// field added to the geometry has to be added in both, and in the Skip branch of compute.
SimdFrameGeometry SimdFrameGeometry::from_lanes(const std::array<JointFrameGeometry, JOINT_LANES>& g) {
  auto vec = [&](auto field) {
    return vec3_lanes(std::array<Vec3, JOINT_LANES>{field(g[0]), field(g[1]), field(g[2]), field(g[3])});
  };
  SimdFrameGeometry out;
  out.ang_err_imag = vec([](const JointFrameGeometry& x) { return x.ang_err.imag(); });
  out.ang_err_w = F32x4::from_lanes(g[0].ang_err.w, g[1].ang_err.w, g[2].ang_err.w, g[3].ang_err.w);
  for (std::size_t c = 0; c < 3; ++c) {
    out.basis[c] = vec([&](const JointFrameGeometry& x) { return x.basis.cols[c]; });
    out.basis2[c] = vec([&](const JointFrameGeometry& x) { return x.basis2.cols[c]; });
    out.cmat1_basis[c] = vec([&](const JointFrameGeometry& x) { return x.cmat1_basis.cols[c]; });
    out.cmat2_basis[c] = vec([&](const JointFrameGeometry& x) { return x.cmat2_basis.cols[c]; });
    out.ang_basis[c] = vec([&](const JointFrameGeometry& x) { return x.ang_basis.cols[c]; });
  }
  out.lin_err = vec([](const JointFrameGeometry& x) { return x.lin_err; });
  return out;
}

// Copies one joint's geometry out of the lanes again; from_lanes followed by lane(k) returns g[k].
// k has to be below JOINT_LANES.
JointFrameGeometry SimdFrameGeometry::lane(std::size_t k) const {
  const int i = static_cast<int>(k);
  auto at = [&](const Vec3x4& v) { return Vec3{v.x.lane(i), v.y.lane(i), v.z.lane(i)}; };
  auto mat = [&](const std::array<Vec3x4, 3>& m) { return Mat3::from_columns(at(m[0]), at(m[1]), at(m[2])); };
  JointFrameGeometry g;
  const Vec3 im = at(ang_err_imag);
  g.ang_err = Quat{im.x, im.y, im.z, ang_err_w.lane(i)};
  g.basis = mat(basis);
  g.basis2 = mat(basis2);
  g.cmat1_basis = mat(cmat1_basis);
  g.cmat2_basis = mat(cmat2_basis);
  g.ang_basis = mat(ang_basis);
  g.lin_err = at(lin_err);
  return g;
}

// --- scalar builders

JointRow lock_linear(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                     int axis, float erp_inv_dt, float cfm_coeff) {
  // linear_row has to come first, as it checks the axis before basis.cols is indexed below.
  JointRow r = linear_row(g, joint_id, b1, b2, axis);
  r.writeback = {WritebackKind::AxisImpulse, static_cast<std::uint64_t>(axis)};
  r.rhs = erp_inv_dt * dot(g.lin_err, g.basis.cols[axis]);
  // The whole right-hand side of a lock is position correction, so nothing remains once the bias
  // is taken away.
  r.rhs_wo_bias = 0.f;
  r.cfm_coeff = cfm_coeff;
  return r;
}

JointRow lock_angular(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                      int axis, float erp_inv_dt, float cfm_coeff) {
  check_axis(axis);
  // Error and jacobian both carry the quaternion's half, so it cancels. At 0.2 rad about one axis
  // the error is sin(0.1) = 0.0998 and the gradient 0.5 * cos(0.1) = 0.4975, whose ratio is close
  // to 0.2 again.
  JointRow r = row_base(joint_id, b1, b2, Vec3{}, g.ang_basis.cols[axis], g.ang_basis.cols[axis]);
  r.writeback = {WritebackKind::AxisImpulse, static_cast<std::uint64_t>(3 + axis)};
  r.rhs = erp_inv_dt * imag_at(g.ang_err, axis);
  r.rhs_wo_bias = 0.f;
  r.cfm_coeff = cfm_coeff;
  return r;
}

JointRow limit_linear(const JointFrameGeometry& g, const IntegrationParameters& params, std::uint64_t joint_id,
                      const JointBody& b1, const JointBody& b2, int axis, JointLinearLimits limits, float erp_inv_dt,
                      float cfm_coeff) {
  JointRow r = linear_row(g, joint_id, b1, b2, axis);
  r.writeback = {WritebackKind::LimitImpulse, static_cast<std::uint64_t>(axis)};
  const float dist = dot(g.lin_err, g.basis.cols[axis]);
  // The comparisons include equality: exactly at max the bounds are already [0, INF] while the
  // error is 0, so the row resists moving further out without pushing back.
  r.impulse_bounds = {dist <= limits.min ? -INF : 0.f, limits.max <= dist ? INF : 0.f};
  const float err = std::max(dist - limits.max, 0.f) - std::max(limits.min - dist, 0.f);
  // The correction grows with the overshoot, so it is capped: a joint that starts far outside its
  // range is brought back over several steps and not in one jump.
  r.rhs = clamp_corrective(err * erp_inv_dt, max_corrective_velocity(params));
  r.rhs_wo_bias = 0.f;
  r.cfm_coeff = cfm_coeff;
  return r;
}

JointRow limit_angular(const JointFrameGeometry& g, const IntegrationParameters& params, std::uint64_t joint_id,
                       const JointBody& b1, const JointBody& b2, int axis, HalfAngleLimit limit, float erp_inv_dt,
                       float cfm_coeff) {
  JointRow r = angular_axis_row(g, joint_id, b1, b2, axis);
  r.writeback = {WritebackKind::LimitImpulse, static_cast<std::uint64_t>(3 + axis)};
  const float c = limit.cos_half_mid;
  const float sn = limit.sin_half_mid;
  const float h = limit.half_width;
  const float x = imag_at(g.ang_err, axis);
  const float w = g.ang_err.w;
  float alpha = limit_arc_tangent2(c * x - sn * w, sn * x + c * w);
  // Scalar counterpart of the lanes' nested select. The result lies within a quarter turn, which
  // keeps theta between -PI and PI and so comparable with ±h.
  if (std::fabs(alpha) > HALF_PI) alpha = std::signbit(alpha) ? alpha + PI : alpha - PI;
  const float theta = 2.f * alpha;
  r.impulse_bounds = {theta <= -h ? -INF : 0.f, h <= theta ? INF : 0.f};
  const float err = std::max(theta - h, 0.f) - std::max(-h - theta, 0.f);
  r.rhs = clamp_corrective(err * erp_inv_dt, max_corrective_velocity(params));
  r.rhs_wo_bias = 0.f;
  r.cfm_coeff = cfm_coeff;
  return r;
}

// Drives the distance along one axis. limits is null when the axis has no active limit, and the
// target velocity is then used as given.
JointRow motor_linear(const JointFrameGeometry& g, const IntegrationParameters& params, std::uint64_t joint_id,
                      const JointBody& b1, const JointBody& b2, int axis, const MotorParameters& motor,
                      const JointLinearLimits* limits) {
  JointRow r = linear_row(g, joint_id, b1, b2, axis);
  r.writeback = {WritebackKind::MotorImpulse, static_cast<std::uint64_t>(axis)};
  const float dist = dot(g.lin_err, g.basis.cols[axis]);
  // A zero erp_inv_dt means a pure velocity motor, whose target position is ignored. Wanted
  // velocity enters negatively: dist 0.2, target_pos 0.5, erp_inv_dt 10 and target_vel 1 give -3 -
  // 1 = -4.
  float rhs_wo_bias = motor.erp_inv_dt != 0.f ? (dist - motor.target_pos) * motor.erp_inv_dt : 0.f;
  float target_vel = motor.target_vel;
  // Clamps the target velocity alone; the position term computed above stays as it is.
  if (limits != nullptr) target_vel = clamp_target_velocity(target_vel, dist, *limits, params.dt);
  rhs_wo_bias -= target_vel;
  apply_motor(r, motor, rhs_wo_bias);
  return r;
}

JointRow motor_angular(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                       int axis, const MotorParameters& motor) {
  JointRow r = angular_axis_row(g, joint_id, b1, b2, axis);
  r.writeback = {WritebackKind::MotorImpulse, static_cast<std::uint64_t>(3 + axis)};
  float rhs_wo_bias = 0.f;
  if (motor.erp_inv_dt != 0.f) {
    // Rounding can leave the component slightly outside [-1, 1], where asin would return NaN and
    // spoil the whole row.
    const float sv = std::clamp(imag_at(g.ang_err, axis), -1.f, 1.f);
    const float theta = 2.f * std::asin(sv) - motor.target_pos;
    // The same error taken the other way round the circle. At angle 3.0 with target -3.0, theta is
    // 6.0 and wrapped about -0.283, so the motor takes the short way. One turn is enough as long
    // as target_pos lies within [-PI, PI].
    const float wrapped = std::signbit(theta) ? theta + TWO_PI : theta - TWO_PI;
    // The shorter way round.
    const float error = std::fabs(theta) < std::fabs(wrapped) ? theta : wrapped;
    rhs_wo_bias = motor.erp_inv_dt * error;
  }
  rhs_wo_bias -= motor.target_vel;
  apply_motor(r, motor, rhs_wo_bias);
  return r;
}

// Keeps the distance over several axes below limits.max, like a rope. limits.min is not used.
JointRow limit_linear_coupled(const JointFrameGeometry& g, const IntegrationParameters& params,
                              std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                              std::uint8_t coupled_axes, JointLinearLimits limits, float erp_inv_dt, float cfm_coeff) {
  const CoupledLinear c = coupled_linear(g, coupled_axes);
  JointRow r = row_base(joint_id, b1, b2, c.lin, c.ang1, c.ang2);
  r.writeback = {WritebackKind::LimitImpulse, static_cast<std::uint64_t>(c.first_axis)};
  // Only the upper limit: the radial distance may shrink freely.
  const float bias = clamp_corrective(erp_inv_dt * std::max(c.dist - limits.max, 0.f), max_corrective_velocity(params));
  // While there is room left, this term is negative and allows the distance to grow just up to the
  // limit in one step: max 2, dist 1.5 and dt 0.1 give -5, so outward speed up to 5 passes freely.
  // Beyond the limit it is 0 and the bias takes over.
  r.rhs_wo_bias = std::min(c.dist - limits.max, 0.f) * inv_dt_of(params.dt);
  r.rhs = bias + r.rhs_wo_bias;
  // These bounds stay open at any distance, unlike those of limit_linear, which close inside the
  // range. It is the slack in rhs_wo_bias that keeps the row quiet there.
  r.impulse_bounds = {0.f, INF};
  r.cfm_coeff = cfm_coeff;
  r.cfm_gain = 0.f;
  return r;
}

// Same as motor_linear, but along the merged radial direction, so target_pos is a radius. At zero
// distance there is no direction and the jacobians are zero.
JointRow motor_linear_coupled(const JointFrameGeometry& g, const IntegrationParameters& params,
                              std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                              std::uint8_t coupled_axes, const MotorParameters& motor,
                              const JointLinearLimits* limits) {
  const CoupledLinear c = coupled_linear(g, coupled_axes);
  JointRow r = row_base(joint_id, b1, b2, c.lin, c.ang1, c.ang2);
  r.writeback = {WritebackKind::MotorImpulse, static_cast<std::uint64_t>(c.first_axis)};
  float rhs_wo_bias = motor.erp_inv_dt != 0.f ? (c.dist - motor.target_pos) * motor.erp_inv_dt : 0.f;
  float target_vel = motor.target_vel;
  if (limits != nullptr) target_vel = clamp_target_velocity(target_vel, c.dist, *limits, params.dt);
  rhs_wo_bias -= target_vel;
  apply_motor(r, motor, rhs_wo_bias);
  return r;
}

// Limits the angle between the two frames' copies of the axis that is not coupled, which gives a
// cone. This needs exactly two coupled angular axes, as the third one serves as the cone's axis;
// any other count is fatal.
JointRow limit_angular_coupled(const JointFrameGeometry& g, const IntegrationParameters& params,
                               std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                               std::uint8_t coupled_axes, JointLinearLimits limits, float erp_inv_dt,
                               float cfm_coeff) {
  const std::uint8_t ang_bits = coupled_axes & ANGULAR_AXES;
  if (std::popcount(ang_bits) != 2)
    fw::fatal("assertion `left == right` failed: left: " + std::to_string(std::popcount(ang_bits)) + ", right: 2");
  // Finds the one angular bit that is not set: 0x30 gives 0, 0x28 gives 1, 0x18 gives 2. The check
  // above guarantees there is one, so the loop ends.
  int free_axis = 0;
  while ((ang_bits & (1u << (3 + free_axis))) != 0) ++free_axis;
  const Vec3 axis1 = g.basis.cols[free_axis];
  const Vec3 axis2 = g.basis2.cols[free_axis];
  const float d = dot(axis1, axis2);
  Quat rot = Quat::identity();
  // Builds the shortest rotation from axis1 to axis2. Almost equal axes are treated as no rotation
  // at all.
  if (d > 0.99999976f) {
    rot = Quat::identity();
  } else if (d < -0.99999976f) {
    // Opposite axes have no unique rotation axis and a cross product near zero, so a half turn
    // about any perpendicular vector is used; w = 0 is the cosine of 90 degrees.
    const Vec3 o = orthonormal_to(axis1);
    rot = Quat{o.x, o.y, o.z, 0.f};
  } else {
    // Normalising (cross, 1 + dot) gives the half angle quaternion without trigonometry.
    // Perpendicular unit axes x and y give (0, 0, 1, 1), normalised to about 0.7071 for z and w: a
    // quarter turn about z.
    const Vec3 c = geometry::cross(axis1, axis2);
    rot = geometry::normalize(Quat{c.x, c.y, c.z, 1.f + d});
  }
  const Vec3 im = rot.imag();
  const float m = geometry::norm(im);
  float angle = 0.f;
  // Fallback direction, so that the row still has a unit axis when the angle is too small to
  // define one.
  Vec3 dir = orthonormal_to(axis1);
  if (m >= 1e-8f) {
    // m is not negative and w is not either in the branches above, so the angle lies between 0 and
    // PI.
    const float a = 2.f * std::atan2(m, rot.w);
    if (a != 0.f) {
      angle = a;
      dir = im / m;
    }
  }
  JointRow r = row_base(joint_id, b1, b2, Vec3{}, dir, dir);
  // ang_bits is not shifted down, so the index found is already in 3 to 5 and needs no added 3:
  // 0x30 gives slot 4.
  r.writeback = {WritebackKind::LimitImpulse, static_cast<std::uint64_t>(std::countr_zero(ang_bits))};
  r.impulse_bounds = {angle <= limits.min ? -INF : 0.f, angle >= limits.max ? INF : 0.f};
  const float err = std::max(angle - limits.max, 0.f) - std::max(limits.min - angle, 0.f);
  r.rhs = clamp_corrective(err * erp_inv_dt, max_corrective_velocity(params));
  r.rhs_wo_bias = 0.f;
  r.cfm_coeff = cfm_coeff;
  r.cfm_gain = 0.f;
  return r;
}

// --- four-lane builders

SimdJointRow lock_linear(const SimdFrameGeometry& g, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
                         const SimdJointBody& b1, const SimdJointBody& b2, int axis, const LaneF32& erp_inv_dt,
                         const LaneF32& cfm_coeff) {
  // The four-lane builders in this section convert plain lane arrays and call the in-place
  // overload of the same name, which is picked by its leading SimdJointRow&. They convert the
  // bodies on each call, so for several rows the assembly below uses the in-place forms directly.
  SimdJointRow r;
  lock_linear(r, g, joint_ids, body_lanes(b1), body_lanes(b2), axis, load(erp_inv_dt), load(cfm_coeff));
  return r;
}

SimdJointRow lock_angular(const SimdFrameGeometry& g, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
                          const SimdJointBody& b1, const SimdJointBody& b2, int axis, const LaneF32& erp_inv_dt,
                          const LaneF32& cfm_coeff) {
  SimdJointRow r;
  lock_angular(r, g, joint_ids, body_lanes(b1), body_lanes(b2), axis, load(erp_inv_dt), load(cfm_coeff));
  return r;
}

SimdJointRow limit_linear(const SimdFrameGeometry& g, const IntegrationParameters& params,
                          const std::array<std::uint64_t, JOINT_LANES>& joint_ids, const SimdJointBody& b1,
                          const SimdJointBody& b2, int axis, const std::array<JointLinearLimits, JOINT_LANES>& limits,
                          const LaneF32& erp_inv_dt, const LaneF32& cfm_coeff) {
  SimdJointRow r;
  limit_linear(r, g, F32x4::splat(max_corrective_velocity(params)), joint_ids, body_lanes(b1), body_lanes(b2), axis,
               limits, load(erp_inv_dt), load(cfm_coeff));
  return r;
}

SimdJointRow limit_angular(const SimdFrameGeometry& g, const IntegrationParameters& params,
                           const std::array<std::uint64_t, JOINT_LANES>& joint_ids, const SimdJointBody& b1,
                           const SimdJointBody& b2, int axis, const std::array<HalfAngleLimit, JOINT_LANES>& limits,
                           const LaneF32& erp_inv_dt, const LaneF32& cfm_coeff) {
  SimdJointRow r;
  // erp_inv_dt, max_corrective and cfm_coeff are neighbours of one type here, and limit_linear
  // takes max_corrective in another position; a swapped pair would still compile.
  limit_angular(r, g, joint_ids, body_lanes(b1), body_lanes(b2), axis, limits, load(erp_inv_dt),
                F32x4::splat(max_corrective_velocity(params)), load(cfm_coeff));
  return r;
}

// --- finalisation

void finalize_rows(std::span<JointRow> rows) {
  if (rows.size() > MAX_JOINT_ROWS) fw::fatal("index out of bounds: a joint block holds at most 12 rows");
  if (rows.empty()) return;
  // The inverse masses are read from the first row alone, so all rows in the span must belong to
  // the same pair of bodies.
  const Vec3 imsum = rows[0].im1 + rows[0].im2;
  // Gram-Schmidt in the mass metric, from first row to last. Row j has been freed of the earlier
  // stiff rows by the time its own lhs is taken, so the order of the rows matters: stiff ones
  // belong in front.
  for (std::size_t j = 0; j < rows.size(); ++j) {
    JointRow& rj = rows[j];
    const float lhs = mass_metric_dot(imsum, rj, rj);
    // Adds the softness relative to lhs to the row's own gain. cfm_gain is both read and written,
    // so finalising a row twice would count the softness twice. With lhs 2, cfm_coeff 0.1 and gain
    // 0, the gain becomes 0.2 and inv_lhs 1 / 2.2.
    rj.cfm_gain = rj.cfm_coeff * lhs + rj.cfm_gain;
    rj.inv_lhs = inv_strict(lhs + rj.cfm_gain);
    // A stiff row is projected out of the rows after it.
    if (!is_stiff(rj.impulse_bounds)) continue;
    // Leaves the softness out, since the projection needs the plain product of the row with
    // itself. If that is 2 and the product with row i is 1, coeff is 0.5 and 1 - 0.5 * 2 = 0
    // remains. A zero lhs gives coeff 0 and leaves later rows alone.
    const float inv_lhs_j = inv_strict(lhs);
    for (std::size_t i = j + 1; i < rows.size(); ++i) {
      JointRow& ri = rows[i];
      const float coeff = mass_metric_dot(imsum, ri, rj) * inv_lhs_j;
      ri.lin_jac = ri.lin_jac - rj.lin_jac * coeff;
      ri.ang_jac1 = ri.ang_jac1 - rj.ang_jac1 * coeff;
      ri.ang_jac2 = ri.ang_jac2 - rj.ang_jac2 * coeff;
      // Holds because the inertia product is linear: subtracting the scaled products gives the
      // same as multiplying the new jacobian again.
      ri.ii_ang_jac1 = ri.ii_ang_jac1 - rj.ii_ang_jac1 * coeff;
      ri.ii_ang_jac2 = ri.ii_ang_jac2 - rj.ii_ang_jac2 * coeff;
      // The right-hand sides take part in the same combination, or the row would no longer
      // describe the same constraint. The impulse bounds of row i are left as they were.
      ri.rhs = ri.rhs - rj.rhs * coeff;
      ri.rhs_wo_bias = ri.rhs_wo_bias - rj.rhs_wo_bias * coeff;
    }
  }
}

// Lane form of the above. The four joints are independent: coeff is computed per lane, and nothing
// is summed across lanes.
void finalize_rows(std::span<SimdJointRow> rows) {
  if (rows.size() > MAX_JOINT_ROWS) fw::fatal("index out of bounds: a joint block holds at most 12 rows");
  if (rows.empty()) return;
  const Vec3x4 imsum = load(rows[0].im1) + load(rows[0].im2);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    SimdJointRow& rj = rows[j];
    const F32x4 lhs = mass_metric_dot(imsum, rj, rj);
    const F32x4 cfm_gain = load(rj.cfm_coeff) * lhs + load(rj.cfm_gain);
    store(rj.cfm_gain, cfm_gain);
    store(rj.inv_lhs, inv_strict(lhs + cfm_gain));
    // Projection is decided for the whole row, so one lane with other bounds turns it off for all
    // four. Lock rows have the same bounds in each lane and pass.
    bool stiff = true;
    for (std::size_t k = 0; k < JOINT_LANES; ++k) stiff = stiff && is_stiff({rj.bound_lower[k], rj.bound_upper[k]});
    if (!stiff) continue;
    const F32x4 inv_lhs_j = inv_strict(lhs);
    for (std::size_t i = j + 1; i < rows.size(); ++i) {
      SimdJointRow& ri = rows[i];
      const F32x4 coeff = mass_metric_dot(imsum, ri, rj) * inv_lhs_j;
      subtract_scaled(ri.lin_jac, rj.lin_jac, coeff);
      subtract_scaled(ri.ang_jac1, rj.ang_jac1, coeff);
      subtract_scaled(ri.ang_jac2, rj.ang_jac2, coeff);
      subtract_scaled(ri.ii_ang_jac1, rj.ii_ang_jac1, coeff);
      subtract_scaled(ri.ii_ang_jac2, rj.ii_ang_jac2, coeff);
      subtract_scaled(ri.rhs, rj.rhs, coeff);
      subtract_scaled(ri.rhs_wo_bias, rj.rhs_wo_bias, coeff);
    }
  }
}

// --- assembly

std::size_t JointRow::build_joint_rows(const IntegrationParameters& params, std::uint64_t joint_id,
                                       const JointBody& body1, const JointBody& body2, const Isometry& frame1,
                                       const Isometry& frame2, const GenericJoint& joint,
                                       const std::array<HalfAngleLimit, 3>& half_angle_limits,
                                       std::span<JointRow> rows) {
  // A locked axis has no freedom left, so its limit and motor are dropped: locked 0x06 with limits
  // 0x07 leaves free_limit 0x01.
  const std::uint8_t locked = joint.locked_axes;
  const std::uint8_t free_limit = joint.limit_axes & ~locked;
  const std::uint8_t free_motor = joint.motor_axes & ~locked;
  const std::uint8_t coupled = joint.coupled_axes;
  const JointSoftness soft = joint_softness(joint.softness, params.dt);
  // A joint with only linear rows (a ball joint) needs no relative
  // rotation: skipping it saves a third of the geometry.
  const bool angular_rows = ((locked | free_limit | free_motor | coupled) & ANGULAR_AXES) != 0;
  const JointFrameGeometry g =
      JointFrameGeometry::compute(frame1, frame2, body1.world_com, body2.world_com, locked,
                                  angular_rows ? JointFrameGeometry::AngularParts::Compute
                                               : JointFrameGeometry::AngularParts::Skip);
  // Takes an axis from 0 to 5. For the coupled angular limit it is called with 3 to 5, and min and
  // max are then angles.
  auto lin_limits = [&](int axis) {
    return JointLinearLimits{joint.limits[static_cast<std::size_t>(axis)].min,
                             joint.limits[static_cast<std::size_t>(axis)].max};
  };
  RowSink<JointRow> out{rows};

  // Motor block.
  const std::uint8_t plain_motor = free_motor & ~coupled;
  for (int a = 0; a < 3; ++a)
    if ((plain_motor & (1u << (3 + a))) != 0)
      out.push(motor_angular(g, joint_id, body1, body2, a,
                             motor_parameters(joint.motors[static_cast<std::size_t>(3 + a)], params.dt)));
  for (int a = 0; a < 3; ++a)
    if ((plain_motor & (1u << a)) != 0) {
      // motor_linear gets a pointer to this local copy, so it is valid for that call only.
      const JointLinearLimits lim = lin_limits(a);
      out.push(motor_linear(g, params, joint_id, body1, body2, a,
                            motor_parameters(joint.motors[static_cast<std::size_t>(a)], params.dt),
                            (free_limit & (1u << a)) != 0 ? &lim : nullptr));
    }
  // A coupled group yields a single motor row, and its parameters and limits are read from the
  // group's lowest linear axis. For coupled 0x06 that is axis 1.
  if ((coupled & free_motor & LINEAR_AXES) != 0) {
    const int k = std::countr_zero(static_cast<std::uint8_t>(coupled & LINEAR_AXES));
    const JointLinearLimits lim = lin_limits(k);
    out.push(motor_linear_coupled(g, params, joint_id, body1, body2, coupled,
                                  motor_parameters(joint.motors[static_cast<std::size_t>(k)], params.dt),
                                  (free_limit & (1u << k)) != 0 ? &lim : nullptr));
  }
  // Motors are finalised as a block of their own, before the others are added, so motor rows and
  // lock rows are never projected against each other. The count marks where the second block
  // starts.
  const std::size_t motor_rows = out.n;
  finalize_rows(rows.subspan(0, motor_rows));

  // Lock and limit block.
  for (int a = 0; a < 3; ++a)
    if ((locked & (1u << (3 + a))) != 0) out.push(lock_angular(g, joint_id, body1, body2, a, soft.erp_inv_dt, soft.cfm_coeff));
  // Locks are pushed ahead of the limits, since finalize_rows removes a stiff row only from the
  // rows behind it.
  for (int a = 0; a < 3; ++a)
    if ((locked & (1u << a)) != 0) out.push(lock_linear(g, joint_id, body1, body2, a, soft.erp_inv_dt, soft.cfm_coeff));
  // Coupled axes are taken out here, as their limits get a merged row further down.
  const std::uint8_t plain_limit = free_limit & ~coupled;
  for (int a = 0; a < 3; ++a)
    if ((plain_limit & (1u << (3 + a))) != 0)
      out.push(limit_angular(g, params, joint_id, body1, body2, a, half_angle_limits[static_cast<std::size_t>(a)],
                             soft.erp_inv_dt, soft.cfm_coeff));
  for (int a = 0; a < 3; ++a)
    if ((plain_limit & (1u << a)) != 0)
      out.push(limit_linear(g, params, joint_id, body1, body2, a, lin_limits(a), soft.erp_inv_dt, soft.cfm_coeff));
  // As with the linear group, the lowest coupled axis decides: it must carry the limit bit, and it
  // supplies min and max. The plain limits are used and not half_angle_limits, because
  // limit_angular_coupled works out the angle itself.
  if ((coupled & ANGULAR_AXES) != 0) {
    const int j = std::countr_zero(static_cast<std::uint8_t>(coupled & ANGULAR_AXES));
    if ((free_limit & (1u << j)) != 0)
      out.push(limit_angular_coupled(g, params, joint_id, body1, body2, coupled, lin_limits(j), soft.erp_inv_dt,
                                     soft.cfm_coeff));
  }
  if ((coupled & LINEAR_AXES) != 0) {
    const int k = std::countr_zero(static_cast<std::uint8_t>(coupled & LINEAR_AXES));
    if ((free_limit & (1u << k)) != 0)
      out.push(limit_linear_coupled(g, params, joint_id, body1, body2, coupled, lin_limits(k), soft.erp_inv_dt,
                                    soft.cfm_coeff));
  }
  // Covers just the rows added since the motor block; those already finalised must not go through
  // it again.
  finalize_rows(rows.subspan(motor_rows, out.n - motor_rows));
  return out.n;
}

// Builds the locks and plain limits of four joints that share the same masks; motors and coupled
// axes have no parameters here. free_limits must already exclude the locked axes, as it is not
// masked here and an axis in both would get two rows.
std::size_t SimdJointRow::build_joint_rows(
    const IntegrationParameters& params, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
    const SimdJointBody& body1, const SimdJointBody& body2, const std::array<Isometry, JOINT_LANES>& frame1,
    const std::array<Isometry, JOINT_LANES>& frame2, std::uint8_t locked, std::uint8_t free_limits,
    const std::array<std::array<JointLinearLimits, JOINT_LANES>, 3>& linear_limits,
    const std::array<std::array<HalfAngleLimit, JOINT_LANES>, 3>& half_angle_limits,
    const std::array<SpringCoefficients, JOINT_LANES>& softness, std::span<SimdJointRow> rows) {
  LaneF32 erp{};
  LaneF32 cfm{};
  std::array<Vec3, JOINT_LANES> com1, com2;
  // Softness and centres of mass may differ from joint to joint, so they are gathered by lane,
  // while dt is common to all.
  for (std::size_t k = 0; k < JOINT_LANES; ++k) {
    const JointSoftness s = joint_softness(softness[k], params.dt);
    erp[k] = s.erp_inv_dt;
    cfm[k] = s.cfm_coeff;
    com1[k] = body1[k].world_com;
    com2[k] = body2[k].world_com;
  }
  // Ball joints need no relative rotation (a third of the geometry).
  const bool angular_rows = ((locked | free_limits) & ANGULAR_AXES) != 0;
  const SimdFrameGeometry g = SimdFrameGeometry::compute(
      frame1, frame2, com1, com2, locked,
      angular_rows ? JointFrameGeometry::AngularParts::Compute : JointFrameGeometry::AngularParts::Skip);
  const BodyLanes b1 = body_lanes(body1);
  const BodyLanes b2 = body_lanes(body2);
  const F32x4 erp4 = load(erp);
  const F32x4 cfm4 = load(cfm);
  const float max_corrective = max_corrective_velocity(params);
  std::size_t n = 0;
  // Hands out the next free row for building in place and counts it. It stops with a fatal error
  // when the span is full, before anything is written past its end.
  auto next = [&]() -> SimdJointRow& {
    if (n >= rows.size())
      fw::fatal("index out of bounds: the len is " + std::to_string(rows.size()) + " but the index is " +
                std::to_string(n));
    return rows[n++];
  };
  // Locks come first and limits after, so the stiff rows are projected out of the limit rows in
  // finalize_rows.
  for (int a = 0; a < 3; ++a)
    if ((locked & (1u << a)) != 0) lock_linear(next(), g, joint_ids, b1, b2, a, erp4, cfm4);
  for (int a = 0; a < 3; ++a)
    if ((locked & (1u << (3 + a))) != 0) lock_angular(next(), g, joint_ids, b1, b2, a, erp4, cfm4);
  for (int a = 0; a < 3; ++a)
    if ((free_limits & (1u << (3 + a))) != 0)
      limit_angular(next(), g, joint_ids, b1, b2, a, half_angle_limits[static_cast<std::size_t>(a)], erp4,
                    F32x4::splat(max_corrective), cfm4);
  for (int a = 0; a < 3; ++a)
    if ((free_limits & (1u << a)) != 0)
      limit_linear(next(), g, F32x4::splat(max_corrective), joint_ids, b1, b2, a,
                   linear_limits[static_cast<std::size_t>(a)], erp4, cfm4);
  // With no motors there is just one block, finalised once. The count returned is in rows of four
  // lanes, not in single constraints.
  finalize_rows(rows.subspan(0, n));
  return n;
}

}  // namespace kelvo::physics
