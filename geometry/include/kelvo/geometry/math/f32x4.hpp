#pragma once
// Four f32 lanes side by side: the contact solver runs four constraints at
// once, and the contact code keeps a point, a row of a matrix or four
// candidates in one. Every lane operation is IEEE-exact (add, sub, mul,
// div, sqrt, min, max, compare, select, the bit operations), so lane k of
// a result is bit for bit what the scalar functions below give for lane
// k's inputs. No fused multiply-add is ever used: its single rounding
// would break that equality.
//
// Two implementations with one vocabulary: SSE2 registers where the target
// has them (every x86-64), and `portable_lanes`, four floats in an array,
// elsewhere. Both are always compiled, so the tests hold one against the
// other; `F32x4` and `Mask4` name the target's. Every operation is forced
// inline: a lane value passed to a call goes through memory, and a call
// in a contact routine's inner loop costs more than the arithmetic.
//
// min and max follow the SSE rule: the result is the second operand
// unless the first is strictly less (min) or greater (max). So a NaN in
// either lane gives the second operand, and min(−0, +0) is +0 while
// min(+0, −0) is −0.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KELVO_GEOMETRY_SSE2 1
#endif

#if defined(__GNUC__)
#define KELVO_LANE_OP [[gnu::always_inline]] inline
#else
#define KELVO_LANE_OP inline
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

