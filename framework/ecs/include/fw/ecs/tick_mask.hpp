#pragma once
// Which of 32 consecutive rows carry a tick newer than a system's last run,
// one bit per row (bit i for row i). Changed/Added filters test a whole
// chunk of rows with a few vector compares and then walk the set bits, so a
// chunk holding one changed row costs no branch per row (the per-row test
// mispredicted on every hit).
//
// Tick::is_newer_than(last, now) is since_system > min(now - t, MAX) with
// since_system = min(now - last, MAX) <= MAX, which is the same as the
// unsigned compare now - t < since_system: one subtract and one compare per
// row, with no clamp.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "fw/ecs/tick.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::detail {

static_assert(sizeof(Tick) == sizeof(std::uint32_t), "ticks are read as plain 32-bit lanes");

inline std::uint32_t since_system(Tick last_run, Tick this_run) noexcept {
  return std::min(this_run.value - last_run.value, MAX_CHANGE_AGE);
}

// Rows [0, n) of ticks, n <= 32: the partial chunk at a table's end or at
// a batch edge.
inline std::uint32_t newer_mask(const Tick* ticks, std::size_t n, Tick last_run, Tick this_run) noexcept {
  const std::uint32_t limit = since_system(last_run, this_run);
  std::uint32_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint32_t>(this_run.value - ticks[i].value < limit) << i;
  return m;
}

// Rows [0, 32) of ticks; all 32 must be live rows.
inline std::uint32_t newer_mask32(const Tick* ticks, Tick last_run, Tick this_run) noexcept {
#if defined(__SSE2__)
  // Unsigned compare as a signed one of both sides with the top bit flipped.
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i now = _mm_set1_epi32(static_cast<int>(this_run.value));
  const __m128i limit = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(since_system(last_run, this_run))), bias);
  const auto lanes = [&](std::size_t i) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ticks + i));
    return _mm_cmplt_epi32(_mm_xor_si128(_mm_sub_epi32(now, t), bias), limit);
  };
  // Compare results are 0 or -1, which the saturating packs keep, so one
  // byte mask covers 16 rows in order.
  const auto sixteen = [&](std::size_t i) {
    const __m128i lo = _mm_packs_epi32(lanes(i), lanes(i + 4));
    const __m128i hi = _mm_packs_epi32(lanes(i + 8), lanes(i + 12));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
  };
  return sixteen(0) | sixteen(16) << 16;
#else
  return newer_mask(ticks, 32, last_run, this_run);
#endif
}

// Calls fn(i) for each set bit i of m, lowest first.
template <class Fn>
inline void for_each_bit(std::uint32_t m, Fn&& fn) {
  for (; m != 0; m &= m - 1) fn(static_cast<std::size_t>(std::countr_zero(m)));
}

}  // namespace fw::detail
