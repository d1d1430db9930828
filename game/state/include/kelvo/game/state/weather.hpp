#pragma once
// The weather and time-of-day preset every scene system reads. The HUD's
// "queueWeather" (through WEATHER_REQUEST) and the weather keys change it;
// without a sky clock it alone decides the sun, with one it only adds its
// overcast floor to the artificial lights.

#include <cstdint>

#include "fw/core/text.hpp"

namespace kelvo::game {

// Resource, one byte. The HUD names are "daylight", "sunrise", "sunset",
// "haze", "night", "after-rain" and "rain".
enum class Weather : std::uint8_t {
  Daylight = 0,
  Sunrise = 1,
  Sunset = 2,
  Haze = 3,
  Night = 4,
  AfterRain = 5,
  Rain = 6,
};
FW_ENUM_NAMES(Weather, Daylight, Sunrise, Sunset, Haze, Night, AfterRain, Rain)

inline constexpr std::uint8_t WEATHER_PRESET_COUNT = 7;

}  // namespace kelvo::game
