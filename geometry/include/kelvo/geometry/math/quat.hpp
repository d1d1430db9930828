#pragma once
// Unit quaternion (x, y, z, w) for rotations. The product a·b rotates by b
// first, then by a.

#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::geometry {

#if defined(__SSE2__)
// Quaternion arithmetic on SSE registers holding (x, y, z, w), for the
// members below and for callers that keep a chain of steps in registers.
// Each lane performs the scalar formula's products, differences and sums
// in its order (no fused multiply-add; a subtracted product is added with
// its sign flipped, which IEEE defines as the same operation), so every
// component keeps the scalar result's bits.
namespace quat_lanes {
// a × b over lanes x, y, z as `cross` computes it: (a·b_yzx − a_yzx·b)
// holds the components in the order z, x, y.
inline __m128 cross(__m128 a, __m128 b) {
  const __m128 c = _mm_sub_ps(_mm_mul_ps(a, _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1))),
                              _mm_mul_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)), b));
  return _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 2, 1));
}
// v + 2w(q×v) + 2q×(q×v), with q the imaginary part; v's fourth lane is 0.
inline __m128 rotate(__m128 q, __m128 v) {
  const __m128 qv = _mm_and_ps(q, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
  const __m128 t = _mm_mul_ps(cross(qv, v), _mm_set1_ps(2.f));
  return _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(t, _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 3, 3)))), cross(qv, t));
}
inline __m128 conjugate(__m128 q) {
  return _mm_xor_ps(q, _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, INT32_MIN, INT32_MIN, 0)));
}
inline __m128 product(__m128 va, __m128 vb) {
  const __m128 neg_yw = _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, INT32_MIN));
  const __m128 neg_zw = _mm_castsi128_ps(_mm_setr_epi32(0, 0, INT32_MIN, INT32_MIN));
  const __m128 neg_xw = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, 0, 0, INT32_MIN));
  const __m128 t1 = _mm_mul_ps(_mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 3, 3, 3)), vb);
  const __m128 t2 = _mm_mul_ps(_mm_shuffle_ps(va, va, _MM_SHUFFLE(0, 0, 0, 0)),
                               _mm_xor_ps(_mm_shuffle_ps(vb, vb, _MM_SHUFFLE(0, 1, 2, 3)), neg_yw));
  const __m128 t3 = _mm_mul_ps(_mm_shuffle_ps(va, va, _MM_SHUFFLE(1, 1, 1, 1)),
                               _mm_xor_ps(_mm_shuffle_ps(vb, vb, _MM_SHUFFLE(1, 0, 3, 2)), neg_zw));
  const __m128 t4 = _mm_mul_ps(_mm_shuffle_ps(va, va, _MM_SHUFFLE(2, 2, 2, 2)),
                               _mm_xor_ps(_mm_shuffle_ps(vb, vb, _MM_SHUFFLE(2, 3, 0, 1)), neg_xw));
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(t1, t2), t3), t4);
}
}  // namespace quat_lanes
#endif

struct Quat {
  float x = 0.f;
  float y = 0.f;
  float z = 0.f;
  float w = 1.f;

  static constexpr Quat identity() { return {}; }

  // Rotation by `angle` radians about the unit `axis`.
  static Quat from_axis_angle(Vec3 axis, float angle) {
    const float h = 0.5f * angle;
    const float s = std::sin(h);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(h)};
  }
  // Rotation by the rotation vector v (axis·angle): half-angle sine and
  // cosine of |v|; identity when |v|² is exactly 0.
  static Quat from_scaled_axis(Vec3 v) {
    const float n2 = norm_squared(v);
    if (n2 == 0.f) return identity();
    const float n = std::sqrt(n2);
    const float h = 0.5f * n;
    const float s = std::sin(h) / n;
    return {v.x * s, v.y * s, v.z * s, std::cos(h)};
  }
  // Rotation taking the orthonormal right-handed frame `m` (columns) from
  // the identity frame. Shepperd's method: stable for every rotation.
  static Quat from_rotation_matrix(const Mat3& m);

  constexpr Vec3 imag() const { return {x, y, z}; }
  constexpr Quat conjugate() const { return {-x, -y, -z, w}; }
  // The inverse of a unit quaternion.
  constexpr Quat inverse() const { return conjugate(); }

  Vec3 rotate(Vec3 v) const {
    // v + 2w(q×v) + 2q×(q×v), with q the imaginary part.
#if defined(__SSE2__)
    // Three lanes at once, bit for bit the scalar result in about half the
    // instructions: rotations are most of the arithmetic of a contact pass.
    const __m128 r = quat_lanes::rotate(_mm_loadu_ps(&x), _mm_setr_ps(v.x, v.y, v.z, 0.f));
    return {_mm_cvtss_f32(r), _mm_cvtss_f32(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1))),
            _mm_cvtss_f32(_mm_movehl_ps(r, r))};
#else
    const Vec3 q = imag();
    const Vec3 t = cross(q, v) * 2.f;
    return v + t * w + cross(q, t);
#endif
  }
  Vec3 inverse_rotate(Vec3 v) const { return conjugate().rotate(v); }

  constexpr Mat3 to_mat3() const {
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, yz = y * z;
    const float wx = w * x, wy = w * y, wz = w * z;
    return Mat3::from_columns({1.f - 2.f * (yy + zz), 2.f * (xy + wz), 2.f * (xz - wy)},
                              {2.f * (xy - wz), 1.f - 2.f * (xx + zz), 2.f * (yz + wx)},
                              {2.f * (xz + wy), 2.f * (yz - wx), 1.f - 2.f * (xx + yy)});
  }

  friend constexpr bool operator==(Quat a, Quat b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
};

// rotate() reads x, y, z, w as one four-float load.
static_assert(sizeof(Quat) == 4 * sizeof(float));

constexpr Quat operator*(Quat a, Quat b) {
#if defined(__SSE2__)
  if (!std::is_constant_evaluated()) {
    Quat r;
    _mm_storeu_ps(&r.x, quat_lanes::product(_mm_loadu_ps(&a.x), _mm_loadu_ps(&b.x)));
    return r;
  }
#endif
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
constexpr float dot(Quat a, Quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// q / |q|. A zero quaternion yields NaN components.
inline Quat normalize(Quat q) {
  const float n = std::sqrt(dot(q, q));
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// Normalised linear interpolation from a to b at t; `a` is negated first
// when the two lie in opposite hemispheres so the path is the short one.
inline Quat nlerp(Quat a, Quat b, float t) {
  if (dot(a, b) < 0.f) a = {-a.x, -a.y, -a.z, -a.w};
  const float s = 1.f - t;
  return normalize(Quat{a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t, a.w * s + b.w * t});
}

// Rotation angle of q in [0, π].
float angle_of(Quat q);

}  // namespace kelvo::geometry
