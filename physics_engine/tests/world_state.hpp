#pragma once
// The state of a world as raw floats, for bit-for-bit comparisons.

#include <vector>

#include "kelvo/physics/world/physics_world.hpp"

namespace kelvo::physics::test {

// Poses and velocities of every body, in slot order.
inline std::vector<float> world_state_bits(const PhysicsWorld& w) {
  std::vector<float> out;
  w.bodies.for_each([&](RigidBodyHandle, const RigidBody& b) {
    const Isometry& p = b.position;
    for (const float v : {p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w, p.translation.x, p.translation.y,
                          p.translation.z, b.linvel.x, b.linvel.y, b.linvel.z, b.angvel.x, b.angvel.y, b.angvel.z})
      out.push_back(v);
  });
  return out;
}

}  // namespace kelvo::physics::test
