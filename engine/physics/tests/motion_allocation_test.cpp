// The one source of this executable that counts heap allocations.
#include <gtest/gtest.h>

#include "fw/ecs/function_system.hpp"
#include "fw/testing/counting_allocator.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/engine/physics/motion.hpp"
#include "physics_test_app.hpp"

namespace kelvo::engine {
namespace {

namespace bridge = physics::bridge;

// Runs the motion systems by hand on entities given the components their queries ask for, with no
// app update, so the count covers these systems and not the rest of a frame.
TEST(MotionAllocation, warm_motion_systems_allocate_nothing) {
  fw::App app = test::physics_app();
  fw::World& w = app.world();
  const fw::Entity box = w.spawn(PhysicsBody{PhysicsBody::Dynamic}, PhysicsImpulse{}).id();
  bridge::KinematicCharacterControllerOutput out;
  out.desired_translation = {0.05f, 0, 0};
  // The character's last move hit the box, with the normal pointing back at the character. Without
  // this contact the push system would have nothing to do and its count of zero would prove
  // little.
  out.collisions.push_back({box, true, {-1, 0, 0}, {0.01f, 0, 0}, {}, 0.f});
  w.spawn(CharacterControllerSettings{}, out, CharacterMotion{}, bridge::KinematicCharacterController{},
          bridge::Velocity{}, PhysicsMotion{});
  w.spawn(fw::Transform::IDENTITY, PhysicsBody{PhysicsBody::KinematicVelocity}, bridge::Velocity{},
          PhysicsKinematicTarget{{0, 1, 0, 0}, {1, 0, 0}});
  // One state per system: their queries overlap, as the systems are
  // ordered by the plugin and never run together.
  fw::SystemState<fw::Res<fw::Time<fw::Fixed>>, KinematicDriveQuery> drive(w);
  fw::SystemState<fw::Query<std::tuple<fw::Mut<CharacterMotion>, fw::Mut<bridge::KinematicCharacterController>>,
                            fw::Without<PhysicsAdmissionStaged>>>
      feed(w);
  fw::SystemState<fw::Query<std::tuple<fw::Mut<CharacterMotion>, const bridge::KinematicCharacterControllerOutput&>>>
      read(w);
  fw::SystemState<fw::Query<std::tuple<const bridge::Velocity&, fw::Mut<PhysicsMotion>>>> velocity(w);
  fw::SystemState<fw::Res<fw::Time<fw::Fixed>>,
                  fw::Query<std::tuple<const CharacterControllerSettings&,
                                       const bridge::KinematicCharacterControllerOutput&>,
                            fw::Without<PhysicsAdmissionStaged>>,
                  fw::Query<std::tuple<const PhysicsBody&, fw::Mut<PhysicsImpulse>>, fw::Without<PhysicsAdmissionStaged>>>
      push(w);
  // Calls get on every pass, so fetching the queries is counted along with the systems' own work.
  // The inner blocks let q be declared anew for each system.
  const auto run = [&] {
    {
      auto [clock, q] = drive.get(w);
      drive_kinematic_targets(clock, q);
    }
    {
      auto [q] = feed.get(w);
      feed_character_motion(q);
    }
    {
      auto [q] = read.get(w);
      read_character_output(q);
    }
    {
      auto [q] = velocity.get(w);
      read_body_velocity(q);
    }
    auto [clock, pushers, pushed] = push.get(w);
    push_dynamic_bodies(clock, pushers, pushed);
  };
  // The first pass is free to allocate, for example to grow a buffer; it runs before the count is
  // read so that only the ten warm passes are measured.
  run();
  const std::uint64_t before = fw::testing::thread_allocation_count;
  for (int i = 0; i < 10; ++i) run();
  EXPECT_EQ(fw::testing::thread_allocation_count - before, 0u);
  // Shows that the push did reach the box, so the zero above was not measured on an idle system.
  EXPECT_TRUE(w.get<PhysicsImpulse>(box)->pending);
}

// The plugin's upkeep of a world in which nothing changes: registration,
// backend sync, seams, step, write-back and confirmation visit nothing and
// allocate nothing, frame after frame.
TEST(UpkeepAllocation, a_frame_of_unchanged_static_bodies_allocates_nothing) {
  fw::App app = test::physics_app();
  fw::World& w = app.world();
  // A 20 by 20 grid, spaced 3 apart: body 21 lands at x 3, z 3. The boxes are 2 wide, which leaves
  // a gap of 1, so no two touch.
  for (int i = 0; i < 400; ++i)
    w.spawn(fw::Transform::from_xyz(static_cast<float>(i % 20) * 3.f, 0.5f, static_cast<float>(i / 20) * 3.f),
            PhysicsBody{PhysicsBody::Static}, CollisionShape::cuboid({1.f, 0.5f, 1.f}));
  for (int i = 0; i < 8; ++i) app.update();
  const std::uint64_t before = fw::testing::thread_allocation_count;
  for (int i = 0; i < 10; ++i) app.update();
  EXPECT_EQ(fw::testing::thread_allocation_count - before, 0u);
  // 8 warm-up updates and 10 counted ones make 18: one step per update, so the counted frames did
  // include the engine.
  EXPECT_EQ(test::default_physics(w).steps, 18u);
}

}  // namespace
}  // namespace kelvo::engine
