#pragma once
// The bones hair physics collides with, and the post-update set it runs in.
// The game inserts HairPhysicsRig with the other digital-human components;
// the scanned-character rig moves the five entities with their joints.

#include <array>
#include <optional>

#include "fw/ecs/entity.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {

// Five optional contact-shape entities, in this order. A slot left empty is
// resolved by bone name by the simulation.
struct HairPhysicsRig {
  std::optional<fw::Entity> head;
  std::optional<fw::Entity> chest;
  std::optional<fw::Entity> neck;
  std::optional<fw::Entity> upper_arm_left;
  std::optional<fw::Entity> upper_arm_right;

  // The five slots in the order above.
  std::array<std::optional<fw::Entity>, 5> entries() const {
    return {head, chest, neck, upper_arm_left, upper_arm_right};
  }
  friend bool operator==(const HairPhysicsRig&, const HairPhysicsRig&) = default;
};

// The post-update system set of the hair simulation (printed "Simulate").
// The scanned-character rig chain runs before it, so the joints are final
// when the guides read the head.
struct Simulate {};

}  // namespace kelvo::digitaltwin::hair::hair_physics
