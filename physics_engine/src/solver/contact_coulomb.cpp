// Contact constraints with Coulomb friction: generation from manifolds, the
// per-substep update, warm start, solve, restitution and write-back.
//
// Generation, restitution and write-back go lane by lane; the updates, the
// warm start and the solve, which run in every substep or iteration, work
// on the four lanes at once.

#include "kelvo/physics/solver/contact_coulomb.hpp"

#include <algorithm>
#include <cmath>

#include "contact_lanes_x4.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/solver/contact_lane_access.hpp"

namespace kelvo::physics {

namespace {

using contact_lanes::apply_normal4;
using contact_lanes::gather_poses;
using contact_lanes::inverse_or_zero4;
using contact_lanes::inverse_or_zero;
using contact_lanes::LanePoses;
using contact_lanes::LaneVelocities;
using contact_lanes::load;
using contact_lanes::max_of;
using contact_lanes::mul4;
using contact_lanes::mul;
using contact_lanes::pose_of;
using contact_lanes::rotate4;
using contact_lanes::store;
using contact_lanes::velocity_of;
using geometry::F32x4;
using geometry::Mask4;
using geometry::Vec3x4;

// --- lane by lane

// What generation computes for one slot of one lane.
struct SlotValues {
  NormalRow normal;
  FrictionBlock block;
  std::uint8_t point_index = NO_POINT;
  Vec3 tangent_vel, local_p1, local_p2;
  float restitution_term = 0.f, dist = 0.f;
};

// Stores lane `lane` of slot `k` in the record and its builder.
void pack_slot(std::size_t lane, std::size_t k, const SlotValues& v, ContactWithCoulombFriction& c,
               ContactWithCoulombFrictionBuilder& b) {
  c.normal[k].set(lane, v.normal);
  c.tangent[k].set(lane, v.block);
  c.point_index[k][lane] = v.point_index;
  CoulombBuilderSlotLanes& s = b.slots[k];
  s.tangent_vel.set(lane, v.tangent_vel);
  s.restitution_term[lane] = v.restitution_term;
  s.local_p1.set(lane, v.local_p1);
  s.local_p2.set(lane, v.local_p2);
  s.dist[lane] = v.dist;
}

// --- four lanes at once

// Newton steps of the sliding impulse's search (see sliding_impulse). From
// a cold start two steps leave a few per cent of error in the direction
// for blocks of condition number up to about 10 (a box's corner has about
// 2, a thin slab's about 4), but the solve starts each call from the last
// impulse, so a sliding point's impulse settles within the step's
// iterations: slope and flat-ground accelerations of a cube and a slab
// come out within about 0.01 % of g(sin θ − μ cos θ) with a single step
// and exact to five digits with two. Each step costs two divisions and a
// square root on the lanes of a sliding slot.
constexpr int SLIDING_NEWTON_STEPS = 2;

struct SlidingImpulse {
  F32x4 a, b;
};

// The friction impulse of a sliding point: on the circle of radius
// `limit`, the one nearest the unconstrained impulse (a, b) in the metric
// of the block K = [[k00, k01], [k01, k11]] (`inv` = 1 / det K, 0 when
// singular). Scaling (a, b) back onto the circle would keep its direction,
// which at an off-centre point is not the slip's: through the bodies'
// rotation K couples the two directions, the impulse that would stop the
// slip points off it, and its part against the slip falls short of the
// circle's radius (a unit cube would slide at 0.94 μ, a thin slab at
// 0.87 μ).
// The nearest impulse in K's metric leaves a slip velocity opposite to
// itself, so sliding friction takes the full μ·N against the slip.
//
// It is λ(ν) = (K + ν·I)⁻¹ · K · (a, b) for the ν ≥ 0 at which |λ(ν)| is
// the limit. 1 / |λ(ν)| is concave in ν, so Newton's steps on
// 1 / |λ(ν)| − 1 / limit from ν = 0 rise towards the root without passing
// it; the last λ is scaled onto the circle. Lanes outside `project` (or
// with a zero limit) keep ν = 0; the caller discards them.
SlidingImpulse sliding_impulse(F32x4 k00, F32x4 k11, F32x4 k01, F32x4 inv, F32x4 a, F32x4 b, F32x4 limit,
                               Mask4 project) {
  const F32x4 zero = F32x4::zero();
  const F32x4 one = F32x4::splat(1.f);
  const Mask4 active = project & (zero < limit);
  const F32x4 inv_limit = geometry::select(active, one / geometry::select(active, limit, one), zero);
  // K · (a, b), the right-hand side every λ(ν) solves for.
  const F32x4 w0 = k00 * a + k01 * b;
  const F32x4 w1 = k01 * a + k11 * b;
  F32x4 nu = zero;
  F32x4 x = a, y = b, inv_nu = inv;
  for (int step = 0; step < SLIDING_NEWTON_STEPS; ++step) {
    const F32x4 d00 = k00 + nu;
    const F32x4 d11 = k11 + nu;
    // q = λᵀ (K + νI)⁻¹ λ; |λ|' = −q / |λ| and (1 / |λ|)' = q / |λ|³.
    const F32x4 q = (x * (d11 * x - k01 * y) + y * (d00 * y - k01 * x)) * inv_nu;
    const F32x4 m2 = x * x + y * y;
    const F32x4 m = geometry::sqrt(m2);
    const F32x4 rise = (m * inv_limit - one) * m2 * inverse_or_zero4(q);
    nu = nu + geometry::select(active, rise, zero);
    const F32x4 e00 = k00 + nu;
    const F32x4 e11 = k11 + nu;
    inv_nu = inverse_or_zero4(e00 * e11 - k01 * k01);
    x = (e11 * w0 - k01 * w1) * inv_nu;
    y = (e00 * w1 - k01 * w0) * inv_nu;
  }
  const F32x4 scale = limit * inverse_or_zero4(geometry::sqrt(x * x + y * y));
  return {x * scale, y * scale};
}

// Both friction directions of the four lanes.
struct Tangents {
  Vec3x4 t1, t2;
};

Tangents tangents(const ContactWithCoulombFriction& c) {
  const Vec3x4 t1 = load(c.tangent1);
  return {t1, cross(load(c.dir1), t1)};
}

// Applies impulses along the normal and both tangents of one slot.
void apply4(const Vec3x4& dir1, const Tangents& t, const Vec3x4& im1, const Vec3x4& im2, const NormalRowLanes& n,
            const FrictionBlockLanes& tp, F32x4 dn, F32x4 d1, F32x4 d2, LaneVelocities& v) {
  const Vec3x4 dir = dir1 * dn + t.t1 * d1 + t.t2 * d2;
  v.lin1 = v.lin1 + mul4(im1, dir);
  v.ang1 = v.ang1 + load(n.ii_gcross1) * dn + load(tp.ii_gcross1[0]) * d1 + load(tp.ii_gcross1[1]) * d2;
  v.lin2 = v.lin2 - mul4(im2, dir);
  v.ang2 = v.ang2 + load(n.ii_gcross2) * dn + load(tp.ii_gcross2[0]) * d1 + load(tp.ii_gcross2[1]) * d2;
}

// Separation of one slot of the four lanes at the bodies' current poses,
// and the two contact points' offset; the first body's anchor moves along
// the surface's tangent velocity.
F32x4 separation4(const CoulombBuilderSlotLanes& s, const LanePoses& p1, const LanePoses& p2, const Vec3x4& dir1,
                  F32x4 solved_time, Vec3x4* delta) {
  const Vec3x4 w1 = rotate4(p1, load(s.local_p1)) + p1.centre + load(s.tangent_vel) * solved_time;
  const Vec3x4 w2 = rotate4(p2, load(s.local_p2)) + p2.centre;
  *delta = w1 - w2;
  return load(s.dist) + dot(dir1, *delta);
}

}  // namespace

void ContactWithCoulombFrictionBuilder::generate(const std::array<ContactRef, CONTACT_LANES>& refs,
                                                 const NarrowPhase& narrow_phase, const SolverBodies& bodies,
                                                 ContactWithCoulombFriction& out) {
  std::uint8_t used_slots = 1;
  std::array<const PairManifold*, CONTACT_LANES> manifolds{};
  out.lane_count = 1;
  for (std::size_t lane = 0; lane < CONTACT_LANES; ++lane) {
    const bool empty = refs[lane].edge == NO_INDEX;
    if (!empty) out.lane_count = static_cast<std::uint8_t>(lane + 1);
    manifolds[lane] = &narrow_phase.resolve(empty ? refs[0] : refs[lane]);
    const std::size_t count = std::min(manifolds[lane]->solver_contacts.size(), CONTACT_SLOTS);
    used_slots = std::max(used_slots, static_cast<std::uint8_t>(count));
  }
  out.num_contacts = used_slots;
  num_contacts = used_slots;
  // Slot by slot, the four lanes' solver contacts side by side.
  std::array<contact_lanes::SlotContacts, CONTACT_SLOTS> gathered;
  contact_lanes::gather_slots(manifolds, gathered);
  for (std::size_t lane = 0; lane < CONTACT_LANES; ++lane) {
    const PairManifold& m = *manifolds[lane];
    out.refs[lane] = refs[lane];
    const contact_lanes::LaneBodies moved = contact_lanes::lane_bodies(m, refs[lane].edge == NO_INDEX);
    out.body1[lane] = moved.body1;
    out.body2[lane] = moved.body2;
    const SolverPose p1 = pose_of(bodies, moved.body1);
    const SolverPose p2 = pose_of(bodies, moved.body2);
    const SolverVel v1 = velocity_of(bodies, moved.body1);
    const SolverVel v2 = velocity_of(bodies, moved.body2);
    const Vec3 dir1 = -m.normal;
    const Vec3 tangent1 = friction_tangent(dir1);
    const Vec3 t[2] = {tangent1, cross(dir1, tangent1)};
    out.dir1.set(lane, dir1);
    out.tangent1.set(lane, t[0]);
    out.im1.set(lane, p1.inv_mass);
    out.im2.set(lane, p2.inv_mass);
    out.friction[lane] = m.friction;
    out.cfm_factor[lane] = 1.f;
    const Vec3 im_sum = p1.inv_mass + p2.inv_mass;
    const float lin_n = dot(im_sum, mul(dir1, dir1));
    const float lin_t[2] = {dot(im_sum, mul(t[0], t[0])), dot(im_sum, mul(t[1], t[1]))};
    const std::size_t count = std::min(m.solver_contacts.size(), CONTACT_SLOTS);
    for (std::size_t k = 0; k < CONTACT_SLOTS; ++k) {
      SlotValues v;
      // Beyond the group's slots, or with nothing to mirror, the slot
      // stays inert.
      if (k >= used_slots || count == 0) {
        pack_slot(lane, k, v, out, *this);
        continue;
      }
      const bool mask = k < count;
      const ManifoldSolverContact c = gathered[k].lane(lane);
      const std::size_t pi = c.contact_id & ~CONTACT_ID_NEW_POINT;
      if (pi >= m.points.size()) fw::fatal("solver contact names a tracked contact beyond its manifold");
      const ManifoldPoint& P = m.points[pi];
      v.point_index = mask ? static_cast<std::uint8_t>(pi & 0xff) : NO_POINT;
      const Vec3 r1 = point_r1(P);
      const Vec3 r2 = point_r2(P);

      v.normal.arms = contact_lanes::row_arms(dir1, r1, r2, p1.inv_inertia, p2.inv_inertia);
      const RowArms& na = v.normal.arms;
      const float kn = dot(na.gcross1, na.ii_gcross1) + dot(na.gcross2, na.ii_gcross2) + lin_n;
      v.normal.r = mask ? inverse_or_zero(kn) : 0.f;
      v.normal.impulse = mask ? m.points.word(pi, point_data::IMPULSE) : 0.f;

      const Vec3 friction_impulse{m.points.word(pi, 7), m.points.word(pi, 8), m.points.word(pi, 9)};
      FrictionBlock& fb = v.block;
      float kt[2];
      for (int d = 0; d < 2; ++d) {
        fb.rows[d] = contact_lanes::row_arms(t[d], r1, r2, p1.inv_inertia, p2.inv_inertia);
        const RowArms& a = fb.rows[d];
        kt[d] = dot(a.gcross1, a.ii_gcross1) + dot(a.gcross2, a.ii_gcross2) + lin_t[d];
        fb.rhs_wo_bias[d] = dot(c.tangent_velocity, t[d]);
        // The stored world vector survives a turned tangent basis.
        fb.impulse[d] = mask ? dot(friction_impulse, t[d]) : 0.f;
      }
      fb.k00 = mask ? kt[0] : 1.f;
      fb.k11 = mask ? kt[1] : 1.f;
      fb.k01x2 = mask ? 2.f * (dot(fb.rows[1].gcross1, fb.rows[0].ii_gcross1) +
                               dot(fb.rows[1].gcross2, fb.rows[0].ii_gcross2))
                      : 0.f;

      const Vec3 dvel = (v1.linear + cross(v1.angular, r1)) - (v2.linear + cross(v2.angular, r2));
      v.restitution_term = mask ? contact_lanes::restitution_term(m, P, dot(dir1, dvel)) : 0.f;

      const Vec3 wp1 = p1.center + r1;
      const Vec3 wp2 = p2.center + r2;
      v.local_p1 = p1.rotation.inverse_rotate(wp1 - p1.center);
      v.local_p2 = p2.rotation.inverse_rotate(wp2 - p2.center);
      const float sep = dot(dir1, (p1.rotation.rotate(c.point1) + p1.center) - (p2.rotation.rotate(c.point2) + p2.center));
      v.dist = sep - dot(dir1, wp1 - wp2);
      v.tangent_vel = c.tangent_velocity;
      pack_slot(lane, k, v, out, *this);
    }
  }
}

void ContactWithCoulombFrictionBuilder::update(const IntegrationParameters& params, float solved_time,
                                               const SolverBodies& bodies, ContactWithCoulombFriction& c) const {
  const contact_lanes::SubstepSoftness substep(params);
  Lanes erp_inv_dt{};
  for (std::size_t k = 0; k < CONTACT_LANES; ++k) {
    const ContactSoftness& soft = substep.of(c.body1[k], c.body2[k]);
    erp_inv_dt[k] = soft.erp_inv_dt;
    c.cfm_factor[k] = soft.cfm_factor;
  }
  const F32x4 erp = load(erp_inv_dt);
  const F32x4 cfm_factor = load(c.cfm_factor);
  const F32x4 inv_dt = F32x4::splat(substep.inv_dt);
  const F32x4 coefficient = F32x4::splat(params.warmstart_coefficient);
  const F32x4 elapsed = F32x4::splat(solved_time);
  const LanePoses p1 = gather_poses(bodies, c.body1, c.lane_count);
  const LanePoses p2 = gather_poses(bodies, c.body2, c.lane_count);
  const Vec3x4 dir1 = load(c.dir1);
  const Tangents t = tangents(c);
  const std::array<Vec3x4, 2> dirs{t.t1, t.t2};
  for (std::size_t k = 0; k < c.num_contacts; ++k) {
    Vec3x4 delta;
    const F32x4 dist = separation4(slots[k], p1, p2, dir1, elapsed, &delta);
    contact_lanes::refresh_normal4(c.normal[k], substep, erp, cfm_factor, coefficient, dist);
    // Each contact point's own drift.
    contact_lanes::refresh_block4(c.tangent[k], dirs, delta, inv_dt, coefficient);
  }
}

void ContactWithCoulombFrictionBuilder::update_without_bias(const IntegrationParameters& params, float solved_time,
                                                            const SolverBodies& bodies,
                                                            ContactWithCoulombFriction& c) const {
  const F32x4 inv_dt = F32x4::splat(params.dt == 0.f ? 0.f : 1.f / params.dt);
  const F32x4 elapsed = F32x4::splat(solved_time);
  const LanePoses p1 = gather_poses(bodies, c.body1, c.lane_count);
  const LanePoses p2 = gather_poses(bodies, c.body2, c.lane_count);
  const Vec3x4 dir1 = load(c.dir1);
  for (std::size_t k = 0; k < c.num_contacts; ++k) {
    Vec3x4 delta;
    const F32x4 dist = separation4(slots[k], p1, p2, dir1, elapsed, &delta);
    store(c.normal[k].rhs, max_of(dist, F32x4::zero()) * inv_dt);
    c.normal[k].cfm = {1.f, 1.f, 1.f, 1.f};
    c.tangent[k].rhs = c.tangent[k].rhs_wo_bias;
  }
  c.cfm_factor = {1.f, 1.f, 1.f, 1.f};
}

void ContactWithCoulombFriction::warmstart(SolverBodies& bodies) const {
  LaneVelocities v = contact_lanes::gather_velocities(bodies, *this);
  const Vec3x4 dir = load(dir1);
  const Vec3x4 im1_ = load(im1);
  const Vec3x4 im2_ = load(im2);
  const Tangents t = tangents(*this);
  for (std::size_t k = 0; k < num_contacts; ++k) {
    const FrictionBlockLanes& tp = tangent[k];
    apply4(dir, t, im1_, im2_, normal[k], tp, load(normal[k].impulse), load(tp.impulse[0]), load(tp.impulse[1]), v);
  }
  contact_lanes::scatter_velocities(bodies, *this, v);
}

void ContactWithCoulombFriction::solve(SolverBodies& bodies, bool solve_normal, bool solve_friction) {
  LaneVelocities v = contact_lanes::gather_velocities(bodies, *this);
  const Vec3x4 dir = load(dir1);
  const Vec3x4 im1_ = load(im1);
  const Vec3x4 im2_ = load(im2);
  if (num_contacts > 0 && solve_normal) {
    const Vec3x4 im1_n = mul4(im1_, dir);
    const Vec3x4 im2_n = mul4(im2_, dir);
    // Each slot sees the velocities the slots before it left.
    for (std::size_t k = 0; k < num_contacts; ++k) {
      NormalRowLanes& n = normal[k];
      const F32x4 dv = dot(dir, v.lin1) + dot(load(n.gcross1), v.ang1) - dot(dir, v.lin2) +
                       dot(load(n.gcross2), v.ang2) + load(n.rhs);
      const F32x4 old = load(n.impulse);
      const F32x4 fresh = load(n.cfm) * max_of(old - load(n.r) * dv, F32x4::zero());
      apply_normal4(im1_n, im2_n, n, fresh - old, v);
      store(n.impulse, fresh);
    }
  }
  if (solve_friction) {
    const Tangents t = tangents(*this);
    const Vec3x4 dirs[2] = {t.t1, t.t2};
    const std::array<Vec3x4, 2> im1_t{mul4(im1_, t.t1), mul4(im1_, t.t2)};
    const std::array<Vec3x4, 2> im2_t{mul4(im2_, t.t1), mul4(im2_, t.t2)};
    const F32x4 mu = load(friction);
    for (std::size_t k = 0; k < num_contacts; ++k) {
      FrictionBlockLanes& tp = tangent[k];
      std::array<F32x4, 2> dv;
      for (std::size_t d = 0; d < 2; ++d)
        dv[d] = dot(dirs[d], v.lin1) + dot(load(tp.gcross1[d]), v.ang1) - dot(dirs[d], v.lin2) +
                dot(load(tp.gcross2[d]), v.ang2) + load(tp.rhs[d]);
      // A candidate outside the circle of radius friction × this point's
      // normal impulse is brought onto it.
      const contact_lanes::BlockStep step = contact_lanes::block_step4(tp, dv);
      F32x4 a = step.a;
      F32x4 b = step.b;
      const F32x4 limit = mu * load(normal[k].impulse);
      const F32x4 mag = geometry::sqrt(a * a + b * b);
      const Mask4 outside = limit < mag;
      // Resting points stay inside: the projection runs only when a lane
      // slides, and a lane's result does not depend on the others.
      if (outside.any()) {
        const SlidingImpulse s = sliding_impulse(step.k00, step.k11, step.k01, step.inv, a, b, limit, outside);
        a = geometry::select(outside, s.a, a);
        b = geometry::select(outside, s.b, b);
      }
      contact_lanes::finish_block4(tp, im1_t, im2_t, step, a, b, v);
    }
  }
  contact_lanes::scatter_velocities(bodies, *this, v);
}

bool ContactWithCoulombFrictionBuilder::needs_restitution() const {
  for (std::size_t k = 0; k < num_contacts; ++k)
    for (const float term : slots[k].restitution_term)
      if (term < 0.f) return true;
  return false;
}

void ContactWithCoulombFrictionBuilder::solve_restitution(ContactWithCoulombFriction& c, SolverBodies& bodies) const {
  if (!needs_restitution()) return;
  for (std::size_t lane = 0; lane < c.lane_count; ++lane) {
    SolverVel v1 = velocity_of(bodies, c.body1[lane]);
    SolverVel v2 = velocity_of(bodies, c.body2[lane]);
    const Vec3 dir1 = c.dir1.get(lane);
    const Vec3 im1 = c.im1.get(lane);
    const Vec3 im2 = c.im2.get(lane);
    for (std::size_t k = 0; k < c.num_contacts; ++k) {
      NormalRowLanes& n = c.normal[k];
      const float term = slots[k].restitution_term[lane];
      const float impulse = n.impulse[lane];
      if (!(impulse + n.total_impulse[lane] > 0.f && term < 0.f)) continue;
      const float dv = dot(dir1, v1.linear) + dot(n.gcross1.get(lane), v1.angular) - dot(dir1, v2.linear) +
                       dot(n.gcross2.get(lane), v2.angular);
      const float fresh = contact_lanes::normal_impulse(impulse, n.r[lane], dv + term, 1.f);
      const float d = fresh - impulse;
      v1.linear = v1.linear + mul(im1, dir1 * d);
      v1.angular = v1.angular + n.ii_gcross1.get(lane) * d;
      v2.linear = v2.linear - mul(im2, dir1 * d);
      v2.angular = v2.angular + n.ii_gcross2.get(lane) * d;
      n.impulse[lane] = fresh;
    }
    contact_lanes::store(bodies, c.body1[lane], v1);
    contact_lanes::store(bodies, c.body2[lane], v2);
  }
}

void ContactWithCoulombFriction::writeback_impulses(NarrowPhase& narrow_phase) const {
  for (std::size_t lane = 0; lane < lane_count; ++lane) {
    if (refs[lane].edge == NO_INDEX) continue;
    PairManifold& m = narrow_phase.resolve_mut(refs[lane]);
    const Vec3 t1 = tangent1.get(lane);
    const Vec3 t2 = cross(dir1.get(lane), t1);
    for (std::size_t k = 0; k < num_contacts; ++k) {
      if (point_index[k][lane] == NO_POINT) continue;
      const std::size_t pi = contact_lanes::tracked_point(m, point_index[k][lane]);
      const NormalRowLanes& n = normal[k];
      const FrictionBlockLanes& tp = tangent[k];
      const std::array<float, 2> impulse = tp.lane_impulse(lane);
      m.points.word(pi, 0) = tp.total_impulse[0][lane] + impulse[0];
      m.points.word(pi, 1) = tp.total_impulse[1][lane] + impulse[1];
      contact_lanes::write_point_impulses(m.points, pi, n.impulse[lane], n.total_impulse[lane] + n.impulse[lane], impulse, t1,
                                          t2);
    }
  }
}

}  // namespace kelvo::physics
