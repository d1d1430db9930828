#pragma once
// The procedural reload motion of a held weapon: from the reload progress
// (0 at the start, 1 at the end) and the roster index, two blend weights
// (weapon lowered, support hand at the magazine), the magazine's offset and
// tilt, and the short window in which the magazine is out of sight. Pure;
// the shape is all in the constants.

#include <cstdint>

#include "fw/math/vec3.hpp"

namespace kelvo::game::combat_pose {

struct ReloadPose {
  float phase_a = 0.0f;  // how far the weapon is lowered
  float phase_b = 0.0f;  // how far the support hand has gone to the magazine
  fw::Vec3 offset{};     // magazine offset
  float tilt = 0.0f;     // magazine turn, radians
  bool in_window = false;
};

// Weapons outside the roster use the last column of the per-weapon table.
ReloadPose reload_pose(float progress, std::uint8_t weapon);

}  // namespace kelvo::game::combat_pose

namespace kelvo::game::weapons {
using combat_pose::reload_pose;
using combat_pose::ReloadPose;
}  // namespace kelvo::game::weapons
