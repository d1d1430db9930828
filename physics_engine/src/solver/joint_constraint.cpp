// Joint rows: frame geometry, row builders, block finalisation, the
// assembly of a joint's block and the row solve.

#include "kelvo/physics/solver/joint_constraint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "fw/core/fatal.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "row_sink.hpp"

namespace kelvo::physics {

namespace {

using geometry::Mat3;

constexpr float TWO_PI = 6.2831855f;
constexpr float PI = 3.1415927f;
constexpr float HALF_PI = 1.5707964f;
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr std::uint8_t LINEAR_AXES = 0x07;
constexpr std::uint8_t ANGULAR_AXES = 0x38;

// 1/x, or 0 inside the threshold: strict (|x| < 1e-20) for effective
// masses and coupled distances, inclusive for motor and softness terms.
float inv_strict(float x) { return std::fabs(x) < 1e-20f ? 0.f : 1.f / x; }
float inv_inclusive(float x) { return std::fabs(x) <= 1e-20f ? 0.f : 1.f / x; }

// The bound is never negative or NaN (`max_corrective_velocity` stops on
// either).
float clamp_corrective(float x, float maxcorr) { return std::min(std::max(x, -maxcorr), maxcorr); }

void check_axis(int axis) {
  if (axis < 0 || axis > 2) fw::fatal("index out of bounds: the len is 3 but the index is " + std::to_string(axis));
}

float imag_at(Quat q, int axis) { return axis == 0 ? q.x : axis == 1 ? q.y : q.z; }

float inv_dt_of(float dt) { return dt == 0.f ? 0.f : 1.f / dt; }

JointRow row_base(std::uint64_t joint_id, const JointBody& b1, const JointBody& b2, Vec3 lin, Vec3 ang1, Vec3 ang2) {
  JointRow r;
  r.joint_id = joint_id;
  r.solver_vel1 = b1.solver_vel;
  r.solver_vel2 = b2.solver_vel;
  r.im1 = b1.inv_mass;
  r.im2 = b2.inv_mass;
  r.impulse = 0.f;
  r.impulse_bounds = {-JOINT_FMAX, JOINT_FMAX};
  r.lin_jac = lin;
  r.ang_jac1 = ang1;
  r.ang_jac2 = ang2;
  r.ii_ang_jac1 = b1.inv_inertia * ang1;
  r.ii_ang_jac2 = b2.inv_inertia * ang2;
  r.inv_lhs = r.rhs = r.rhs_wo_bias = r.cfm_gain = 0.f;
  return r;
}

JointRow linear_row(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                    int axis) {
  check_axis(axis);
  return row_base(joint_id, b1, b2, g.basis.cols[axis], g.cmat1_basis.cols[axis], g.cmat2_basis.cols[axis]);
}

JointRow angular_axis_row(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1,
                          const JointBody& b2, int axis) {
  check_axis(axis);
  return row_base(joint_id, b1, b2, Vec3{}, g.basis.cols[axis], g.basis.cols[axis]);
}

// Target velocity clamped so that the motor does not drive past a limit
// within one step: the lower value when below it, else the smaller of the
// target and the upper value.
float clamp_target_velocity(float target_vel, float dist, const JointLinearLimits& limits, float dt) {
  const float inv_dt = inv_dt_of(dt);
  const float lo = (limits.min - dist) * inv_dt;
  const float hi = (limits.max - dist) * inv_dt;
  return target_vel < lo ? lo : std::min(target_vel, hi);
}

void apply_motor(JointRow& r, const MotorParameters& m, float rhs_wo_bias) {
  r.rhs_wo_bias = rhs_wo_bias;
  r.rhs = rhs_wo_bias;
  r.impulse_bounds = {-m.max_impulse, m.max_impulse};
  r.cfm_coeff = m.cfm_coeff;
  r.cfm_gain = m.cfm_gain;
}

struct CoupledLinear {
  Vec3 lin;
  Vec3 ang1;
  Vec3 ang2;
  float dist = 0.f;
  int first_axis = 0;
};

CoupledLinear coupled_linear(const JointFrameGeometry& g, std::uint8_t coupled_axes) {
  CoupledLinear c;
  const std::uint8_t lin_bits = coupled_axes & LINEAR_AXES;
  c.first_axis = lin_bits == 0 ? 0 : std::countr_zero(lin_bits);
  for (int i = 0; i < 3; ++i) {
    if ((lin_bits & (1u << i)) == 0) continue;
    const float ci = dot(g.basis.cols[i], g.lin_err);
    c.lin = c.lin + g.basis.cols[i] * ci;
    c.ang1 = c.ang1 + g.cmat1_basis.cols[i] * ci;
    c.ang2 = c.ang2 + g.cmat2_basis.cols[i] * ci;
  }
  c.dist = geometry::norm(c.lin);
  const float inv = inv_strict(c.dist);
  c.lin = c.lin * inv;
  c.ang1 = c.ang1 * inv;
  c.ang2 = c.ang2 * inv;
  return c;
}

// The first vector of an orthonormal basis completing the unit vector v.
Vec3 orthonormal_to(Vec3 v) {
  const float sg = std::copysign(1.f, v.z);
  const float a = -1.f / (sg + v.z);
  const float b = v.x * v.y * a;
  return {1.f + sg * v.x * v.x * a, sg * b, -sg * v.x};
}

// Field access shared by both row kinds: a scalar row's field is its own
// lane 0; a four-lane row's field holds lane k at k.
Vec3 get(Vec3 v, std::size_t) { return v; }
Vec3 get(const SimdJointRow::Vec3Lanes& v, std::size_t k) { return v.at(k); }
void put(Vec3& v, std::size_t, Vec3 x) { v = x; }
void put(SimdJointRow::Vec3Lanes& v, std::size_t k, Vec3 x) { v.set(k, x); }
float& lane_of(float& f, std::size_t) { return f; }
float& lane_of(LaneF32& f, std::size_t k) { return f[k]; }

template <class Row>
float mass_metric_dot(Vec3 imsum, const Row& a, const Row& b, std::size_t k) {
  return dot(get(a.lin_jac, k), component_mul(imsum, get(b.lin_jac, k))) + dot(get(a.ang_jac1, k), get(b.ii_ang_jac1, k)) +
         dot(get(a.ang_jac2, k), get(b.ii_ang_jac2, k));
}

// The block finalisation of lane k (0 for scalar rows); `stiff[j]` says
// whether row j is projected out of the rows after it. Both row kinds run
// this same arithmetic, so four-lane lanes equal scalar rows bit for bit.
template <class Row>
void finalize_lane(Row* rows, std::size_t n, const bool* stiff, std::size_t k) {
  if (n == 0) return;
  const Vec3 imsum = get(rows[0].im1, k) + get(rows[0].im2, k);
  for (std::size_t j = 0; j < n; ++j) {
    Row& rj = rows[j];
    const float lhs = mass_metric_dot(imsum, rj, rj, k);
    float& cfm_gain = lane_of(rj.cfm_gain, k);
    cfm_gain = lane_of(rj.cfm_coeff, k) * lhs + cfm_gain;
    lane_of(rj.inv_lhs, k) = inv_strict(lhs + cfm_gain);
    if (!stiff[j]) continue;
    const float inv_lhs_j = inv_strict(lhs);
    for (std::size_t i = j + 1; i < n; ++i) {
      Row& ri = rows[i];
      const float coeff = mass_metric_dot(imsum, ri, rj, k) * inv_lhs_j;
      put(ri.lin_jac, k, get(ri.lin_jac, k) - get(rj.lin_jac, k) * coeff);
      put(ri.ang_jac1, k, get(ri.ang_jac1, k) - get(rj.ang_jac1, k) * coeff);
      put(ri.ang_jac2, k, get(ri.ang_jac2, k) - get(rj.ang_jac2, k) * coeff);
      put(ri.ii_ang_jac1, k, get(ri.ii_ang_jac1, k) - get(rj.ii_ang_jac1, k) * coeff);
      put(ri.ii_ang_jac2, k, get(ri.ii_ang_jac2, k) - get(rj.ii_ang_jac2, k) * coeff);
      lane_of(ri.rhs, k) = lane_of(ri.rhs, k) - lane_of(rj.rhs, k) * coeff;
      lane_of(ri.rhs_wo_bias, k) = lane_of(ri.rhs_wo_bias, k) - lane_of(rj.rhs_wo_bias, k) * coeff;
    }
  }
}

bool is_stiff(const std::array<float, 2>& bounds) { return bounds[0] == -JOINT_FMAX && bounds[1] == JOINT_FMAX; }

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

using geometry::F32x4;
using geometry::Mask4;
using geometry::Vec3x4;

F32x4 load(const LaneF32& a) { return F32x4::load(a.data()); }
void store(LaneF32& a, F32x4 v) { v.store(a.data()); }
Vec3x4 load(const SimdJointRow::Vec3Lanes& a) { return {load(a.x), load(a.y), load(a.z)}; }
Vec3x4 mul(const Vec3x4& a, const Vec3x4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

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

// Lane k of a four-lane row built by a scalar builder run on lane k.
template <class Build>
SimdJointRow per_lane(Build&& build) {
  SimdJointRow out;
  for (std::size_t k = 0; k < JOINT_LANES; ++k) out.set_lane(k, build(k));
  return out;
}


}  // namespace

// --- frame geometry

Mat3 relative_rotation_jacobian(Quat q1, Quat q2) {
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

JointFrameGeometry JointFrameGeometry::compute(const Isometry& frame1, const Isometry& frame2, Vec3 world_com1,
                                               Vec3 world_com2, std::uint8_t locked_axes, AngularParts angular) {
  JointFrameGeometry g;
  const Quat q1 = frame1.rotation;
  const Quat q2 = frame2.rotation;
  g.basis = q1.to_mat3();
  g.lin_err = frame2.translation - frame1.translation;
  Vec3 anchor1 = frame2.translation;
  for (int k = 0; k < 3; ++k)
    if ((locked_axes & (1u << k)) != 0) anchor1 = anchor1 - g.basis.cols[k] * dot(g.lin_err, g.basis.cols[k]);
  const Vec3 r1 = anchor1 - world_com1;
  const Vec3 r2 = frame2.translation - world_com2;
  for (int k = 0; k < 3; ++k) {
    g.cmat1_basis.cols[k] = geometry::cross(r1, g.basis.cols[k]);
    g.cmat2_basis.cols[k] = geometry::cross(r2, g.basis.cols[k]);
  }
  if (angular == AngularParts::Skip) return g;
  g.basis2 = q2.to_mat3();
  const float s = std::signbit(geometry::dot(q1, q2)) ? -1.f : 1.f;
  const Quat rel = q1.conjugate() * q2;
  g.ang_err = Quat{rel.x * s, rel.y * s, rel.z * s, rel.w * s};
  // Column k holds row k of the jacobian: the gradient of imag[k].
  g.ang_basis = relative_rotation_jacobian(q1, q2).transpose() * s;
  return g;
}

// --- parameters

HalfAngleLimit HalfAngleLimit::from_limits(float min, float max) {
  const float half_width = (max - min) * 0.5f;
  if (half_width >= PI || std::isnan(half_width)) return {1.f, 0.f, 10.f};
  const float angle = (min + max) * 0.5f * 0.5f;
  return {std::cos(angle), std::sin(angle), half_width};
}

JointSoftness joint_softness(SpringCoefficients softness, float dt) {
  const float omega = softness.natural_frequency * TWO_PI;
  const float z = softness.damping_ratio;
  JointSoftness out;
  out.erp_inv_dt = omega / (dt * omega + 2.f * z);
  const float erp = dt * out.erp_inv_dt;
  if (erp == 0.f) {
    out.cfm_coeff = 0.f;
  } else if (z == 0.f) {
    out.cfm_coeff = 1.f / ((dt * omega) * (dt * omega + 2.f * z));
  } else {
    const float l = 1.f / erp - 1.f;
    out.cfm_coeff = l * l / ((l + 1.f) * 4.f * z * z);
  }
  return out;
}

MotorParameters motor_parameters(const JointMotor& motor, float dt) {
  MotorParameters m;
  const float k = motor.stiffness;
  const float c = motor.damping;
  m.erp_inv_dt = k * inv_inclusive(dt * k + c);
  const float gain = inv_inclusive(c * dt + dt * dt * k);
  if (motor.model == 0) {
    m.cfm_coeff = gain;
    m.cfm_gain = 0.f;
  } else {
    m.cfm_gain = gain;
    m.cfm_coeff = 0.f;
  }
  m.max_impulse = dt == 0.f ? 0.f : motor.max_force * dt;
  m.target_pos = motor.target_pos;
  m.target_vel = motor.target_vel;
  return m;
}

float max_corrective_velocity(const IntegrationParameters& params) {
  const float v = params.normalized_max_corrective_velocity == JOINT_FMAX
                      ? JOINT_FMAX
                      : params.normalized_max_corrective_velocity * params.length_unit;
  // The step refuses such parameters (`IntegrationParameters::validate`):
  // a negative or NaN bound would cross the clamp [−v, v].
  if (!(v >= 0.f)) fw::fatal("joint rows: the maximum corrective velocity is negative or NaN");
  return v;
}

// --- scalar builders

JointRow lock_linear(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                     int axis, float erp_inv_dt, float cfm_coeff) {
  JointRow r = linear_row(g, joint_id, b1, b2, axis);
  r.writeback = {WritebackKind::AxisImpulse, static_cast<std::uint64_t>(axis)};
  r.rhs = erp_inv_dt * dot(g.lin_err, g.basis.cols[axis]);
  r.rhs_wo_bias = 0.f;
  r.cfm_coeff = cfm_coeff;
  return r;
}

JointRow lock_angular(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                      int axis, float erp_inv_dt, float cfm_coeff) {
  check_axis(axis);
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
  r.impulse_bounds = {dist <= limits.min ? -INF : 0.f, limits.max <= dist ? INF : 0.f};
  const float err = std::max(dist - limits.max, 0.f) - std::max(limits.min - dist, 0.f);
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
  float alpha = std::atan2(c * x - sn * w, sn * x + c * w);
  if (std::fabs(alpha) > HALF_PI) alpha = std::signbit(alpha) ? alpha + PI : alpha - PI;
  const float theta = 2.f * alpha;
  r.impulse_bounds = {theta <= -h ? -INF : 0.f, h <= theta ? INF : 0.f};
  const float err = std::max(theta - h, 0.f) - std::max(-h - theta, 0.f);
  r.rhs = clamp_corrective(err * erp_inv_dt, max_corrective_velocity(params));
  r.rhs_wo_bias = 0.f;
  r.cfm_coeff = cfm_coeff;
  return r;
}

JointRow motor_linear(const JointFrameGeometry& g, const IntegrationParameters& params, std::uint64_t joint_id,
                      const JointBody& b1, const JointBody& b2, int axis, const MotorParameters& motor,
                      const JointLinearLimits* limits) {
  JointRow r = linear_row(g, joint_id, b1, b2, axis);
  r.writeback = {WritebackKind::MotorImpulse, static_cast<std::uint64_t>(axis)};
  const float dist = dot(g.lin_err, g.basis.cols[axis]);
  float rhs_wo_bias = motor.erp_inv_dt != 0.f ? (dist - motor.target_pos) * motor.erp_inv_dt : 0.f;
  float target_vel = motor.target_vel;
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
    const float sv = std::clamp(imag_at(g.ang_err, axis), -1.f, 1.f);
    const float theta = 2.f * std::asin(sv) - motor.target_pos;
    const float wrapped = std::signbit(theta) ? theta + TWO_PI : theta - TWO_PI;
    // The shorter way round.
    const float error = std::fabs(theta) < std::fabs(wrapped) ? theta : wrapped;
    rhs_wo_bias = motor.erp_inv_dt * error;
  }
  rhs_wo_bias -= motor.target_vel;
  apply_motor(r, motor, rhs_wo_bias);
  return r;
}

JointRow limit_linear_coupled(const JointFrameGeometry& g, const IntegrationParameters& params,
                              std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                              std::uint8_t coupled_axes, JointLinearLimits limits, float erp_inv_dt, float cfm_coeff) {
  const CoupledLinear c = coupled_linear(g, coupled_axes);
  JointRow r = row_base(joint_id, b1, b2, c.lin, c.ang1, c.ang2);
  r.writeback = {WritebackKind::LimitImpulse, static_cast<std::uint64_t>(c.first_axis)};
  // Only the upper limit: the radial distance may shrink freely.
  const float bias = clamp_corrective(erp_inv_dt * std::max(c.dist - limits.max, 0.f), max_corrective_velocity(params));
  r.rhs_wo_bias = std::min(c.dist - limits.max, 0.f) * inv_dt_of(params.dt);
  r.rhs = bias + r.rhs_wo_bias;
  r.impulse_bounds = {0.f, INF};
  r.cfm_coeff = cfm_coeff;
  r.cfm_gain = 0.f;
  return r;
}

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

JointRow limit_angular_coupled(const JointFrameGeometry& g, const IntegrationParameters& params,
                               std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                               std::uint8_t coupled_axes, JointLinearLimits limits, float erp_inv_dt,
                               float cfm_coeff) {
  const std::uint8_t ang_bits = coupled_axes & ANGULAR_AXES;
  if (std::popcount(ang_bits) != 2)
    fw::fatal("assertion `left == right` failed: left: " + std::to_string(std::popcount(ang_bits)) + ", right: 2");
  int free_axis = 0;
  while ((ang_bits & (1u << (3 + free_axis))) != 0) ++free_axis;
  const Vec3 axis1 = g.basis.cols[free_axis];
  const Vec3 axis2 = g.basis2.cols[free_axis];
  const float d = dot(axis1, axis2);
  Quat rot = Quat::identity();
  if (d > 0.99999976f) {
    rot = Quat::identity();
  } else if (d < -0.99999976f) {
    const Vec3 o = orthonormal_to(axis1);
    rot = Quat{o.x, o.y, o.z, 0.f};
  } else {
    const Vec3 c = geometry::cross(axis1, axis2);
    rot = geometry::normalize(Quat{c.x, c.y, c.z, 1.f + d});
  }
  const Vec3 im = rot.imag();
  const float m = geometry::norm(im);
  float angle = 0.f;
  Vec3 dir = orthonormal_to(axis1);
  if (m >= 1e-8f) {
    const float a = 2.f * std::atan2(m, rot.w);
    if (a != 0.f) {
      angle = a;
      dir = im / m;
    }
  }
  JointRow r = row_base(joint_id, b1, b2, Vec3{}, dir, dir);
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

SimdJointRow lock_linear(const SimdFrameGeometry& g, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
                         const SimdJointBody& b1, const SimdJointBody& b2, int axis, const LaneF32& erp_inv_dt,
                         const LaneF32& cfm_coeff) {
  return per_lane([&](std::size_t k) { return lock_linear(g[k], joint_ids[k], b1[k], b2[k], axis, erp_inv_dt[k], cfm_coeff[k]); });
}

SimdJointRow lock_angular(const SimdFrameGeometry& g, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
                          const SimdJointBody& b1, const SimdJointBody& b2, int axis, const LaneF32& erp_inv_dt,
                          const LaneF32& cfm_coeff) {
  return per_lane([&](std::size_t k) { return lock_angular(g[k], joint_ids[k], b1[k], b2[k], axis, erp_inv_dt[k], cfm_coeff[k]); });
}

SimdJointRow limit_linear(const SimdFrameGeometry& g, const IntegrationParameters& params,
                          const std::array<std::uint64_t, JOINT_LANES>& joint_ids, const SimdJointBody& b1,
                          const SimdJointBody& b2, int axis, const std::array<JointLinearLimits, JOINT_LANES>& limits,
                          const LaneF32& erp_inv_dt, const LaneF32& cfm_coeff) {
  return per_lane([&](std::size_t k) {
    return limit_linear(g[k], params, joint_ids[k], b1[k], b2[k], axis, limits[k], erp_inv_dt[k], cfm_coeff[k]);
  });
}

SimdJointRow limit_angular(const SimdFrameGeometry& g, const IntegrationParameters& params,
                           const std::array<std::uint64_t, JOINT_LANES>& joint_ids, const SimdJointBody& b1,
                           const SimdJointBody& b2, int axis, const std::array<HalfAngleLimit, JOINT_LANES>& limits,
                           const LaneF32& erp_inv_dt, const LaneF32& cfm_coeff) {
  return per_lane([&](std::size_t k) {
    return limit_angular(g[k], params, joint_ids[k], b1[k], b2[k], axis, limits[k], erp_inv_dt[k], cfm_coeff[k]);
  });
}

// --- finalisation

void finalize_rows(std::span<JointRow> rows) {
  if (rows.size() > MAX_JOINT_ROWS) fw::fatal("index out of bounds: a joint block holds at most 12 rows");
  std::array<bool, MAX_JOINT_ROWS> stiff{};
  for (std::size_t j = 0; j < rows.size(); ++j) stiff[j] = is_stiff(rows[j].impulse_bounds);
  finalize_lane(rows.data(), rows.size(), stiff.data(), 0);
}

void finalize_rows(std::span<SimdJointRow> rows) {
  if (rows.size() > MAX_JOINT_ROWS) fw::fatal("index out of bounds: a joint block holds at most 12 rows");
  std::array<bool, MAX_JOINT_ROWS> stiff{};
  for (std::size_t j = 0; j < rows.size(); ++j) {
    bool all = true;
    for (std::size_t k = 0; k < JOINT_LANES; ++k) all = all && is_stiff({rows[j].bound_lower[k], rows[j].bound_upper[k]});
    stiff[j] = all;
  }
  for (std::size_t k = 0; k < JOINT_LANES; ++k) finalize_lane(rows.data(), rows.size(), stiff.data(), k);
}

// --- assembly

std::size_t JointRow::build_joint_rows(const IntegrationParameters& params, std::uint64_t joint_id,
                                       const JointBody& body1, const JointBody& body2, const Isometry& frame1,
                                       const Isometry& frame2, const GenericJoint& joint,
                                       const std::array<HalfAngleLimit, 3>& half_angle_limits,
                                       std::span<JointRow> rows) {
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
      const JointLinearLimits lim = lin_limits(a);
      out.push(motor_linear(g, params, joint_id, body1, body2, a,
                            motor_parameters(joint.motors[static_cast<std::size_t>(a)], params.dt),
                            (free_limit & (1u << a)) != 0 ? &lim : nullptr));
    }
  if ((coupled & free_motor & LINEAR_AXES) != 0) {
    const int k = std::countr_zero(static_cast<std::uint8_t>(coupled & LINEAR_AXES));
    const JointLinearLimits lim = lin_limits(k);
    out.push(motor_linear_coupled(g, params, joint_id, body1, body2, coupled,
                                  motor_parameters(joint.motors[static_cast<std::size_t>(k)], params.dt),
                                  (free_limit & (1u << k)) != 0 ? &lim : nullptr));
  }
  const std::size_t motor_rows = out.n;
  finalize_rows(rows.subspan(0, motor_rows));

  // Lock and limit block.
  for (int a = 0; a < 3; ++a)
    if ((locked & (1u << (3 + a))) != 0) out.push(lock_angular(g, joint_id, body1, body2, a, soft.erp_inv_dt, soft.cfm_coeff));
  for (int a = 0; a < 3; ++a)
    if ((locked & (1u << a)) != 0) out.push(lock_linear(g, joint_id, body1, body2, a, soft.erp_inv_dt, soft.cfm_coeff));
  const std::uint8_t plain_limit = free_limit & ~coupled;
  for (int a = 0; a < 3; ++a)
    if ((plain_limit & (1u << (3 + a))) != 0)
      out.push(limit_angular(g, params, joint_id, body1, body2, a, half_angle_limits[static_cast<std::size_t>(a)],
                             soft.erp_inv_dt, soft.cfm_coeff));
  for (int a = 0; a < 3; ++a)
    if ((plain_limit & (1u << a)) != 0)
      out.push(limit_linear(g, params, joint_id, body1, body2, a, lin_limits(a), soft.erp_inv_dt, soft.cfm_coeff));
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
  finalize_rows(rows.subspan(motor_rows, out.n - motor_rows));
  return out.n;
}

std::size_t SimdJointRow::build_joint_rows(
    const IntegrationParameters& params, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
    const SimdJointBody& body1, const SimdJointBody& body2, const std::array<Isometry, JOINT_LANES>& frame1,
    const std::array<Isometry, JOINT_LANES>& frame2, std::uint8_t locked, std::uint8_t free_limits,
    const std::array<std::array<JointLinearLimits, JOINT_LANES>, 3>& linear_limits,
    const std::array<std::array<HalfAngleLimit, JOINT_LANES>, 3>& half_angle_limits,
    const std::array<SpringCoefficients, JOINT_LANES>& softness, std::span<SimdJointRow> rows) {
  LaneF32 erp{};
  LaneF32 cfm{};
  SimdFrameGeometry g;
  for (std::size_t k = 0; k < JOINT_LANES; ++k) {
    const JointSoftness s = joint_softness(softness[k], params.dt);
    erp[k] = s.erp_inv_dt;
    cfm[k] = s.cfm_coeff;
    g[k] = JointFrameGeometry::compute(frame1[k], frame2[k], body1[k].world_com, body2[k].world_com, locked);
  }
  std::size_t n = 0;
  auto push = [&](const SimdJointRow& r) {
    if (n >= rows.size())
      fw::fatal("index out of bounds: the len is " + std::to_string(rows.size()) + " but the index is " +
                std::to_string(n));
    rows[n++] = r;
  };
  for (int a = 0; a < 3; ++a)
    if ((locked & (1u << a)) != 0) push(lock_linear(g, joint_ids, body1, body2, a, erp, cfm));
  for (int a = 0; a < 3; ++a)
    if ((locked & (1u << (3 + a))) != 0) push(lock_angular(g, joint_ids, body1, body2, a, erp, cfm));
  for (int a = 0; a < 3; ++a)
    if ((free_limits & (1u << (3 + a))) != 0)
      push(limit_angular(g, params, joint_ids, body1, body2, a, half_angle_limits[static_cast<std::size_t>(a)], erp,
                         cfm));
  for (int a = 0; a < 3; ++a)
    if ((free_limits & (1u << a)) != 0)
      push(limit_linear(g, params, joint_ids, body1, body2, a, linear_limits[static_cast<std::size_t>(a)], erp, cfm));
  finalize_rows(rows.subspan(0, n));
  return n;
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
