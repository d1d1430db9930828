#pragma once
// The two records a character's combat state is carried in, as far as the
// weapons read and write them: `CombatPose` (what a character holds and how
// it aims; "self" for the local player) and `CombatProp` (the attachment
// points found in a held weapon model). The character code fills the rest
// of their life cycle.

#include <optional>
#include <string>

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
