/*
 * Tests the exchange between gameplay components and the engine: impulses, kinematic targets,
 * character moves and the pushes characters give. Some tests run whole app updates; others build a
 * SystemState and call one system on hand-made components, which leaves out stepping. A request is
 * written to a component, a system consumes it, and the result is read from a velocity, a counter
 * or a pending flag. Expected drive velocities rest on the fixed step DT, as the distance to cover
 * in one step is divided by it.
 */
#include "kelvo/engine/physics/motion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "fw/ecs/function_system.hpp"
#include "fw/transform/global_transform.hpp"
#include "physics_test_app.hpp"

namespace kelvo::engine {
namespace {

namespace bridge = physics::bridge;
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
// 1/64, which a float holds exactly, so 1 / DT is 64. It must equal the app's fixed step, since
// the systems take theirs from the clock.
constexpr float DT = 0.015625f;

fw::Entity spawn_body(fw::App& app, PhysicsBody::Kind kind, fw::Vec3 at = {0, 5, 0}) {
  return app.world()
      .spawn(fw::Transform::from_translation(at), PhysicsBody{kind}, CollisionShape::cuboid({0.5f, 0.5f, 0.5f}))
      .id();
}

TEST(MotionExchange, impulses_are_applied_to_dynamic_bodies_and_rejected_elsewhere) {
  fw::App app = test::physics_app();
  const fw::Entity dynamic = spawn_body(app, PhysicsBody::Dynamic);
  const fw::Entity fixed = app.world()
                               .spawn(fw::Transform::from_xyz(5, 0, 0), PhysicsBody{PhysicsBody::Static},
                                      CollisionShape::cuboid({1, 1, 1}), PhysicsImpulse{})
                               .id();
  // Requested before the body exists: it waits for the body's handle.
  {
    PhysicsImpulse& i = app.world().get_mut<PhysicsImpulse>(fixed)->write();
    i.linear = {1, 0, 0};
    i.pending = true;
  }
  // Registers both bodies and gives the dynamic one the PhysicsImpulse it was spawned without; the
  // loop below writes to it unchecked.
  app.update();
  app.update();
  // Two requests in one fixed update are one external impulse, the sum.
  for (int k = 0; k < 2; ++k) {
    PhysicsImpulse& i = app.world().get_mut<PhysicsImpulse>(dynamic)->write();
    i.linear += {0, 0, 1};
    i.pending = true;
  }
  const Vec3 before = app.world().get<bridge::Velocity>(dynamic)->linear;
  app.update();
  const PhysicsImpulse& d = *app.world().get<PhysicsImpulse>(dynamic);
  // Counts the fixed update that applied the impulse, not the requests: two writes, one
  // application.
  EXPECT_EQ(d.applied, 1u);
  EXPECT_FALSE(d.pending);
  const Vec3 after = app.world().get<bridge::Velocity>(dynamic)->linear;
  // 1 kg box: 2 N·s along z.
  EXPECT_NEAR(after.z - before.z, 2.f, 1e-3f);
  const PhysicsImpulse& f = *app.world().get<PhysicsImpulse>(fixed);
  // Three updates have run, yet the early request is counted once: it is cleared when refused, not
  // tried again each frame.
  EXPECT_EQ(f.rejected, 1u);
  EXPECT_EQ(f.applied, 0u);
  EXPECT_EQ(f.linear, (Vec3{}));
}

TEST(MotionExchange, impulse_counters_saturate) {
  fw::App app = test::physics_app();
  const fw::Entity e = spawn_body(app, PhysicsBody::Dynamic);
  app.update();
  app.update();
  PhysicsImpulse& i = app.world().get_mut<PhysicsImpulse>(e)->write();
  i.applied = std::numeric_limits<std::uint64_t>::max();
  i.linear = {0, 1, 0};
  i.pending = true;
  app.update();
  EXPECT_EQ(app.world().get<PhysicsImpulse>(e)->applied, std::numeric_limits<std::uint64_t>::max());
}

TEST(MotionExchange, kinematic_targets_set_velocities) {
  // Before any update: the system alone, on the bodies as spawned.
  fw::App app = test::physics_app();
  const fw::Entity still = spawn_body(app, PhysicsBody::KinematicVelocity);
  const fw::Entity turning = spawn_body(app, PhysicsBody::KinematicVelocity, {3, 5, 0});
  // The rotation is a half turn about y and the position is 4 - 3 = 1 unit away in x, so one step
  // needs pi / 0.015625, about 201 rad/s, and 64 units per second. Velocity is added by hand
  // because no update has run to register the bodies.
  app.world().insert(turning, PhysicsKinematicTarget{{0, 1, 0, 0}, {4, 5, 0}}, bridge::Velocity{});
  app.world().insert(still, bridge::Velocity{});
  fw::SystemState<fw::Res<fw::Time<fw::Fixed>>, KinematicDriveQuery> s(app.world());
  // With no target on this body, the drive must overwrite this with zero.
  app.world().get_mut<bridge::Velocity>(still)->write().linear = {1, 1, 1};
  {
    auto [clock, q] = s.get(app.world());
    drive_kinematic_targets(clock, q);
  }
  EXPECT_EQ(app.world().get<bridge::Velocity>(still)->linear, (Vec3{}));
  const bridge::Velocity& v = *app.world().get<bridge::Velocity>(turning);
  EXPECT_NEAR(v.angular.y, std::numbers::pi_v<float> / DT, 1e-2f);
  EXPECT_NEAR(v.angular.x, 0.f, 1e-4f);
  EXPECT_NEAR(v.linear.x, 1.f / DT, 1e-3f);
}

TEST(MotionExchange, a_kinematic_body_stops_when_its_target_goes_or_its_velocity_is_written) {
  fw::App app = test::physics_app();
  const fw::Entity e = spawn_body(app, PhysicsBody::KinematicVelocity);
  // A target one unit ahead, every frame: the body keeps moving.
  for (int i = 0; i < 3; ++i) {
    // Read anew each frame, as the body has moved: a target fixed at the start would be reached
    // after one step and the speed would drop to 0.
    const fw::Vec3 at = app.world().get<fw::Transform>(e)->translation;
    app.world().insert(e, PhysicsKinematicTarget{{0, 0, 0, 1}, {at.x + 1.f, at.y, at.z}});
    app.update();
    EXPECT_NEAR(app.world().get<bridge::Velocity>(e)->linear.x, 1.f / DT, 1e-2f);
  }
  app.world().remove<PhysicsKinematicTarget>(e);
  app.update();
  EXPECT_EQ(app.world().get<bridge::Velocity>(e)->linear, (Vec3{}));
  for (int i = 0; i < 3; ++i) app.update();
  // The body is already at rest when this is written, so the zero after the update shows the write
  // being overridden, not the target's removal.
  app.world().get_mut<bridge::Velocity>(e)->write().linear = {0, 2, 0};
  app.update();
  EXPECT_EQ(app.world().get<bridge::Velocity>(e)->linear, (Vec3{}));
}

TEST(MotionExchange, a_nan_wish_moves_the_character_by_zero_and_is_consumed) {
  fw::App app = test::physics_app();
  const fw::Entity c = spawn_body(app, PhysicsBody::Character, {0, 1, 0});
  app.world().insert(c, CharacterMotion{});
  // Registration in this update supplies the controller that the system writes to.
  app.update();
  app.world().get_mut<CharacterMotion>(c)->write().desired_translation = {NAN_F, 0, 0};
  fw::SystemState<fw::Query<std::tuple<fw::Mut<CharacterMotion>, fw::Mut<bridge::KinematicCharacterController>>,
                            fw::Without<PhysicsAdmissionStaged>>>
      s(app.world());
  auto [q] = s.get(app.world());
  feed_character_motion(q);
  EXPECT_EQ(app.world().get<CharacterMotion>(c)->desired_translation, (Vec3{}));
  // The controller must hold a translation of zero, not an empty one, so its presence is checked
  // before its value.
  ASSERT_TRUE(app.world().get<bridge::KinematicCharacterController>(c)->translation);
  EXPECT_EQ(*app.world().get<bridge::KinematicCharacterController>(c)->translation, (Vec3{}));
}

// A character whose last move hit `target` straight along +x.
struct PushScene {
  fw::App app = test::physics_app();
  fw::Entity character;

