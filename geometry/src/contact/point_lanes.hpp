#pragma once
// A pose applied to four points at once, one coordinate a register: each
// lane performs Isometry::transform_point's operations in its order (the
// rotation v + 2w(q×v) + q×(2 q×v), then the translation), so the four
// results are the four calls' to the bit (two-operand SSE spends a copy
// on most operations, so four points cost about two thirds of four
// single transforms, transposes included).

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "convex_core.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/query/contact_manifold.hpp"

namespace kelvo::geometry::detail {

#if defined(__SSE2__)
struct PointLanes {
  __m128 x;
  __m128 y;
  __m128 z;
};

inline PointLanes transform_point_lanes(const Isometry& m, PointLanes p) {
  const __m128 qx = _mm_set1_ps(m.rotation.x);
  const __m128 qy = _mm_set1_ps(m.rotation.y);
  const __m128 qz = _mm_set1_ps(m.rotation.z);
  const __m128 qw = _mm_set1_ps(m.rotation.w);
  const __m128 two = _mm_set1_ps(2.f);
  // t = (q × p)·2, each component a·b − c·d as `cross` takes it.
  const __m128 tx = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(qy, p.z), _mm_mul_ps(qz, p.y)), two);
  const __m128 ty = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(qz, p.x), _mm_mul_ps(qx, p.z)), two);
  const __m128 tz = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(qx, p.y), _mm_mul_ps(qy, p.x)), two);
  // ((p + t·w) + q × t) + translation.
  auto component = [&](__m128 v, __m128 t, __m128 c, float shift) {
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(v, _mm_mul_ps(t, qw)), c), _mm_set1_ps(shift));
  };
  return {component(p.x, tx, _mm_sub_ps(_mm_mul_ps(qy, tz), _mm_mul_ps(qz, ty)), m.translation.x),
          component(p.y, ty, _mm_sub_ps(_mm_mul_ps(qz, tx), _mm_mul_ps(qx, tz)), m.translation.y),
          component(p.z, tz, _mm_sub_ps(_mm_mul_ps(qx, ty), _mm_mul_ps(qy, tx)), m.translation.z)};
}
#endif

// A contact point and its record share their first 36 bytes: the two
// points, the distance and the two feature ids, in the same places.
static_assert(offsetof(CorePoint, p1) == offsetof(TrackedContact, local_p1));
static_assert(offsetof(CorePoint, p2) == offsetof(TrackedContact, local_p2));
static_assert(offsetof(CorePoint, dist) == offsetof(TrackedContact, dist));
static_assert(offsetof(CorePoint, fid1) == offsetof(TrackedContact, fid1));
static_assert(offsetof(CorePoint, fid2) == offsetof(TrackedContact, fid2));
static_assert(sizeof(CorePoint) == 36 && offsetof(CorePoint, dist) == offsetof(CorePoint, p2) + 12);

// Writes points 0..count−1 into records 0..count−1: p1, the distance and
// the feature ids as they are, p2 taken to the second shape's frame by
// pos21 (the records' data words are left alone). Four points a step in
// lanes; fewer are left to one rotation each, which costs less than the
// transposes for them.
inline void store_points(const Isometry& pos21, const CorePoint* pts, int count, TrackedContact* out) {
  int i = 0;
#if defined(__SSE2__)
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
    const PointLanes q = transform_point_lanes(pos21, {r0, r1, r2});
    __m128 o0 = q.x, o1 = q.y, o2 = q.z, o3 = r3;
    _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
    // Each record takes the point's 36 bytes, then the moved p2 and the
    // same distance over the copied ones.
    for (int k = 0; k < 4; ++k) std::memcpy(static_cast<void*>(&t[k]), &p[k], sizeof(CorePoint));
    _mm_storeu_ps(&t[0].local_p2.x, o0);
    _mm_storeu_ps(&t[1].local_p2.x, o1);
    _mm_storeu_ps(&t[2].local_p2.x, o2);
    _mm_storeu_ps(&t[3].local_p2.x, o3);
  }
#endif
  for (; i < count; ++i) {
    TrackedContact& t = out[i];
    t.local_p1 = pts[i].p1;
    t.local_p2 = pos21.transform_point(pts[i].p2);
    t.dist = pts[i].dist;
    t.fid1 = pts[i].fid1;
    t.fid2 = pts[i].fid2;
  }
}

}  // namespace kelvo::geometry::detail
