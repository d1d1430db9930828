#pragma once
// Two rotations at once: two four-lane vectors side by side, each half
// turned by its own quaternion with the lane operations quat_lanes::rotate
// performs, in its order (no fused multiply-add), so each half is that
// call's result to the bit. In the box update's VEX clone the pair is one
// AVX register and a turn costs the instructions of one; the pair type is
// only used there (elsewhere it would be split into two SSE registers and
// gain nothing). Vectors are passed by reference: a 32-byte vector passed
// by value would change the calling convention with the build's target.

#include <cstdint>
#include <cstring>

#include "box_manifold_versions.hpp"
#include "convex_core.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/geometry/query/contact_manifold.hpp"
#include "point_lanes.hpp"

#if defined(KELVO_CONTACT_VEX)
#define KELVO_POINT_PAIR_LANES 1

namespace kelvo::geometry::detail {

typedef float F32x4Pair __attribute__((vector_size(32)));
typedef std::int32_t I32x4Pair __attribute__((vector_size(32)));
typedef float F32x4Half __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void pair_of(__m128 lo, __m128 hi, F32x4Pair& out) {
  const F32x4Half l = lo, h = hi;
  out = __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7);
}
[[gnu::always_inline]] inline __m128 low_half(const F32x4Pair& v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
[[gnu::always_inline]] inline __m128 high_half(const F32x4Pair& v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
// Lanes (y, z, x, w) of each half, quat_lanes::cross's shuffle.
[[gnu::always_inline]] inline void yzx_pair(const F32x4Pair& v, F32x4Pair& out) {
  out = __builtin_shufflevector(v, v, 1, 2, 0, 3, 5, 6, 4, 7);
}

// A quaternion in each half, spread for the turns: its imaginary part (the
// fourth lane cleared), that part's (y, z, x), and w in every lane.
struct QuatPair {
  F32x4Pair imag;
  F32x4Pair imag_yzx;
  F32x4Pair w;
};
[[gnu::always_inline]] inline void quat_pair(__m128 lo, __m128 hi, QuatPair& q) {
  F32x4Pair both;
  pair_of(lo, hi, both);
  const I32x4Pair xyz = {-1, -1, -1, 0, -1, -1, -1, 0};
  q.imag = reinterpret_cast<F32x4Pair>(reinterpret_cast<I32x4Pair>(both) & xyz);
  yzx_pair(q.imag, q.imag_yzx);
  q.w = __builtin_shufflevector(both, both, 3, 3, 3, 3, 7, 7, 7, 7);
}
// a × b in each half as quat_lanes::cross(a, b).
[[gnu::always_inline]] inline void cross_pair(const F32x4Pair& a, const F32x4Pair& a_yzx, const F32x4Pair& b,
                                              F32x4Pair& out) {
  F32x4Pair b_yzx;
  yzx_pair(b, b_yzx);
  const F32x4Pair c = a * b_yzx - a_yzx * b;
  yzx_pair(c, out);
}
// Each half of v (fourth lanes 0) turned by its half of q, as
// quat_lanes::rotate(q, v).
[[gnu::always_inline]] inline void rotate_pair(const QuatPair& q, F32x4Pair& v) {
  F32x4Pair c;
  cross_pair(q.imag, q.imag_yzx, v, c);
  const F32x4Pair t = c * 2.f;
  F32x4Pair d;
  cross_pair(q.imag, q.imag_yzx, t, d);
  v = (v + t * q.w) + d;
}

// rotate_unit_axes(pos.rotation, axes) and the inverse pose of
// inverse_and_back_normal, in two turns: the x and y axes, then the z axis
// and the translation turned by the conjugate. The z axis is stored by a
// whole register, its fourth lane landing just past axes[2] (the caller
// writes that word afterwards).
[[gnu::always_inline]] inline void rotate_unit_axes_and_invert(const Isometry& pos, Vec3* axes, PoseRegisters& inv) {
  const __m128 neg3 = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, INT32_MIN, INT32_MIN, 0));
  const PoseRegisters p = pose_registers(pos);
  inv.rotation = quat_lanes::conjugate(p.rotation);
  QuatPair same, mixed;
  quat_pair(p.rotation, p.rotation, same);
  quat_pair(p.rotation, inv.rotation, mixed);
  F32x4Pair xy, zt;
  pair_of(_mm_setr_ps(1.f, 0.f, 0.f, 0.f), _mm_setr_ps(0.f, 1.f, 0.f, 0.f), xy);
  pair_of(_mm_setr_ps(0.f, 0.f, 1.f, 0.f), p.translation, zt);
  rotate_pair(same, xy);
  rotate_pair(mixed, zt);
  _mm_storeu_ps(&axes[0].x, low_half(xy));
  _mm_storeu_ps(&axes[1].x, high_half(xy));
  _mm_storeu_ps(&axes[2].x, low_half(zt));
  inv.translation = _mm_xor_ps(high_half(zt), neg3);
}