// The portable implementation: four floats and four 32-bit masks, each
// operation a loop over the lanes with the scalar rule above.
#if KELVO_GEOMETRY_SSE2
namespace portable_lanes {
#else
inline namespace portable_lanes {
#endif

// Lane mask: all bits set in a lane where a comparison held.
struct Mask4 {
  std::array<std::uint32_t, 4> m;

  // Lane k set where bit k of b is (the inverse of bits()).
  KELVO_LANE_OP static Mask4 from_bits(unsigned b) {
    return {{(b & 1u) != 0 ? 0xffffffffu : 0u, (b & 2u) != 0 ? 0xffffffffu : 0u, (b & 4u) != 0 ? 0xffffffffu : 0u,
             (b & 8u) != 0 ? 0xffffffffu : 0u}};
  }
  // Lane k's mask as bit k (the sign bits, as movemask reads them).
  KELVO_LANE_OP unsigned bits() const {
    return (m[0] >> 31) | ((m[1] >> 31) << 1) | ((m[2] >> 31) << 2) | ((m[3] >> 31) << 3);
  }
  KELVO_LANE_OP bool lane(int i) const { return ((bits() >> i) & 1) != 0; }
  KELVO_LANE_OP bool any() const { return bits() != 0; }
  KELVO_LANE_OP bool all() const { return bits() == 0xf; }
};

struct F32x4 {
  std::array<float, 4> v;

  KELVO_LANE_OP static F32x4 splat(float s) { return {{s, s, s, s}}; }
  KELVO_LANE_OP static F32x4 zero() { return splat(0.f); }
  KELVO_LANE_OP static F32x4 from_lanes(float a, float b, float c, float d) { return {{a, b, c, d}}; }
  // Lanes with the given bit patterns (sign masks, flags kept in a lane).
  KELVO_LANE_OP static F32x4 from_bits(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return {{std::bit_cast<float>(a), std::bit_cast<float>(b), std::bit_cast<float>(c), std::bit_cast<float>(d)}};
  }
  KELVO_LANE_OP static F32x4 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
  // p 16-byte aligned.
  KELVO_LANE_OP static F32x4 load_aligned(const float* p) { return load(p); }
  // p[0], p[1], p[2] and a zero fourth lane; reads exactly three floats.
  KELVO_LANE_OP static F32x4 load3(const float* p) { return {{p[0], p[1], p[2], 0.f}}; }
  // p[0], p[1] and two zero lanes; reads exactly two floats.
  KELVO_LANE_OP static F32x4 load2(const float* p) { return {{p[0], p[1], 0.f, 0.f}}; }
  KELVO_LANE_OP void store(float* p) const { std::memcpy(p, v.data(), sizeof(float) * 4); }
  KELVO_LANE_OP void store_aligned(float* p) const { store(p); }
  // Lanes 0..2 into p[0..2]; writes exactly three floats.
  KELVO_LANE_OP void store3(float* p) const { std::memcpy(p, v.data(), sizeof(float) * 3); }
  // Lanes 0, 1 (or 2, 3) into p[0..1]; writes exactly two floats.
  KELVO_LANE_OP void store_low2(float* p) const { std::memcpy(p, v.data(), sizeof(float) * 2); }
  KELVO_LANE_OP void store_high2(float* p) const { std::memcpy(p, v.data() + 2, sizeof(float) * 2); }
  KELVO_LANE_OP float first() const { return v[0]; }
  KELVO_LANE_OP float lane(int i) const { return v[static_cast<std::size_t>(i)]; }
  KELVO_LANE_OP std::array<float, 4> to_array() const { return v; }
};

// The lane-wise loops behind the operations below.
template <class F>
KELVO_LANE_OP F32x4 lanewise(F f) {
  return {{f(0), f(1), f(2), f(3)}};
}
template <class F>
KELVO_LANE_OP Mask4 lanewise_mask(F f) {
  return {{f(0) ? 0xffffffffu : 0u, f(1) ? 0xffffffffu : 0u, f(2) ? 0xffffffffu : 0u, f(3) ? 0xffffffffu : 0u}};
}
KELVO_LANE_OP std::uint32_t bits_of(float f) { return std::bit_cast<std::uint32_t>(f); }

KELVO_LANE_OP F32x4 operator+(F32x4 a, F32x4 b) { return lanewise([&](std::size_t i) { return a.v[i] + b.v[i]; }); }
KELVO_LANE_OP F32x4 operator-(F32x4 a, F32x4 b) { return lanewise([&](std::size_t i) { return a.v[i] - b.v[i]; }); }
KELVO_LANE_OP F32x4 operator*(F32x4 a, F32x4 b) { return lanewise([&](std::size_t i) { return a.v[i] * b.v[i]; }); }
KELVO_LANE_OP F32x4 operator/(F32x4 a, F32x4 b) { return lanewise([&](std::size_t i) { return a.v[i] / b.v[i]; }); }
KELVO_LANE_OP F32x4 operator-(F32x4 a) { return lanewise([&](std::size_t i) { return -a.v[i]; }); }
KELVO_LANE_OP F32x4 sqrt(F32x4 a) { return lanewise([&](std::size_t i) { return std::sqrt(a.v[i]); }); }
KELVO_LANE_OP F32x4 abs(F32x4 a) { return lanewise([&](std::size_t i) { return std::fabs(a.v[i]); }); }
KELVO_LANE_OP F32x4 min(F32x4 a, F32x4 b) {
  return lanewise([&](std::size_t i) { return scalar::min(a.v[i], b.v[i]); });
}
KELVO_LANE_OP F32x4 max(F32x4 a, F32x4 b) {
  return lanewise([&](std::size_t i) { return scalar::max(a.v[i], b.v[i]); });
}

KELVO_LANE_OP Mask4 operator<(F32x4 a, F32x4 b) { return lanewise_mask([&](std::size_t i) { return a.v[i] < b.v[i]; }); }
KELVO_LANE_OP Mask4 operator<=(F32x4 a, F32x4 b) { return lanewise_mask([&](std::size_t i) { return a.v[i] <= b.v[i]; }); }
KELVO_LANE_OP Mask4 operator>(F32x4 a, F32x4 b) { return lanewise_mask([&](std::size_t i) { return a.v[i] > b.v[i]; }); }
KELVO_LANE_OP Mask4 operator>=(F32x4 a, F32x4 b) { return lanewise_mask([&](std::size_t i) { return a.v[i] >= b.v[i]; }); }
KELVO_LANE_OP Mask4 operator==(F32x4 a, F32x4 b) { return lanewise_mask([&](std::size_t i) { return a.v[i] == b.v[i]; }); }
// True where unequal or unordered (a NaN in either lane).
KELVO_LANE_OP Mask4 operator!=(F32x4 a, F32x4 b) { return lanewise_mask([&](std::size_t i) { return a.v[i] != b.v[i]; }); }
// !(a <= b): true where a > b or either is NaN.
KELVO_LANE_OP Mask4 not_less_equal(F32x4 a, F32x4 b) {
  return lanewise_mask([&](std::size_t i) { return !(a.v[i] <= b.v[i]); });
}
// The same 32 bits (so a NaN equals itself and −0 differs from +0): for
// ids and flags kept in lanes.
KELVO_LANE_OP Mask4 bits_equal(F32x4 a, F32x4 b) {
  return lanewise_mask([&](std::size_t i) { return bits_of(a.v[i]) == bits_of(b.v[i]); });
}
// True where either lane is NaN.
KELVO_LANE_OP Mask4 unordered(F32x4 a, F32x4 b) {
  return lanewise_mask([&](std::size_t i) { return std::isnan(a.v[i]) || std::isnan(b.v[i]); });
}

// The lanes' bits as 32-bit integers, for counts and ids kept in lanes:
// a + b and a - b modulo 2^32, and a | b.
KELVO_LANE_OP F32x4 add_u32(F32x4 a, F32x4 b) {
  return lanewise([&](std::size_t i) { return std::bit_cast<float>(bits_of(a.v[i]) + bits_of(b.v[i])); });
}
KELVO_LANE_OP F32x4 sub_u32(F32x4 a, F32x4 b) {
  return lanewise([&](std::size_t i) { return std::bit_cast<float>(bits_of(a.v[i]) - bits_of(b.v[i])); });
}
KELVO_LANE_OP F32x4 bits_or(F32x4 a, F32x4 b) {
  return lanewise([&](std::size_t i) { return std::bit_cast<float>(bits_of(a.v[i]) | bits_of(b.v[i])); });
}
// magnitude's bits with sign's sign bit, as std::copysign (NaNs and zeros
// included): no compare, so -0 and a negative NaN count as negative.
KELVO_LANE_OP F32x4 copy_sign(F32x4 magnitude, F32x4 sign) {
  return lanewise([&](std::size_t i) {
    return std::bit_cast<float>((bits_of(magnitude.v[i]) & 0x7fffffffu) | (bits_of(sign.v[i]) & 0x80000000u));
  });
}
// Lane k is float(double(ik) * scale): the exact double product rounded once
// to float, as a scalar unit conversion of an integer does.
KELVO_LANE_OP F32x4 scaled_from_i32(std::int32_t i0, std::int32_t i1, std::int32_t i2, std::int32_t i3, double scale) {
  return {{static_cast<float>(i0 * scale), static_cast<float>(i1 * scale), static_cast<float>(i2 * scale),
           static_cast<float>(i3 * scale)}};
}

KELVO_LANE_OP Mask4 operator&(Mask4 a, Mask4 b) { return {{a.m[0] & b.m[0], a.m[1] & b.m[1], a.m[2] & b.m[2], a.m[3] & b.m[3]}}; }
KELVO_LANE_OP Mask4 operator|(Mask4 a, Mask4 b) { return {{a.m[0] | b.m[0], a.m[1] | b.m[1], a.m[2] | b.m[2], a.m[3] | b.m[3]}}; }
KELVO_LANE_OP Mask4 operator^(Mask4 a, Mask4 b) { return {{a.m[0] ^ b.m[0], a.m[1] ^ b.m[1], a.m[2] ^ b.m[2], a.m[3] ^ b.m[3]}}; }
// a and not b.
KELVO_LANE_OP Mask4 and_not(Mask4 a, Mask4 b) {
  return {{a.m[0] & ~b.m[0], a.m[1] & ~b.m[1], a.m[2] & ~b.m[2], a.m[3] & ~b.m[3]}};
}

// Lane-wise m ? a : b.
KELVO_LANE_OP F32x4 select(Mask4 m, F32x4 a, F32x4 b) {
  F32x4 r;
  for (std::size_t i = 0; i < 4; ++i) r.v[i] = m.m[i] != 0 ? a.v[i] : b.v[i];
  return r;
}
// a where m holds, +0 elsewhere (one bitwise and).
KELVO_LANE_OP F32x4 keep(Mask4 m, F32x4 a) { return select(m, a, F32x4::zero()); }
// The mask's lanes as values: all bits set (−1 as an integer) or clear.
KELVO_LANE_OP F32x4 mask_lanes(Mask4 m) {
  return {{std::bit_cast<float>(m.m[0]), std::bit_cast<float>(m.m[1]), std::bit_cast<float>(m.m[2]),
           std::bit_cast<float>(m.m[3])}};
}

// Lane k from a where Ak is 1, from b where it is 0.
template <int A0, int A1, int A2, int A3>
KELVO_LANE_OP F32x4 blend(F32x4 a, F32x4 b) {
  return {{A0 ? a.v[0] : b.v[0], A1 ? a.v[1] : b.v[1], A2 ? a.v[2] : b.v[2], A3 ? a.v[3] : b.v[3]}};
}
// a with its sign bit flipped in the lanes whose Fk is 1 (a NaN's too).
template <int F0, int F1, int F2, int F3>
KELVO_LANE_OP F32x4 flip_signs(F32x4 a) {
  const std::uint32_t s[4] = {F0 ? 0x80000000u : 0u, F1 ? 0x80000000u : 0u, F2 ? 0x80000000u : 0u, F3 ? 0x80000000u : 0u};
  return lanewise([&](std::size_t i) { return std::bit_cast<float>(bits_of(a.v[i]) ^ s[i]); });
}
// a in the lanes whose Kk is 1, +0 (all bits clear) in the others.
template <int K0, int K1, int K2, int K3>
KELVO_LANE_OP F32x4 keep_lanes(F32x4 a) {
  return {{K0 ? a.v[0] : 0.f, K1 ? a.v[1] : 0.f, K2 ? a.v[2] : 0.f, K3 ? a.v[3] : 0.f}};
}

// Lane k of the result is a[Ik].
template <int I0, int I1, int I2, int I3>
KELVO_LANE_OP F32x4 shuffle(F32x4 a) {
  return {{a.v[I0], a.v[I1], a.v[I2], a.v[I3]}};
}
// (a[I0], a[I1], b[I2], b[I3]): two lanes of each, as one SSE shuffle.
template <int I0, int I1, int I2, int I3>
KELVO_LANE_OP F32x4 shuffle(F32x4 a, F32x4 b) {
  return {{a.v[I0], a.v[I1], b.v[I2], b.v[I3]}};
}
// The same lane moves on a mask.
template <int I0, int I1, int I2, int I3>
KELVO_LANE_OP Mask4 shuffle(Mask4 a) {
  return {{a.m[I0], a.m[I1], a.m[I2], a.m[I3]}};
}
// Lane L in every lane.
template <int L>
KELVO_LANE_OP F32x4 broadcast(F32x4 a) {
  return F32x4::splat(a.v[L]);
}
// (a0, b0, a1, b1) and (a2, b2, a3, b3).
KELVO_LANE_OP F32x4 interleave_low(F32x4 a, F32x4 b) { return {{a.v[0], b.v[0], a.v[1], b.v[1]}}; }
KELVO_LANE_OP F32x4 interleave_high(F32x4 a, F32x4 b) { return {{a.v[2], b.v[2], a.v[3], b.v[3]}}; }
// (a0, a1, b0, b1) and (a2, a3, b2, b3).
KELVO_LANE_OP F32x4 low_halves(F32x4 a, F32x4 b) { return {{a.v[0], a.v[1], b.v[0], b.v[1]}}; }
KELVO_LANE_OP F32x4 high_halves(F32x4 a, F32x4 b) { return {{a.v[2], a.v[3], b.v[2], b.v[3]}}; }

// Rows r0..r3 become the columns: afterwards lane j of rk is the old lane
// k of rj.
KELVO_LANE_OP void transpose(F32x4& r0, F32x4& r1, F32x4& r2, F32x4& r3) {
  const F32x4 a = r0, b = r1, c = r2, d = r3;
  r0 = {{a.v[0], b.v[0], c.v[0], d.v[0]}};
  r1 = {{a.v[1], b.v[1], c.v[1], d.v[1]}};
  r2 = {{a.v[2], b.v[2], c.v[2], d.v[2]}};
  r3 = {{a.v[3], b.v[3], c.v[3], d.v[3]}};
}

}  // namespace portable_lanes

#if KELVO_GEOMETRY_SSE2
// The SSE2 implementation: one register a value.
inline namespace sse_lanes {

struct Mask4 {
  __m128 m;

  KELVO_LANE_OP static Mask4 from_bits(unsigned b) {
    const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
    return {_mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(b)), lane_bits), lane_bits))};
  }
  KELVO_LANE_OP unsigned bits() const { return static_cast<unsigned>(_mm_movemask_ps(m)); }
  KELVO_LANE_OP bool lane(int i) const { return ((bits() >> i) & 1) != 0; }
  KELVO_LANE_OP bool any() const { return bits() != 0; }
  KELVO_LANE_OP bool all() const { return bits() == 0xf; }
};

