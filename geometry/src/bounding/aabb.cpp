#include "kelvo/geometry/bounding/aabb.hpp"

#include "fw/core/fatal.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::geometry {

#if defined(__SSE2__)
namespace {
// (q[a], q[b], q[c], ·) of a quaternion's lanes; the fourth lane is never read.
template <int A, int B, int C>
__m128 pick(__m128 q) {
  return _mm_shuffle_ps(q, q, _MM_SHUFFLE(0, C, B, A));
}
}  // namespace
#endif

void Aabb::refuse_loosening_margin() { fw::fatal("The loosening margin must be non-negative."); }

#if defined(__SSE2__)
namespace {
// The box of the box [lo, hi] (lanes x, y, z; the fourth is 0) after m.
Aabb transformed_lanes(const Isometry& m, __m128 lo, __m128 hi) {
  // In lanes x, y, z, each performing the scalar formulas of
  // transform_by's fallback in their order (R's columns as Quat::to_mat3 forms them; a difference as the sum
  // with the negated product, which IEEE defines as the same operation):
  // every collider's broad-phase box goes through here each pass.
  const __m128 q = _mm_loadu_ps(&m.rotation.x);
  const __m128 neg0 = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, 0, 0, 0));
  const __m128 neg1 = _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, 0));
  const __m128 neg2 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, INT32_MIN, 0));
  const __m128 two = _mm_set1_ps(2.f);
  // Column k = 2·(a + b) with 1 − that on the diagonal: (yy + zz, xy + wz,
  // xz − wy), (xy − wz, xx + zz, yz + wx), (xz + wy, yz − wx, xx + yy).
  const __m128 s0 = _mm_mul_ps(two, _mm_add_ps(_mm_mul_ps(pick<1, 0, 0>(q), pick<1, 1, 2>(q)),
                                               _mm_xor_ps(_mm_mul_ps(pick<2, 3, 3>(q), pick<2, 2, 1>(q)), neg2)));
  const __m128 s1 = _mm_mul_ps(two, _mm_add_ps(_mm_mul_ps(pick<0, 0, 1>(q), pick<1, 0, 2>(q)),
                                               _mm_xor_ps(_mm_mul_ps(pick<3, 2, 3>(q), pick<2, 2, 0>(q)), neg0)));
  const __m128 s2 = _mm_mul_ps(two, _mm_add_ps(_mm_mul_ps(pick<0, 1, 0>(q), pick<2, 2, 0>(q)),
                                               _mm_xor_ps(_mm_mul_ps(pick<3, 3, 1>(q), pick<1, 0, 1>(q)), neg1)));
  const __m128 one = _mm_set1_ps(1.f);
  auto diagonal = [&](__m128 s, int k) {
    const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(k == 0 ? -1 : 0, k == 1 ? -1 : 0, k == 2 ? -1 : 0, 0));
    return _mm_or_ps(_mm_and_ps(keep, _mm_sub_ps(one, s)), _mm_andnot_ps(keep, s));
  };
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 c0 = _mm_and_ps(diagonal(s0, 0), abs_mask);
  const __m128 c1 = _mm_and_ps(diagonal(s1, 1), abs_mask);
  const __m128 c2 = _mm_and_ps(diagonal(s2, 2), abs_mask);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 h = _mm_mul_ps(_mm_sub_ps(hi, lo), half);
  const __m128 centre = _mm_mul_ps(_mm_add_ps(lo, hi), half);
  const __m128 t = _mm_setr_ps(m.translation.x, m.translation.y, m.translation.z, 0.f);
  const __m128 c = _mm_add_ps(quat_lanes::rotate(q, centre), t);
  const __m128 nh = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, _mm_shuffle_ps(h, h, _MM_SHUFFLE(0, 0, 0, 0))),
                                          _mm_mul_ps(c1, _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 1, 1, 1)))),
                               _mm_mul_ps(c2, _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 2, 2, 2))));
  alignas(16) float a[4], b[4];
  _mm_store_ps(a, _mm_sub_ps(c, nh));
  _mm_store_ps(b, _mm_add_ps(c, nh));
  return {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
}
}  // namespace
#endif

Aabb Aabb::transform_by(const Isometry& m) const {
  // Centre moves; the half extents become |R|·h (the box of the rotated box).
#if defined(__SSE2__)
  return transformed_lanes(m, _mm_setr_ps(mins.x, mins.y, mins.z, 0.f), _mm_setr_ps(maxs.x, maxs.y, maxs.z, 0.f));
#else
  const Mat3 r = m.rotation.to_mat3();
  const Vec3 h = half_extents();
  const Vec3 c = m.transform_point(center());
  const Vec3 nh = abs(r.cols[0]) * h.x + abs(r.cols[1]) * h.y + abs(r.cols[2]) * h.z;
  return {c - nh, c + nh};
#endif
}

Aabb Aabb::of_centred_box(Vec3 half, const Isometry& m) {
#if defined(__SSE2__)
  // from_half_extents' corners 0 − half and 0 + half, formed in lanes.
  const __m128 h = _mm_setr_ps(half.x, half.y, half.z, 0.f);
  const __m128 zero = _mm_setzero_ps();
  return transformed_lanes(m, _mm_sub_ps(zero, h), _mm_add_ps(zero, h));
#else
  return from_half_extents({}, half).transform_by(m);
#endif
}

float Aabb::distance_squared_to_point(Point3 p) const {
  float d = 0.f;
  for (int i = 0; i < 3; ++i) {
    const float v = p[i] < mins[i] ? mins[i] - p[i] : (p[i] > maxs[i] ? p[i] - maxs[i] : 0.f);
    d += v * v;
  }
  return d;
}

std::optional<float> Aabb::cast_ray(const Ray& ray, float max_toi) const { return PreparedRay(ray).cast(*this, max_toi); }

std::optional<float> moving_box_entry_time(const Aabb& moving, Vec3 vel, const Aabb& fixed, float max_t) {
  // Per axis, the times at which the two intervals overlap (closed); the
  // answer is the start of the intersection of the three windows with
  // [0, max_t]. A still axis must overlap as it is.
  float tmin = 0.f;
  float tmax = max_t;
  for (int i = 0; i < 3; ++i) {
    const float v = vel[i];
    if (v == 0.f) {
      if (moving.mins[i] > fixed.maxs[i] || fixed.mins[i] > moving.maxs[i]) return std::nullopt;
      continue;
    }
    float t1 = (fixed.mins[i] - moving.maxs[i]) / v;
    float t2 = (fixed.maxs[i] - moving.mins[i]) / v;
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > tmin) tmin = t1;
    if (t2 < tmax) tmax = t2;
    if (!(tmin <= tmax)) return std::nullopt;
  }
  return tmin;
}

}  // namespace kelvo::geometry
