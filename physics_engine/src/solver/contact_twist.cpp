// Contact constraints with twist friction: generation from manifolds, the
// per-substep update, warm start, solve, restitution and write-back.

#include "kelvo/physics/solver/contact_twist.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/solver/contact_lane_access.hpp"

namespace kelvo::physics {

namespace {

constexpr float TWO_PI = 6.2831855f;

using contact_lanes::friction_block;
using contact_lanes::inverse_or_zero;
using contact_lanes::mul;
using contact_lanes::normal_impulse;
using contact_lanes::pose_of;
using contact_lanes::store;
using contact_lanes::velocity_of;

// Separation of a slot at the bodies' current poses.
float separation(const TwistBuilderSlot& s, const SolverPose& p1, const SolverPose& p2, Vec3 n) {
  const Vec3 w1 = p1.rotation.rotate(s.local_p1) + p1.center;
  const Vec3 w2 = p2.rotation.rotate(s.local_p2) + p2.center;
  return dot(w1 - w2, n) + s.dist;
}

void apply_normal(const TwistLane& l, const TwistSlot& s, float d, SolverVel& v1, SolverVel& v2) {
  v1.linear = v1.linear + mul(l.im1, l.dir1) * d;
  v1.angular = v1.angular + s.ii_gcross1 * d;
  v2.linear = v2.linear - mul(l.im2, l.dir1) * d;
  v2.angular = v2.angular + s.ii_gcross2 * d;
}

Vec3 tangent_dir(const TwistLane& l, int k) { return k == 0 ? l.tangent1 : cross(l.dir1, l.tangent1); }

void apply_tangent(const TwistLane& l, int k, float d, SolverVel& v1, SolverVel& v2) {
  const Vec3 t = tangent_dir(l, k);
  v1.linear = v1.linear + mul(l.im1, t) * d;
  v1.angular = v1.angular + l.t_ii_gcross1[k] * d;
  v2.linear = v2.linear - mul(l.im2, t) * d;
  v2.angular = v2.angular + l.t_ii_gcross2[k] * d;
}

void apply_twist(const TwistLane& l, float d, SolverVel& v1, SolverVel& v2) {
  v1.angular = v1.angular + (l.ii1 * l.dir1) * d;
  v2.angular = v2.angular - (l.ii2 * l.dir1) * d;
}

float normal_dvel(const TwistLane& l, const TwistSlot& s, const SolverVel& v1, const SolverVel& v2) {
  return dot(l.dir1, v1.linear - v2.linear) + dot(s.gcross1, v1.angular) + dot(s.gcross2, v2.angular);
}

}  // namespace

Vec3 friction_tangent(Vec3 n) {
  const float s = std::signbit(n.z) ? -1.f : 1.f;
  const float a = -1.f / (s + n.z);
  const float b = n.x * n.y * a;
  return {b, s + n.y * n.y * a, -n.y};
}

ContactSoftness contact_softness(const SpringCoefficients& spring, float dt) {
  const float omega = TWO_PI * spring.natural_frequency;
  const float zeta = spring.damping_ratio;
  ContactSoftness out;
  out.erp_inv_dt = omega / (dt * omega + 2.f * zeta);
  const float erp = dt * out.erp_inv_dt;
  if (erp == 0.f) return out;
  float cfm_coeff;
  if (zeta == 0.f) {
    cfm_coeff = 1.f / ((dt * omega + 2.f * zeta) * dt * omega);
  } else {
    const float inv_erp_minus_one = 1.f / erp - 1.f;
    cfm_coeff = inv_erp_minus_one * inv_erp_minus_one / ((inv_erp_minus_one + 1.f) * 4.f * zeta * zeta);
  }
  out.cfm_factor = 1.f / (cfm_coeff + 1.f);
  return out;
}

void ContactWithTwistFrictionBuilder::generate(const std::array<ContactRef, CONTACT_LANES>& refs,
                                               const NarrowPhase& narrow_phase, const SolverBodies& bodies,
                                               ContactWithTwistFriction& out) {
  out.num_contacts = 1;
  out.lane_count = 1;
  for (std::size_t lane = 0; lane < CONTACT_LANES; ++lane) {
    TwistLane& l = out.lanes[lane];
    l = TwistLane{};
    const bool empty = refs[lane].edge == NO_INDEX;
    if (lane > 0 && empty) {
      // Nothing to solve: the lane moves no body and writes nothing back.
      l.ref = refs[lane];
      slots[lane] = {};
      continue;
    }
    out.lane_count = static_cast<std::uint8_t>(lane + 1);
    const PairManifold& m = narrow_phase.resolve(empty ? refs[0] : refs[lane]);
    l.ref = refs[lane];
    const contact_lanes::LaneBodies moved = contact_lanes::lane_bodies(m, empty);
    l.body1 = moved.body1;
    l.body2 = moved.body2;
    const SolverPose p1 = pose_of(bodies, l.body1);
    const SolverPose p2 = pose_of(bodies, l.body2);
    const SolverVel v1 = velocity_of(bodies, l.body1);
    const SolverVel v2 = velocity_of(bodies, l.body2);
    l.im1 = p1.inv_mass;
    l.im2 = p2.inv_mass;
    l.ii1 = p1.inv_inertia;
    l.ii2 = p2.inv_inertia;
    l.friction = m.friction;
    const Vec3 n = -m.normal;
    l.dir1 = n;
    l.tangent1 = friction_tangent(n);
    const std::size_t count = std::min(m.solver_contacts.size(), CONTACT_SLOTS);
    l.count = static_cast<std::uint8_t>(count);
    out.num_contacts = std::max<std::uint8_t>(out.num_contacts, l.count);
    if (count == 0) continue;
    const float w = 1.f / static_cast<float>(count);
    Vec3 centre1, centre2, tv, f;
    float tau = 0.f;
    std::array<Vec3, CONTACT_SLOTS> points1{};
    for (std::size_t i = 0; i < CONTACT_SLOTS; ++i) {
      const bool used = i < count;
      const ManifoldSolverContact& c = m.solver_contacts[used ? i : count - 1];
      const std::size_t pi = c.contact_id & ~CONTACT_ID_NEW_POINT;
      if (pi >= m.points.size()) fw::fatal("solver contact names a tracked contact beyond its manifold");
      const ManifoldPoint& P = m.points[pi];
      const Vec3 r1 = point_r1(P);
      const Vec3 r2 = point_r2(P);
      const Vec3 wp1 = p1.center + r1;
      const Vec3 wp2 = p2.center + r2;
      TwistSlot& s = l.slots[i];
      s.gcross1 = cross(r1, n);
      s.gcross2 = cross(n, r2);
      s.ii_gcross1 = l.ii1 * s.gcross1;
      s.ii_gcross2 = l.ii2 * s.gcross2;
      const Vec3 nn = mul(n, n);
      const float k = dot(l.im1 + l.im2, nn) + dot(s.gcross1, s.ii_gcross1) +
                      dot(s.gcross2, s.ii_gcross2);
      s.r = used ? inverse_or_zero(k) : 0.f;
      s.impulse = used ? P.data[point_data::IMPULSE] : 0.f;
      s.total_impulse = -s.impulse;
      s.cfm = 1.f;
      TwistBuilderSlot& b = slots[lane][i];
      const float vn = dot(n, (v1.linear + cross(v1.angular, r1)) - (v2.linear + cross(v2.angular, r2)));
      b.restitution_term = used ? contact_lanes::restitution_term(m, P, vn) : 0.f;
      b.local_p1 = p1.rotation.inverse_rotate(r1);
      b.local_p2 = p2.rotation.inverse_rotate(r2);
      const float d0 = dot((p1.rotation.rotate(c.point1) + p1.center) - (p2.rotation.rotate(c.point2) + p2.center), n);
      b.dist = d0 - dot(wp1 - wp2, n);
      const float wi = used ? w : 0.f;
      centre1 = centre1 + wp1 * wi;
      centre2 = centre2 + wp2 * wi;
      tv = tv + c.tangent_velocity * wi;
      f = f + Vec3{P.data[7], P.data[8], P.data[9]} * wi;
      tau += P.data[6] * wi;
      points1[i] = wp1;
      l.point_index[i] = used ? static_cast<std::uint8_t>(pi & 0xff) : NO_POINT;
    }
    const Vec3 t2 = cross(n, l.tangent1);
    l.tangent_impulse = {dot(l.tangent1, f), dot(t2, f)};
    l.tangent_total_impulse = {-l.tangent_impulse[0], -l.tangent_impulse[1]};
    l.twist_impulse = count > 1 ? tau : 0.f;
    l.twist_total_impulse = -l.twist_impulse;
    l.rc1 = centre1 - p1.center;
    l.rc2 = centre2 - p2.center;
    float kk[2];
    for (int d = 0; d < 2; ++d) {
      const Vec3 t = d == 0 ? l.tangent1 : t2;
      l.t_gcross1[d] = cross(l.rc1, t);
      l.t_gcross2[d] = cross(t, l.rc2);
      l.t_ii_gcross1[d] = l.ii1 * l.t_gcross1[d];
      l.t_ii_gcross2[d] = l.ii2 * l.t_gcross2[d];
      kk[d] = dot(l.im1 + l.im2, mul(t, t)) + dot(l.t_gcross1[d], l.t_ii_gcross1[d]) +
              dot(l.t_gcross2[d], l.t_ii_gcross2[d]);
    }
    l.k00 = kk[0];
    l.k11 = kk[1];
    l.k01x2 = 2.f * (dot(l.t_gcross1[0], l.ii1 * l.t_gcross1[1]) + dot(l.t_gcross2[0], l.ii2 * l.t_gcross2[1]));
    l.tangent_rhs_wo_bias = {dot(l.tangent1, tv), dot(t2, tv)};
    l.tangent_rhs = l.tangent_rhs_wo_bias;
    anchor1[lane] = p1.rotation.inverse_rotate(l.rc1);
    anchor2[lane] = p2.rotation.inverse_rotate(l.rc2);
    l.twist_r = inverse_or_zero(dot(n, l.ii1 * n) + dot(n, l.ii2 * n));
    for (std::size_t i = 0; i < CONTACT_SLOTS; ++i)
      l.twist_weights[i] = i < count ? norm(points1[i] - centre1) : 0.f;
  }
  if (out.num_contacts <= 1)
    for (TwistLane& l : out.lanes) l.twist_r = 0.f;
}

void ContactWithTwistFrictionBuilder::update(const IntegrationParameters& params, const SolverBodies& bodies,
                                             ContactWithTwistFriction& c) const {
  const contact_lanes::SubstepSoftness substep(params);
  const float inv_dt = substep.inv_dt;
  for (std::size_t lane = 0; lane < c.lane_count; ++lane) {
    TwistLane& l = c.lanes[lane];
    const ContactSoftness& soft = substep.of(l.body1, l.body2);
    l.cfm_factor = soft.cfm_factor;
    const SolverPose p1 = pose_of(bodies, l.body1);
    const SolverPose p2 = pose_of(bodies, l.body2);
    for (std::size_t i = 0; i < c.num_contacts; ++i) {
      TwistSlot& s = l.slots[i];
      const float sep = separation(slots[lane][i], p1, p2, l.dir1);
      s.rhs_wo_bias = std::max(sep, 0.f) * inv_dt;
      s.rhs = substep.biased_rhs(soft, sep);
      s.cfm = sep <= 0.f ? soft.cfm_factor : 1.f;
      s.total_impulse += s.impulse;
      s.impulse *= params.warmstart_coefficient;
    }
    const Vec3 delta = (p1.rotation.rotate(anchor1[lane]) + p1.center) - (p2.rotation.rotate(anchor2[lane]) + p2.center);
    const Vec3 t2 = cross(l.dir1, l.tangent1);
    l.tangent_rhs = {dot(l.tangent1, delta) * inv_dt + l.tangent_rhs_wo_bias[0],
                     dot(t2, delta) * inv_dt + l.tangent_rhs_wo_bias[1]};
    for (int k = 0; k < 2; ++k) {
      l.tangent_total_impulse[k] += l.tangent_impulse[k];
      l.tangent_impulse[k] *= params.warmstart_coefficient;
    }
    l.twist_total_impulse += l.twist_impulse;
    l.twist_impulse *= params.warmstart_coefficient;
  }
}

void ContactWithTwistFrictionBuilder::update_without_bias(const IntegrationParameters& params,
                                                          const SolverBodies& bodies,
                                                          ContactWithTwistFriction& c) const {
  const float inv_dt = params.dt == 0.f ? 0.f : 1.f / params.dt;
  for (std::size_t lane = 0; lane < c.lane_count; ++lane) {
    TwistLane& l = c.lanes[lane];
    const SolverPose p1 = pose_of(bodies, l.body1);
    const SolverPose p2 = pose_of(bodies, l.body2);
    for (std::size_t i = 0; i < c.num_contacts; ++i) {
      TwistSlot& s = l.slots[i];
      s.rhs = std::max(separation(slots[lane][i], p1, p2, l.dir1), 0.f) * inv_dt;
      s.cfm = 1.f;
    }
    l.cfm_factor = 1.f;
    l.tangent_rhs = l.tangent_rhs_wo_bias;
  }
}

void ContactWithTwistFriction::warmstart(SolverBodies& bodies) const {
  for (std::size_t lane = 0; lane < lane_count; ++lane) {
    const TwistLane& l = lanes[lane];
    SolverVel v1 = velocity_of(bodies, l.body1);
    SolverVel v2 = velocity_of(bodies, l.body2);
    for (std::size_t i = 0; i < num_contacts; ++i) apply_normal(l, l.slots[i], l.slots[i].impulse, v1, v2);
    for (int k = 0; k < 2; ++k) apply_tangent(l, k, l.tangent_impulse[k], v1, v2);
    if (num_contacts > 1) apply_twist(l, l.twist_impulse, v1, v2);
    store(bodies, l.body1, v1);
    store(bodies, l.body2, v2);
  }
}

void ContactWithTwistFriction::solve(SolverBodies& bodies, bool solve_normal, bool solve_friction) {
  for (std::size_t lane = 0; lane < lane_count; ++lane) {
    TwistLane& l = lanes[lane];
    SolverVel v1 = velocity_of(bodies, l.body1);
    SolverVel v2 = velocity_of(bodies, l.body2);
    if (solve_normal && num_contacts > 0) {
      for (std::size_t i = 0; i < num_contacts; ++i) {
        TwistSlot& s = l.slots[i];
        const float dvel = normal_dvel(l, s, v1, v2);
        const float fresh = normal_impulse(s.impulse, s.r, dvel + s.rhs, s.cfm);
        apply_normal(l, s, fresh - s.impulse, v1, v2);
        s.impulse = fresh;
      }
    }
    if (solve_friction) {
      float sum = 0.f;
      float weighted = 0.f;
      for (std::size_t i = 0; i < CONTACT_SLOTS; ++i) {
        sum += l.slots[i].impulse;
        weighted += l.slots[i].impulse * l.twist_weights[i];
      }
      if (num_contacts > 1) {
        const float limit = l.friction * weighted;
        float fresh = l.twist_impulse - l.twist_r * (dot(v1.angular - v2.angular, l.dir1) + l.twist_rhs);
        if (!std::isnan(limit)) fresh = std::clamp(fresh, -std::abs(limit), std::abs(limit));
        apply_twist(l, fresh - l.twist_impulse, v1, v2);
        l.twist_impulse = fresh;
      }
      float d[2];
      for (int k = 0; k < 2; ++k)
        d[k] = dot(tangent_dir(l, k), v1.linear - v2.linear) + dot(l.t_gcross1[k], v1.angular) +
               dot(l.t_gcross2[k], v2.angular) + l.tangent_rhs[k];
      const std::array<float, 2> fresh =
          friction_block(l.k00, l.k11, l.k01x2, l.tangent_impulse, d[0], d[1], l.friction * sum);
      apply_tangent(l, 0, fresh[0] - l.tangent_impulse[0], v1, v2);
      apply_tangent(l, 1, fresh[1] - l.tangent_impulse[1], v1, v2);
      l.tangent_impulse = fresh;
    }
    store(bodies, l.body1, v1);
    store(bodies, l.body2, v2);
  }
}

bool ContactWithTwistFrictionBuilder::needs_restitution() const {
  for (const auto& lane : slots)
    for (const TwistBuilderSlot& s : lane)
      if (s.restitution_term < 0.f) return true;
  return false;
}

void ContactWithTwistFrictionBuilder::solve_restitution(ContactWithTwistFriction& c, SolverBodies& bodies) const {
  if (!needs_restitution()) return;
  for (std::size_t lane = 0; lane < c.lane_count; ++lane) {
    TwistLane& l = c.lanes[lane];
    SolverVel v1 = velocity_of(bodies, l.body1);
    SolverVel v2 = velocity_of(bodies, l.body2);
    for (std::size_t i = 0; i < c.num_contacts; ++i) {
      TwistSlot& s = l.slots[i];
      const float target = slots[lane][i].restitution_term;
      if (!(target < 0.f && s.impulse + s.total_impulse > 0.f)) continue;
      const float fresh = normal_impulse(s.impulse, s.r, normal_dvel(l, s, v1, v2) + target, 1.f);
      apply_normal(l, s, fresh - s.impulse, v1, v2);
      s.impulse = fresh;
    }
    store(bodies, l.body1, v1);
    store(bodies, l.body2, v2);
  }
}

void ContactWithTwistFriction::writeback_impulses(NarrowPhase& narrow_phase) const {
  for (std::size_t lane = 0; lane < lane_count; ++lane) {
    const TwistLane& l = lanes[lane];
    if (l.ref.edge == NO_INDEX) continue;
    PairManifold& m = narrow_phase.resolve_mut(l.ref);
    const Vec3 t2 = cross(l.dir1, l.tangent1);
    for (std::size_t i = 0; i < num_contacts; ++i) {
      if (l.point_index[i] == NO_POINT) continue;
      ManifoldPoint& p = contact_lanes::tracked_point(m, l.point_index[i]);
      const TwistSlot& s = l.slots[i];
      contact_lanes::write_point_impulses(p, s.impulse, s.impulse + s.total_impulse, l.tangent_impulse, l.tangent1, t2);
      p.data[6] = l.twist_impulse;
    }
  }
}

}  // namespace kelvo::physics
