#pragma once
// solver_contacts_by_point with a manifold's chosen points side by side in
// F32x4 lanes (lanes past the count repeat the last point): every lane
// performs the rule's operations in its order, so each contact has the
// one-point result's bits. The records are read and the contacts and
// offsets written as whole 16-byte rows, turned between points and
// components by transposes shared by the four points, where one point at
// a time packed and unpacked every value. Inline: the pair update runs it
// for every manifold with points.

#include <cstddef>
#include <utility>

#include "kelvo/physics/narrow_phase/solver_contact_rules.hpp"
#include "narrow_phase/point_lanes.hpp"

namespace kelvo::physics {

namespace contact_rows {
// A tracked point is read as 16-byte rows: local_p1 and local_p2.x, then
// local_p2.y, local_p2.z and dist.
static_assert(alignof(ManifoldPoint) % 16 == 0);
static_assert(offsetof(ManifoldPoint, local_p1) == 0 && offsetof(ManifoldPoint, local_p2) == 12 &&
              offsetof(ManifoldPoint, dist) == 24);
// Its offsets r1 and r2 are written as r1.x, r1.y and then the aligned
// row r1.z, r2.
inline constexpr std::size_t R1_BYTE =
    offsetof(ManifoldPoint, update_words) + sizeof(float) * geometry::update_word_slot(point_data::R1);
static_assert(R1_BYTE % 16 == 8 && R1_BYTE + 24 == sizeof(ManifoldPoint));
// A solver contact is three rows: point1 and point2.x; point2.y, point2.z,
// dist and tangent_velocity.x; tangent_velocity.y, .z, contact_id and the
// reserved word.
static_assert(offsetof(ManifoldSolverContact, point2) == 12 && offsetof(ManifoldSolverContact, dist) == 24 &&
              offsetof(ManifoldSolverContact, tangent_velocity) == 28 &&
              offsetof(ManifoldSolverContact, contact_id) == 40 && sizeof(ManifoldSolverContact) == 48);
}  // namespace contact_rows

// One contact and the offsets of its tracked point from a lane's rows,
// when the lane is in use and its point kept.
[[gnu::always_inline]] inline void write_lane(unsigned lane, std::size_t count, unsigned kept, ManifoldPoint& p,
                                              ManifoldSolverContact* out, lanes::F32x4 c0,
                                              lanes::F32x4 c1, lanes::F32x4 c2,
                                              lanes::F32x4 r1_xy, lanes::F32x4 offsets) {
  if (lane >= count || (kept >> lane & 1u) == 0) return;
  float* const r = point_r1_words(p);
  if ((lane & 1u) == 0) r1_xy.store_low2(r);
  else r1_xy.store_high2(r);
  offsets.store_aligned(r + 2);
  float* const sc = &out->point1.x;
  c0.store(sc);
  c1.store(sc + 4);
  c2.store(sc + 8);
}

// The lanes' contact ids (lane i: the point chosen i-th, the new-point bit
// set where its total impulse is zero), each in the third row of its
// contact: two zero words of tangent velocity, the id, the reserved
// word. Taken for the four lanes at once, where each lane compared and
// branched on its own. Lanes past the count are never written, whatever
// their ids.
struct IdRows {
  lanes::F32x4 r0, r1, r2, r3;
};
[[gnu::always_inline]] inline IdRows id_rows(const std::array<std::size_t, 4>& chosen, const ManifoldPoint& q0,
                                             const ManifoldPoint& q1, const ManifoldPoint& q2,
                                             const ManifoldPoint& q3) {
  using lanes::F32x4;
  static_assert(sizeof(std::size_t) == 8);
  // The low words of the four indices (each below 2^31), as bit patterns.
  const float* const words = reinterpret_cast<const float*>(chosen.data());
  const F32x4 ids = geometry::shuffle<0, 2, 0, 2>(F32x4::load(words), F32x4::load(words + 4));
  const F32x4 impulse = F32x4::from_lanes(point_total_impulse(q0), point_total_impulse(q1),
                                          point_total_impulse(q2), point_total_impulse(q3));
  const F32x4 fresh = geometry::keep(impulse == F32x4::zero(),
                                     F32x4::from_bits(CONTACT_ID_NEW_POINT, CONTACT_ID_NEW_POINT,
                                                      CONTACT_ID_NEW_POINT, CONTACT_ID_NEW_POINT));
  const F32x4 marked = geometry::bits_or(ids, fresh);
  const F32x4 zero = F32x4::zero();
  const F32x4 ab = geometry::interleave_low(marked, zero);
  const F32x4 cd = geometry::interleave_high(marked, zero);
  return {geometry::low_halves(zero, ab), geometry::high_halves(zero, ab), geometry::low_halves(zero, cd),
          geometry::high_halves(zero, cd)};
}

// Lane i holding lane i + R (mod 4).
template <int R, class Lanes>
KELVO_LANE_OP Lanes turned(Lanes v) {
  return geometry::shuffle<R, (1 + R) & 3, (2 + R) & 3, (3 + R) & 3>(v);
}

// Each kept lane's rank among the kept lanes in the tangent-plane order
// (by key, equal keys by lane: the order the insertion sort of the rule
// gives), every lane compared with every other at once. False when a key
// is not a number: the keys then have no order to count ranks in, and the
// rule's sort decides.
[[gnu::always_inline]] inline bool ranks_among_kept(lanes::F32x4 key1, lanes::F32x4 key2,
                                                    unsigned kept, std::array<std::uint32_t, 4>& slot) {
  using lanes::F32x4;
  using lanes::Mask4;
  if (geometry::unordered(key1, key2).any()) return false;
  const Mask4 kept4 = Mask4::from_bits(kept);
  // Whether lane i + r (mod 4) comes before lane i: that lane comes
  // first on equal keys when it wrapped round, i + r >= 4.
  const auto before = [&](F32x4 k1, F32x4 k2, Mask4 wrapped) {
    const Mask4 second = (k2 < key2) | ((k2 == key2) & wrapped);
    return (k1 < key1) | ((k1 == key1) & second);
  };
  // Lanes from..3.
  const auto lanes_from = [](unsigned from) { return Mask4::from_bits(0xfu << from & 0xfu); };
  const Mask4 next_first = before(turned<1>(key1), turned<1>(key2), lanes_from(3));
  // Lane i - 1 comes before lane i exactly when lane i does not come
  // before lane i - 1 (numbers, and lanes breaking ties, order every two
  // lanes one way): the answer for i + 3 is the one for i + 1 turned back
  // and negated, without its compares.
  const Mask4 previous_first = geometry::and_not(turned<3>(kept4), turned<3>(next_first));
  // A set lane is −1 as an integer: each subtraction counts one.
  F32x4 rank = F32x4::zero();
  rank = geometry::sub_u32(rank, geometry::mask_lanes(next_first & turned<1>(kept4)));
  rank = geometry::sub_u32(
      rank, geometry::mask_lanes(before(turned<2>(key1), turned<2>(key2), lanes_from(2)) & turned<2>(kept4)));
  rank = geometry::sub_u32(rank, geometry::mask_lanes(previous_first));
  rank.store(reinterpret_cast<float*>(slot.data()));
  return true;
}

// The same ranks from the rule's sort, for keys that are not all numbers.
[[gnu::noinline]] inline void sorted_ranks_among_kept(lanes::F32x4 key1, lanes::F32x4 key2,
                                                     std::size_t count, unsigned kept,
                                                     std::array<std::uint32_t, 4>& slot) {
  alignas(16) float k1[4], k2[4];
  key1.store_aligned(k1);
  key2.store_aligned(k2);
  std::array<std::pair<float, float>, 4> key{};
  for (std::size_t i = 0; i < count; ++i) key[i] = {k1[i], k2[i]};
  std::array<std::uint8_t, 4> lane{0, 1, 2, 3};
  sort_by_keys(key, count, lane);
  slot = {};
  std::uint32_t kept_count = 0;
  for (std::size_t k = 0; k < count; ++k)
    if ((kept >> lane[k] & 1u) != 0) slot[lane[k]] = kept_count++;
}

// Up to four points, lane i holding chosen point i (lanes past the count
// repeat the last). The lanes are computed in the chosen order and each
// contact written to its place in the tangent-plane order. The solver
// list must have room for four more contacts.
[[gnu::always_inline]] inline void four_lane_solver_contacts(PairManifold& m, const std::array<std::size_t, 4>& chosen,
                                                             std::size_t count, const ManifoldFrames& f) {
  namespace L = lanes;
  using lanes::F32x4;
  ManifoldPoint* const points = m.points.data();
  const std::size_t last = count - 1;
  const std::size_t index[4] = {chosen[0], chosen[last < 1 ? last : 1], chosen[last < 2 ? last : 2], chosen[last]};
  ManifoldPoint& q0 = points[index[0]];
  ManifoldPoint& q1 = points[index[1]];
  ManifoldPoint& q2 = points[index[2]];
  ManifoldPoint& q3 = points[index[3]];
  const auto row = [](const ManifoldPoint& p, std::size_t at) {
    return F32x4::load_aligned(reinterpret_cast<const float*>(&p) + at);
  };
  F32x4 a0 = row(q0, 0), a1 = row(q1, 0), a2 = row(q2, 0), a3 = row(q3, 0);
  F32x4 b0 = row(q0, 4), b1 = row(q1, 4), b2 = row(q2, 4), b3 = row(q3, 4);
  geometry::transpose(a0, a1, a2, a3);
  geometry::transpose(b0, b1, b2, b3);
  const L::Points4 local1{a0, a1, a2};
  const L::Points4 local2{a3, b0, b1};
  const F32x4 e4 = (b2 - F32x4::splat(f.skin1)) - F32x4::splat(f.skin2);

  // The tangent-plane keys of the lanes.
  const auto [t1, t2] = tangent_basis(m.local_n1);
  const F32x4 key1 = L::dot(local1, L::broadcast(t1));
  const F32x4 key2 = L::dot(local1, L::broadcast(t2));

  const L::Points4 w1 = L::rotate(L::spread(L::load(f.pose1.rotation)), local1) + L::broadcast_translation(f.pose1);
  const L::Points4 w2 = L::rotate(L::spread(L::load(f.pose2.rotation)), local2) + L::broadcast_translation(f.pose2);

  unsigned kept = (e4 < F32x4::splat(f.prediction + f.soft_margins)).bits();
  const unsigned used = (1u << count) - 1u;
  if ((kept & used) != used) {
    alignas(16) float e[4], x1[4], y1[4], z1[4], x2[4], y2[4], z2[4];
    e4.store_aligned(e);
    w1.x.store_aligned(x1);
    w1.y.store_aligned(y1);
    w1.z.store_aligned(z1);
    w2.x.store_aligned(x2);
    w2.y.store_aligned(y2);
    w2.z.store_aligned(z2);
    for (std::size_t i = 0; i < count; ++i)
      if ((kept >> i & 1u) == 0 && kept_by_speed(e[i], {x1[i], y1[i], z1[i]}, {x2[i], y2[i], z2[i]}, m.normal, f))
        kept |= 1u << i;
  }

  // Each kept lane's place in the list: its rank in the order among the
  // kept lanes. The contacts are appended unwritten (write_lane writes
  // each whole): zeroed first, they took twice the stores.
  kept &= used;
  std::array<std::uint32_t, 4> slot;
  if (!ranks_among_kept(key1, key2, kept, slot)) sorted_ranks_among_kept(key1, key2, count, kept, slot);
  SolverContactList& list = m.solver_contacts;
  const std::size_t first = list.size();
  for (int k = 0; k < 4; ++k) {
    // The caller left room for four contacts: the append never grows the
    // list, and told so it keeps no path that may call the allocator (and
    // no dozen values saved around that call).
    if (list.size() == list.capacity()) __builtin_unreachable();
    list.emplace_back(UNWRITTEN_CONTACT);
  }
  // Four appended and the unkept cut off again: no loop on the count.
  // The kept lanes counted by halves of the four bits (the baseline
  // target would call a library routine for a population count).
  const unsigned pairs = kept - ((kept >> 1) & 5u);
  const unsigned kept_count = (pairs & 3u) + (pairs >> 2);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(first + kept_count), list.end());
  ManifoldSolverContact* const out = list.data() + first;

