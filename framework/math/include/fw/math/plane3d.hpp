#pragma once
// A bounded plane through the origin of its frame: unit normal and the half
// size of its extent along the two in-plane axes. Ray casts treat it as
// infinite.

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"

namespace fw {

struct Plane3d {
  Vec3 normal{0.0f, 1.0f, 0.0f};
  Vec2 half_size{0.5f, 0.5f};

  friend constexpr bool operator==(const Plane3d&, const Plane3d&) noexcept = default;
};

}  // namespace fw
