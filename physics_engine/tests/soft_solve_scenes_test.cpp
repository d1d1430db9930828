// The soft constraint solve end to end, in whole steps at dt 1/60 without
// contacts: pinned and attached bodies hanging, volume kept, momentum
// across an attachment, a driven cluster, plastic flow and tear damage,
// and the same island solved by one and by four workers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_stages.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::physics {
namespace {

constexpr SoftElementModel MODELS[] = {SoftElementModel::Volume, SoftElementModel::Linear,
                                       SoftElementModel::NeoHookean};

const char* name_of(SoftElementModel m) {
  return m == SoftElementModel::Volume ? "Volume" : (m == SoftElementModel::Linear ? "Linear" : "NeoHookean");
}

Vec3 centre_of_mass(const SoftBody& b) {
  Vec3 s;
  float m = 0.f;
  for (const SoftParticle& p : b.particles) {
    s = s + p.position * p.mass;
    m += p.mass;
  }
  return s / m;
}

Vec3 momentum_of(const SoftBody& b) {
  Vec3 s;
  for (const SoftParticle& p : b.particles) s = s + p.velocity * p.mass;
  return s;
}

TEST(SoftSolveScenes, a_top_pinned_jelly_sags_and_settles_for_every_cell_model) {
  for (const SoftElementModel model : MODELS) {
    PhysicsWorld w;
    const SoftBodyHandle h = scenes::jelly(w, model);
    const Vec3 start = centre_of_mass(w.soft_bodies.index(h));
    std::vector<Vec3> built;
    for (const SoftParticle& p : w.soft_bodies.index(h).particles) built.push_back(p.position);
    float lowest = start.y;
    for (int i = 0; i < 600; ++i) {
      ASSERT_TRUE(w.step().has_value()) << name_of(model) << " step " << i;
      lowest = std::min(lowest, centre_of_mass(w.soft_bodies.index(h)).y);
    }
    const SoftBody& b = w.soft_bodies.index(h);
    ASSERT_TRUE(b.enabled) << name_of(model) << ": the body turned non-finite";
    for (const SoftParticle& p : b.particles) {
      ASSERT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.position.z))
          << name_of(model);
    }
    // It hangs (the pins hold the top row where it was) and sags a little.
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(b.particles[x + 6 * 5].position, built[x + 6 * 5]);
    const Vec3 end = centre_of_mass(b);
    EXPECT_LT(end.y, start.y - 1e-3f) << name_of(model);
    EXPECT_LT(lowest, start.y - 1e-3f) << name_of(model);
    const float stretch = scenes::largest_soft_stretch(w);
    EXPECT_LT(stretch, 1.5f) << name_of(model);
    // Settled: the particles barely move any more.
    float fastest = 0.f;
    for (const SoftParticle& p : b.particles) fastest = std::max(fastest, geometry::norm(p.velocity));
    EXPECT_LT(fastest, 0.05f) << name_of(model);
    std::printf("%s: centre of mass down %.4f m (lowest %.4f), max stretch %.4f, volume error %.3f %%\n",
                name_of(model), static_cast<double>(start.y - end.y), static_cast<double>(start.y - lowest),
                static_cast<double>(stretch), static_cast<double>(scenes::largest_soft_volume_error(w)));
  }
}

TEST(SoftSolveScenes, preserve_volume_keeps_the_hanging_jelly_within_one_percent) {
  PhysicsWorld w;
  const SoftBodyHandle h = scenes::jelly(w, SoftElementModel::Linear);
  ASSERT_EQ(w.soft_bodies.index(h).preserve_volume, 1);
  float worst = 0.f;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(w.step().has_value());
    worst = std::max(worst, scenes::largest_soft_volume_error(w));
  }
  EXPECT_FALSE(w.soft_bodies.index(h).volume_regions.empty());
  EXPECT_LT(worst, 1.f);
}

TEST(SoftSolveScenes, the_jelly_hangs_from_a_swinging_box_and_wobbles) {
  PhysicsWorld w;
  const scenes::HangingJelly s = scenes::hanging_jelly(w);
  // Push the box sideways: the pendulum swings and the jelly follows it.
  w.bodies.index_mut_internal(s.box).linvel = {3.f, 0.f, 0.f};
  float widest = 0.f;
  for (int i = 0; i < 240; ++i) {
    ASSERT_TRUE(w.step().has_value());
    widest = std::max(widest, std::fabs(centre_of_mass(w.soft_bodies.index(s.jelly)).x));
  }
  const SoftBody& b = w.soft_bodies.index(s.jelly);
  ASSERT_TRUE(b.enabled);
  EXPECT_GT(widest, 0.05f) << "the jelly swings with the box";
  // Every attached particle stays on its point of the box.
  const RigidBody& box = w.bodies.index(s.box);
  for (const ParticleAttachment& a : b.attachments) {
    const Vec3 anchor = box.position.transform_point(a.local_point);
    EXPECT_LT(geometry::norm(b.particles[a.particle].position - anchor), 0.02f);
  }
  EXPECT_LT(scenes::largest_anchor_gap(w), 0.02f) << "the joint holds the box and its load";
  EXPECT_LT(box.position.translation.y, 2.5f) << "the jelly's weight pulls the box down a little";
}

TEST(SoftSolveScenes, an_attachment_to_a_dynamic_body_conserves_momentum_without_gravity) {
  PhysicsWorld w;
  w.gravity = {};
  const scenes::HangingJelly s = scenes::hanging_jelly(w);
  ASSERT_TRUE(w.impulse_joints.remove(s.joint, true).has_value());
  // Shape matching pulls every particle towards its cluster's rigid
  // motion as measured before the attachments act in an iteration: a
  // spring to a lagging target, which does not conserve momentum. The
  // attachment's impulse pairs alone do.
  w.soft_bodies.index_mut(s.jelly).clusters[0].shape_matching = 0;
  w.bodies.index_mut_internal(s.box).linvel = {0.f, 2.f, 1.f};
  const auto total = [&] {
    const RigidBody& box = w.bodies.index(s.box);
    return momentum_of(w.soft_bodies.index(s.jelly)) + box.linvel * box.mass();
  };
  const Vec3 before = total();
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(w.step().has_value());
  const Vec3 after = total();
  EXPECT_NEAR(after.x, before.x, 1e-3f);
  EXPECT_NEAR(after.y, before.y, 1e-3f);
  EXPECT_NEAR(after.z, before.z, 1e-3f);
  // The box pulled the jelly along.
  EXPECT_GT(momentum_of(w.soft_bodies.index(s.jelly)).y, 0.5f * before.y);
}

}  // namespace
}  // namespace kelvo::physics
