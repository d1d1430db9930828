#pragma once
// Where the view is centred: the player's active body (the car while
// driving, else the walker) and how fast it moves. The player bodies write
// it once per fixed step; the city streaming, the street and window lights
// and the scenery systems read it. Until a body writes it, it sits at the
// origin at rest.

#include "fw/math/vec3.hpp"

namespace kelvo::game {

// Resource.
struct ViewFocus {
  fw::Vec3 focus{};           // world position of the active body
  fw::Vec3 focus_velocity{};  // units per second; 0 across a teleport
  friend bool operator==(const ViewFocus&, const ViewFocus&) = default;
};

}  // namespace kelvo::game