struct F32x4 {
  __m128 v;

  KELVO_LANE_OP static F32x4 splat(float s) { return {_mm_set1_ps(s)}; }
  KELVO_LANE_OP static F32x4 zero() { return {_mm_setzero_ps()}; }
  KELVO_LANE_OP static F32x4 from_lanes(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
  KELVO_LANE_OP static F32x4 from_bits(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return {_mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c),
                                            static_cast<int>(d)))};
  }
  KELVO_LANE_OP static F32x4 load(const float* p) { return {_mm_loadu_ps(p)}; }
  // An aligned load may be folded into the instruction that uses it.
  KELVO_LANE_OP static F32x4 load_aligned(const float* p) { return {_mm_load_ps(p)}; }
  // Eight bytes, four, and one move: no read past p[2].
  KELVO_LANE_OP static F32x4 load3(const float* p) {
    return {_mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)), _mm_load_ss(p + 2))};
  }
  KELVO_LANE_OP static F32x4 load2(const float* p) {
    return {_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p))};
  }
  KELVO_LANE_OP void store(float* p) const { _mm_storeu_ps(p, v); }
  KELVO_LANE_OP void store_aligned(float* p) const { _mm_store_ps(p, v); }
  KELVO_LANE_OP void store3(float* p) const {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
    _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
  }
  KELVO_LANE_OP void store_low2(float* p) const { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }
  KELVO_LANE_OP void store_high2(float* p) const { _mm_storeh_pi(reinterpret_cast<__m64*>(p), v); }
  KELVO_LANE_OP float first() const { return _mm_cvtss_f32(v); }
  KELVO_LANE_OP float lane(int i) const {
    float out[4];
    store(out);
    return out[i];
  }
  KELVO_LANE_OP std::array<float, 4> to_array() const {
    std::array<float, 4> a;
    store(a.data());
    return a;
  }
};

