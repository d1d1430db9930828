#pragma once
// Four f32 lanes side by side: the contact solver runs four constraints at
// once. Every lane operation is IEEE-exact (add, sub, mul, div, sqrt, min,
// max, compare, select), so lane k of a result is bit for bit what the
// scalar functions below give for lane k's inputs. No fused multiply-add
// is ever used: its single rounding would break that equality.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KELVO_GEOMETRY_SSE2 1
#endif

namespace kelvo::geometry {

// Scalar reference semantics shared by both paths. min/max return the
// second operand when the comparison is unordered (either is NaN), the
// SSE rule.
namespace scalar {
inline float min(float a, float b) { return a < b ? a : b; }
inline float max(float a, float b) { return a > b ? a : b; }
inline float select(bool m, float a, float b) { return m ? a : b; }
}  // namespace scalar

// Lane mask: all bits set in a lane where a comparison held.
struct Mask4 {
#if KELVO_GEOMETRY_SSE2
  __m128 m;
#else
  std::array<std::uint32_t, 4> m;
#endif
  bool lane(int i) const;
  bool any() const;
  bool all() const;
};

struct F32x4 {
#if KELVO_GEOMETRY_SSE2
  __m128 v;
#else
  std::array<float, 4> v;
#endif

  static F32x4 splat(float s);
  static F32x4 zero() { return splat(0.f); }
  static F32x4 from_lanes(float a, float b, float c, float d);
  static F32x4 load(const float* p);
  void store(float* p) const;
  float lane(int i) const {
    float out[4];
    store(out);
    return out[i];
  }
  std::array<float, 4> to_array() const {
    std::array<float, 4> a;
    store(a.data());
    return a;
  }
};

#if KELVO_GEOMETRY_SSE2
inline F32x4 F32x4::splat(float s) { return {_mm_set1_ps(s)}; }
inline F32x4 F32x4::from_lanes(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
inline F32x4 F32x4::load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void F32x4::store(float* p) const { _mm_storeu_ps(p, v); }
inline F32x4 operator+(F32x4 a, F32x4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F32x4 operator-(F32x4 a, F32x4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F32x4 operator*(F32x4 a, F32x4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F32x4 operator/(F32x4 a, F32x4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F32x4 operator-(F32x4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.f))}; }
inline F32x4 sqrt(F32x4 a) { return {_mm_sqrt_ps(a.v)}; }
inline F32x4 abs(F32x4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.f), a.v)}; }
inline F32x4 min(F32x4 a, F32x4 b) { return {_mm_min_ps(a.v, b.v)}; }
inline F32x4 max(F32x4 a, F32x4 b) { return {_mm_max_ps(a.v, b.v)}; }
inline Mask4 operator<(F32x4 a, F32x4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline Mask4 operator<=(F32x4 a, F32x4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline Mask4 operator>(F32x4 a, F32x4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline Mask4 operator>=(F32x4 a, F32x4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline Mask4 operator==(F32x4 a, F32x4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline Mask4 operator&(Mask4 a, Mask4 b) { return {_mm_and_ps(a.m, b.m)}; }
inline Mask4 operator|(Mask4 a, Mask4 b) { return {_mm_or_ps(a.m, b.m)}; }
// Lane-wise m ? a : b.
inline F32x4 select(Mask4 m, F32x4 a, F32x4 b) { return {_mm_or_ps(_mm_and_ps(m.m, a.v), _mm_andnot_ps(m.m, b.v))}; }
inline bool Mask4::lane(int i) const { return ((_mm_movemask_ps(m) >> i) & 1) != 0; }
inline bool Mask4::any() const { return _mm_movemask_ps(m) != 0; }
inline bool Mask4::all() const { return _mm_movemask_ps(m) == 0xf; }
#else
inline F32x4 F32x4::splat(float s) { return {{s, s, s, s}}; }
inline F32x4 F32x4::from_lanes(float a, float b, float c, float d) { return {{a, b, c, d}}; }
inline F32x4 F32x4::load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void F32x4::store(float* p) const { std::memcpy(p, v.data(), sizeof(float) * 4); }
#define KELVO_F32X4_BIN(op)                                                        \
  inline F32x4 operator op(F32x4 a, F32x4 b) {                                     \
    return {{a.v[0] op b.v[0], a.v[1] op b.v[1], a.v[2] op b.v[2], a.v[3] op b.v[3]}}; \
  }
KELVO_F32X4_BIN(+)
KELVO_F32X4_BIN(-)
KELVO_F32X4_BIN(*)
KELVO_F32X4_BIN(/)
#undef KELVO_F32X4_BIN
inline F32x4 operator-(F32x4 a) { return {{-a.v[0], -a.v[1], -a.v[2], -a.v[3]}}; }
inline F32x4 sqrt(F32x4 a) { return {{std::sqrt(a.v[0]), std::sqrt(a.v[1]), std::sqrt(a.v[2]), std::sqrt(a.v[3])}}; }
inline F32x4 abs(F32x4 a) { return {{std::fabs(a.v[0]), std::fabs(a.v[1]), std::fabs(a.v[2]), std::fabs(a.v[3])}}; }
inline F32x4 min(F32x4 a, F32x4 b) {
  return {{scalar::min(a.v[0], b.v[0]), scalar::min(a.v[1], b.v[1]), scalar::min(a.v[2], b.v[2]), scalar::min(a.v[3], b.v[3])}};
}
inline F32x4 max(F32x4 a, F32x4 b) {
  return {{scalar::max(a.v[0], b.v[0]), scalar::max(a.v[1], b.v[1]), scalar::max(a.v[2], b.v[2]), scalar::max(a.v[3], b.v[3])}};
}
#define KELVO_F32X4_CMP(op)                                                  \
  inline Mask4 operator op(F32x4 a, F32x4 b) {                               \
    Mask4 r;                                                                 \
    for (int i = 0; i < 4; ++i) r.m[i] = (a.v[i] op b.v[i]) ? 0xffffffffu : 0u; \
    return r;                                                                \
  }
KELVO_F32X4_CMP(<)
KELVO_F32X4_CMP(<=)
KELVO_F32X4_CMP(>)
KELVO_F32X4_CMP(>=)
KELVO_F32X4_CMP(==)
#undef KELVO_F32X4_CMP
inline Mask4 operator&(Mask4 a, Mask4 b) { return {{a.m[0] & b.m[0], a.m[1] & b.m[1], a.m[2] & b.m[2], a.m[3] & b.m[3]}}; }
inline Mask4 operator|(Mask4 a, Mask4 b) { return {{a.m[0] | b.m[0], a.m[1] | b.m[1], a.m[2] | b.m[2], a.m[3] | b.m[3]}}; }
inline F32x4 select(Mask4 m, F32x4 a, F32x4 b) {
  F32x4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = m.m[i] ? a.v[i] : b.v[i];
  return r;
}
inline bool Mask4::lane(int i) const { return m[i] != 0; }
inline bool Mask4::any() const { return (m[0] | m[1] | m[2] | m[3]) != 0; }
inline bool Mask4::all() const { return (m[0] & m[1] & m[2] & m[3]) != 0; }
#endif

inline F32x4& operator+=(F32x4& a, F32x4 b) { return a = a + b; }
inline F32x4& operator-=(F32x4& a, F32x4 b) { return a = a - b; }
inline F32x4& operator*=(F32x4& a, F32x4 b) { return a = a * b; }

// Sum of the four lanes as ((l0 + l1) + (l2 + l3)); the scalar path must
// use the same grouping to agree.
inline float horizontal_sum(F32x4 a) {
  const auto l = a.to_array();
  return (l[0] + l[1]) + (l[2] + l[3]);
}

// Three-vector of lanes, for four contacts' normals or lever arms.
struct Vec3x4 {
  F32x4 x, y, z;
};
inline Vec3x4 operator+(const Vec3x4& a, const Vec3x4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3x4 operator-(const Vec3x4& a, const Vec3x4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3x4 operator*(const Vec3x4& a, F32x4 s) { return {a.x * s, a.y * s, a.z * s}; }
inline F32x4 dot(const Vec3x4& a, const Vec3x4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3x4 cross(const Vec3x4& a, const Vec3x4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Quat::rotate in every lane, by the rotation with imaginary part `imag`
// and real part `w`: v + 2w(q×v) + q×(2 q×v), the scalar operations in
// their order.
inline Vec3x4 rotate(const Vec3x4& imag, F32x4 w, const Vec3x4& v) {
  const Vec3x4 t = cross(imag, v) * F32x4::splat(2.f);
  return v + t * w + cross(imag, t);
}

}  // namespace kelvo::geometry
