// Contact constraints with Coulomb friction: generation from manifolds, the
// per-substep update, warm start, solve, restitution and write-back.

#include "kelvo/physics/solver/contact_coulomb.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/solver/contact_lane_access.hpp"

namespace kelvo::physics {

namespace {

using contact_lanes::friction_block;
using contact_lanes::inverse_or_zero;
using contact_lanes::mul;
using contact_lanes::normal_impulse;
using contact_lanes::pose_of;
using contact_lanes::store;
using contact_lanes::velocity_of;

Vec3 tangent_of(const CoulombLane& l, int k) { return k == 0 ? l.tangent1 : cross(l.dir1, l.tangent1); }

// Applies impulses along the normal and both tangents of one slot.
void apply(const CoulombLane& l, const CoulombNormalPart& n, const CoulombTangentPart& t, float dn, float d1, float d2,
           SolverVel& v1, SolverVel& v2) {
  const Vec3 dir = l.dir1 * dn + l.tangent1 * d1 + tangent_of(l, 1) * d2;
  v1.linear = v1.linear + mul(l.im1, dir);
  v1.angular = v1.angular + n.ii_gcross1 * dn + t.ii_gcross1[0] * d1 + t.ii_gcross1[1] * d2;
  v2.linear = v2.linear - mul(l.im2, dir);
  v2.angular = v2.angular + n.ii_gcross2 * dn + t.ii_gcross2[0] * d1 + t.ii_gcross2[1] * d2;
}

float normal_dvel(const CoulombLane& l, const CoulombNormalPart& n, const SolverVel& v1, const SolverVel& v2) {
  return dot(l.dir1, v1.linear) + dot(n.gcross1, v1.angular) - dot(l.dir1, v2.linear) + dot(n.gcross2, v2.angular);
}

// Separation of a slot at the bodies' current poses; the first body's
// anchor moves along the surface's tangent velocity.
float separation(const CoulombBuilderSlot& s, const SolverPose& p1, const SolverPose& p2, Vec3 dir1, float solved_time,
                 Vec3* delta) {
  const Vec3 w1 = p1.rotation.rotate(s.local_p1) + p1.center + s.tangent_vel * solved_time;
  const Vec3 w2 = p2.rotation.rotate(s.local_p2) + p2.center;
  *delta = w1 - w2;
  return s.dist + dot(dir1, *delta);
}

}  // namespace

void ContactWithCoulombFrictionBuilder::generate(const std::array<ContactRef, CONTACT_LANES>& refs,
                                                 const NarrowPhase& narrow_phase, const SolverBodies& bodies,
                                                 ContactWithCoulombFriction& out) {
  std::uint8_t used_slots = 1;
  std::array<const PairManifold*, CONTACT_LANES> manifolds{};
  for (std::size_t lane = 0; lane < CONTACT_LANES; ++lane) {
    const bool empty = refs[lane].edge == NO_INDEX;
    manifolds[lane] = &narrow_phase.resolve(empty ? refs[0] : refs[lane]);
    const std::size_t count = std::min(manifolds[lane]->solver_contacts.size(), CONTACT_SLOTS);
    used_slots = std::max(used_slots, static_cast<std::uint8_t>(count));
  }
  out.num_contacts = used_slots;
  num_contacts = used_slots;
  out.lane_count = 1;
  for (std::size_t lane = 1; lane < CONTACT_LANES; ++lane)
    if (refs[lane].edge != NO_INDEX) out.lane_count = static_cast<std::uint8_t>(lane + 1);
  for (std::size_t lane = 0; lane < CONTACT_LANES; ++lane) {
    const PairManifold& m = *manifolds[lane];
    CoulombLane& l = out.lanes[lane];
    l = CoulombLane{};
    l.ref = refs[lane];
    const contact_lanes::LaneBodies moved = contact_lanes::lane_bodies(m, refs[lane].edge == NO_INDEX);
    l.body1 = moved.body1;
    l.body2 = moved.body2;
    const SolverPose p1 = pose_of(bodies, l.body1);
    const SolverPose p2 = pose_of(bodies, l.body2);
    const SolverVel v1 = velocity_of(bodies, l.body1);
    const SolverVel v2 = velocity_of(bodies, l.body2);
    l.im1 = p1.inv_mass;
    l.im2 = p2.inv_mass;
    l.friction = m.friction;
    l.dir1 = -m.normal;
    l.tangent1 = friction_tangent(l.dir1);
    const Vec3 t[2] = {l.tangent1, cross(l.dir1, l.tangent1)};
    const Vec3 im_sum = l.im1 + l.im2;
    const float lin_n = dot(im_sum, mul(l.dir1, l.dir1));
    const float lin_t[2] = {dot(im_sum, mul(t[0], t[0])), dot(im_sum, mul(t[1], t[1]))};
    const std::size_t count = std::min(m.solver_contacts.size(), CONTACT_SLOTS);
    for (std::size_t k = 0; k < used_slots; ++k) {
      CoulombNormalPart& n = l.normal[k];
      CoulombTangentPart& tp = l.tangent[k];
      CoulombBuilderSlot& b = slots[lane][k];
      b = CoulombBuilderSlot{};
      if (count == 0) continue;  // nothing to mirror: the slot stays inert
      const bool mask = k < count;
      const ManifoldSolverContact& c = m.solver_contacts[std::min(k, count - 1)];
      const std::size_t pi = c.contact_id & ~CONTACT_ID_NEW_POINT;
      if (pi >= m.points.size()) fw::fatal("solver contact names a tracked contact beyond its manifold");
      const ManifoldPoint& P = m.points[pi];
      l.point_index[k] = mask ? static_cast<std::uint8_t>(pi & 0xff) : NO_POINT;
      const Vec3 r1 = point_r1(P);
      const Vec3 r2 = point_r2(P);

      n.gcross1 = cross(r1, l.dir1);
      n.gcross2 = cross(l.dir1, r2);
      n.ii_gcross1 = p1.inv_inertia * n.gcross1;
      n.ii_gcross2 = p2.inv_inertia * n.gcross2;
      const float kn = dot(n.gcross1, n.ii_gcross1) + dot(n.gcross2, n.ii_gcross2) + lin_n;
      n.r = mask ? inverse_or_zero(kn) : 0.f;
      n.impulse = mask ? P.data[point_data::IMPULSE] : 0.f;
      n.total_impulse = -n.impulse;

      const Vec3 friction_impulse{P.data[7], P.data[8], P.data[9]};
      float kt[2];
      for (int d = 0; d < 2; ++d) {
        tp.gcross1[d] = cross(r1, t[d]);
        tp.gcross2[d] = cross(t[d], r2);
        tp.ii_gcross1[d] = p1.inv_inertia * tp.gcross1[d];
        tp.ii_gcross2[d] = p2.inv_inertia * tp.gcross2[d];
        kt[d] = dot(tp.gcross1[d], tp.ii_gcross1[d]) + dot(tp.gcross2[d], tp.ii_gcross2[d]) + lin_t[d];
        tp.rhs_wo_bias[d] = dot(c.tangent_velocity, t[d]);
        tp.rhs[d] = tp.rhs_wo_bias[d];
        tp.impulse[d] = mask ? dot(friction_impulse, t[d]) : 0.f;
        tp.total_impulse[d] = -tp.impulse[d];
      }
      tp.k00 = mask ? kt[0] : 1.f;
      tp.k11 = mask ? kt[1] : 1.f;
      tp.k01x2 = mask ? 2.f * (dot(tp.gcross1[1], tp.ii_gcross1[0]) + dot(tp.gcross2[1], tp.ii_gcross2[0])) : 0.f;

      const Vec3 dvel = (v1.linear + cross(v1.angular, r1)) - (v2.linear + cross(v2.angular, r2));
      b.restitution_term = mask ? contact_lanes::restitution_term(m, P, dot(l.dir1, dvel)) : 0.f;

      const Vec3 wp1 = p1.center + r1;
      const Vec3 wp2 = p2.center + r2;
      b.local_p1 = p1.rotation.inverse_rotate(wp1 - p1.center);
      b.local_p2 = p2.rotation.inverse_rotate(wp2 - p2.center);
      const float sep = dot(l.dir1, (p1.rotation.rotate(c.point1) + p1.center) - (p2.rotation.rotate(c.point2) + p2.center));
      b.dist = sep - dot(l.dir1, wp1 - wp2);
      b.tangent_vel = c.tangent_velocity;
    }
  }
}

void ContactWithCoulombFrictionBuilder::update(const IntegrationParameters& params, float solved_time,
                                               const SolverBodies& bodies, ContactWithCoulombFriction& c) const {
  const contact_lanes::SubstepSoftness substep(params);
  const float inv_dt = substep.inv_dt;
  for (std::size_t lane = 0; lane < c.lane_count; ++lane) {
    CoulombLane& l = c.lanes[lane];
    const ContactSoftness& soft = substep.of(l.body1, l.body2);
    l.cfm_factor = soft.cfm_factor;
    const SolverPose p1 = pose_of(bodies, l.body1);
    const SolverPose p2 = pose_of(bodies, l.body2);
    const Vec3 t[2] = {l.tangent1, cross(l.dir1, l.tangent1)};
    for (std::size_t k = 0; k < c.num_contacts; ++k) {
      CoulombNormalPart& n = l.normal[k];
      CoulombTangentPart& tp = l.tangent[k];
      Vec3 delta;
      const float dist = separation(slots[lane][k], p1, p2, l.dir1, solved_time, &delta);
      n.rhs_wo_bias = std::max(dist, 0.f) * inv_dt;
      n.rhs = substep.biased_rhs(soft, dist);
      n.cfm = dist <= 0.f ? soft.cfm_factor : 1.f;
      n.total_impulse += n.impulse;
      n.impulse *= params.warmstart_coefficient;
      for (int d = 0; d < 2; ++d) {
        tp.rhs[d] = tp.rhs_wo_bias[d] + dot(t[d], delta) * inv_dt;
        tp.total_impulse[d] += tp.impulse[d];
        tp.impulse[d] *= params.warmstart_coefficient;
      }
    }
  }
}

void ContactWithCoulombFrictionBuilder::update_without_bias(const IntegrationParameters& params, float solved_time,
                                                            const SolverBodies& bodies,
                                                            ContactWithCoulombFriction& c) const {
  const float inv_dt = params.dt == 0.f ? 0.f : 1.f / params.dt;
  for (std::size_t lane = 0; lane < c.lane_count; ++lane) {
    CoulombLane& l = c.lanes[lane];
    const SolverPose p1 = pose_of(bodies, l.body1);
    const SolverPose p2 = pose_of(bodies, l.body2);
    for (std::size_t k = 0; k < c.num_contacts; ++k) {
      Vec3 delta;
      const float dist = separation(slots[lane][k], p1, p2, l.dir1, solved_time, &delta);
      l.normal[k].rhs = std::max(dist, 0.f) * inv_dt;
      l.normal[k].cfm = 1.f;
      l.tangent[k].rhs = l.tangent[k].rhs_wo_bias;
    }
    l.cfm_factor = 1.f;
  }
}

void ContactWithCoulombFriction::warmstart(SolverBodies& bodies) const {
  for (std::size_t lane = 0; lane < lane_count; ++lane) {
    const CoulombLane& l = lanes[lane];
    SolverVel v1 = velocity_of(bodies, l.body1);
    SolverVel v2 = velocity_of(bodies, l.body2);
    for (std::size_t k = 0; k < num_contacts; ++k)
      apply(l, l.normal[k], l.tangent[k], l.normal[k].impulse, l.tangent[k].impulse[0], l.tangent[k].impulse[1], v1,
            v2);
    store(bodies, l.body1, v1);
    store(bodies, l.body2, v2);
  }
}

void ContactWithCoulombFriction::solve(SolverBodies& bodies, bool solve_normal, bool solve_friction) {
  for (std::size_t lane = 0; lane < lane_count; ++lane) {
    CoulombLane& l = lanes[lane];
    SolverVel v1 = velocity_of(bodies, l.body1);
    SolverVel v2 = velocity_of(bodies, l.body2);
    if (num_contacts > 0 && solve_normal) {
      for (std::size_t k = 0; k < num_contacts; ++k) {
        CoulombNormalPart& n = l.normal[k];
        const float dv = normal_dvel(l, n, v1, v2) + n.rhs;
        const float fresh = normal_impulse(n.impulse, n.r, dv, n.cfm);
        apply(l, n, l.tangent[k], fresh - n.impulse, 0.f, 0.f, v1, v2);
        n.impulse = fresh;
      }
    }
    if (solve_friction) {
      const Vec3 t[2] = {l.tangent1, cross(l.dir1, l.tangent1)};
      for (std::size_t k = 0; k < num_contacts; ++k) {
        CoulombTangentPart& tp = l.tangent[k];
        float dv[2];
        for (int d = 0; d < 2; ++d)
          dv[d] = dot(t[d], v1.linear) + dot(tp.gcross1[d], v1.angular) - dot(t[d], v2.linear) +
                  dot(tp.gcross2[d], v2.angular) + tp.rhs[d];
        const std::array<float, 2> fresh =
            friction_block(tp.k00, tp.k11, tp.k01x2, tp.impulse, dv[0], dv[1], l.friction * l.normal[k].impulse);
        apply(l, l.normal[k], tp, 0.f, fresh[0] - tp.impulse[0], fresh[1] - tp.impulse[1], v1, v2);
        tp.impulse = fresh;
      }
    }
    store(bodies, l.body1, v1);
    store(bodies, l.body2, v2);
  }
}

bool ContactWithCoulombFrictionBuilder::needs_restitution() const {
  for (const auto& lane : slots)
    for (std::size_t k = 0; k < num_contacts; ++k)
      if (lane[k].restitution_term < 0.f) return true;
  return false;
}

void ContactWithCoulombFrictionBuilder::solve_restitution(ContactWithCoulombFriction& c, SolverBodies& bodies) const {
  if (!needs_restitution()) return;
  for (std::size_t lane = 0; lane < c.lane_count; ++lane) {
    CoulombLane& l = c.lanes[lane];
    SolverVel v1 = velocity_of(bodies, l.body1);
    SolverVel v2 = velocity_of(bodies, l.body2);
    for (std::size_t k = 0; k < c.num_contacts; ++k) {
      CoulombNormalPart& n = l.normal[k];
      const float term = slots[lane][k].restitution_term;
      if (!(n.impulse + n.total_impulse > 0.f && term < 0.f)) continue;
      const float fresh = normal_impulse(n.impulse, n.r, normal_dvel(l, n, v1, v2) + term, 1.f);
      apply(l, n, l.tangent[k], fresh - n.impulse, 0.f, 0.f, v1, v2);
      n.impulse = fresh;
    }
    store(bodies, l.body1, v1);
    store(bodies, l.body2, v2);
  }
}

void ContactWithCoulombFriction::writeback_impulses(NarrowPhase& narrow_phase) const {
  for (std::size_t lane = 0; lane < lane_count; ++lane) {
    const CoulombLane& l = lanes[lane];
    if (l.ref.edge == NO_INDEX) continue;
    PairManifold& m = narrow_phase.resolve_mut(l.ref);
    const Vec3 t2 = cross(l.dir1, l.tangent1);
    for (std::size_t k = 0; k < num_contacts; ++k) {
      if (l.point_index[k] == NO_POINT) continue;
      ManifoldPoint& p = contact_lanes::tracked_point(m, l.point_index[k]);
      const CoulombNormalPart& n = l.normal[k];
      const CoulombTangentPart& tp = l.tangent[k];
      p.data[0] = tp.total_impulse[0] + tp.impulse[0];
      p.data[1] = tp.total_impulse[1] + tp.impulse[1];
      contact_lanes::write_point_impulses(p, n.impulse, n.total_impulse + n.impulse, tp.impulse, l.tangent1, t2);
    }
  }
}

}  // namespace kelvo::physics
