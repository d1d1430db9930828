#pragma once
// What the two contact constraint kernels (twist and Coulomb friction)
// share: reading and writing a lane's body (an absent or out-of-range
// index reads as an immovable body at rest and is never written), which
// bodies a lane moves, a row's angular parts, the bounce rule, the
// per-substep softness and bias of a normal row, the projected normal
// impulse and the tracked point a slot writes back to.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/narrow_phase/pair_manifold.hpp"
#include "kelvo/physics/solver/contact_twist.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"

namespace kelvo::physics::contact_lanes {

inline constexpr float SINGULAR = 1e-20f;
inline constexpr float F32_MAX = 3.4028235e38f;

// Near-singular effective masses give zero impulses rather than huge ones.
inline float inverse_or_zero(float k) { return (k > -SINGULAR && k < SINGULAR) ? 0.f : 1.f / k; }

inline geometry::Vec3 mul(geometry::Vec3 a, geometry::Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

inline SolverVel velocity_of(const SolverBodies& b, std::uint32_t i) {
  return i >= b.velocities.size() ? SolverVel{} : b.velocities[i];
}
inline SolverPose pose_of(const SolverBodies& b, std::uint32_t i) {
  return i >= b.poses.size() ? SolverPose{} : b.poses[i];
}
inline void store(SolverBodies& b, std::uint32_t i, const SolverVel& v) {
  if (i < b.velocities.size()) b.velocities[i] = v;
}

// The arms of the row along `dir`.
inline RowArms row_arms(geometry::Vec3 dir, geometry::Vec3 r1, geometry::Vec3 r2, const geometry::SymMat3& ii1,
                        const geometry::SymMat3& ii2) {
  RowArms a;
  a.gcross1 = cross(r1, dir);
  a.gcross2 = cross(dir, r2);
  a.ii_gcross1 = ii1 * a.gcross1;
  a.ii_gcross2 = ii2 * a.gcross2;
  return a;
}

// The bias cap of a drift correction: unbounded when the normalized cap
// is the largest float, else scaled by the length unit.
inline float max_corrective_velocity(float normalized, float length_unit) {
  return normalized == F32_MAX ? F32_MAX : normalized * length_unit;
}

// The solver bodies a lane moves: the dominated side of its manifold
// (both at equal dominance); a dominant side acts as infinitely heavy. An
// empty lane moves nothing.
struct LaneBodies {
  std::uint32_t body1 = NO_INDEX;
  std::uint32_t body2 = NO_INDEX;
};
inline LaneBodies lane_bodies(const PairManifold& m, bool empty_lane) {
  LaneBodies out;
  if (empty_lane) return out;
  if (m.relative_dominance <= 0) out.body1 = m.solver_body1;
  if (m.relative_dominance >= 0) out.body2 = m.solver_body2;
  return out;
}

// Velocity target of a bounce along the row direction, 0 for no bounce: a
// point bounces on its first touch (no impulse in the last step) with any
// restitution above 0, and always from restitution 1 on.
inline float restitution_term(const PairManifold& m, const ManifoldPoint& p, float normal_velocity) {
  const bool bounces = (point_total_impulse(p) == 0.f && m.restitution > 0.f) || m.restitution >= 1.f;
  return bounces ? m.restitution * normal_velocity : 0.f;
}

// Both softnesses of a substep, computed once per record update: a lane
// against a fixed, sleeping or dominant side takes the static one.
struct SubstepSoftness {
  ContactSoftness dynamic;
  ContactSoftness fixed;
  float inv_dt = 0.f;
  float max_corrective = 0.f;

  explicit SubstepSoftness(const IntegrationParameters& params)
      : dynamic(contact_softness(params.contact_softness, params.dt)),
        fixed(contact_softness(params.static_contact_softness, params.dt)),
        inv_dt(params.dt == 0.f ? 0.f : 1.f / params.dt),
        max_corrective(max_corrective_velocity(params.normalized_max_corrective_velocity, params.length_unit)) {}

  const ContactSoftness& of(std::uint32_t body1, std::uint32_t body2) const {
    return body1 == NO_INDEX || body2 == NO_INDEX ? fixed : dynamic;
  }
  // Right-hand side of a normal row at separation `sep`: a gap closes at
  // most in this substep; a penetration is corrected at the softness'
  // rate, capped by the corrective velocity. Validated parameters never
  // give a NaN cap; were one to come, the cap is skipped rather than
  // crossing the clamp.
  float biased_rhs(const ContactSoftness& soft, float sep) const {
    float bias = std::min(soft.erp_inv_dt * sep, 0.f);
    if (!std::isnan(-max_corrective)) bias = std::max(bias, -max_corrective);
    return std::max(sep, 0.f) * inv_dt + bias;
  }
};

// The normal impulse after one projected step on a row: never pulling,
// scaled by the row's softness factor (1 for a rigid row).
inline float normal_impulse(float impulse, float r, float dvel_and_rhs, float cfm) {
  return cfm * std::max(impulse - r * dvel_and_rhs, 0.f);
}

// The tracked point a slot writes back to; one beyond the manifold's list
// is a broken invariant.
inline std::size_t tracked_point(const PairManifold& m, std::uint8_t index) {
  if (index >= m.points.size()) fw::fatal("tracked contact index out of bounds");
  return index;
}

// What both models keep of a slot for the next step: the last normal
// impulse (its warm start), the step's total, the last tangent impulses
// and the friction impulse as a world vector, so that a basis turned by
// the next step still warm starts it.
inline void write_point_impulses(geometry::TrackedPoints& points, std::size_t i, float impulse, float step_total,
                                 std::array<float, 2> tangent, geometry::Vec3 tangent1, geometry::Vec3 tangent2) {
  points.word(i, 2) = tangent[0];
  points.word(i, 3) = tangent[1];
  points.word(i, point_data::TOTAL_IMPULSE) = step_total;
  points.word(i, point_data::IMPULSE) = impulse;
  const geometry::Vec3 f = tangent1 * tangent[0] + tangent2 * tangent[1];
  points.word(i, 7) = f.x;
  points.word(i, 8) = f.y;
  points.word(i, 9) = f.z;
}

}  // namespace kelvo::physics::contact_lanes
