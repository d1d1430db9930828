#pragma once
// The venue interior the player is in, in the interior root's coordinates
// (translation (0, 70, 0), no rotation, unit scale; x across the room, the
// door at +z, the counter at -z, the floor at local height 0). The venue
// interior opens and closes it and moves the player in it, the venue
// content fills its obstacles and seats; player control, the characters,
// the venue camera and the HUD status read it.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "fw/ecs/entity.hpp"

namespace kelvo::game {

// A box the player cannot walk into.
struct VenueObstacle {
  float centre_x = 0.0f;
  float centre_z = 0.0f;
  float half_x = 0.0f;  // half extent along x
  float half_z = 0.0f;  // half extent along z
  friend bool operator==(const VenueObstacle&, const VenueObstacle&) = default;
};

struct VenueSeat {
  std::array<float, 2> sit{};    // (x, z) where the seated player is
  std::array<float, 2> stand{};  // (x, z) to take the seat from and get up to
  float yaw = 0.0f;              // facing while seated, radians
  friend bool operator==(const VenueSeat&, const VenueSeat&) = default;
};

// Resource; starts closed with empty lists.
struct VenueRoom {
  std::vector<VenueObstacle> obstacles;
  std::vector<VenueSeat> seats;
  std::optional<VenueSeat> seat;       // the occupied seat: seated exactly while present
  std::optional<fw::Entity> interior;  // root of the open interior: open exactly while present
  std::array<float, 2> position{};     // the player's (x, z)
  std::array<float, 2> velocity{};     // walking velocity of the last frame, units per second
  std::array<float, 2> cashier{};      // service point in front of the counter
  float heading = 0.0f;                // radians; 0 faces +z, pi faces -z
  float seated_blend = 0.0f;           // 0..1, eases to 1 while seated
  float width = 0.0f;                  // room width along x
  float nod = 0.0f;                    // 0..1, set to 1 by a nod, runs down
  float entry_heading = 0.0f;          // view yaw when the room was entered, radians
  std::uint8_t layout = 0;             // layout variant 0..2

  bool is_open() const noexcept { return interior.has_value(); }
  bool is_seated() const noexcept { return seat.has_value(); }
  // The seat to take from `position`: among the seats whose stand point is
  // strictly within 0.84 units, the nearest; the earlier seat wins a tie.
  std::optional<VenueSeat> nearest_seat() const;
};

// Squared reach of a seat's stand point (0.84 units).
inline constexpr float SEAT_REACH_SQUARED = 0.7056f;

// Markers: the cashier of an open interior (no Character, so nothing moves
// it), and a mesh already put on the city and interior layers {0, 7}.
struct VenueCashier {};
struct VenueAvatarLayer {};

}  // namespace kelvo::game
