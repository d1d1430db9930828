#pragma once
// Change ticks: a wrapping 32-bit counter. "Newer than the last run" is
// decided with wrapping arithmetic and a clamp, so comparisons stay right
// across wrap-around as long as check_change_ticks runs at least every
// CHECK_TICK_THRESHOLD ticks.

#include <algorithm>
#include <cstdint>

namespace fw {

inline constexpr std::uint32_t MAX_CHANGE_AGE = 1u << 31;
inline constexpr std::uint32_t CHECK_TICK_THRESHOLD = 1u << 30;

struct Tick {
  std::uint32_t value = 0;

  constexpr std::uint32_t get() const noexcept { return value; }

  // True when this tick is newer than last_run, seen from this_run.
  constexpr bool is_newer_than(Tick last_run, Tick this_run) const noexcept {
    const std::uint32_t since_insert = std::min(this_run.value - value, MAX_CHANGE_AGE);
    const std::uint32_t since_system = std::min(this_run.value - last_run.value, MAX_CHANGE_AGE);
    return since_system > since_insert;
  }

  // Clamps a tick older than MAX_CHANGE_AGE so that it stays "old" after the
  // counter wraps. Returns whether it changed.
  constexpr bool check_tick(Tick now) noexcept {
    if (now.value - value > MAX_CHANGE_AGE) {
      value = now.value - MAX_CHANGE_AGE;
      return true;
    }
    return false;
  }

  friend constexpr bool operator==(Tick, Tick) = default;
};

// The two ticks a piece of data carries.
struct ComponentTicks {
  Tick added;
  Tick changed;
};

}  // namespace fw
