// Contact constraints with twist friction: generation from manifolds, the
// per-substep update, warm start, solve, restitution and write-back.
//
// Generation, the updates, restitution and write-back go lane by lane; the
// warm start and the solve, which run in every iteration, work on the four
// lanes at once. Both compute each lane with the same operations in the
// same order, so a lane's result does not depend on how it is computed.

#include "kelvo/physics/solver/contact_twist.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/solver/contact_lane_access.hpp"
#include "contact_lanes_x4.hpp"

namespace kelvo::physics {

namespace {

constexpr float TWO_PI = 6.2831855f;

using contact_lanes::inverse_or_zero;
using contact_lanes::mul;
using contact_lanes::pose_of;
using geometry::F32x4;
using geometry::Mask4;
using geometry::Vec3x4;

// --- lane by lane

// A lane without contacts keeps a friction block of zero mass: its step
// leaves the impulse at zero whatever its bodies do.
FrictionBlock massless_block() {
  FrictionBlock b;
  b.k00 = 0.f;
  b.k11 = 0.f;
  return b;
}

// What generation computes for one lane before it is stored side by side
// with the other three.
struct TwistLane {
  // These defaults are what a lane without a pair is packed with: no bodies, zero friction, zero
  // twist mass and NO_POINT in each slot, which write-back skips.
  std::uint32_t body1 = NO_INDEX;
  std::uint32_t body2 = NO_INDEX;
  Vec3 dir1;
  Vec3 im1, im2;
  geometry::SymMat3 ii1 = geometry::SymMat3::zeros();
  geometry::SymMat3 ii2 = geometry::SymMat3::zeros();
  float friction = 0.f;
  Vec3 tangent1;
  std::uint8_t count = 0;
  std::array<NormalRow, CONTACT_SLOTS> slots{};
  FrictionBlock tangent = massless_block();
  Vec3 rc1, rc2;
  float twist_impulse = 0.f, twist_r = 0.f;
  std::array<float, CONTACT_SLOTS> twist_weights{};
  std::array<std::uint8_t, CONTACT_SLOTS> point_index{NO_POINT, NO_POINT, NO_POINT, NO_POINT};
};

// One contact as the substeps need it: an anchor fixed in each body's own frame plus an offset, so
// that the separation can be recomputed from moved poses without running collision detection
// again.
struct TwistBuilderSlot {
  // Below zero when the contact has to bounce; zero leaves the slot out of the restitution pass.
  float restitution_term = 0.f;
  Vec3 local_p1, local_p2;
  // The share of the separation that the two anchors do not account for, measured along the normal
  // at generation.
  float dist = 0.f;
};

// Stores lane `k` of a record and its builder; every substep quantity
// starts from its neutral value.
void pack(std::size_t k, const TwistLane& l, const std::array<TwistBuilderSlot, CONTACT_SLOTS>& b, Vec3 anchor1,
          Vec3 anchor2, ContactWithTwistFriction& c, ContactWithTwistFrictionBuilder& builder) {
  c.body1[k] = l.body1;
  c.body2[k] = l.body2;
  c.dir1.set(k, l.dir1);
  c.im1.set(k, l.im1);
  c.im2.set(k, l.im2);
  c.ii1.set(k, l.ii1);
  c.ii2.set(k, l.ii2);
  c.tangent1.set(k, l.tangent1);
  c.cfm_factor[k] = 1.f;
  c.friction[k] = l.friction;
  for (std::size_t i = 0; i < CONTACT_SLOTS; ++i) {
    c.slots[i].set(k, l.slots[i]);
    c.twist_weights[i][k] = l.twist_weights[i];
    c.point_index[i][k] = l.point_index[i];
    TwistBuilderSlotLanes& bs = builder.slots[i];
    bs.restitution_term[k] = b[i].restitution_term;
    bs.local_p1.set(k, b[i].local_p1);
    bs.local_p2.set(k, b[i].local_p2);
    bs.dist[k] = b[i].dist;
  }
  c.tangent.set(k, l.tangent);
  c.rc1.set(k, l.rc1);
  c.rc2.set(k, l.rc2);
  c.twist_rhs[k] = 0.f;
  c.twist_impulse[k] = l.twist_impulse;
  // The update adds the current impulse to the total before each substep, so the total starts at
  // minus the carried-over value. With 0.4 carried over, it starts at -0.4 and the first update
  // brings it to 0; only impulses solved in this step are counted from there.
  c.twist_total_impulse[k] = -l.twist_impulse;
  c.twist_r[k] = l.twist_r;
  builder.anchor1.set(k, anchor1);
  builder.anchor2.set(k, anchor2);
}

Vec3 lane_normal_velocity_row(const ContactWithTwistFriction& c, const NormalRowLanes& s, std::size_t k,
                              const SolverVel& v1, const SolverVel& v2, float* dvel) {
  // Velocity of body 1 relative to body 2 along the normal, negative while they approach. Body 2's
  // angular term is added, not subtracted, because its arm already carries the minus sign; the
  // impulse application relies on the same convention.
  const Vec3 n = c.dir1.get(k);
  *dvel = dot(n, v1.linear - v2.linear) + dot(s.gcross1.get(k), v1.angular) + dot(s.gcross2.get(k), v2.angular);
  return n;
}

// --- four lanes at once

using contact_lanes::apply_normal4;
using contact_lanes::apply_tangent4;
using contact_lanes::gather_poses;
using contact_lanes::inverse_or_zero4;
using contact_lanes::LanePoses;
using contact_lanes::LaneVelocities;
using contact_lanes::load;
using contact_lanes::max_of;
using contact_lanes::mul4;
using contact_lanes::rotate4;
using contact_lanes::store;
using contact_lanes::sym_mul;

// Carries both anchors to the world with the current poses and projects their gap on the normal.
// With an offset of -0.012 and a gap of 0.002 the separation is -0.01, a penetration.
F32x4 separation4(const TwistBuilderSlotLanes& s, const LanePoses& p1, const LanePoses& p2, const Vec3x4& n) {
  const Vec3x4 w1 = rotate4(p1, load(s.local_p1)) + p1.centre;
  const Vec3x4 w2 = rotate4(p2, load(s.local_p2)) + p2.centre;
  return dot(w1 - w2, n) + load(s.dist);
}

// A twist impulse is a pure torque about the normal, equal and opposite on the two bodies, so the
// linear velocities stay as they are. The caller passes each inverse inertia already multiplied by
// the normal.
void apply_twist4(const Vec3x4& ii1_n, const Vec3x4& ii2_n, F32x4 d, LaneVelocities& v) {
  v.ang1 = v.ang1 + ii1_n * d;
  v.ang2 = v.ang2 - ii2_n * d;
}

}  // namespace

// Builds a unit vector perpendicular to `n`, which must itself have unit length. Taking the sign
// of n.z keeps the divisor s + n.z at least 1 in magnitude, so no direction divides by zero: (0,
// 0, 1) gives (0, 1, 0) and (0, 0, -1) gives (0, -1, 0).
Vec3 friction_tangent(Vec3 n) {
  const float s = std::signbit(n.z) ? -1.f : 1.f;
  const float a = -1.f / (s + n.z);
  const float b = n.x * n.y * a;
  return {b, s + n.y * n.y * a, -n.y};
}

// Turns a spring's frequency and damping ratio into the rate at which penetration is corrected and
// the factor that softens the impulse. With dt·omega = 1 and zeta = 0.5, erp is 0.5, cfm_coeff is
// 0.5 and cfm_factor is about 0.667.
ContactSoftness contact_softness(const SpringCoefficients& spring, float dt) {
  const float omega = TWO_PI * spring.natural_frequency;
  const float zeta = spring.damping_ratio;
  ContactSoftness out;
  out.erp_inv_dt = omega / (dt * omega + 2.f * zeta);
  const float erp = dt * out.erp_inv_dt;
  // A zero erp would be divided by below; the softness factor then keeps its default.
  if (erp == 0.f) return out;
  float cfm_coeff;
  // Without damping erp is 1, so the general formula would become 0 / 0. Both branches equal 1 /
  // (x·(x + 2·zeta)) with x = dt·omega.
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
  // Starts at 1 and grows to the largest contact count among the lanes. The solve loops over this
  // shared count, so lanes with fewer contacts need harmless rows in the remaining slots.
  out.num_contacts = 1;
  out.lane_count = 1;
  // Slot by slot, the four lanes' solver contacts side by side; a lane
  // without a pair reads lane 0's manifold.
  std::array<const PairManifold*, CONTACT_LANES> manifolds{};
  // Lane 0 is resolved whatever its edge is, because the lanes without a pair borrow its manifold
  // as something valid to read from.
  for (std::size_t lane = 0; lane < CONTACT_LANES; ++lane)
    manifolds[lane] = &narrow_phase.resolve(refs[lane].edge == NO_INDEX ? refs[0] : refs[lane]);
  std::array<contact_lanes::SlotContacts, CONTACT_SLOTS> gathered;
  contact_lanes::gather_slots(manifolds, gathered);
  for (std::size_t lane = 0; lane < CONTACT_LANES; ++lane) {
    TwistLane l;
    std::array<TwistBuilderSlot, CONTACT_SLOTS> built{};
    Vec3 a1, a2;
    out.refs[lane] = refs[lane];
    const bool empty = refs[lane].edge == NO_INDEX;
    if (lane > 0 && empty) {
      // Nothing to solve: the lane moves no body and writes nothing back.
      pack(lane, l, built, a1, a2, out, *this);
      continue;
    }
    // This is the index of the last lane with a pair plus one, not the number of pairs: pairs in
    // lanes 0 and 2 only would give 3, with lane 1 holding no bodies.
    out.lane_count = static_cast<std::uint8_t>(lane + 1);
    const PairManifold& m = *manifolds[lane];
    const contact_lanes::LaneBodies moved = contact_lanes::lane_bodies(m, empty);
    l.body1 = moved.body1;
    l.body2 = moved.body2;
    const SolverPose p1 = pose_of(bodies, l.body1);
    const SolverPose p2 = pose_of(bodies, l.body2);
    const SolverVel v1 = contact_lanes::velocity_of(bodies, l.body1);
    const SolverVel v2 = contact_lanes::velocity_of(bodies, l.body2);
    l.im1 = p1.inv_mass;
    l.im2 = p2.inv_mass;
    l.ii1 = p1.inv_inertia;
    l.ii2 = p2.inv_inertia;
    l.friction = m.friction;
    // The manifold normal is reversed, so a positive normal impulse pushes body 1 along `n` and
    // body 2 against it.
    const Vec3 n = -m.normal;
    l.dir1 = n;
    l.tangent1 = friction_tangent(n);
    const std::size_t count = std::min(m.solver_contacts.size(), CONTACT_SLOTS);
    l.count = static_cast<std::uint8_t>(count);
    out.num_contacts = std::max<std::uint8_t>(out.num_contacts, l.count);
    // Leaving here avoids the division by a zero count and keeps the placeholder contact, whose id
    // names no tracked point, from being read.
    if (count == 0) {
      pack(lane, l, built, a1, a2, out, *this);
      continue;
    }
    const float w = 1.f / static_cast<float>(count);
    Vec3 centre1, centre2, tv, f;
    float tau = 0.f;
    std::array<Vec3, CONTACT_SLOTS> points1{};
    // Runs over the unused slots too. There the gathered contact repeats the last real one, so the
    // geometry is valid, while zero effective mass, zero impulse and zero weight keep the row from
    // acting.
    for (std::size_t i = 0; i < CONTACT_SLOTS; ++i) {
      const bool used = i < count;
      const ManifoldSolverContact c = gathered[i].lane(lane);
      // The id is the tracked point's index with a flag bit mixed in; the flag has to be cleared
      // before indexing.
      const std::size_t pi = c.contact_id & ~CONTACT_ID_NEW_POINT;
      if (pi >= m.points.size()) fw::fatal("solver contact names a tracked contact beyond its manifold");
      const ManifoldPoint& P = m.points[pi];
      const Vec3 r1 = point_r1(P);
      const Vec3 r2 = point_r2(P);
      const Vec3 wp1 = p1.center + r1;
      const Vec3 wp2 = p2.center + r2;
      NormalRow& s = l.slots[i];
      s.arms = contact_lanes::row_arms(n, r1, r2, l.ii1, l.ii2);
      const Vec3 nn = mul(n, n);
      // The inverse effective mass along the normal. Inverse masses are per axis, hence the
      // product with n·n by component. With unit inverse masses and no lever arm, k is 2 and the
      // row's r is 0.5.
      const float k =
          dot(l.im1 + l.im2, nn) + dot(s.arms.gcross1, s.arms.ii_gcross1) + dot(s.arms.gcross2, s.arms.ii_gcross2);
      s.r = used ? inverse_or_zero(k) : 0.f;
      s.impulse = used ? m.points.word(pi, point_data::IMPULSE) : 0.f;
      TwistBuilderSlot& b = built[i];
      // The approach speed is taken from the velocities at generation, before the solver changes
      // them, since the bounce depends on the speed at impact.
      const float vn = dot(n, (v1.linear + cross(v1.angular, r1)) - (v2.linear + cross(v2.angular, r2)));
      b.restitution_term = used ? contact_lanes::restitution_term(m, P, vn) : 0.f;
      b.local_p1 = p1.rotation.inverse_rotate(r1);
      b.local_p2 = p2.rotation.inverse_rotate(r2);
      // The solver contact's own points give the true separation, while the anchors come from the
      // tracked point's arms. Storing the difference makes `separation4` return exactly this d0,
      // up to rounding, as long as the poses have not moved.
      const float d0 = dot((p1.rotation.rotate(c.point1) + p1.center) - (p2.rotation.rotate(c.point2) + p2.center), n);
      b.dist = d0 - dot(wp1 - wp2, n);
      // Used slots share the weight equally and the others get zero, so repeated contacts do not
      // shift the average: two contacts weigh 0.5, 0.5, 0, 0.
      const float wi = used ? w : 0.f;
      centre1 = centre1 + wp1 * wi;
      centre2 = centre2 + wp2 * wi;
      tv = tv + c.tangent_velocity * wi;
      // The previous friction impulse is read as a world-space vector, so it can be projected
      // below on this step's tangents even if they have turned since.
      f = f + Vec3{m.points.word(pi, 7), m.points.word(pi, 8), m.points.word(pi, 9)} * wi;
      // Word 6 holds the manifold's whole twist impulse, repeated in its points by
      // `writeback_impulses`. Averaging therefore returns it instead of multiplying it: two points
      // with 0.4 give 0.2 + 0.2 = 0.4.
      tau += m.points.word(pi, 6) * wi;
      points1[i] = wp1;
      l.point_index[i] = used ? static_cast<std::uint8_t>(pi & 0xff) : NO_POINT;
    }
    const Vec3 t2 = cross(n, l.tangent1);
    FrictionBlock& fb = l.tangent;
    fb.impulse = {dot(l.tangent1, f), dot(t2, f)};
    // A single contact has no lever arm about the normal, so an earlier twist impulse is dropped.
    l.twist_impulse = count > 1 ? tau : 0.f;
    l.rc1 = centre1 - p1.center;
    l.rc2 = centre2 - p2.center;
    float kk[2];
    for (int d = 0; d < 2; ++d) {
      const Vec3 t = d == 0 ? l.tangent1 : t2;
      // Friction acts once for the manifold, at the averaged centre, and not at each contact. Both
      // directions are therefore built from the centre's arms.
      fb.rows[d] = contact_lanes::row_arms(t, l.rc1, l.rc2, l.ii1, l.ii2);
      const RowArms& a = fb.rows[d];
      kk[d] = dot(l.im1 + l.im2, mul(t, t)) + dot(a.gcross1, a.ii_gcross1) + dot(a.gcross2, a.ii_gcross2);
    }
    fb.k00 = kk[0];
    fb.k11 = kk[1];
    // Stored doubled; `block_step4` halves it again before forming the determinant.
    fb.k01x2 =
        2.f * (dot(fb.rows[0].gcross1, fb.rows[1].ii_gcross1) + dot(fb.rows[0].gcross2, fb.rows[1].ii_gcross2));
    // The contacts' average surface velocity along both tangents. The friction solve adds it to
    // the relative velocity, so bodies are driven towards the surface's motion and not towards
    // rest.
    fb.rhs_wo_bias = {dot(l.tangent1, tv), dot(t2, tv)};
    // The centre is kept in each body's frame, which lets the update measure how far the two
    // copies have drifted apart.
    a1 = p1.rotation.inverse_rotate(l.rc1);
    a2 = p2.rotation.inverse_rotate(l.rc2);
    l.twist_r = inverse_or_zero(dot(n, l.ii1 * n) + dot(n, l.ii2 * n));
    // Lever arm of each contact about the centre. It weights the normal impulses in the twist
    // limit; a lane with one contact gets 0, so its twist is clamped to zero even when another
    // lane has several.
    for (std::size_t i = 0; i < CONTACT_SLOTS; ++i) l.twist_weights[i] = i < count ? norm(points1[i] - centre1) : 0.f;
    pack(lane, l, built, a1, a2, out, *this);
  }
  if (out.num_contacts <= 1) out.twist_r = {};
}

void ContactWithTwistFrictionBuilder::update(const IntegrationParameters& params, const SolverBodies& bodies,
                                             ContactWithTwistFriction& c) const {
  const contact_lanes::SubstepSoftness substep(params);
  const F32x4 inv_dt = F32x4::splat(substep.inv_dt);
  Lanes erp_inv_dt{};
  // Softness is chosen per lane from its pair of bodies, so one record can mix different rates.
  for (std::size_t k = 0; k < CONTACT_LANES; ++k) {
    const ContactSoftness& soft = substep.of(c.body1[k], c.body2[k]);
    erp_inv_dt[k] = soft.erp_inv_dt;
    c.cfm_factor[k] = soft.cfm_factor;
  }
  const F32x4 erp = load(erp_inv_dt);
  const F32x4 cfm_factor = load(c.cfm_factor);
  const F32x4 coefficient = F32x4::splat(params.warmstart_coefficient);
  const LanePoses p1 = gather_poses(bodies, c.body1, c.lane_count);
  const LanePoses p2 = gather_poses(bodies, c.body2, c.lane_count);
  const Vec3x4 n = load(c.dir1);
  // Must see the poses of the current substep: the separation is recomputed here, and each row's
  // impulse is banked in its total before being scaled for the warm start.
  for (std::size_t i = 0; i < c.num_contacts; ++i)
    contact_lanes::refresh_normal4(c.slots[i], substep, erp, cfm_factor, coefficient, separation4(slots[i], p1, p2, n));
  // The drift of the manifold's centre.
  const Vec3x4 delta = (rotate4(p1, load(anchor1)) + p1.centre) - (rotate4(p2, load(anchor2)) + p2.centre);
  const Vec3x4 t1 = load(c.tangent1);
  contact_lanes::refresh_block4(c.tangent, {t1, cross(n, t1)}, delta, inv_dt, coefficient);
  const F32x4 twist = load(c.twist_impulse);
  // The total takes the unscaled impulse, so it is stored before the coefficient is applied. The
  // other order would lose part of the last substep's impulse.
  store(c.twist_total_impulse, load(c.twist_total_impulse) + twist);
  store(c.twist_impulse, twist * coefficient);
}

// Replaces the right-hand sides by versions that do not push penetration out. An open gap still
// counts: separation 0.02 with dt 0.01 allows an approach speed of 2, while separation -0.02 gives
// 0. Impulses and totals are left alone, so a following solve continues from them.
void ContactWithTwistFrictionBuilder::update_without_bias(const IntegrationParameters& params,
                                                          const SolverBodies& bodies,
                                                          ContactWithTwistFriction& c) const {
  const F32x4 inv_dt = F32x4::splat(params.dt == 0.f ? 0.f : 1.f / params.dt);
  const LanePoses p1 = gather_poses(bodies, c.body1, c.lane_count);
  const LanePoses p2 = gather_poses(bodies, c.body2, c.lane_count);
  const Vec3x4 n = load(c.dir1);
  for (std::size_t i = 0; i < c.num_contacts; ++i) {
    store(c.slots[i].rhs, max_of(separation4(slots[i], p1, p2, n), F32x4::zero()) * inv_dt);
    c.slots[i].cfm = {1.f, 1.f, 1.f, 1.f};
  }
  c.cfm_factor = {1.f, 1.f, 1.f, 1.f};
  // Drops the drift pull-back and leaves only the surface velocity.
  c.tangent.rhs = c.tangent.rhs_wo_bias;
}

// Applies the stored impulses to the velocities without changing them. It belongs after the
// update, which scales them, and before the solve, which applies only the difference from the
// stored value and so assumes that value is already in the velocities.
void ContactWithTwistFriction::warmstart(SolverBodies& bodies) const {
  LaneVelocities v = contact_lanes::gather_velocities(bodies, *this);
  const Vec3x4 n = load(dir1);
  const Vec3x4 im1_ = load(im1);
  const Vec3x4 im2_ = load(im2);
  const Vec3x4 im1_n = mul4(im1_, n);
  const Vec3x4 im2_n = mul4(im2_, n);
  for (std::size_t i = 0; i < num_contacts; ++i) apply_normal4(im1_n, im2_n, slots[i], load(slots[i].impulse), v);
  const Vec3x4 t[2] = {load(tangent1), cross(n, load(tangent1))};
  for (std::size_t k = 0; k < 2; ++k)
    apply_tangent4(mul4(im1_, t[k]), mul4(im2_, t[k]), tangent, k, load(tangent.impulse[k]), v);
  if (num_contacts > 1) apply_twist4(sym_mul(ii1, n), sym_mul(ii2, n), load(twist_impulse), v);
  contact_lanes::scatter_velocities(bodies, *this, v);
}

// One iteration over the rows in turn, all working on the same local velocities, so each row sees
// what the earlier ones did. Normals come first because the friction limits are taken from their
// impulses; with `solve_normal` off, the stored impulses serve.
void ContactWithTwistFriction::solve(SolverBodies& bodies, bool solve_normal, bool solve_friction) {
  LaneVelocities v = contact_lanes::gather_velocities(bodies, *this);
  const Vec3x4 n = load(dir1);
  const Vec3x4 im1_ = load(im1);
  const Vec3x4 im2_ = load(im2);
  if (solve_normal && num_contacts > 0) {
    const Vec3x4 im1_n = mul4(im1_, n);
    const Vec3x4 im2_n = mul4(im2_, n);
    for (std::size_t i = 0; i < num_contacts; ++i) {
      NormalRowLanes& s = slots[i];
      const F32x4 dvel = dot(n, v.lin1 - v.lin2) + dot(load(s.gcross1), v.ang1) + dot(load(s.gcross2), v.ang2);
      const F32x4 old = load(s.impulse);
      // The clamp acts on the accumulated impulse, so a step may take back earlier push but the
      // contact cannot pull. From impulse 0 with r = 0.5, dvel = -4, rhs = 0 and cfm = 1, the new
      // impulse is 2.
      const F32x4 fresh = load(s.cfm) * max_of(old - load(s.r) * (dvel + load(s.rhs)), F32x4::zero());
      apply_normal4(im1_n, im2_n, s, fresh - old, v);
      store(s.impulse, fresh);
    }
  }
  if (solve_friction) {
    F32x4 sum = F32x4::zero();
    F32x4 weighted = F32x4::zero();
    for (std::size_t i = 0; i < CONTACT_SLOTS; ++i) {
      const F32x4 impulse = load(slots[i].impulse);
      sum = sum + impulse;
      weighted = weighted + impulse * load(twist_weights[i]);
    }
    const F32x4 mu = load(friction);
    if (num_contacts > 1) {
      // The largest torque friction can hold: with friction 0.5 and four contacts of impulse 10,
      // each 0.5 from the centre, it is 0.5 · 20 = 10.
      const F32x4 limit = mu * weighted;
      const F32x4 old = load(twist_impulse);
      F32x4 fresh = old - load(twist_r) * (dot(v.ang1 - v.ang2, n) + load(twist_rhs));
      // A NaN limit leaves the impulse unclamped.
      const F32x4 hi = geometry::abs(limit);
      const F32x4 lo = -hi;
      // False only for NaN, which for example infinite friction times a zero load produces.
      const Mask4 finite_limit = limit == limit;
      const F32x4 clamped = geometry::select(fresh < lo, lo, geometry::select(hi < fresh, hi, fresh));
      fresh = geometry::select(finite_limit, clamped, fresh);
      apply_twist4(sym_mul(ii1, n), sym_mul(ii2, n), fresh - old, v);
      store(twist_impulse, fresh);
    }
    const Vec3x4 t[2] = {load(tangent1), cross(n, load(tangent1))};
    // Both errors are measured before either impulse is applied, since the block is solved for the
    // two directions together. They already include the twist just applied.
    std::array<F32x4, 2> d;
    for (std::size_t k = 0; k < 2; ++k)
      d[k] = dot(t[k], v.lin1 - v.lin2) + dot(load(tangent.gcross1[k]), v.ang1) +
             dot(load(tangent.gcross2[k]), v.ang2) + load(tangent.rhs[k]);
    // A candidate outside the circle of radius friction × the manifold's
    // normal impulse is scaled back onto it.
    const contact_lanes::BlockStep step = contact_lanes::block_step4(tangent, d);
    const F32x4 limit = mu * sum;
    const F32x4 mag = geometry::sqrt(step.a * step.a + step.b * step.b);
    // With limit 2 and candidate (3, 4), mag is 5 and the result (1.2, 1.6). The strict comparison
    // also keeps a zero candidate inside a zero limit, so the 0 / 0 in `scale` is computed but not
    // selected.
    const Mask4 outside = limit < mag;
    const F32x4 scale = limit / mag;
    const F32x4 a = geometry::select(outside, step.a * scale, step.a);
    const F32x4 b = geometry::select(outside, step.b * scale, step.b);
    contact_lanes::finish_block4(tangent, {mul4(im1_, t[0]), mul4(im1_, t[1])}, {mul4(im2_, t[0]), mul4(im2_, t[1])},
                                 step, a, b, v);
  }
  contact_lanes::scatter_velocities(bodies, *this, v);
}

// Lets the whole record be skipped when no contact in it has to bounce.
bool ContactWithTwistFrictionBuilder::needs_restitution() const {
  for (const TwistBuilderSlotLanes& s : slots)
    for (const float term : s.restitution_term)
      if (term < 0.f) return true;
  return false;
}

void ContactWithTwistFrictionBuilder::solve_restitution(ContactWithTwistFriction& c, SolverBodies& bodies) const {
  if (!needs_restitution()) return;
  // Each lane's velocities are written back before the next lane reads its own, so the lanes act
  // one after another.
  for (std::size_t lane = 0; lane < c.lane_count; ++lane) {
    SolverVel v1 = contact_lanes::velocity_of(bodies, c.body1[lane]);
    SolverVel v2 = contact_lanes::velocity_of(bodies, c.body2[lane]);
    const Vec3 im1 = c.im1.get(lane);
    const Vec3 im2 = c.im2.get(lane);
    for (std::size_t i = 0; i < c.num_contacts; ++i) {
      NormalRowLanes& s = c.slots[i];
      const float target = slots[i].restitution_term[lane];
      const float impulse = s.impulse[lane];
      // Only contacts that bounce and carried load in this step go on. Written as a negated test,
      // it also skips a NaN target or impulse.
      if (!(target < 0.f && impulse + s.total_impulse[lane] > 0.f)) continue;
      float dvel;
      const Vec3 n = lane_normal_velocity_row(c, s, lane, v1, v2, &dvel);
      // Adding the negative target makes the row aim for a separating speed of that size: a target
      // of -3 asks for 3.
      const float fresh = contact_lanes::normal_impulse(impulse, s.r[lane], dvel + target, 1.f);
      const float d = fresh - impulse;
      v1.linear = v1.linear + mul(im1, n) * d;
      v1.angular = v1.angular + s.ii_gcross1.get(lane) * d;
      v2.linear = v2.linear - mul(im2, n) * d;
      v2.angular = v2.angular + s.ii_gcross2.get(lane) * d;
      s.impulse[lane] = fresh;
    }
    contact_lanes::store(bodies, c.body1[lane], v1);
    contact_lanes::store(bodies, c.body2[lane], v2);
  }
}

void ContactWithTwistFriction::writeback_impulses(NarrowPhase& narrow_phase) const {
  for (std::size_t lane = 0; lane < lane_count; ++lane) {
    if (refs[lane].edge == NO_INDEX) continue;
    PairManifold& m = narrow_phase.resolve_mut(refs[lane]);
    const Vec3 t1 = tangent1.get(lane);
    // Must be formed exactly as in generation, or the two friction impulses would be turned into
    // the wrong world direction.
    const Vec3 t2 = cross(dir1.get(lane), t1);
    const std::array<float, 2> impulse = tangent.lane_impulse(lane);
    for (std::size_t i = 0; i < num_contacts; ++i) {
      // The loop runs to the largest count among the lanes, so a lane with fewer contacts meets
      // slots that name no point.
      if (point_index[i][lane] == NO_POINT) continue;
      const std::size_t pi = contact_lanes::tracked_point(m, point_index[i][lane]);
      const float normal = slots[i].impulse[lane];
      // The total covers the substeps before the last update only, so the last impulse is added
      // here.
      contact_lanes::write_point_impulses(m.points, pi, normal, normal + slots[i].total_impulse[lane], impulse, t1,
                                          t2);
      m.points.word(pi, 6) = twist_impulse[lane];
    }
  }
}

}  // namespace kelvo::physics