  // The character has its settings and nothing else: no body or transform is needed, as these
  // tests call the push system and never update the app.
  explicit PushScene(float push_strength) {
    CharacterControllerSettings settings;
    settings.push_strength = push_strength;
    character = app.world().spawn(settings).id();
  }
  fw::Entity body(PhysicsBody::Kind kind) { return app.world().spawn(PhysicsBody{kind}, PhysicsImpulse{}).id(); }
  // Writes by hand the output that a character step would leave. Naming an entity twice in hit
  // gives two contacts with it in the same move.
  void last_move(float g, std::vector<fw::Entity> hit) {
    bridge::KinematicCharacterControllerOutput out;
    out.desired_translation = {g, 0, 0};
    for (fw::Entity e : hit) out.collisions.push_back({e, true, {-1, 0, 0}, {0.01f, 0, 0}, {}, 0.f});
    app.world().insert(character, std::move(out));
  }
  void push() {
    fw::SystemState<fw::Res<fw::Time<fw::Fixed>>,
                    fw::Query<std::tuple<const CharacterControllerSettings&,
                                         const bridge::KinematicCharacterControllerOutput&>,
                              fw::Without<PhysicsAdmissionStaged>>,
                    fw::Query<std::tuple<const PhysicsBody&, fw::Mut<PhysicsImpulse>>,
                              fw::Without<PhysicsAdmissionStaged>>>
        s(app.world());
    auto [clock, characters, bodies] = s.get(app.world());
    push_dynamic_bodies(clock, characters, bodies);
  }
  const PhysicsImpulse& impulse(fw::Entity e) { return *app.world().get<PhysicsImpulse>(e); }
};

TEST(MotionExchange, pushes_are_capped_and_proportional_to_the_walking_speed) {
  struct Case {
    float g;
    float expected;
  };
  // At strength 14 the uncapped impulse is 14 times the distance: 0.01 gives 0.14, while 0.05
  // would give 0.7 and is held at 0.35. As speeds the two moves are 0.64 and 3.2 units per second.
  for (const Case c : {Case{0.05f, 0.35f}, Case{0.01f, 0.14f}}) {
    PushScene s(14.f);
    const fw::Entity box = s.body(PhysicsBody::Dynamic);
    s.last_move(c.g, {box});
    s.push();
    EXPECT_NEAR(s.impulse(box).linear.x, c.expected, 1e-6f) << c.g;
    EXPECT_FLOAT_EQ(s.impulse(box).linear.z, 0.f);
    EXPECT_TRUE(s.impulse(box).pending);
  }
}

TEST(MotionExchange, no_push_without_strength_or_on_kinematic_and_static_bodies) {
  {
    PushScene s(0.f);
    const fw::Entity box = s.body(PhysicsBody::Dynamic);
    s.last_move(0.05f, {box});
    s.push();
    EXPECT_FALSE(s.impulse(box).pending);
  }
  PushScene s(14.f);
  // Both bodies carry a PhysicsImpulse and get the contact that pushes a dynamic body, so it is
  // their kind that holds the push back.
  const fw::Entity kinematic = s.body(PhysicsBody::KinematicVelocity);
  const fw::Entity fixed = s.body(PhysicsBody::Static);
  s.last_move(0.05f, {kinematic, fixed});
  s.push();
  EXPECT_FALSE(s.impulse(kinematic).pending);
  EXPECT_FALSE(s.impulse(fixed).pending);
}

TEST(MotionExchange, a_body_touched_twice_in_one_move_is_pushed_once) {
  PushScene s(14.f);
  const fw::Entity box = s.body(PhysicsBody::Dynamic);
  s.last_move(0.05f, {box, box});
  s.push();
  // The value of a single capped push; two would add up to 0.7.
  EXPECT_NEAR(s.impulse(box).linear.x, 0.35f, 1e-6f);
}

TEST(MotionExchange, releasing_a_character_zeroes_its_motion_and_drops_its_controller) {
  fw::App app = test::physics_app();
  const fw::Entity c = spawn_body(app, PhysicsBody::Character, {0, 1, 0});
  app.world().insert(c, CharacterMotion{{1, 0, 0}, {0.1f, 0, 0}, true, true}, PhysicsMotion{{1, 2, 3}, {4, 5, 6}});
  app.update();
  ASSERT_TRUE(app.world().contains<bridge::KinematicCharacterController>(c));
  // Releases the character. The bridge's controller and output leave the entity, while
  // CharacterMotion and PhysicsMotion stay with zeroed results, so a reader finds a character at
  // rest and not its last move.
  app.world().remove<PhysicsBody>(c);
  app.update();
  const CharacterMotion& m = *app.world().get<CharacterMotion>(c);
  EXPECT_EQ(m.effective_translation, (Vec3{}));
  EXPECT_FALSE(m.grounded);
  EXPECT_FALSE(m.sliding_down_slope);
  EXPECT_EQ(app.world().get<PhysicsMotion>(c)->linear_velocity, (Vec3{}));
  EXPECT_FALSE(app.world().contains<bridge::KinematicCharacterController>(c));
  EXPECT_FALSE(app.world().contains<bridge::KinematicCharacterControllerOutput>(c));
}

}  // namespace
}  // namespace kelvo::engine