// store_points, two points a turn: the same records to the bit. Returns
// back_normal(pos21, n), turned beside the last point when the count is
// odd (the half a lone point leaves free) and alone otherwise.
[[gnu::always_inline]] inline Vec3 store_point_pairs(const PoseRegisters& pos21, const CorePoint* pts, int count,
                                                     Vec3 n, TrackedContact* out) {
  QuatPair q;
  quat_pair(pos21.rotation, pos21.rotation, q);
  F32x4Pair shift;
  pair_of(pos21.translation, pos21.translation, shift);
  const I32x4Pair xyz = {-1, -1, -1, 0, -1, -1, -1, 0};
  const __m128 neg3 = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, INT32_MIN, INT32_MIN, 0));
  const __m128 back = _mm_xor_ps(_mm_setr_ps(n.x, n.y, n.z, 0.f), neg3);
  // p1 with p2.x behind it, then the moved p2 and the distance over that
  // p2.x, then the two ids.
  auto store_record = [](TrackedContact& t, const CorePoint& p, __m128 moved) {
    _mm_storeu_ps(&t.local_p1.x, _mm_loadu_ps(&p.p1.x));
    _mm_storeu_ps(&t.local_p2.x, moved);
    std::memcpy(&t.fid1, &p.fid1, 2 * sizeof(std::uint32_t));
  };
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const CorePoint* p = pts + i;
    // p2 and the distance of each point; the turn takes p2 with its fourth
    // lane cleared, and the distance goes back in behind the moved p2.
    F32x4Pair rows;
    pair_of(_mm_loadu_ps(&p[0].p2.x), _mm_loadu_ps(&p[1].p2.x), rows);
    F32x4Pair v = reinterpret_cast<F32x4Pair>(reinterpret_cast<I32x4Pair>(rows) & xyz);
    rotate_pair(q, v);
    v = v + shift;
    const F32x4Pair moved = __builtin_shufflevector(v, rows, 0, 1, 2, 11, 4, 5, 6, 15);
    store_record(out[i], p[0], low_half(moved));
    store_record(out[i + 1], p[1], high_half(moved));
  }
  alignas(16) float b[4];
  if (i == count) {
    _mm_store_ps(b, quat_lanes::rotate(pos21.rotation, back));
    return {b[0], b[1], b[2]};
  }
  // The last point in the low half, the reversed normal in the high half:
  // the shift is added to the point only.
  F32x4Pair rows;
  pair_of(_mm_loadu_ps(&pts[i].p2.x), back, rows);
  F32x4Pair v = reinterpret_cast<F32x4Pair>(reinterpret_cast<I32x4Pair>(rows) & xyz);
  rotate_pair(q, v);
  const F32x4Pair shifted = v + shift;
  const F32x4Pair moved = __builtin_shufflevector(shifted, rows, 0, 1, 2, 11, 4, 5, 6, 7);
  store_record(out[i], pts[i], low_half(moved));
  _mm_store_ps(b, high_half(v));
  return {b[0], b[1], b[2]};
}

}  // namespace kelvo::geometry::detail
#endif
