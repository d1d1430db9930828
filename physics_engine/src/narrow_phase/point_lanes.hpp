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

}  // namespace kelvo::physics::lanes
#endif