KELVO_LANE_OP F32x4 operator+(F32x4 a, F32x4 b) { return {_mm_add_ps(a.v, b.v)}; }
KELVO_LANE_OP F32x4 operator-(F32x4 a, F32x4 b) { return {_mm_sub_ps(a.v, b.v)}; }
KELVO_LANE_OP F32x4 operator*(F32x4 a, F32x4 b) { return {_mm_mul_ps(a.v, b.v)}; }
KELVO_LANE_OP F32x4 operator/(F32x4 a, F32x4 b) { return {_mm_div_ps(a.v, b.v)}; }
KELVO_LANE_OP F32x4 operator-(F32x4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.f))}; }
KELVO_LANE_OP F32x4 sqrt(F32x4 a) { return {_mm_sqrt_ps(a.v)}; }
KELVO_LANE_OP F32x4 abs(F32x4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.f), a.v)}; }
KELVO_LANE_OP F32x4 min(F32x4 a, F32x4 b) { return {_mm_min_ps(a.v, b.v)}; }
KELVO_LANE_OP F32x4 max(F32x4 a, F32x4 b) { return {_mm_max_ps(a.v, b.v)}; }

KELVO_LANE_OP Mask4 operator<(F32x4 a, F32x4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
KELVO_LANE_OP Mask4 operator<=(F32x4 a, F32x4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
KELVO_LANE_OP Mask4 operator>(F32x4 a, F32x4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
KELVO_LANE_OP Mask4 operator>=(F32x4 a, F32x4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
KELVO_LANE_OP Mask4 operator==(F32x4 a, F32x4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
KELVO_LANE_OP Mask4 operator!=(F32x4 a, F32x4 b) { return {_mm_cmpneq_ps(a.v, b.v)}; }
KELVO_LANE_OP Mask4 not_less_equal(F32x4 a, F32x4 b) { return {_mm_cmpnle_ps(a.v, b.v)}; }
KELVO_LANE_OP Mask4 bits_equal(F32x4 a, F32x4 b) {
  return {_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a.v), _mm_castps_si128(b.v)))};
}
KELVO_LANE_OP Mask4 unordered(F32x4 a, F32x4 b) { return {_mm_cmpunord_ps(a.v, b.v)}; }

KELVO_LANE_OP F32x4 add_u32(F32x4 a, F32x4 b) {
  return {_mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(a.v), _mm_castps_si128(b.v)))};
}
KELVO_LANE_OP F32x4 sub_u32(F32x4 a, F32x4 b) {
  return {_mm_castsi128_ps(_mm_sub_epi32(_mm_castps_si128(a.v), _mm_castps_si128(b.v)))};
}
KELVO_LANE_OP F32x4 bits_or(F32x4 a, F32x4 b) { return {_mm_or_ps(a.v, b.v)}; }
KELVO_LANE_OP F32x4 copy_sign(F32x4 magnitude, F32x4 sign) {
  const __m128 sign_bit = _mm_set1_ps(-0.f);
  return {_mm_or_ps(_mm_andnot_ps(sign_bit, magnitude.v), _mm_and_ps(sign_bit, sign.v))};
}
// Two lanes widened to double at a time: cvtpd_ps rounds to nearest, as the
// scalar cast does.
KELVO_LANE_OP F32x4 scaled_from_i32(std::int32_t i0, std::int32_t i1, std::int32_t i2, std::int32_t i3, double scale) {
  const __m128i ints = _mm_setr_epi32(i0, i1, i2, i3);
  const __m128d s = _mm_set1_pd(scale);
  const __m128d low = _mm_mul_pd(_mm_cvtepi32_pd(ints), s);
  const __m128d high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(ints, 8)), s);
  return {_mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high))};
}

