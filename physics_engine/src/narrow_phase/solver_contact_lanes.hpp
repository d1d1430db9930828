#pragma once
// solver_contacts_by_point with a manifold's chosen points side by side in
// SSE lanes (lanes past the count repeat the last point): every lane
// performs the rule's operations in its order, so each contact has the
// one-point result's bits. The records are read and the contacts and
// offsets written as whole 16-byte rows, turned between points and
// components by transposes shared by the four points, where one point at
// a time packed and unpacked every value. Inline: the pair update runs it
// for every manifold with points.

#if defined(__SSE2__)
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
                                              ManifoldSolverContact* out, __m128 c0, __m128 c1, __m128i c2,
                                              __m128 r1_xy, __m128 offsets) {
  if (lane >= count || (kept >> lane & 1u) == 0) return;
  float* const r = point_r1_words(p);
  if ((lane & 1u) == 0) _mm_storel_pi(reinterpret_cast<__m64*>(r), r1_xy);
  else _mm_storeh_pi(reinterpret_cast<__m64*>(r), r1_xy);
  _mm_store_ps(r + 2, offsets);
  float* const sc = &out->point1.x;
  _mm_storeu_ps(sc, c0);
  _mm_storeu_ps(sc + 4, c1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sc + 8), c2);
}

// The lanes' contact ids (lane i: the point chosen i-th, the new-point bit
// set where its total impulse is zero), each in the third row of its
// contact: two zero words of tangent velocity, the id, the reserved
// word. Taken for the four lanes at once, where each lane compared and
// branched on its own. Lanes past the count are never written, whatever
// their ids.
struct IdRows {
  __m128i r0, r1, r2, r3;
};
[[gnu::always_inline]] inline IdRows id_rows(const std::array<std::size_t, 4>& chosen, const ManifoldPoint& q0,
                                             const ManifoldPoint& q1, const ManifoldPoint& q2,
                                             const ManifoldPoint& q3) {
  static_assert(sizeof(std::size_t) == 8);
  // The low words of the four indices (each below 2^31).
  const __m128i ids = _mm_castps_si128(
      _mm_shuffle_ps(_mm_loadu_ps(reinterpret_cast<const float*>(chosen.data())),
                     _mm_loadu_ps(reinterpret_cast<const float*>(chosen.data() + 2)), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128 impulse = _mm_setr_ps(point_total_impulse(q0), point_total_impulse(q1), point_total_impulse(q2),
                                     point_total_impulse(q3));
  const __m128i fresh = _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(impulse, _mm_setzero_ps())),
                                      _mm_set1_epi32(static_cast<int>(CONTACT_ID_NEW_POINT)));
  const __m128i marked = _mm_or_si128(ids, fresh);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ab = _mm_unpacklo_epi32(marked, zero);
  const __m128i cd = _mm_unpackhi_epi32(marked, zero);
  return {_mm_unpacklo_epi64(zero, ab), _mm_unpackhi_epi64(zero, ab), _mm_unpacklo_epi64(zero, cd),
          _mm_unpackhi_epi64(zero, cd)};
}

// Lane i holding lane i + R (mod 4).
template <int R>
inline __m128 turned(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE((3 + R) & 3, (2 + R) & 3, (1 + R) & 3, R));
}

