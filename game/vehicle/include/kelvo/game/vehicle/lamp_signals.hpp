#pragma once
// Lamp lenses that glow. The player car's lamp state and surroundings
// become a 13-byte finish key each frame (`lamp_finish_key`), which
// `apply_material_finishes` applies to the car's lens and paint materials
// when it changed; peers' cars get a key of their own surroundings only
// (`peer_finish_key`). A peer's signal lamp swaps between its dark and lit
// material as the peer's turn signal blinks (period 0.74 s, lit for the
// first 0.37 s, shifted 0.09 s per step of the peer's entity index mod 8);
// the player's own signal blinks with 0.76 s, lit for 0.39 s.
//
// Pure functions; the systems that call them are the program's.

#include <cstdint>
#include <optional>

#include "kelvo/game/vehicle/optics_state.hpp"
#include "kelvo/game/vehicle/player_control.hpp"

namespace kelvo::game::vehicle {

inline constexpr float PEER_SIGNAL_PERIOD = 0.74f;
inline constexpr float PEER_SIGNAL_LIT = 0.37f;
inline constexpr float PEER_SIGNAL_SHIFT = 0.09f;

// What the key reads besides Drive.
struct FinishSurroundings {
  bool ray_traced_reflections = false;
  bool ultra = false;             // quality tier 3
  std::uint8_t weather = 0;       // preset 0..6; 5 and 6 are wet
  std::uint64_t sites_key = 0;    // nearest_sites_key: six bytes, low byte first (0 with reflections off)
};

// Bytes 0-2 the surroundings, 3-5 head lamps, high beam, brake, 6-11 the
// sites key, 12 the turn signal while the blink is on (else 0).
VehicleOpticsState lamp_finish_key(const FinishSurroundings& around, const Drive& drive, bool blink_on);
// The same with bytes 3, 4, 5 and 12 at 0.
VehicleOpticsState peer_finish_key(const FinishSurroundings& around);

// Whether a peer's signal lamp on `side` is lit at frame-clock time `t`:
// the blink phase is on and the peer exists with that turn signal.
bool peer_signal_lit(std::uint32_t peer_index, float t, std::optional<std::int8_t> peer_signal, std::int8_t side);

}  // namespace kelvo::game::vehicle