KELVO_LANE_OP Mask4 operator&(Mask4 a, Mask4 b) { return {_mm_and_ps(a.m, b.m)}; }
KELVO_LANE_OP Mask4 operator|(Mask4 a, Mask4 b) { return {_mm_or_ps(a.m, b.m)}; }
KELVO_LANE_OP Mask4 operator^(Mask4 a, Mask4 b) { return {_mm_xor_ps(a.m, b.m)}; }
KELVO_LANE_OP Mask4 and_not(Mask4 a, Mask4 b) { return {_mm_andnot_ps(b.m, a.m)}; }

KELVO_LANE_OP F32x4 select(Mask4 m, F32x4 a, F32x4 b) { return {_mm_or_ps(_mm_and_ps(m.m, a.v), _mm_andnot_ps(m.m, b.v))}; }
KELVO_LANE_OP F32x4 keep(Mask4 m, F32x4 a) { return {_mm_and_ps(m.m, a.v)}; }
KELVO_LANE_OP F32x4 mask_lanes(Mask4 m) { return {m.m}; }

template <int A0, int A1, int A2, int A3>
KELVO_LANE_OP F32x4 blend(F32x4 a, F32x4 b) {
  const __m128 m = _mm_castsi128_ps(_mm_setr_epi32(A0 ? -1 : 0, A1 ? -1 : 0, A2 ? -1 : 0, A3 ? -1 : 0));
  return {_mm_or_ps(_mm_and_ps(m, a.v), _mm_andnot_ps(m, b.v))};
}
template <int F0, int F1, int F2, int F3>
KELVO_LANE_OP F32x4 flip_signs(F32x4 a) {
  return {_mm_xor_ps(a.v, _mm_castsi128_ps(_mm_setr_epi32(F0 ? INT32_MIN : 0, F1 ? INT32_MIN : 0, F2 ? INT32_MIN : 0,
                                                           F3 ? INT32_MIN : 0)))};
}
template <int K0, int K1, int K2, int K3>
KELVO_LANE_OP F32x4 keep_lanes(F32x4 a) {
  return {_mm_and_ps(a.v, _mm_castsi128_ps(_mm_setr_epi32(K0 ? -1 : 0, K1 ? -1 : 0, K2 ? -1 : 0, K3 ? -1 : 0)))};
}

