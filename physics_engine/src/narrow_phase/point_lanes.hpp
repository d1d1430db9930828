#pragma once
// Points, vectors and rotations in the lanes of one SSE register (x, y, z,
// and a fourth lane that nothing reads), for the per-contact arithmetic
// of the pair update. Each lane performs the scalar Vec3 and Quat
// formulas' operations in their order, without fused multiply-adds, so a
// result stored back has the scalar result's bits; what it saves is the
// packing and unpacking of every step of a chain, most of the cost of
// short vector arithmetic done one component at a time.

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>

#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::physics::lanes {

inline __m128 load(const geometry::Vec3& v) {
  const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&v.x));
  return _mm_movelh_ps(xy, _mm_load_ss(&v.z));
}
// Three floats from p: stores that stop at the third float, so a point
// inside a larger block leaves its neighbours alone.
inline void store(float* p, __m128 v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
  _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
}
inline geometry::Vec3 to_vec3(__m128 v) {
  geometry::Vec3 out;
  store(&out.x, v);
  return out;
}
inline __m128 load(const geometry::Quat& q) { return _mm_loadu_ps(&q.x); }
using geometry::quat_lanes::conjugate;
using geometry::quat_lanes::product;
using geometry::quat_lanes::rotate;

// A rotation applied to many points: its imaginary part (fourth lane
// cleared) and its real part in every lane, taken once instead of per
// point. Applying it performs rotate's operations in their order.
struct PreparedRotation {
  __m128 imag;
  __m128 real;
};
inline PreparedRotation prepare(__m128 q) {
  return {_mm_and_ps(q, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))), _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 3, 3))};
}
inline __m128 rotate(const PreparedRotation& r, __m128 v) {
  const __m128 t = _mm_mul_ps(geometry::quat_lanes::cross(r.imag, v), _mm_set1_ps(2.f));
  return _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(t, r.real)), geometry::quat_lanes::cross(r.imag, t));
}

// The scalar dot product's sum order over x, y, z: (x + y) + z.
inline float dot(__m128 a, __m128 b) {
  const __m128 p = _mm_mul_ps(a, b);
  return _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1))), _mm_movehl_ps(p, p)));
}

// Four points at once, one component per register (lane i = point i).
// Every lane performs the scalar formulas' operations in their order, so
// a point taken back out has the one-point result's bits; it replaces the
// shuffles of the cross products, half of a one-point rotation, by plain
// multiplies shared by four points.
struct Points4 {
  __m128 x, y, z;
};
inline Points4 operator+(const Points4& a, const Points4& b) {
  return {_mm_add_ps(a.x, b.x), _mm_add_ps(a.y, b.y), _mm_add_ps(a.z, b.z)};
}
inline Points4 operator-(const Points4& a, const Points4& b) {
  return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)};
}
inline Points4 operator*(const Points4& a, __m128 s) { return {_mm_mul_ps(a.x, s), _mm_mul_ps(a.y, s), _mm_mul_ps(a.z, s)}; }
// One vector in every lane.
inline Points4 broadcast(const geometry::Vec3& v) { return {_mm_set1_ps(v.x), _mm_set1_ps(v.y), _mm_set1_ps(v.z)}; }
// Four points from memory (the fourth lane of each load unread).
inline Points4 gather(const geometry::Vec3& a, const geometry::Vec3& b, const geometry::Vec3& c,
                      const geometry::Vec3& d) {
  __m128 r0 = load(a), r1 = load(b), r2 = load(c), r3 = load(d);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  return {r0, r1, r2};
}
// Back to one register per point, as `load` would hold it.
inline void scatter(const Points4& p, __m128 (&out)[4]) {
  __m128 r0 = p.x, r1 = p.y, r2 = p.z, r3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  out[0] = r0;
  out[1] = r1;
  out[2] = r2;
  out[3] = r3;
}
// The components of a rotation, each in every lane.
struct Rotation4 {
  __m128 x, y, z, w;
};
inline Rotation4 broadcast(const geometry::Quat& q) {
  return {_mm_set1_ps(q.x), _mm_set1_ps(q.y), _mm_set1_ps(q.z), _mm_set1_ps(q.w)};
}
// The same from a rotation held in one register: one load and four
// shuffles where four scalar loads each took their shuffle.
inline Rotation4 spread(__m128 q) {
  return {_mm_shuffle_ps(q, q, _MM_SHUFFLE(0, 0, 0, 0)), _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 1, 1, 1)),
          _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 2, 2, 2)), _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 3, 3))};
}
// A pose's translation in every lane, from the one load that ends at its
// last component (the rotation's w first).
inline Points4 broadcast_translation(const geometry::Isometry& pose) {
  static_assert(offsetof(geometry::Isometry, translation) == offsetof(geometry::Isometry, rotation) + 16);
  const __m128 wt = _mm_loadu_ps(&pose.rotation.w);
  return {_mm_shuffle_ps(wt, wt, _MM_SHUFFLE(1, 1, 1, 1)), _mm_shuffle_ps(wt, wt, _MM_SHUFFLE(2, 2, 2, 2)),
          _mm_shuffle_ps(wt, wt, _MM_SHUFFLE(3, 3, 3, 3))};
}
inline Rotation4 conjugate(const Rotation4& q) {
  const __m128 sign = _mm_set1_ps(-0.f);
  return {_mm_xor_ps(q.x, sign), _mm_xor_ps(q.y, sign), _mm_xor_ps(q.z, sign), q.w};
}
// The imaginary part crossed with v, as Vec3's cross computes it.
inline Points4 cross(const Rotation4& q, const Points4& v) {
  return {_mm_sub_ps(_mm_mul_ps(q.y, v.z), _mm_mul_ps(q.z, v.y)), _mm_sub_ps(_mm_mul_ps(q.z, v.x), _mm_mul_ps(q.x, v.z)),
          _mm_sub_ps(_mm_mul_ps(q.x, v.y), _mm_mul_ps(q.y, v.x))};
}
// Quat::rotate: v + t w + q × t with t = 2 (q × v).
inline Points4 rotate(const Rotation4& q, const Points4& v) {
  const Points4 t = cross(q, v) * _mm_set1_ps(2.f);
  return (v + t * q.w) + cross(q, t);
}
// The scalar dot product's sum order: (x + y) + z.
inline __m128 dot(const Points4& a, const Points4& b) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}

}  // namespace kelvo::physics::lanes
#endif
