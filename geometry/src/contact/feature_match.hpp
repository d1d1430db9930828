#pragma once
// Which old point of a manifold each new point continues: the first old
// point with the same pair of feature ids. When every box of a scene moves
// every step the features change often, and a loop that stops at the first
// match mispredicts about once a point; up to 8 old points are compared in
// lanes at once instead, the first match taken from the mask.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convex_core.hpp"
#include "kelvo/geometry/query/contact_manifold.hpp"

namespace kelvo::geometry::detail {

// from[i]: index of the first old point with new point i's feature pair,
// −1 when none has it.
inline void first_matching_points(const TrackedPoints& old, const CorePoint* pts, int count, int* from) {
  const std::size_t old_n = old.size();
#if defined(__SSE2__)
  if (old_n <= 8) {
    alignas(16) std::uint32_t f1[8] = {};
    alignas(16) std::uint32_t f2[8] = {};
    for (std::size_t j = 0; j < old_n; ++j) {
      f1[j] = old[j].fid1;
      f2[j] = old[j].fid2;
    }
    const __m128i lo1 = _mm_load_si128(reinterpret_cast<const __m128i*>(f1));
    const __m128i hi1 = _mm_load_si128(reinterpret_cast<const __m128i*>(f1 + 4));
    const __m128i lo2 = _mm_load_si128(reinterpret_cast<const __m128i*>(f2));
    const __m128i hi2 = _mm_load_si128(reinterpret_cast<const __m128i*>(f2 + 4));
    // Lanes past the old points hold zeros that a new id may equal.
    const unsigned valid = (1u << old_n) - 1u;
    for (int i = 0; i < count; ++i) {
      const __m128i a = _mm_set1_epi32(static_cast<int>(pts[i].fid1));
      const __m128i b = _mm_set1_epi32(static_cast<int>(pts[i].fid2));
      const __m128i lo = _mm_and_si128(_mm_cmpeq_epi32(lo1, a), _mm_cmpeq_epi32(lo2, b));
      const __m128i hi = _mm_and_si128(_mm_cmpeq_epi32(hi1, a), _mm_cmpeq_epi32(hi2, b));
      const unsigned mask = (static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(lo))) |
                             static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(hi))) << 4) &
                            valid;
      // Bit 8 stands for "none": the first set bit is the match or 8, and
      // 8 turns to −1 without a branch (j >> 3 is 1 for it alone).
      const int j = __builtin_ctz(mask | 0x100u);
      from[i] = j | -(j >> 3);
    }
    return;
  }
#endif
  for (int i = 0; i < count; ++i) {
    from[i] = -1;
    for (std::size_t j = 0; j < old_n; ++j)
      if (old[j].fid1 == pts[i].fid1 && old[j].fid2 == pts[i].fid2) {
        from[i] = static_cast<int>(j);
        break;
      }
  }
}

}  // namespace kelvo::geometry::detail
