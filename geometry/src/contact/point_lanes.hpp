#pragma once
// A pose applied to four points at once, one coordinate a register: each
// lane performs Isometry::transform_point's operations in its order (the
// rotation v + 2w(q×v) + q×(2 q×v), then the translation), so the four
// results are the four calls' to the bit (two-operand SSE spends a copy
// on most operations, so four points cost about two thirds of four
// single transforms, transposes included).

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "convex_core.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/query/contact_manifold.hpp"

namespace kelvo::geometry::detail {

#if defined(__SSE2__)
// A pose in two registers: the rotation (x, y, z, w) and the translation
// (x, y, z, and a fourth lane no result reads). Lanes are spread from
// them by a shuffle each, where a pose in memory costs a load and a
// shuffle a lane.
struct PoseRegisters {
  __m128 rotation;
  __m128 translation;
};
inline PoseRegisters pose_registers(const Isometry& m) {
  return {_mm_loadu_ps(&m.rotation.x), _mm_setr_ps(m.translation.x, m.translation.y, m.translation.z, 0.f)};
}
template <int LANE>
inline F32x4 spread(__m128 v) {
  return {_mm_shuffle_ps(v, v, _MM_SHUFFLE(LANE, LANE, LANE, LANE))};
}
inline Vec3x4 transform_point_lanes(const PoseRegisters& m, const Vec3x4& p) {
  const Vec3x4 imag{spread<0>(m.rotation), spread<1>(m.rotation), spread<2>(m.rotation)};
  const Vec3x4 shift{spread<0>(m.translation), spread<1>(m.translation), spread<2>(m.translation)};
  return rotate(imag, spread<3>(m.rotation), p) + shift;
}
inline Vec3x4 transform_point_lanes(const Isometry& m, const Vec3x4& p) { return transform_point_lanes(pose_registers(m), p); }

// Corners 0, 1, 2 and 4 (into corners[0], [1], [2], [4] of eight) of a
// box with half extents `half` placed by `pose` (corner c has the + half
// extent on axis k when bit k of c is set), and its axes: axis k the edge from corner 0 to corner 2^k over
// its length, or the unit axis k when the length is not above 0. Four
// corners in lanes, then three axes in lanes, each lane performing
// Isometry::transform_point and try_normalize's operations in their
// order: the corners and axes made one at a time, to the bit.
inline void place_box_axes(const Isometry& pose, Vec3 half, Point3* corners, Vec3* axes) {
  // Lane l holds corner 0, 1, 2, 4: sign bits set where its side bit is 0.
  const __m128 sx = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, 0, INT32_MIN, INT32_MIN));
  const __m128 sy = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, INT32_MIN, 0, INT32_MIN));
  const __m128 sz = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, INT32_MIN, INT32_MIN, 0));
  const Vec3x4 placed = transform_point_lanes(pose, {{_mm_xor_ps(_mm_set1_ps(half.x), sx)},
                                                     {_mm_xor_ps(_mm_set1_ps(half.y), sy)},
                                                     {_mm_xor_ps(_mm_set1_ps(half.z), sz)}});
  const __m128 cx = placed.x.v, cy = placed.y.v, cz = placed.z.v;
  alignas(16) float rows[4][4];
  {
    __m128 r0 = cx, r1 = cy, r2 = cz, r3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_store_ps(rows[0], r0);
    _mm_store_ps(rows[1], r1);
    _mm_store_ps(rows[2], r2);
    _mm_store_ps(rows[3], r3);
  }
  constexpr int CORNER_OF_LANE[4] = {0, 1, 2, 4};
  for (int l = 0; l < 4; ++l) corners[CORNER_OF_LANE[l]] = {rows[l][0], rows[l][1], rows[l][2]};
  // Lanes 1..3: edge k = corner 2^k − corner 0, its length as `norm`
  // takes it, the quotients.
  const __m128 ex = _mm_sub_ps(cx, _mm_shuffle_ps(cx, cx, 0));
  const __m128 ey = _mm_sub_ps(cy, _mm_shuffle_ps(cy, cy, 0));
  const __m128 ez = _mm_sub_ps(cz, _mm_shuffle_ps(cz, cz, 0));
  const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)), _mm_mul_ps(ez, ez)));
  // try_normalize's `len > 0` (false for a NaN length).
  const int ok = _mm_movemask_ps(_mm_cmpgt_ps(len, _mm_setzero_ps()));
  {
    __m128 ux = _mm_div_ps(ex, len), uy = _mm_div_ps(ey, len), uz = _mm_div_ps(ez, len), uw = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(ux, uy, uz, uw);
    _mm_store_ps(rows[0], ux);
    _mm_store_ps(rows[1], uy);
    _mm_store_ps(rows[2], uz);
    _mm_store_ps(rows[3], uw);
  }
  for (int k = 0; k < 3; ++k)
    axes[k] = ((ok >> (k + 1)) & 1) != 0 ? Vec3{rows[k + 1][0], rows[k + 1][1], rows[k + 1][2]} : Vec3::unit(k);
}
#endif

