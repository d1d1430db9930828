#pragma once
// Four-lane building blocks of both contact kernels (twist and Coulomb
// friction): loading and storing side-by-side records, the lanes' body
// poses and velocities, the scalar helpers' lane forms, and what both do
// with a normal row and a friction block in every substep (refresh,
// impulses, the block's exact step). Each lane form
// uses the same operations in the same order as its scalar counterpart,
// so a lane's result does not depend on being computed four at a time.
//
// A record type here is any with `body1`, `body2` (solver indices, one
// per lane) and `lane_count` (lanes in use; the rest read as no body and
// are never written back).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <bit>

#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/physics/solver/contact_lane_access.hpp"
#include "kelvo/physics/solver/contact_twist.hpp"
#include "kelvo/physics/solver/lane_gather.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"

namespace kelvo::physics::contact_lanes {

using geometry::F32x4;
using geometry::Mask4;
using geometry::Vec3x4;

inline F32x4 load(const Lanes& a) { return F32x4::load(a.data()); }
inline void store(Lanes& a, F32x4 v) { v.store(a.data()); }
inline Vec3x4 load(const Vec3Lanes& a) { return {load(a.x), load(a.y), load(a.z)}; }
inline void store(Vec3Lanes& a, const Vec3x4& v) {
  store(a.x, v.x);
  store(a.y, v.y);
  store(a.z, v.z);
}

// std::max(a, b) is (a < b ? b : a), which the vector max gives with its
// operands swapped; likewise std::min(a, b) is (b < a ? b : a).
inline F32x4 max_of(F32x4 a, F32x4 b) { return geometry::max(b, a); }
inline F32x4 min_of(F32x4 a, F32x4 b) { return geometry::min(b, a); }

inline Vec3x4 mul4(const Vec3x4& a, const Vec3x4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

inline Vec3x4 sym_mul(const SymMat3Lanes& m, const Vec3x4& v) {
  const F32x4 m11 = load(m.m11), m12 = load(m.m12), m13 = load(m.m13);
  const F32x4 m22 = load(m.m22), m23 = load(m.m23), m33 = load(m.m33);
  return {m11 * v.x + m12 * v.y + m13 * v.z, m12 * v.x + m22 * v.y + m23 * v.z, m13 * v.x + m23 * v.y + m33 * v.z};
}

inline F32x4 inverse_or_zero4(F32x4 k) {
  const F32x4 s = F32x4::splat(SINGULAR);
  const Mask4 singular = (k > -s) & (k < s);
  return geometry::select(singular, F32x4::zero(), F32x4::splat(1.f) / k);
}

// The normal row's right-hand side of `SubstepSoftness::biased_rhs`, with
// each lane's drift-correction rate; also gives the part without bias.
inline F32x4 biased_rhs4(const SubstepSoftness& substep, F32x4 erp_inv_dt, F32x4 sep, F32x4* rhs_wo_bias) {
  *rhs_wo_bias = max_of(sep, F32x4::zero()) * F32x4::splat(substep.inv_dt);
  F32x4 bias = min_of(erp_inv_dt * sep, F32x4::zero());
  if (!std::isnan(-substep.max_corrective)) bias = max_of(bias, F32x4::splat(-substep.max_corrective));
  return *rhs_wo_bias + bias;
}

// A normal row's per-substep refresh at separation `sep`: both right-hand
// sides, the softness (`cfm_factor` while penetrating, else rigid), the
// step's total and the warm start scaled by `coefficient`.
inline void refresh_normal4(NormalRowLanes& n, const SubstepSoftness& substep, F32x4 erp_inv_dt, F32x4 cfm_factor,
                            F32x4 coefficient, F32x4 sep) {
  F32x4 rhs_wo_bias;
  store(n.rhs, biased_rhs4(substep, erp_inv_dt, sep, &rhs_wo_bias));
  store(n.rhs_wo_bias, rhs_wo_bias);
  store(n.cfm, geometry::select(sep <= F32x4::zero(), cfm_factor, F32x4::splat(1.f)));
  const F32x4 impulse = load(n.impulse);
  store(n.total_impulse, load(n.total_impulse) + impulse);
  store(n.impulse, impulse * coefficient);
}

// A friction block's per-substep refresh: the anchors' drift `delta`
// along each direction is pulled back within the substep (static
// friction holds its place, not just its speed), and the totals and warm
// starts move on as a normal row's.
inline void refresh_block4(FrictionBlockLanes& b, const std::array<Vec3x4, 2>& dirs, const Vec3x4& delta, F32x4 inv_dt,
                           F32x4 coefficient) {
  for (std::size_t d = 0; d < 2; ++d) {
    store(b.rhs[d], load(b.rhs_wo_bias[d]) + dot(dirs[d], delta) * inv_dt);
    const F32x4 impulse = load(b.impulse[d]);
    store(b.total_impulse[d], load(b.total_impulse[d]) + impulse);
    store(b.impulse[d], impulse * coefficient);
  }
}

// The four lanes' body velocities.
struct LaneVelocities {
  Vec3x4 lin1, ang1, lin2, ang2;
};

// Impulse d along a normal row (im·n of each body given).
inline void apply_normal4(const Vec3x4& im1_n, const Vec3x4& im2_n, const NormalRowLanes& n, F32x4 d,
                          LaneVelocities& v) {
  v.lin1 = v.lin1 + im1_n * d;
  v.ang1 = v.ang1 + load(n.ii_gcross1) * d;
  v.lin2 = v.lin2 - im2_n * d;
  v.ang2 = v.ang2 + load(n.ii_gcross2) * d;
}

// Impulse d along direction `dir` of a friction block (im·t of each body
// given).
inline void apply_tangent4(const Vec3x4& im1_t, const Vec3x4& im2_t, const FrictionBlockLanes& b, std::size_t dir,
                           F32x4 d, LaneVelocities& v) {
  v.lin1 = v.lin1 + im1_t * d;
  v.ang1 = v.ang1 + load(b.ii_gcross1[dir]) * d;
  v.lin2 = v.lin2 - im2_t * d;
  v.ang2 = v.ang2 + load(b.ii_gcross2[dir]) * d;
}

// One unclamped step of a friction block from its velocity errors `dv`
// along both directions: the exact solve of the 2 × 2 block (a singular
// block keeps its impulse), with the block's matrix for the clamp.
struct BlockStep {
  F32x4 k00, k11, k01, inv;
  F32x4 old0, old1;
  F32x4 a, b;
};
inline BlockStep block_step4(const FrictionBlockLanes& block, const std::array<F32x4, 2>& dv) {
  BlockStep s;
  s.k00 = load(block.k00);
  s.k11 = load(block.k11);
  s.k01 = F32x4::splat(0.5f) * load(block.k01x2);
  s.inv = inverse_or_zero4(s.k00 * s.k11 - s.k01 * s.k01);
  s.old0 = load(block.impulse[0]);
  s.old1 = load(block.impulse[1]);
  s.a = s.old0 - (s.k11 * dv[0] - s.k01 * dv[1]) * s.inv;
  s.b = s.old1 - (s.k00 * dv[1] - s.k01 * dv[0]) * s.inv;
  return s;
}

// The block's clamped impulses (a, b) applied and kept.
inline void finish_block4(FrictionBlockLanes& block, const std::array<Vec3x4, 2>& im1_t,
                          const std::array<Vec3x4, 2>& im2_t, const BlockStep& s, F32x4 a, F32x4 b,
                          LaneVelocities& v) {
  apply_tangent4(im1_t[0], im2_t[0], block, 0, a - s.old0, v);
  apply_tangent4(im1_t[1], im2_t[1], block, 1, b - s.old1, v);
  store(block.impulse[0], a);
  store(block.impulse[1], b);
}

// One contact slot of four lanes' manifolds, gathered side by side: lane l
// holds its manifold's contact min(slot, count − 1), so a lane with fewer
// contacts repeats its last one; a lane without any holds a zero contact
// (its builder never reads it).
struct SlotContacts {
  std::array<F32x4, SOLVER_CONTACT_WORDS> words;

  // Lane l's contact, word for word (the id words keep their bits).
  ManifoldSolverContact lane(std::size_t l) const {
    std::array<float, SOLVER_CONTACT_WORDS> w;
    for (std::size_t j = 0; j < SOLVER_CONTACT_WORDS; ++j) w[j] = words[j].lane(static_cast<int>(l));
    return std::bit_cast<ManifoldSolverContact>(w);
  }
};

// Every slot of four lanes' manifolds, each lane capped at CONTACT_SLOTS
// contacts.
inline void gather_slots(const std::array<const PairManifold*, CONTACT_LANES>& manifolds,
                         std::array<SlotContacts, CONTACT_SLOTS>& out) {
  static const ManifoldSolverContact NO_CONTACT{};
  std::array<const ManifoldSolverContact*, CONTACT_LANES> lanes{};
  std::array<std::size_t, CONTACT_LANES> counts{};
  for (std::size_t l = 0; l < CONTACT_LANES; ++l) {
    counts[l] = std::min(manifolds[l]->solver_contacts.size(), CONTACT_SLOTS);
    lanes[l] = counts[l] == 0 ? &NO_CONTACT : manifolds[l]->solver_contacts.data();
  }
  for (std::size_t i = 0; i < CONTACT_SLOTS; ++i) {
    std::array<std::size_t, CONTACT_LANES> index{};
    for (std::size_t l = 0; l < CONTACT_LANES; ++l) index[l] = counts[l] == 0 ? 0 : std::min(i, counts[l] - 1);
    gather_solver_contacts_x4(out[i].words, lanes, index);
  }
}

// The four lanes' body poses (rotation and centre of mass).
struct LanePoses {
  Vec3x4 imag;
  F32x4 w;
  Vec3x4 centre;
};

inline LanePoses gather_poses(const SolverBodies& bodies, const std::array<std::uint32_t, CONTACT_LANES>& index,
                              std::size_t lane_count) {
  std::array<SolverPose, CONTACT_LANES> p{};
  for (std::size_t k = 0; k < lane_count; ++k) p[k] = pose_of(bodies, index[k]);
  auto four = [&](auto f) { return F32x4::from_lanes(f(p[0]), f(p[1]), f(p[2]), f(p[3])); };
  return {{four([](const SolverPose& q) { return q.rotation.x; }), four([](const SolverPose& q) { return q.rotation.y; }),
           four([](const SolverPose& q) { return q.rotation.z; })},
          four([](const SolverPose& q) { return q.rotation.w; }),
          {four([](const SolverPose& q) { return q.center.x; }), four([](const SolverPose& q) { return q.center.y; }),
           four([](const SolverPose& q) { return q.center.z; })}};
}

// The rotation of the scalar quaternion, v + 2w(q×v) + 2q×(q×v).
inline Vec3x4 rotate4(const LanePoses& p, const Vec3x4& v) { return geometry::rotate(p.imag, p.w, v); }

template <class Record>
LaneVelocities gather_velocities(const SolverBodies& bodies, const Record& c) {
  std::array<SolverVel, CONTACT_LANES> v1{}, v2{};
  for (std::size_t k = 0; k < c.lane_count; ++k) {
    v1[k] = velocity_of(bodies, c.body1[k]);
    v2[k] = velocity_of(bodies, c.body2[k]);
  }
  auto lanes = [](const std::array<SolverVel, CONTACT_LANES>& v, bool angular) {
    auto f = [&](std::size_t k) { return angular ? v[k].angular : v[k].linear; };
    return Vec3x4{F32x4::from_lanes(f(0).x, f(1).x, f(2).x, f(3).x), F32x4::from_lanes(f(0).y, f(1).y, f(2).y, f(3).y),
                  F32x4::from_lanes(f(0).z, f(1).z, f(2).z, f(3).z)};
  };
  return {lanes(v1, false), lanes(v1, true), lanes(v2, false), lanes(v2, true)};
}

// Lanes are written body 1 of every lane first, then body 2 of every lane.
template <class Record>
void scatter_velocities(SolverBodies& bodies, const Record& c, const LaneVelocities& v) {
  auto at = [](const Vec3x4& a, std::size_t k) { return Vec3{a.x.lane(int(k)), a.y.lane(int(k)), a.z.lane(int(k))}; };
  for (std::size_t k = 0; k < c.lane_count; ++k) store(bodies, c.body1[k], SolverVel{at(v.lin1, k), at(v.ang1, k)});
  for (std::size_t k = 0; k < c.lane_count; ++k) store(bodies, c.body2[k], SolverVel{at(v.lin2, k), at(v.ang2, k)});
}

}  // namespace kelvo::physics::contact_lanes
