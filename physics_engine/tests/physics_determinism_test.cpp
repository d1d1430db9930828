#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kelvo/physics/world/scenes.hpp"

namespace kelvo::physics {
namespace {

// Poses and velocities of every body as raw bits, in slot order.
std::vector<float> state_of(const PhysicsWorld& w) {
  std::vector<float> out;
  w.bodies.for_each([&](RigidBodyHandle, const RigidBody& b) {
    const Isometry& p = b.position;
    for (const float v : {p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w, p.translation.x, p.translation.y,
                          p.translation.z, b.linvel.x, b.linvel.y, b.linvel.z, b.angvel.x, b.angvel.y, b.angvel.z})
      out.push_back(v);
  });
  return out;
}

std::vector<float> run_pile(int steps) {
  PhysicsWorld w;
  scenes::pile(w, 4, 1.1f, 6.f);
  for (int i = 0; i < steps; ++i) EXPECT_TRUE(w.step().has_value());
  return state_of(w);
}

TEST(PhysicsDeterminism, a_pile_stepped_twice_gives_bit_identical_states) {
  const std::vector<float> a = run_pile(120);
  const std::vector<float> b = run_pile(120);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace kelvo::physics
