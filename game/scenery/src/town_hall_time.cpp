#include "kelvo/game/scenery/town_hall_time.hpp"

#include <cmath>
#include <cstdio>

namespace kelvo::game::shahrdari {

std::uint64_t unix_ms(std::chrono::system_clock::time_point t) noexcept {
  const auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  // Truncation is the floor here: the count is not negative.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

TownHallTime town_hall_time(std::uint64_t unix_ms) noexcept {
  const double t = static_cast<double>(unix_ms) + CITY_OFFSET_MS;
  double tod = std::fmod(t, DAY_MS);
  if (tod < 0.0) tod += DAY_MS;
  // A negative remainder a hair above zero could round up to a whole day.
  if (tod >= DAY_MS) tod = 0.0;
  const double day = std::floor(t / DAY_MS);
  std::uint32_t d = 0;
  if (day >= 4294967295.0) d = 4294967295u;
  else if (day > 0.0) d = static_cast<std::uint32_t>(day);
  return {tod, d};
}

std::string format_time_of_day(const TownHallTime& time) {
  const auto ms = static_cast<std::uint32_t>(time.time_of_day_ms);  // below 86,400,000
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", ms / 3'600'000u, ms / 60'000u % 60u, ms / 1000u % 60u,
                ms % 1000u);
  return text;
}

TownHallTime read_town_hall_time(const WallClock* clock) {
  if (clock) return clock->read();
  return town_hall_time(unix_ms(std::chrono::system_clock::now()));
}

}  // namespace kelvo::game::shahrdari
