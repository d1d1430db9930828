/*
 * Turns the surroundings and a car's lamp state into a compact optics state. The player's car and
 * peers share the surroundings part, but peers keep the default lamp fields and blink through a
 * clock test.
 */
#include "kelvo/game/vehicle/lamp_signals.hpp"

#include <cmath>

namespace kelvo::game::vehicle {
namespace {

void surroundings(VehicleOpticsState& k, const FinishSurroundings& a) {
  k.deferred_glass = a.ray_traced_reflections ? 1 : 0;
  k.lens_clamp = a.ultra ? 1 : 0;
  k.wet = a.weather >= 5 ? 1 : 0;
  // Byte 0 is the lowest: a sites_key of 0x0302 gives byte(0) = 2 and byte(1) = 3.
  const auto byte = [&](int i) { return static_cast<std::uint8_t>((a.sites_key >> (8 * i)) & 0xFFu); };
  k.environment = byte(0);
  k.view_a = byte(1);
  k.view_b = byte(2);
  k.view_mix = byte(3);
  k.view_detail = byte(4);
  k.view_strength = byte(5);
}

}  // namespace

VehicleOpticsState lamp_finish_key(const FinishSurroundings& around, const Drive& drive, bool blink_on) {
  VehicleOpticsState k;
  surroundings(k, around);
  k.lamps_on = drive.headlamps ? 1 : 0;
  k.lamps_bright = drive.high_beam ? 1 : 0;
  k.braking = drive.braking ? 1 : 0;
  k.turn_signal = blink_on ? drive.turn_signal : 0;
  return k;
}

VehicleOpticsState peer_finish_key(const FinishSurroundings& around) {
  VehicleOpticsState k;
  surroundings(k, around);
  return k;
}

bool peer_signal_lit(std::uint32_t peer_index, float t, std::optional<std::int8_t> peer_signal, std::int8_t side) {
  // Index 9 shares its phase with index 1.
  const float k = static_cast<float>(peer_index % 8);
  float phase = std::fmod(k * PEER_SIGNAL_SHIFT + t, PEER_SIGNAL_PERIOD);
  // fmod keeps the sign of its dividend, so a negative time needs this shift.
  if (phase < 0.0f) phase += PEER_SIGNAL_PERIOD;
  return phase < PEER_SIGNAL_LIT && peer_signal && *peer_signal == side;
}

}  // namespace kelvo::game::vehicle