template <int I0, int I1, int I2, int I3>
KELVO_LANE_OP F32x4 shuffle(F32x4 a) {
  return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(I3, I2, I1, I0))};
}
template <int I0, int I1, int I2, int I3>
KELVO_LANE_OP F32x4 shuffle(F32x4 a, F32x4 b) {
  return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(I3, I2, I1, I0))};
}
template <int I0, int I1, int I2, int I3>
KELVO_LANE_OP Mask4 shuffle(Mask4 a) {
  return {_mm_shuffle_ps(a.m, a.m, _MM_SHUFFLE(I3, I2, I1, I0))};
}
template <int L>
KELVO_LANE_OP F32x4 broadcast(F32x4 a) {
  return shuffle<L, L, L, L>(a);
}
KELVO_LANE_OP F32x4 interleave_low(F32x4 a, F32x4 b) { return {_mm_unpacklo_ps(a.v, b.v)}; }
KELVO_LANE_OP F32x4 interleave_high(F32x4 a, F32x4 b) { return {_mm_unpackhi_ps(a.v, b.v)}; }
KELVO_LANE_OP F32x4 low_halves(F32x4 a, F32x4 b) { return {_mm_movelh_ps(a.v, b.v)}; }
KELVO_LANE_OP F32x4 high_halves(F32x4 a, F32x4 b) { return {_mm_movehl_ps(b.v, a.v)}; }

