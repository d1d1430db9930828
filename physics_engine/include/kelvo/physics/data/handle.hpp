#pragma once
// Handles of the physics world's sets: a slot number and the generation at
// which the slot was filled. A handle whose slot was freed and filled again
// no longer resolves. Each set has its own handle type so a body handle
// cannot be passed where a collider is meant.

#include <compare>
#include <cstdint>
#include <limits>

namespace kelvo::physics {

inline constexpr std::uint32_t NO_INDEX = std::numeric_limits<std::uint32_t>::max();

template <class Tag>
struct Handle {
  std::uint32_t index = NO_INDEX;
  std::uint32_t generation = NO_INDEX;

  // Both words all ones: where a record stores "no handle" in place.
  static constexpr Handle invalid() { return {}; }
  constexpr bool is_invalid() const { return index == NO_INDEX && generation == NO_INDEX; }

  friend constexpr bool operator==(Handle, Handle) = default;
  friend constexpr auto operator<=>(Handle, Handle) = default;
};

using ArenaIndex = Handle<struct ArenaIndexTag>;
using RigidBodyHandle = Handle<struct RigidBodyTag>;
using ColliderHandle = Handle<struct ColliderTag>;
using SoftBodyHandle = Handle<struct SoftBodyTag>;
using ImpulseJointHandle = Handle<struct ImpulseJointTag>;
using MultibodyHandle = Handle<struct MultibodyTag>;

// 128 bits owned by the embedding code (the bridge keeps its entity there).
struct UserData {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  friend constexpr bool operator==(const UserData&, const UserData&) = default;
};

}  // namespace kelvo::physics
