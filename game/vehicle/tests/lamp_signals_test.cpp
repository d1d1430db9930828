// The finish keys of the player's and the peers' cars and the peer blink.

#include "kelvo/game/vehicle/lamp_signals.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvo::game::vehicle {
namespace {

std::array<std::uint8_t, 13> bytes(const VehicleOpticsState& s) {
  std::array<std::uint8_t, 13> out{};
  std::memcpy(out.data(), &s, 13);
  return out;
}

TEST(LampFinishKey, holds_the_thirteen_bytes_in_order) {
  const FinishSurroundings around{.ray_traced_reflections = true, .ultra = true, .weather = 6,
                                  .sites_key = 0x0000'0605'0403'0201ull};
  Drive d;
  d.headlamps = true;
  d.high_beam = false;
  d.braking = true;
  d.turn_signal = -1;
  EXPECT_EQ(bytes(lamp_finish_key(around, d, true)),
            (std::array<std::uint8_t, 13>{1, 1, 1, 1, 0, 1, 1, 2, 3, 4, 5, 6, 0xFF}));
  // Blink off: byte 12 is 0 whatever the signal; signal 0 likewise.
  EXPECT_EQ(bytes(lamp_finish_key(around, d, false))[12], 0);
  d.turn_signal = 0;
  EXPECT_EQ(bytes(lamp_finish_key(around, d, true))[12], 0);
  // Dry, balanced, reflections off: the first three and the sites are 0.
  EXPECT_EQ(bytes(lamp_finish_key(FinishSurroundings{.weather = 4}, d, true)),
            (std::array<std::uint8_t, 13>{0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  // Peers: never the player's lamps, brake or signal.
  EXPECT_EQ(bytes(peer_finish_key(around)), (std::array<std::uint8_t, 13>{1, 1, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0}));
}

TEST(PeerBlink, the_phase_shifts_by_entity_index_and_needs_a_matching_signal) {
  struct Case {
    std::uint32_t index;
    float t;
    std::optional<std::int8_t> signal;
    std::int8_t side;
    bool lit;
  } cases[] = {
      {0, 0.1f, 1, 1, true},
      {0, 0.4f, 1, 1, false},       // past 0.37
      {3, 0.05f, 1, 1, true},       // 0.27 + 0.05
      {4, 0.1f, 1, 1, false},       // 0.36 + 0.1
      {12, 0.1f, 1, 1, false},      // 12 mod 8 = 4
      {8, 0.1f, 1, 1, true},        // 8 mod 8 = 0
      {0, 0.1f, -1, 1, false},      // the other side
      {0, 0.1f, std::nullopt, 1, false},  // no peer or no signal
      {0, 0.1f + 0.74f * 3.0f, 1, 1, true},
  };
  for (const Case& c : cases) EXPECT_EQ(peer_signal_lit(c.index, c.t, c.signal, c.side), c.lit) << c.index << " " << c.t;
}

}  // namespace
}  // namespace kelvo::game::vehicle
