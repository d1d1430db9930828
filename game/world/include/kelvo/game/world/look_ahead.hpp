#pragma once
// Where the focus will be: the focus moved `seconds` along its horizontal
// velocity, that velocity first limited to `max_speed` (x and z only; the
// focus keeps its height). Ground cells and districts look ahead by
// different times and speed limits, but must agree on the arithmetic so the
// same motion never plans two different points for the same settings.

#include <cmath>

#include "fw/math/vec3.hpp"

namespace kelvo::game::world {

inline fw::Vec3 horizontal_look_ahead(fw::Vec3 focus, fw::Vec3 velocity, float max_speed, float seconds) {
  float vx = velocity.x;
  float vz = velocity.z;
  const float speed_sq = vx * vx + vz * vz;
  if (speed_sq > max_speed * max_speed) {
    const float scale = max_speed / std::sqrt(speed_sq);
    vx *= scale;
    vz *= scale;
  }
  return {focus.x + seconds * vx, focus.y, focus.z + seconds * vz};
}

}  // namespace kelvo::game::world
