// Town-hall time: the city's local time of day and day index from the
// wall clock.

#include <gtest/gtest.h>

#include <chrono>

#include "kelvo/game/scenery/town_hall_time.hpp"

namespace kelvo::game::shahrdari {
namespace {

using std::chrono::system_clock;

// Local time is UTC plus 3.5 hours, 12'600'000 ms. The day index is one less than the count of
// whole local days, and never below 0: (160'200'000 + 12'600'000) / 86'400'000 = 2 gives day 1, so
// the first two local dates both read as day 0.
TEST(TownHallTime, instants_map_to_local_time_and_day) {
  struct Case {
    const char* what;
    std::uint64_t unix_ms;
    double tod_ms;
    std::uint32_t day;
  } cases[] = {
      {"1970-01-01 00:00 UTC reads 03:30 of day 0", 0, 12'600'000.0, 0},
      {"one local day later", 86'400'000, 12'600'000.0, 0},
      {"the last ms before local midnight", 160'199'999, 86'399'999.0, 0},
      {"local midnight starts day 1", 160'200'000, 0.0, 1},
      {"20:30 UTC is midnight in the city", 160'200'000 + 86'400'000, 0.0, 2},
      {"a day in 2025", 1'766'023'456'789, 20'056'789.0, 20439},
      {"far future clamps the day", std::uint64_t{1} << 62, 0.0, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TownHallTime t = town_hall_time(c.unix_ms);
    // For the clamped row the table's time of day is only a filler; the range checks below still
    // apply to it.
    if (c.day != 4294967295u) {
      EXPECT_EQ(t.time_of_day_ms, c.tod_ms);
    }
    EXPECT_GE(t.time_of_day_ms, 0.0);
    EXPECT_LT(t.time_of_day_ms, DAY_MS);
    EXPECT_EQ(t.day, c.day);
  }
}

// Part milliseconds are cut, not rounded: 1'500'999 microseconds give 1500. Times before the epoch
// must be clamped, because a negative count turned unsigned would become an enormous one.
TEST(TownHallTime, unix_ms_keeps_whole_milliseconds_and_floors_before_1970_to_zero) {
  const system_clock::time_point epoch{};
  EXPECT_EQ(unix_ms(epoch), 0u);
  EXPECT_EQ(unix_ms(epoch + std::chrono::microseconds(1'500'999)), 1500u);
  EXPECT_EQ(unix_ms(epoch + std::chrono::seconds(1'766'023'456) + std::chrono::microseconds(789'999)),
            1'766'023'456'789u);
  EXPECT_EQ(unix_ms(epoch - std::chrono::microseconds(1)), 0u);
  EXPECT_EQ(unix_ms(epoch - std::chrono::hours(24 * 365)), 0u);
  // A clock before 1970 reads as 03:30 of day 0.
  const WallClock before{.now = [] { return system_clock::time_point{} - std::chrono::hours(5); }};
  EXPECT_EQ(before.read(), (TownHallTime{12'600'000.0, 0}));
  EXPECT_EQ(read_town_hall_time(&before), (TownHallTime{12'600'000.0, 0}));
}

// 20'056'789.9 ms is 5 h, 34 min and 16.789 s with the fraction dropped; rounding would print
// .790.
TEST(TownHallTime, time_of_day_prints_to_the_millisecond) {
  EXPECT_EQ(format_time_of_day({0.0, 0}), "00:00:00.000");
  EXPECT_EQ(format_time_of_day(town_hall_time(0)), "03:30:00.000");
  EXPECT_EQ(format_time_of_day({20'056'789.9, 3}), "05:34:16.789");
  EXPECT_EQ(format_time_of_day({86'399'999.0, 3}), "23:59:59.999");
}

}  // namespace
}  // namespace kelvo::game::shahrdari