// Each kept lane's rank among the kept lanes in the tangent-plane order
// (by key, equal keys by lane: the order the insertion sort of the rule
// gives), every lane compared with every other at once. False when a key
// is not a number: the keys then have no order to count ranks in, and the
// rule's sort decides.
[[gnu::always_inline]] inline bool ranks_among_kept(__m128 key1, __m128 key2, unsigned kept,
                                                    std::array<std::uint32_t, 4>& slot) {
  if (_mm_movemask_ps(_mm_cmpunord_ps(key1, key2)) != 0) return false;
  const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
  const __m128 kept4 =
      _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(kept)), bits), bits));
  // Whether lane i + r (mod 4) comes before lane i: that lane comes
  // first on equal keys when it wrapped round, i + r >= 4.
  const auto before = [&](__m128 k1, __m128 k2, __m128 wrapped) {
    const __m128 second = _mm_or_ps(_mm_cmplt_ps(k2, key2), _mm_and_ps(_mm_cmpeq_ps(k2, key2), wrapped));
    return _mm_or_ps(_mm_cmplt_ps(k1, key1), _mm_and_ps(_mm_cmpeq_ps(k1, key1), second));
  };
  const auto lanes_from = [](int from) {
    return _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(from - 1)));
  };
  const __m128 next_first = before(turned<1>(key1), turned<1>(key2), lanes_from(3));
  // Lane i - 1 comes before lane i exactly when lane i does not come
  // before lane i - 1 (numbers, and lanes breaking ties, order every two
  // lanes one way): the answer for i + 3 is the one for i + 1 turned back
  // and negated, without its compares.
  const __m128 previous_first = _mm_andnot_ps(turned<3>(next_first), turned<3>(kept4));
  __m128i rank = _mm_setzero_si128();
  rank = _mm_sub_epi32(rank, _mm_castps_si128(_mm_and_ps(next_first, turned<1>(kept4))));
  rank = _mm_sub_epi32(rank, _mm_castps_si128(_mm_and_ps(before(turned<2>(key1), turned<2>(key2), lanes_from(2)),
                                                         turned<2>(kept4))));
  rank = _mm_sub_epi32(rank, _mm_castps_si128(previous_first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(slot.data()), rank);
  return true;
}

