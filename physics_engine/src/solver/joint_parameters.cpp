// The joints' parameters (half-angle limits, softness, motors, the
// corrective velocity bound) and the angular limits' arc tangent.

#include <cmath>
#include <type_traits>

#include "fw/core/fatal.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/physics/solver/joint_constraint.hpp"

namespace kelvo::physics {

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr float PI = 3.1415927f;

// --- the arc tangent of the angular limits, one formula for scalars and
// F32x4 lanes: the library's atan2f cannot run in lanes, and a lane-by-lane
// call costs a tenth of a ragdoll step. Range reduction to |t| ≤ tan(π/8)
// and an odd polynomial of degree 9 (relative error below 2e-7, within two
// units in the last place of atan2f); the same operations in the same
// order in both forms, so four-lane limit rows equal the scalar ones bit
// for bit.

template <class T>
T lit(float v) {
  if constexpr (std::is_same_v<T, float>)
    return v;
  else
    return T::splat(v);
}
float pick(bool m, float a, float b) { return m ? a : b; }
geometry::F32x4 pick(geometry::Mask4 m, geometry::F32x4 a, geometry::F32x4 b) { return geometry::select(m, a, b); }
bool both(bool a, bool b) { return a && b; }
geometry::Mask4 both(geometry::Mask4 a, geometry::Mask4 b) { return a & b; }
float abs_of(float x) { return std::fabs(x); }
geometry::F32x4 abs_of(geometry::F32x4 x) { return geometry::abs(x); }
float sign_of_into(float magnitude, float sign) { return std::copysign(magnitude, sign); }
geometry::F32x4 sign_of_into(geometry::F32x4 magnitude, geometry::F32x4 sign) { return geometry::copy_sign(magnitude, sign); }

template <class T>
T arc_tangent(T t) {
  const T a = abs_of(t);
  const auto big = a > lit<T>(2.4142137f);   // tan(3π/8)
  const auto mid = a > lit<T>(0.41421357f);  // tan(π/8)
  const T r = pick(big, lit<T>(-1.f) / a, pick(mid, (a - lit<T>(1.f)) / (a + lit<T>(1.f)), a));
  const T base = pick(big, lit<T>(1.5707964f), pick(mid, lit<T>(0.7853982f), lit<T>(0.f)));
  const T z = r * r;
  const T p = (((lit<T>(8.05374449538e-2f) * z - lit<T>(1.38776856032e-1f)) * z + lit<T>(1.99777106478e-1f)) * z -
               lit<T>(3.33329491539e-1f)) *
                  z * r +
              r;
  return sign_of_into(base + p, t);
}

template <class T>
T arc_tangent2(T y, T x) {
  const T t = arc_tangent(y / x);
  // Left of the y axis: half a turn on, towards the sign of y.
  const T r = pick(x < lit<T>(0.f), t + sign_of_into(lit<T>(3.1415927f), y), t);
  return pick(both(x == lit<T>(0.f), y == lit<T>(0.f)), lit<T>(0.f), r);
}

// 1/x, or 0 where |x| ≤ 1e-20 (the motor and softness terms).
float inv_inclusive(float x) { return std::fabs(x) <= 1e-20f ? 0.f : 1.f / x; }

}  // namespace

// --- the limits' arc tangent

float limit_arc_tangent2(float y, float x) { return arc_tangent2(y, x); }
geometry::F32x4 limit_arc_tangent2(geometry::F32x4 y, geometry::F32x4 x) { return arc_tangent2(y, x); }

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

}  // namespace kelvo::physics
