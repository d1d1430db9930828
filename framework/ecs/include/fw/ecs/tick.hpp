#pragma once
// Change ticks: a wrapping 32-bit counter. "Newer than the last run" is
// decided with wrapping arithmetic and a clamp, so comparisons stay right
// across wrap-around as long as check_change_ticks runs at least every
// CHECK_TICK_THRESHOLD ticks.

#include <algorithm>
#include <atomic>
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

// True when t lies ahead of now (written by a later run than the one asking).
// Ticks more than CHECK_TICK_THRESHOLD ahead are read as very old instead.
constexpr bool is_ahead_of(Tick t, Tick now) noexcept {
  return t.value - now.value - 1u < CHECK_TICK_THRESHOLD - 1u;
}

// Raises a summary tick (the newest tick of a whole column) to t when t is
// more recent, judged by age from now. Rows of one column may be written by
// several threads of one parallel query at once, so the summary is accessed
// atomically; once raised, further writes of the same run only load it.
// True when tick t is more recent than tick c, judged by age from now.
constexpr bool is_later(Tick t, Tick c, Tick now) noexcept {
  return is_ahead_of(t, now) ? !is_ahead_of(c, now) || t.value - now.value > c.value - now.value
                             : !is_ahead_of(c, now) && now.value - t.value < now.value - c.value;
}

inline void raise_summary(Tick& summary, Tick t, Tick now) noexcept {
  std::atomic_ref<std::uint32_t> s(summary.value);
  std::uint32_t cur = s.load(std::memory_order_relaxed);
  while (cur != t.value) {
    if (!is_later(t, Tick{cur}, now) || s.compare_exchange_weak(cur, t.value, std::memory_order_relaxed)) return;
  }
}

// raise_summary for a caller that alone writes the summary's column (a
// single-threaded loop over a column its system holds for writing): a load
// and a plain store, no locked exchange.
inline void raise_unshared_summary(Tick& summary, Tick t, Tick now) noexcept {
  std::atomic_ref<std::uint32_t> s(summary.value);
  const std::uint32_t cur = s.load(std::memory_order_relaxed);
  if (cur != t.value && is_later(t, Tick{cur}, now)) s.store(t.value, std::memory_order_relaxed);
}

// Raises a column's summary and one of its chunk summaries to t: the rare
// path of a write (the first of a run in its chunk), kept out of line so the
// loops that write stay tight.
[[gnu::cold]] void raise_summaries(Tick* column, Tick* chunk, Tick t, Tick now) noexcept;

inline Tick load_summary(const Tick& summary) noexcept {
  return Tick{std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(summary.value)).load(std::memory_order_relaxed)};
}

// The two ticks a piece of data carries.
struct ComponentTicks {
  Tick added;
  Tick changed;
};

}  // namespace fw
