#pragma once
// Four u32 lanes side by side: the framework's own lane type (the framework
// sits below the collision geometry, whose `F32x4` it may not name). The
// world's change ticks are u32, so the change filters compare 32 rows with a
// few lane operations, and a spawn burst fills and copies whole cache lines
// with streaming stores.
//
// Two implementations with one vocabulary: SSE2 registers where the target
// has them (every x86-64), and `portable_lanes`, four integers in an array,
// elsewhere. Both are always compiled, so the tests hold one against the
// other; `U32x4` names the target's. Every operation is forced inline: a
// lane value passed to a call goes through memory.
//
// Streaming stores (`stream`) bypass the cache and are weakly ordered: a
// writer calls `stream_fence` before the memory is handed to another thread.
// On the portable path they are plain stores and the fence only orders the
// compiler.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KELVO_FW_SSE2 1
#endif

#if defined(__GNUC__)
#define KELVO_FW_LANE_OP [[gnu::always_inline]] inline
#else
#define KELVO_FW_LANE_OP inline
#endif

namespace fw::lanes {

#if KELVO_FW_SSE2
namespace portable_lanes {
#else
inline namespace portable_lanes {
#endif

struct U32x4 {
  std::array<std::uint32_t, 4> v;

  KELVO_FW_LANE_OP static U32x4 splat(std::uint32_t s) { return {{s, s, s, s}}; }
  // Sixteen bytes from any address.
  KELVO_FW_LANE_OP static U32x4 load(const void* p) {
    U32x4 r;
    std::memcpy(r.v.data(), p, 16);
    return r;
  }
  KELVO_FW_LANE_OP void store(void* p) const { std::memcpy(p, v.data(), 16); }
  // p is 16-byte aligned.
  KELVO_FW_LANE_OP void stream(void* p) const { store(p); }
  KELVO_FW_LANE_OP std::uint32_t lane(int i) const { return v[static_cast<std::size_t>(i)]; }
};

template <class F>
KELVO_FW_LANE_OP U32x4 lanewise(F f) {
  return {{f(0), f(1), f(2), f(3)}};
}

KELVO_FW_LANE_OP U32x4 operator-(U32x4 a, U32x4 b) {
  return lanewise([&](std::size_t i) { return a.v[i] - b.v[i]; });
}
// All ones in the lanes where a < b as unsigned numbers, zero elsewhere.
KELVO_FW_LANE_OP U32x4 less(U32x4 a, U32x4 b) {
  return lanewise([&](std::size_t i) { return a.v[i] < b.v[i] ? 0xffffffffu : 0u; });
}
// Bit k of the result is lane k % 4 of masks[k / 4] (each lane all ones or
// zero): sixteen rows' compare results in row order.
KELVO_FW_LANE_OP std::uint32_t mask_bits16(U32x4 m0, U32x4 m1, U32x4 m2, U32x4 m3) {
  const U32x4 m[4] = {m0, m1, m2, m3};
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < 16; ++k) bits |= (m[k / 4].v[k % 4] >> 31) << k;
  return bits;
}
KELVO_FW_LANE_OP void stream_fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

}  // namespace portable_lanes

#if KELVO_FW_SSE2
inline namespace sse_lanes {

struct U32x4 {
  __m128i v;

  KELVO_FW_LANE_OP static U32x4 splat(std::uint32_t s) { return {_mm_set1_epi32(static_cast<int>(s))}; }
  KELVO_FW_LANE_OP static U32x4 load(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
  KELVO_FW_LANE_OP void store(void* p) const { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
  KELVO_FW_LANE_OP void stream(void* p) const { _mm_stream_si128(static_cast<__m128i*>(p), v); }
  KELVO_FW_LANE_OP std::uint32_t lane(int i) const {
    std::uint32_t out[4];
    store(out);
    return out[i];
  }
};

KELVO_FW_LANE_OP U32x4 operator-(U32x4 a, U32x4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
// SSE2 compares signed lanes only: flipping both sides' top bit turns the
// unsigned order into the signed one.
KELVO_FW_LANE_OP U32x4 less(U32x4 a, U32x4 b) {
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
  return {_mm_cmplt_epi32(_mm_xor_si128(a.v, bias), _mm_xor_si128(b.v, bias))};
}
// Compare results are 0 or -1, which the saturating packs keep, so one byte
// mask covers the sixteen lanes in order.
KELVO_FW_LANE_OP std::uint32_t mask_bits16(U32x4 m0, U32x4 m1, U32x4 m2, U32x4 m3) {
  const __m128i lo = _mm_packs_epi32(m0.v, m1.v);
  const __m128i hi = _mm_packs_epi32(m2.v, m3.v);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
}
KELVO_FW_LANE_OP void stream_fence() { _mm_sfence(); }

}  // namespace sse_lanes
#endif

}  // namespace fw::lanes
