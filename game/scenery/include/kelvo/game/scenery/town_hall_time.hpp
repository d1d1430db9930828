#pragma once
// Town-hall time: the city's local wall-clock time (UTC+03:30) as the clock
// tower shows it and the firework show schedules by it, with a day index
// that seeds each night's show.
//
// The time comes from WallClock, a resource holding the clock to read (the
// system clock unless a test or tool puts another one in); systems that
// find no WallClock read the system clock. Pure arithmetic otherwise: safe
// on any thread, a few floating-point operations.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kelvo::game::shahrdari {

inline constexpr double DAY_MS = 86'400'000.0;
// The city keeps UTC+03:30; the day index starts one day after 1970-01-01.
inline constexpr double CITY_OFFSET_MS = 12'600'000.0 - DAY_MS;

struct TownHallTime {
  double time_of_day_ms = 0.0;  // 0 <= t < 86,400,000
  std::uint32_t day = 0;        // local days since 1970-01-01, minus one; clamped to 0..2^32-1
  friend bool operator==(const TownHallTime&, const TownHallTime&) = default;
};

// Whole milliseconds since 1970-01-01 00:00 UTC; 0 for any instant before.
std::uint64_t unix_ms(std::chrono::system_clock::time_point t) noexcept;
TownHallTime town_hall_time(std::uint64_t unix_ms) noexcept;

// "HH:MM:SS.mmm", the time of day truncated to whole milliseconds.
std::string format_time_of_day(const TownHallTime& time);

// Resource: the wall clock the town hall reads.
struct WallClock {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

  TownHallTime read() const { return town_hall_time(unix_ms(now())); }
};

// The time of `clock`, or of the system clock without one.
TownHallTime read_town_hall_time(const WallClock* clock);

}  // namespace kelvo::game::shahrdari
