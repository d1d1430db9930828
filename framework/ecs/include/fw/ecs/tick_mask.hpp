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

#include "fw/core/u32x4.hpp"
#include "fw/ecs/tick.hpp"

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

// Rows [0, 32) of ticks; all 32 must be live rows. The same compare as
// newer_mask, four rows a lane operation.
inline std::uint32_t newer_mask32(const Tick* ticks, Tick last_run, Tick this_run) noexcept {
  using lanes::U32x4;
  const U32x4 now = U32x4::splat(this_run.value);
  const U32x4 limit = U32x4::splat(since_system(last_run, this_run));
  const auto rows = [&](std::size_t i) { return lanes::less(now - U32x4::load(ticks + i), limit); };
  const auto sixteen = [&](std::size_t i) {
    return lanes::mask_bits16(rows(i), rows(i + 4), rows(i + 8), rows(i + 12));
  };
  return sixteen(0) | sixteen(16) << 16;
}

// Calls fn(i) for each set bit i of m, lowest first.
template <class Fn>
inline void for_each_bit(std::uint32_t m, Fn&& fn) {
  for (; m != 0; m &= m - 1) fn(static_cast<std::size_t>(std::countr_zero(m)));
}

}  // namespace fw::detail
