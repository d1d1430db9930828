#pragma once
// The records a character's combat state is carried in: `CombatPose` (what
// a character holds and how it aims; "self" for the local player),
// `CombatAnimation` (the smoothed animation state and the spawned prop
// entities, driven by the character code's combat pose system) and
// `CombatProp` (the attachment points found in a held weapon model), and
// `ShotList` (the shooters of this frame's shots).

#include <optional>
#include <string>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/transform/transform.hpp"

namespace kelvo::game::weapons {

struct CombatPose {
  std::string name;                // "self" for the local player
  std::string weapon;              // weapon or prop id; empty when nothing is held
  float pitch = 0.0f;              // radians, positive up
  float reload_time = 0.0f;        // ms; 0 when none
  float reload_remaining = 0.0f;   // ms; 0 when none
  bool aiming = false;
};

struct CombatAnimation {
  std::string weapon;                // the weapon whose prop is spawned
  std::optional<fw::Entity> prop;    // the spawned prop model
  std::optional<fw::Entity> detail;  // the detailed first-person model (local player only)
  float phase = 0.0f;                // walk-sway phase, radians in [0, 2 pi)
  float aim = 0.0f;                  // smoothed aiming, 0..1
  float reload = 0.0f;               // reload progress, 0..1
  float recoil = 0.0f;               // shot kick, 0..1.35, decaying
  bool detail_in_use = false;        // the detailed model is shown instead of the prop
};

// The names of this frame's shots, one entry per shot: the combat effects
// append the shooter's name, the character code's combat pose system takes
// the list once a frame and kicks each character back by its count.
struct ShotList {
  std::vector<std::string> names;
};

struct CombatProp {
  std::optional<fw::Vec3> muzzle;
  std::optional<fw::Vec3> aim_sight;
  std::optional<fw::Vec3> support_hand;
  fw::Transform magazine_rest;
  fw::Mat4 parent_inverse = fw::Mat4::IDENTITY;
  std::optional<fw::Entity> magazine;
  fw::Vec3 magazine_centre{};
  fw::Vec3 magazine_position{};
  bool ready = false;
};

}  // namespace kelvo::game::weapons