KELVO_LANE_OP void transpose(F32x4& r0, F32x4& r1, F32x4& r2, F32x4& r3) { _MM_TRANSPOSE4_PS(r0.v, r1.v, r2.v, r3.v); }

}  // namespace sse_lanes
#endif

KELVO_LANE_OP F32x4& operator+=(F32x4& a, F32x4 b) { return a = a + b; }
KELVO_LANE_OP F32x4& operator-=(F32x4& a, F32x4 b) { return a = a - b; }
KELVO_LANE_OP F32x4& operator*=(F32x4& a, F32x4 b) { return a = a * b; }

// Sum of the four lanes as ((l0 + l1) + (l2 + l3)); the scalar path must
// use the same grouping to agree.
KELVO_LANE_OP float horizontal_sum(F32x4 a) {
  const auto l = a.to_array();
  return (l[0] + l[1]) + (l[2] + l[3]);
}

// Three-vector of lanes, for four contacts' normals or lever arms.
struct Vec3x4 {
  F32x4 x, y, z;
};
KELVO_LANE_OP Vec3x4 operator+(const Vec3x4& a, const Vec3x4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
KELVO_LANE_OP Vec3x4 operator-(const Vec3x4& a, const Vec3x4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KELVO_LANE_OP Vec3x4 operator*(const Vec3x4& a, F32x4 s) { return {a.x * s, a.y * s, a.z * s}; }
KELVO_LANE_OP F32x4 dot(const Vec3x4& a, const Vec3x4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KELVO_LANE_OP Vec3x4 cross(const Vec3x4& a, const Vec3x4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Quat::rotate in every lane, by the rotation with imaginary part `imag`
// and real part `w`: v + 2w(q×v) + q×(2 q×v), the scalar operations in
// their order.
KELVO_LANE_OP Vec3x4 rotate(const Vec3x4& imag, F32x4 w, const Vec3x4& v) {
  const Vec3x4 t = cross(imag, v) * F32x4::splat(2.f);
  return v + t * w + cross(imag, t);
}

}  // namespace kelvo::geometry