#if defined(__SSE2__)
// rotation.rotate(unit x), (unit y) and (unit z) into axes[0..2]: each the
// same lane operations Quat::rotate performs on the same registers, so the
// bits are its own, without packing an axis into a register and taking it
// apart again three times (the stores overlap, each axis' fourth lane
// landing on the next axis before that is written).
inline void rotate_unit_axes(const Quat& rotation, Vec3* axes) {
  const __m128 q = _mm_loadu_ps(&rotation.x);
  const __m128 ax = quat_lanes::rotate(q, _mm_setr_ps(1.f, 0.f, 0.f, 0.f));
  const __m128 ay = quat_lanes::rotate(q, _mm_setr_ps(0.f, 1.f, 0.f, 0.f));
  const __m128 az = quat_lanes::rotate(q, _mm_setr_ps(0.f, 0.f, 1.f, 0.f));
  _mm_storeu_ps(&axes[0].x, ax);
  _mm_storeu_ps(&axes[1].x, ay);
  _mm_storel_pi(reinterpret_cast<__m64*>(&axes[2].x), az);
  _mm_store_ss(&axes[2].z, _mm_movehl_ps(az, az));
}

// inv.transform_vector(-n), inv an inverse pose in registers.
inline Vec3 back_normal(const PoseRegisters& inv, Vec3 n) {
  const __m128 neg3 = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, INT32_MIN, INT32_MIN, 0));
  alignas(16) float b[4];
  _mm_store_ps(b, quat_lanes::rotate(inv.rotation, _mm_xor_ps(_mm_setr_ps(n.x, n.y, n.z, 0.f), neg3)));
  return {b[0], b[1], b[2]};
}
// pos.inverse() into inv, and inv.transform_vector(-n) into back_n: the
// conjugate and the two rotations by it as Isometry::inverse and
// Quat::rotate perform them (a negation flips the sign bit either way),
// kept in registers for the points they move.
inline void inverse_and_back_normal(const Isometry& pos, Vec3 n, PoseRegisters& inv, Vec3& back_n) {
  const __m128 neg3 = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, INT32_MIN, INT32_MIN, 0));
  const PoseRegisters p = pose_registers(pos);
  inv.rotation = quat_lanes::conjugate(p.rotation);
  inv.translation = _mm_xor_ps(quat_lanes::rotate(inv.rotation, p.translation), neg3);
  back_n = back_normal(inv, n);
}
using InversePose = PoseRegisters;
#else
inline void rotate_unit_axes(const Quat& rotation, Vec3* axes) {
  for (int k = 0; k < 3; ++k) axes[k] = rotation.rotate(Vec3::unit(k));
}
inline Vec3 back_normal(const Isometry& inv, Vec3 n) { return inv.transform_vector(-n); }
inline void inverse_and_back_normal(const Isometry& pos, Vec3 n, Isometry& inv, Vec3& back_n) {
  inv = pos.inverse();
  back_n = back_normal(inv, n);
}
using InversePose = Isometry;
#endif

