/*
 * Drives joint descriptions through whole app updates and checks what the ECS side and the physics
 * engine each hold afterwards. A PhysicsJoint sits on the child entity and names its parent; the
 * first update installs it as Pending and the next one confirms it as Active, so the tests count
 * updates exactly. JointScene supplies two bodies and a default joint, which tests alter before
 * inserting. One test calls generic_joint_of directly, without an app.
 */
#include "kelvo/engine/physics/joints.hpp"

#include <gtest/gtest.h>

#include "fw/transform/global_transform.hpp"
#include "physics_test_app.hpp"

namespace kelvo::engine {
namespace {

namespace bridge = physics::bridge;

struct JointScene {
  fw::App app = test::physics_app();
  fw::Entity parent;
  fw::Entity child;

  JointScene() {
    parent = body({0, 5, 0});
    child = body({0, 4, 0});
  }
  fw::Entity body(fw::Vec3 at) {
    return app.world()
        .spawn(fw::Transform::from_translation(at), PhysicsBody{PhysicsBody::Dynamic}, CollisionShape::ball(0.2f))
        .id();
  }
  // The anchors meet in one world point at the spawn positions: 5 - 0.5 on the parent and 4 + 0.5
  // on the child both give y 4.5, so the joint starts with no gap to close. Each call returns a
  // new value for the test to edit.
  PhysicsJoint joint() const {
    PhysicsJoint j;
    j.parent = parent;
    j.frame1.anchor = {0, -0.5f, 0};
    j.frame2.anchor = {0, 0.5f, 0};
    j.angular_x = {JointAxisMode::Limited, -0.5f, 0.5f};
    return j;
  }
  // Dereferences the status unchecked, so an update must have given the child a JointStatus first.
  JointState state() const { return app.world().get<JointStatus>(child)->state; }
  std::size_t engine_joints() { return test::default_physics(app.world()).world->impulse_joints.len(); }
};

TEST(PhysicsJoints, a_joint_on_its_own_entity_is_refused) {
  JointScene s;
  PhysicsJoint j = s.joint();
  j.parent = s.child;
  s.app.world().insert(s.child, j);
  s.app.update();
  EXPECT_EQ(s.state(), JointState::Refused);
  EXPECT_FALSE(s.app.world().contains<bridge::ImpulseJointComponent>(s.child));
}

TEST(PhysicsJoints, is_installed_in_the_frame_of_its_bodies_and_active_once_the_engine_has_it) {
  JointScene s;
  s.app.world().insert(s.child, s.joint());
  s.app.update();
  ASSERT_TRUE(s.app.world().contains<JointStatus>(s.child));
  EXPECT_TRUE(s.app.world().contains<bridge::ImpulseJointComponent>(s.child));
  EXPECT_TRUE(s.app.world().contains<InstalledJoint>(s.child));
  s.app.update();
  EXPECT_EQ(s.state(), JointState::Active);
  EXPECT_EQ(s.engine_joints(), 1u);
}

TEST(PhysicsJoints, a_limit_change_reinstalls_but_a_free_axis_limit_does_not) {
  JointScene s;
  s.app.world().insert(s.child, s.joint());
  s.app.update();
  s.app.update();
  ASSERT_EQ(s.state(), JointState::Active);
  // A limit stored on a free axis is not part of the joint.
  s.app.world().get_mut<PhysicsJoint>(s.child)->write().angular_y.max = 3.f;
  // A reinstall would show as Pending after this one update, as it does for the angular_x change
  // below.
  s.app.update();
  EXPECT_EQ(s.state(), JointState::Active);
  s.app.world().get_mut<PhysicsJoint>(s.child)->write().angular_x.max = 0.25f;
  s.app.update();
  EXPECT_EQ(s.state(), JointState::Pending);
  const auto& ctx = test::default_physics(s.app.world());
  const auto& rec = ctx.joints.at(s.child);
  EXPECT_FLOAT_EQ(rec.data.limits[static_cast<std::size_t>(physics::JointAxis::AngX)].max, 0.25f);
  s.app.update();
  EXPECT_EQ(s.state(), JointState::Active);
}

TEST(PhysicsJoints, an_unknown_mode_frees_that_axis_and_the_rest) {
  PhysicsJoint j;
  j.angular_x = {JointAxisMode::Locked, 0, 0};
  j.angular_y = {static_cast<JointAxisMode>(-1), 0, 0};
  j.angular_z = {JointAxisMode::Locked, 0, 0};
  const physics::GenericJoint g = generic_joint_of(j);
  // 0x07 | (1 << 3) is 0x0F: the three linear axes and angular_x. angular_z adds no bit although
  // its mode is Locked, because it comes after the unknown one.
  EXPECT_EQ(g.locked_axes, 0x07 | (1u << 3));
  EXPECT_EQ(g.limit_axes, 0u);
}

TEST(PhysicsJoints, removing_the_description_takes_the_joint_down_and_keeps_the_bodies) {
  JointScene s;
  s.app.world().insert(s.child, s.joint());
  s.app.update();
  s.app.update();
  s.app.world().remove<PhysicsJoint>(s.child);
  s.app.update();
  s.app.update();
  EXPECT_FALSE(s.app.world().contains<InstalledJoint>(s.child));
  EXPECT_FALSE(s.app.world().contains<JointStatus>(s.child));
  EXPECT_FALSE(s.app.world().contains<bridge::ImpulseJointComponent>(s.child));
  EXPECT_EQ(s.engine_joints(), 0u);
  EXPECT_TRUE(s.app.world().contains<PhysicsRegistered>(s.parent));
  EXPECT_TRUE(s.app.world().contains<PhysicsRegistered>(s.child));
}

TEST(PhysicsJoints, installing_wakes_both_bodies) {
  JointScene s;
  s.app.update();
  s.app.update();
  auto& ctx = test::default_physics(s.app.world());
  // The flag is set on the engine's own bodies, once two updates have registered them, so that its
  // clearing can be put down to the joint.
  for (fw::Entity e : {s.parent, s.child}) ctx.world->bodies.get_mut(ctx.entity_to_body.at(e))->sleeping = true;
  s.app.world().insert(s.child, s.joint());
  s.app.update();
  for (fw::Entity e : {s.parent, s.child}) {
    EXPECT_FALSE(ctx.world->bodies.get(ctx.entity_to_body.at(e))->sleeping);
    EXPECT_TRUE(s.app.world().contains<bridge::Sleeping>(e));
  }
}

TEST(PhysicsJoints, a_chain_goes_pending_then_active_then_refused_when_a_body_is_released) {
  JointScene s;
  const fw::Entity third = s.body({0, 3, 0});
  PhysicsJoint second = s.joint();
  second.parent = s.child;
  s.app.world().insert(s.child, s.joint());
  s.app.world().insert(third, second);
  s.app.update();
  EXPECT_EQ(s.state(), JointState::Pending);
  EXPECT_EQ(s.app.world().get<JointStatus>(third)->state, JointState::Pending);
  s.app.update();
  EXPECT_EQ(s.state(), JointState::Active);
  EXPECT_EQ(s.app.world().get<JointStatus>(third)->state, JointState::Active);
  EXPECT_EQ(s.engine_joints(), 2u);
  // The child is the middle link: its own joint loses its body and the third entity's joint loses
  // its parent, so one removal refuses both and the engine count goes from 2 to 0.
  s.app.world().remove<PhysicsBody>(s.child);
  s.app.update();
  s.app.update();
  EXPECT_EQ(s.state(), JointState::Refused);
  EXPECT_EQ(s.app.world().get<JointStatus>(third)->state, JointState::Refused);
  EXPECT_EQ(s.engine_joints(), 0u);
}

}  // namespace
}  // namespace kelvo::engine
