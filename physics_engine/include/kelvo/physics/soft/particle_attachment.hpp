#pragma once
// A particle hung on a rigid body (or on a fixed world point when the body
// was not live when it was attached).

#include <cstdint>

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

using geometry::Vec3;

struct ParticleAttachment {
  RigidBodyHandle body;
  std::uint32_t particle = NO_INDEX;
  // In the body's frame, or in world space when `body` did not resolve.
  Vec3 local_point;
  // Accumulated impulse of the attachment constraint (warm start).
  Vec3 impulse;
};

}  // namespace kelvo::physics
