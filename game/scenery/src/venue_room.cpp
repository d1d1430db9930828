#include "kelvo/game/scenery/venue_room.hpp"

namespace kelvo::game {

std::optional<VenueSeat> VenueRoom::nearest_seat() const {
  std::optional<VenueSeat> best;
  float best_d = 0.0f;
  for (const VenueSeat& s : seats) {
    const float dx = s.stand[0] - position[0];
    const float dz = s.stand[1] - position[1];
    const float d = dx * dx + dz * dz;
    // A later seat replaces the pick only when strictly nearer.
    if (d < SEAT_REACH_SQUARED && (!best || d < best_d)) {
      best = s;
      best_d = d;
    }
  }
  return best;
}

}  // namespace kelvo::game