// A contact point and its record share their first 36 bytes: the two
// points, the distance and the two feature ids, in the same places.
static_assert(offsetof(CorePoint, p1) == offsetof(TrackedContact, local_p1));
static_assert(offsetof(CorePoint, p2) == offsetof(TrackedContact, local_p2));
static_assert(offsetof(CorePoint, dist) == offsetof(TrackedContact, dist));
static_assert(offsetof(CorePoint, fid1) == offsetof(TrackedContact, fid1));
static_assert(offsetof(CorePoint, fid2) == offsetof(TrackedContact, fid2));
static_assert(sizeof(CorePoint) == 36 && offsetof(CorePoint, dist) == offsetof(CorePoint, p2) + 12);
static_assert(offsetof(CorePoint, fid2) == offsetof(CorePoint, fid1) + 4 && offsetof(CorePoint, p2) == 12);

// Writes points 0..count−1 into records 0..count−1: p1, the distance and
// the feature ids as they are, p2 taken to the second shape's frame by
// pos21 (the records' data words are left alone). Four points a step in
// lanes; fewer are left to one rotation each, which costs less than the
// transposes for them.
#if defined(__SSE2__)
inline void store_points(const PoseRegisters& pos21, const CorePoint* pts, int count, TrackedContact* out) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const CorePoint* p = pts + i;
    TrackedContact* t = out + i;
    // Rows p2.x, p2.y, p2.z, dist of each point; transposed, one
    // coordinate a register and the distances.
    __m128 r0 = _mm_loadu_ps(&p[0].p2.x);
    __m128 r1 = _mm_loadu_ps(&p[1].p2.x);
    __m128 r2 = _mm_loadu_ps(&p[2].p2.x);
    __m128 r3 = _mm_loadu_ps(&p[3].p2.x);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const Vec3x4 q = transform_point_lanes(pos21, {{r0}, {r1}, {r2}});
    __m128 o0 = q.x.v, o1 = q.y.v, o2 = q.z.v, o3 = r3;
    _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
    // Each record takes p1 (with p2.x behind it, 16 bytes), then the
    // moved p2 and the distance over that p2.x, then the two ids: the
    // point's 36 bytes in two loads and three stores.
    const __m128 o[4] = {o0, o1, o2, o3};
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_ps(&t[k].local_p1.x, _mm_loadu_ps(&p[k].p1.x));
      _mm_storeu_ps(&t[k].local_p2.x, o[k]);
      std::memcpy(&t[k].fid1, &p[k].fid1, 2 * sizeof(std::uint32_t));
    }
  }
  if (i == count) return;
  // The rest one at a time, each p2 in one register as Quat::rotate takes
  // it (its fourth lane cleared), turned and moved by the pose's registers.
  const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  for (; i < count; ++i) {
    TrackedContact& t = out[i];
    const __m128 p2 = _mm_and_ps(_mm_loadu_ps(&pts[i].p2.x), xyz);
    // p1 with p2.x behind it, then the moved p2 over that p2.x, then the
    // distance over the moved p2's fourth lane.
    _mm_storeu_ps(&t.local_p1.x, _mm_loadu_ps(&pts[i].p1.x));
    _mm_storeu_ps(&t.local_p2.x, _mm_add_ps(quat_lanes::rotate(pos21.rotation, p2), pos21.translation));
    t.dist = pts[i].dist;
    std::memcpy(&t.fid1, &pts[i].fid1, 2 * sizeof(std::uint32_t));
  }
}
inline void store_points(const Isometry& pos21, const CorePoint* pts, int count, TrackedContact* out) {
  store_points(pose_registers(pos21), pts, count, out);
}
#else
inline void store_points(const Isometry& pos21, const CorePoint* pts, int count, TrackedContact* out) {
  for (int i = 0; i < count; ++i) {
    TrackedContact& t = out[i];
    t.local_p1 = pts[i].p1;
    t.local_p2 = pos21.transform_point(pts[i].p2);
    t.dist = pts[i].dist;
    t.fid1 = pts[i].fid1;
    t.fid2 = pts[i].fid2;
  }
}
#endif

}  // namespace kelvo::geometry::detail
