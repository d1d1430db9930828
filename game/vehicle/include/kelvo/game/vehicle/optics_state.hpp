#pragma once
// The vehicle's lighting state as the vehicle systems write it: 13 bytes,
// compared byte by byte, that decide how lamp, lens and glass materials
// look (lamps, brake, turn signal, wet weather, captured city views).

#include <cstdint>

namespace kelvo::game::vehicle {

struct VehicleOpticsState {
  std::uint8_t deferred_glass = 0;  // glass and lenses on the deferred path; glass masked at 0.001 instead of blended
  std::uint8_t lens_clamp = 0;      // with deferred_glass: lens roughness clamped, lens emission off
  std::uint8_t wet = 0;             // coated parts: roughness x 0.86, coat roughness x 0.71
  std::uint8_t lamps_on = 0;        // lights variants 1, 2, 3, 6 and the tail of 9
  std::uint8_t lamps_bright = 0;    // the brighter level of variants 1, 2 and 6
  std::uint8_t braking = 0;         // lights variant 4 and the brake of 9
  std::uint8_t environment = 0;     // 0..6: row of the reflection tables
  std::uint8_t view_a = 0;          // layer of the first captured city view
  std::uint8_t view_b = 0;          // layer of the second
  std::uint8_t view_mix = 0;        // weight of view_b in 1/40 steps
  std::uint8_t view_detail = 0;     // 0..20: reflection visibility and blur bias
  std::uint8_t view_strength = 0;   // 0..20: how strongly the environment tint applies
  std::int8_t turn_signal = 0;      // < 0 lights variant 7, > 0 variant 8

  friend bool operator==(const VehicleOpticsState&, const VehicleOpticsState&) = default;
};
static_assert(sizeof(VehicleOpticsState) == 13);

}  // namespace kelvo::game::vehicle