// The same ranks from the rule's sort, for keys that are not all numbers.
[[gnu::noinline]] inline void sorted_ranks_among_kept(__m128 key1, __m128 key2, std::size_t count, unsigned kept,
                                                     std::array<std::uint32_t, 4>& slot) {
  alignas(16) float k1[4], k2[4];
  _mm_store_ps(k1, key1);
  _mm_store_ps(k2, key2);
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
  ManifoldPoint* const points = m.points.data();
  const std::size_t last = count - 1;
  const std::size_t index[4] = {chosen[0], chosen[last < 1 ? last : 1], chosen[last < 2 ? last : 2], chosen[last]};
  ManifoldPoint& q0 = points[index[0]];
  ManifoldPoint& q1 = points[index[1]];
  ManifoldPoint& q2 = points[index[2]];
  ManifoldPoint& q3 = points[index[3]];
  const auto row = [](const ManifoldPoint& p, std::size_t at) {
    return _mm_load_ps(reinterpret_cast<const float*>(&p) + at);
  };
  __m128 a0 = row(q0, 0), a1 = row(q1, 0), a2 = row(q2, 0), a3 = row(q3, 0);
  __m128 b0 = row(q0, 4), b1 = row(q1, 4), b2 = row(q2, 4), b3 = row(q3, 4);
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
  const L::Points4 local1{a0, a1, a2};
  const L::Points4 local2{a3, b0, b1};
  const __m128 e4 = _mm_sub_ps(_mm_sub_ps(b2, _mm_set1_ps(f.skin1)), _mm_set1_ps(f.skin2));

  // The tangent-plane keys of the lanes.
  const auto [t1, t2] = tangent_basis(m.local_n1);
  const __m128 key1 = L::dot(local1, L::broadcast(t1));
  const __m128 key2 = L::dot(local1, L::broadcast(t2));

  const L::Points4 w1 = L::rotate(L::spread(L::load(f.pose1.rotation)), local1) + L::broadcast_translation(f.pose1);
  const L::Points4 w2 = L::rotate(L::spread(L::load(f.pose2.rotation)), local2) + L::broadcast_translation(f.pose2);

  unsigned kept = static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(e4, _mm_set1_ps(f.prediction + f.soft_margins))));
  const unsigned used = (1u << count) - 1u;
  if ((kept & used) != used) {
    alignas(16) float e[4], x1[4], y1[4], z1[4], x2[4], y2[4], z2[4];
    _mm_store_ps(e, e4);
    _mm_store_ps(x1, w1.x);
    _mm_store_ps(y1, w1.y);
    _mm_store_ps(z1, w1.z);
    _mm_store_ps(x2, w2.x);
    _mm_store_ps(y2, w2.y);
    _mm_store_ps(z2, w2.z);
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
  const L::Points4 p1 = w1 + n4 * _mm_sub_ps(L::dot(w2 - w1, n4), e4);
  const L::Points4 mid = (p1 + w2) * _mm_set1_ps(0.5f);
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
  __m128 c00 = out1.x, c01 = out1.y, c02 = out1.z, c03 = out2.x;
  __m128 c10 = out2.y, c11 = out2.z, c12 = e4, c13 = _mm_setzero_ps();
  __m128 o0 = r1.z, o1 = r2.x, o2 = r2.y, o3 = r2.z;
  _MM_TRANSPOSE4_PS(c00, c01, c02, c03);
  _MM_TRANSPOSE4_PS(c10, c11, c12, c13);
  _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
  const __m128 xy01 = _mm_unpacklo_ps(r1.x, r1.y);
  const __m128 xy23 = _mm_unpackhi_ps(r1.x, r1.y);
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
  const __m128 t1 = L::load(f.pose1.translation), t2 = L::load(f.pose2.translation);
  const __m128 n4 = L::load(m.normal);
  const __m128 com1 = f.side1.takes_part ? L::load(f.side1.center) : _mm_setzero_ps();
  const __m128 com2 = f.side2.takes_part ? L::load(f.side2.center) : _mm_setzero_ps();
  const L::PreparedRotation back1 =
      L::prepare(f.side1.takes_part ? L::conjugate(L::load(f.side1.rotation)) : _mm_setzero_ps());
  const L::PreparedRotation back2 =
      L::prepare(f.side2.takes_part ? L::conjugate(L::load(f.side2.rotation)) : _mm_setzero_ps());
  for (std::size_t i = 0; i < count; ++i) {
    ManifoldPoint& p = m.points[chosen[i]];
    const __m128 w1 = _mm_add_ps(L::rotate(q1, L::load(p.local_p1)), t1);
    const __m128 w2 = _mm_add_ps(L::rotate(q2, L::load(p.local_p2)), t2);
    const float e = p.dist - f.skin1 - f.skin2;
    if (!(e < f.prediction + f.soft_margins) && !kept_by_speed(e, L::to_vec3(w1), L::to_vec3(w2), m.normal, f))
      continue;
    std::uint32_t id = static_cast<std::uint32_t>(chosen[i]);
    if (point_total_impulse(p) == 0.f) id |= CONTACT_ID_NEW_POINT;
    const float shift = L::dot(_mm_sub_ps(w2, w1), n4) - e;
    const __m128 p1 = _mm_add_ps(w1, _mm_mul_ps(n4, _mm_set1_ps(shift)));
    const __m128 mid = _mm_mul_ps(_mm_add_ps(p1, w2), _mm_set1_ps(0.5f));
    L::store(point_r1_words(p), f.side1.takes_part ? _mm_sub_ps(mid, com1) : mid);
    L::store(point_r2_words(p), f.side2.takes_part ? _mm_sub_ps(mid, com2) : mid);
    // Every word written, in rising order: point 1 with a word of point 2
    // that the next row writes again, point 2 with the distance's place,
    // the distance and a zero tangent velocity, the id and the reserved
    // word.
    if (m.solver_contacts.size() == m.solver_contacts.capacity()) __builtin_unreachable();
    float* const sc = &m.solver_contacts.emplace_back(UNWRITTEN_CONTACT).point1.x;
    _mm_storeu_ps(sc, f.side1.takes_part ? L::rotate(back1, _mm_sub_ps(p1, com1)) : p1);
    _mm_storeu_ps(sc + 3, f.side2.takes_part ? L::rotate(back2, _mm_sub_ps(w2, com2)) : w2);
    _mm_storeu_ps(sc + 6, _mm_set_ss(e));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sc + 10), _mm_cvtsi32_si128(static_cast<int>(id)));
  }
}

// The lane form for any count: four lanes pay from three points on.
[[gnu::always_inline]] inline void lane_solver_contacts(PairManifold& m, const std::array<std::size_t, 4>& chosen,
                                                        std::size_t count, const ManifoldFrames& f) {
  if (count >= 3) four_lane_solver_contacts(m, chosen, count, f);
  else point_lane_solver_contacts(m, chosen, count, f);
}

}  // namespace kelvo::physics
#endif
