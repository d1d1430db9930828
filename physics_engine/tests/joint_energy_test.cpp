#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kelvo/physics/world/physics_world.hpp"
#include "multibody_world.hpp"

// Energy of undamped jointed bodies: ball bodies of 1 kg on hinges about z
// (no damping, nothing to collide with), released with their links
// horizontal, stepped 10 s at the world's defaults.
//
// Both joint kinds lose energy at large swings by their scheme, not by a
// fault. An impulse joint's stabilisation iterations solve its rows again,
// without bias, after the positions moved: taking out the velocity along
// the new rows takes some kinetic energy each substep (a rod loses about
// 22 % in 10 s at four substeps, 12 % at eight, 0.3 % with no
// stabilisation iteration). A multibody stays on its joints by
// construction; its accelerations solve with the mass matrix carrying the
// velocity-linearised Coriolis and gyroscopic terms, first order in the
// substep, which a single link hardly feels and a double pendulum's
// whipping outer link does (about 5 % in 10 s). The table holds each loss
// at what the scheme gives, with a little room, so a change that loses
// more fails here.
namespace kelvo::physics {
namespace {

enum class JointKind { Impulse, Multibody };

struct Pendulum {
  PhysicsWorld w;
  std::vector<RigidBodyHandle> links;
};

// `count` links of length 1 m in a row along +x from the pivot at the
// origin, each a ball at the link's end, hinged about z.
void build(Pendulum& p, JointKind kind, int count) {
  PhysicsWorld& w = p.w;
  RigidBodyHandle parent = test::ball_body(w, RigidBodyKind::Fixed, {});
  for (int i = 0; i < count; ++i) {
    const Vec3 pivot{static_cast<float>(i), 0.f, 0.f};
    const RigidBodyHandle link = test::ball_body(w, RigidBodyKind::Dynamic, pivot + Vec3{1.f, 0.f, 0.f});
    const GenericJoint hinge = test::hinge_at(w, parent, link, pivot);
    if (kind == JointKind::Impulse)
      w.impulse_joints.insert(parent, link, hinge, true);
    else
      ASSERT_TRUE(w.multibody_joints.insert(parent, link, hinge, false, true).has_value());
    p.links.push_back(link);
    parent = link;
  }
  if (kind == JointKind::Multibody) {
    // New multibody joints are damped by default (0.1 on free angular
    // axes); these swing free.
    Multibody* mb = w.multibody_joints.get_multibody_mut(w.multibody_joints.get(p.links[0])->multibody);
    ASSERT_NE(mb, nullptr);
    mb->damping.fill(0.f);
  }
}

// Energy lost over 10 s as a fraction of what the links can give up (their
// fall from the horizontal to hanging straight down).
double energy_loss(JointKind kind, int count, std::size_t stabilization_iterations, std::size_t substeps = 4) {
  Pendulum p;
  p.w.params.num_internal_stabilization_iterations = stabilization_iterations;
  p.w.params.num_solver_iterations = substeps;
  build(p, kind, count);
  const double start = p.w.mechanical_energy();
  double drop = 0.0;
  for (int i = 1; i <= count; ++i) drop += 9.81 * static_cast<double>(i);
  for (int i = 0; i < 10 * 60; ++i) EXPECT_TRUE(p.w.step().has_value());
  return (start - p.w.mechanical_energy()) / drop;
}

struct Case {
  const char* name;
  JointKind kind;
  int links;
  std::size_t stabilization_iterations;
  std::size_t substeps;
  // The scheme's loss at the defaults (measured), with a little room.
  double most_loss;
};

TEST(JointEnergy, undamped_pendulums_lose_no_more_energy_than_their_scheme_gives) {
  const Case cases[] = {
      {"impulse rod", JointKind::Impulse, 1, 1, 4, 0.22},
      {"impulse rod at 8 substeps", JointKind::Impulse, 1, 1, 8, 0.125},
      {"impulse double pendulum", JointKind::Impulse, 2, 1, 4, 0.185},
      {"impulse rod without stabilisation", JointKind::Impulse, 1, 0, 4, 0.005},
      {"multibody rod", JointKind::Multibody, 1, 1, 4, 0.004},
      {"multibody rod at 8 substeps", JointKind::Multibody, 1, 1, 8, 0.002},
      {"multibody double pendulum", JointKind::Multibody, 2, 1, 4, 0.056},
      {"multibody double pendulum without stabilisation", JointKind::Multibody, 2, 0, 4, 0.056},
  };
  for (const Case& c : cases) {
    const double loss = energy_loss(c.kind, c.links, c.stabilization_iterations, c.substeps);
    std::printf("%s: %.2f %% of the fall's energy lost in 10 s\n", c.name, 100.0 * loss);
    EXPECT_LE(loss, c.most_loss) << c.name;
    // Undamped joints never gain energy.
    EXPECT_GE(loss, -0.001) << c.name;
  }
}

}  // namespace
}  // namespace kelvo::physics