  const L::Points4 n4 = L::broadcast(m.normal);
  const L::Points4 p1 = w1 + n4 * (L::dot(w2 - w1, n4) - e4);
  const L::Points4 mid = (p1 + w2) * F32x4::splat(0.5f);
  L::Points4 r1 = mid, r2 = mid, out1 = p1, out2 = w2;
  if (f.side1.takes_part) {
    const L::Points4 com = L::broadcast(f.side1.center);
    r1 = mid - com;
    out1 = L::rotate(L::spread(L::conjugate(L::load(f.side1.rotation))), p1 - com);
  }
  if (f.side2.takes_part) {
    const L::Points4 com = L::broadcast(f.side2.center);
    r2 = mid - com;
    out2 = L::rotate(L::spread(L::conjugate(L::load(f.side2.rotation))), w2 - com);
  }

  // Back to one row per point.
  F32x4 c00 = out1.x, c01 = out1.y, c02 = out1.z, c03 = out2.x;
  F32x4 c10 = out2.y, c11 = out2.z, c12 = e4, c13 = F32x4::zero();
  F32x4 o0 = r1.z, o1 = r2.x, o2 = r2.y, o3 = r2.z;
  geometry::transpose(c00, c01, c02, c03);
  geometry::transpose(c10, c11, c12, c13);
  geometry::transpose(o0, o1, o2, o3);
  const F32x4 xy01 = geometry::interleave_low(r1.x, r1.y);
  const F32x4 xy23 = geometry::interleave_high(r1.x, r1.y);
  const IdRows ids = id_rows(chosen, q0, q1, q2, q3);
  write_lane(0, count, kept, q0, out + slot[0], c00, c10, ids.r0, xy01, o0);
  write_lane(1, count, kept, q1, out + slot[1], c01, c11, ids.r1, xy01, o1);
  write_lane(2, count, kept, q2, out + slot[2], c02, c12, ids.r2, xy23, o2);
  write_lane(3, count, kept, q3, out + slot[3], c03, c13, ids.r3, xy23, o3);
}

// The same for one or two points, each point's x, y and z in the lanes of
// one register: four lanes of points would cost as much as four points.
// The list must have room for four more contacts here too.
[[gnu::always_inline]] inline void point_lane_solver_contacts(PairManifold& m, std::array<std::size_t, 4> chosen,
                                                              std::size_t count, const ManifoldFrames& f) {
  namespace L = lanes;
  using lanes::F32x4;
  // order_in_tangent_plane, inline for two points: its sort is then one
  // comparison of the two keys, where the call was a third of the work.
  if (count == 2) {
    const auto [t1, t2] = tangent_basis(m.local_n1);
    const Point3& a = m.points[chosen[0]].local_p1;
    const Point3& b = m.points[chosen[1]].local_p1;
    if (std::pair{dot(b, t1), dot(b, t2)} < std::pair{dot(a, t1), dot(a, t2)}) std::swap(chosen[0], chosen[1]);
  } else if (count > 2) {
    order_in_tangent_plane(m, chosen, count);
  }
  const L::PreparedRotation q1 = L::prepare(L::load(f.pose1.rotation));
  const L::PreparedRotation q2 = L::prepare(L::load(f.pose2.rotation));
  const F32x4 t1 = L::load(f.pose1.translation), t2 = L::load(f.pose2.translation);
  const F32x4 n4 = L::load(m.normal);
  const F32x4 com1 = f.side1.takes_part ? L::load(f.side1.center) : F32x4::zero();
  const F32x4 com2 = f.side2.takes_part ? L::load(f.side2.center) : F32x4::zero();
  const L::PreparedRotation back1 =
      L::prepare(f.side1.takes_part ? L::conjugate(L::load(f.side1.rotation)) : F32x4::zero());
  const L::PreparedRotation back2 =
      L::prepare(f.side2.takes_part ? L::conjugate(L::load(f.side2.rotation)) : F32x4::zero());
  for (std::size_t i = 0; i < count; ++i) {
    ManifoldPoint& p = m.points[chosen[i]];
    const F32x4 w1 = L::rotate(q1, L::load(p.local_p1)) + t1;
    const F32x4 w2 = L::rotate(q2, L::load(p.local_p2)) + t2;
    const float e = p.dist - f.skin1 - f.skin2;
    if (!(e < f.prediction + f.soft_margins) && !kept_by_speed(e, L::to_vec3(w1), L::to_vec3(w2), m.normal, f))
      continue;
    std::uint32_t id = static_cast<std::uint32_t>(chosen[i]);
    if (point_total_impulse(p) == 0.f) id |= CONTACT_ID_NEW_POINT;
    const float shift = L::dot(w2 - w1, n4) - e;
    const F32x4 p1 = w1 + n4 * F32x4::splat(shift);
    const F32x4 mid = (p1 + w2) * F32x4::splat(0.5f);
    L::store(point_r1_words(p), f.side1.takes_part ? mid - com1 : mid);
    L::store(point_r2_words(p), f.side2.takes_part ? mid - com2 : mid);
    // Every word written, in rising order: point 1 with a word of point 2
    // that the next row writes again, point 2 with the distance's place,
    // the distance and a zero tangent velocity, the id and the reserved
    // word.
    if (m.solver_contacts.size() == m.solver_contacts.capacity()) __builtin_unreachable();
    float* const sc = &m.solver_contacts.emplace_back(UNWRITTEN_CONTACT).point1.x;
    (f.side1.takes_part ? L::rotate(back1, p1 - com1) : p1).store(sc);
    (f.side2.takes_part ? L::rotate(back2, w2 - com2) : w2).store(sc + 3);
    F32x4::from_lanes(e, 0.f, 0.f, 0.f).store(sc + 6);
    F32x4::from_bits(id, 0u, 0u, 0u).store_low2(sc + 10);
  }
}

// The lane form for any count: four lanes pay from three points on.
[[gnu::always_inline]] inline void lane_solver_contacts(PairManifold& m, const std::array<std::size_t, 4>& chosen,
                                                        std::size_t count, const ManifoldFrames& f) {
  if (count >= 3) four_lane_solver_contacts(m, chosen, count, f);
  else point_lane_solver_contacts(m, chosen, count, f);
}

}  // namespace kelvo::physics
