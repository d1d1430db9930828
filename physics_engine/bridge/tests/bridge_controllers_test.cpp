// The bridge's character controllers, joints, vehicles, body controllers
// and query entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fw/testing/log_capture.hpp"
#include "fw/time/time_plugin.hpp"
#include "fw/transform/global_transform.hpp"
#include "bridge_test_app.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::physics::bridge {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();


// Hands out the default context for writing without marking the component as changed, so a test
// that looks into the engine or edits it directly does not itself trigger a sync.
PhysicsContext& context(fw::World& w) { return w.get_mut<PhysicsContext>(default_context(w))->bypass_change_detection(); }

// The cuboid is 0.5 half high and centred at y = −0.5, so its top face lies at exactly y = 0. The
// ray, shape cast and vehicle tests rely on that height.
fw::Entity ground(fw::World& w) {
  return w.spawn(fw::Transform::from_xyz(0, -0.5f, 0), BodyType{BodyKind::Fixed},
                 ColliderShape{geometry::make_cuboid({20, 0.5f, 20})})
      .id();
}

// The capsule reaches 0.5 + 0.3 = 0.8 below its centre, and the offset is an absolute 0.01.
// Standing on the ground therefore puts the centre at about y = 0.81.
fw::Entity character(fw::World& w, fw::Vec3 at) {
  KinematicCharacterController c;
  c.settings.offset = ControllerLength::absolute(0.01f);
  return w.spawn(fw::Transform::from_translation(at), BodyType{BodyKind::KinematicPositionBased},
                 ColliderShape{geometry::make_capsule_y(0.5f, 0.3f)}, c)
      .id();
}

TEST(BridgeCharacterController, moves_the_entity_and_reports_grounded_desired_and_effective_translation) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  const fw::Entity floor = ground(w);
  const fw::Entity wall = w.spawn(fw::Transform::from_xyz(2, 1, 0), BodyType{BodyKind::Fixed},
                                  ColliderShape{geometry::make_cuboid({0.5f, 1, 2})})
                              .id();
  // At 0.82 the capsule's lowest point is 0.02 above the floor. The −0.01 in the translation below
  // takes it down to the offset distance, so it ends up grounded.
  const fw::Entity c = character(w, {0, 0.82f, 0});
  app.update();
  app.update();
  w.get_mut<KinematicCharacterController>(c)->write().translation = Vec3{3.f, -0.01f, 0};
  app.update();
  const auto* out = w.get<KinematicCharacterControllerOutput>(c);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->grounded);
  EXPECT_EQ(out->desired_translation, (Vec3{3.f, -0.01f, 0}));
  // Blocked by the wall 1.5 m ahead, less the radius and the offset.
  EXPECT_NEAR(out->effective_translation.x, 1.5f - 0.3f - 0.01f, 0.02f);
  EXPECT_NEAR(w.get<fw::Transform>(c)->translation.x, out->effective_translation.x, 1e-5f);
  bool hit_wall = false;
  for (const CharacterCollision& col : out->collisions) {
    if (col.entity == wall) {
      hit_wall = true;
      EXPECT_TRUE(col.has_details);
      // The normal is stored in the character's own frame and has to be rotated into the world
      // first. There it points back from the wall, along −x.
      EXPECT_NEAR(col.character_rotation.rotate(col.normal).x, -1.f, 1e-3f);
      // The collision records how far the character had got when it hit: more than 1 m of the
      // roughly 1.19 m that were free.
      EXPECT_GT(col.translation.x, 1.f);
    }
  }
  EXPECT_TRUE(hit_wall);
  (void)floor;
  // The translation is taken: none moves nothing next time.
  EXPECT_FALSE(w.get<KinematicCharacterController>(c)->translation);
  const float x = w.get<fw::Transform>(c)->translation.x;
  app.update();
  EXPECT_FLOAT_EQ(w.get<fw::Transform>(c)->translation.x, x);
}

TEST(BridgeJoints, a_joint_is_made_when_both_bodies_exist_and_removed_with_its_component) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  const fw::Entity a = w.spawn(fw::Transform::from_xyz(0, 5, 0), BodyType{BodyKind::Fixed}).id();
  const fw::Entity b = w.spawn(fw::Transform::from_xyz(0, 4, 0), BodyType{BodyKind::Dynamic},
                               ColliderShape{geometry::make_ball(0.2f)})
                           .id();
  // The mask sets the three lowest axis bits. AngX has index 3, as the limits check below shows,
  // so it stays unlocked and can take limits later.
  GenericJoint j = GenericJoint::with_locked_axes(0x07);
  // The anchor on a is (0, 5, 0) + (0, −1, 0) = (0, 4, 0), exactly where b is spawned, so the
  // joint starts out satisfied and pulls nothing.
  j.local_frame1.translation = {0, -1, 0};
  w.insert(b, ImpulseJointComponent{a, j});
  app.update();
  ASSERT_TRUE(w.contains<JointHandleComponent>(b));
  EXPECT_EQ(context(w).world->impulse_joints.len(), 1u);
  // A changed description reaches the engine joint in place.
  w.get_mut<ImpulseJointComponent>(b)->write().data.set_limits(JointAxis::AngX, -0.1f, 0.1f);
  app.update();
  const ImpulseJoint* engine = context(w).world->impulse_joints.get(w.get<JointHandleComponent>(b)->handle);
  ASSERT_NE(engine, nullptr);
  EXPECT_FLOAT_EQ(engine->data.limits[3].max, 0.1f);
  w.remove<ImpulseJointComponent>(b);
  app.update();
  EXPECT_FALSE(w.contains<JointHandleComponent>(b));
  EXPECT_EQ(context(w).world->impulse_joints.len(), 0u);
}

TEST(BridgeQueries, casts_map_hits_to_entities_and_honour_the_filter) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  const fw::Entity floor = ground(w);
  app.update();
  app.update();
  const PhysicsContext& ctx = context(w);
  BridgeQueryFilter f;
  // The ray starts at y = 3 and meets the floor's top at y = 0, so with a unit direction the time
  // of impact is the distance, 3.
  const auto ray = cast_ray(ctx, {{0, 3, 0}, {0, -1, 0}}, 10.f, true, f);
  ASSERT_TRUE(ray);
  EXPECT_EQ(ray->entity, floor);
  EXPECT_NEAR(ray->hit.time_of_impact, 3.f, 1e-5f);
  ShapeCastOptions o;
  o.max_time_of_impact = 10.f;
  // The ball touches the floor when its centre is one radius above it, so it travels 3 − 0.5 =
  // 2.5.
  const auto shape = cast_shape(ctx, Isometry::from_translation({0, 3, 0}), {0, -1, 0}, *geometry::make_ball(0.5f), o, f);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->entity, floor);
  EXPECT_NEAR(shape->hit.time_of_impact, 2.5f, 1e-3f);
  // The floor is the only collider, so a filter that rejects it must leave the cast with no hit at
  // all. The predicate is cleared afterwards so that exclude is tested alone.
  f.predicate = [floor](fw::Entity e) { return e != floor; };
  EXPECT_FALSE(cast_ray(ctx, {{0, 3, 0}, {0, -1, 0}}, 10.f, true, f));
  f.predicate = {};
  f.exclude = floor;
  EXPECT_FALSE(cast_ray(ctx, {{0, 3, 0}, {0, -1, 0}}, 10.f, true, f));
}

// Builds a chassis with one wheel near each corner. The connection points sit at the chassis
// centre height, 0.6 above the floor, which equals the suspension rest length, so the wheels can
// reach the ground from the start.
fw::Entity car(fw::World& w) {
  RayCastVehicle v;
  for (const Point3 p : {Point3{-0.9f, 0, 1.5f}, Point3{0.9f, 0, 1.5f}, Point3{-0.9f, 0, -1.5f}, Point3{0.9f, 0, -1.5f}}) {
    VehicleWheel wheel;
    wheel.settings.chassis_connection_point = p;
    wheel.settings.suspension_rest_length = 0.6f;
    v.wheels.push_back(wheel);
  }
  return w.spawn(fw::Transform::from_xyz(0, 0.6f, 0), BodyType{BodyKind::Dynamic},
                 ColliderShape{geometry::make_cuboid({1, 0.3f, 2})}, ColliderMass{800.f}, v, Sleeping{false, false})
      .id();
}

TEST(BridgeVehicles, wheels_follow_their_settings_and_report_the_ground_entity) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  const fw::Entity floor = ground(w);
  const fw::Entity e = car(w);
  // Half a second of steps lets the chassis sink onto its suspension, so that the wheels carry
  // load when their forces are read.
  for (int i = 0; i < 30; ++i) app.update();
  const RayCastVehicle& v = *w.get<RayCastVehicle>(e);
  for (const VehicleWheel& wheel : v.wheels) {
    EXPECT_TRUE(wheel.state.in_contact);
    EXPECT_EQ(wheel.state.ground, floor);
    EXPECT_GT(wheel.state.suspension_force, 0.f);
  }
  EXPECT_EQ(context(w).vehicles.at(e).controller.wheels.size(), 4u);
}

TEST(BridgeVehicles, nan_settings_keep_the_last_valid_value_and_negative_bounds_clamp_with_one_warning) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  ground(w);
  const fw::Entity e = car(w);
  // Valid settings must reach the engine's wheels before the bad ones are written, otherwise there
  // would be no last valid value to fall back on.
  app.update();
  app.update();
  // Capturing starts after the set-up frames, so the count below covers what the bad settings
  // cause.
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  {
    RayCastVehicle& v = w.get_mut<RayCastVehicle>(e)->write();
    v.wheels[0].settings.brake = -3.f;
    v.wheels[0].settings.tuning.max_suspension_travel = -1.f;
    v.wheels[0].settings.tuning.friction_slip = NAN_F;
    v.wheels[0].settings.tuning.max_suspension_force = NAN_F;
    v.wheels[1].settings.engine_force = NAN_F;
  }
  // Two frames run with the same bad settings, to show that the warning is not repeated for each
  // wheel on each frame.
  app.update();
  app.update();
  const Wheel& w0 = context(w).vehicles.at(e).controller.wheels[0];
  // Negative values clamp to zero (brake −3 and travel −1 both become 0), while NaN leaves what
  // the wheel had before: 10.5 and 6000, which car() did not override.
  EXPECT_FLOAT_EQ(w0.brake, 0.f);
  EXPECT_FLOAT_EQ(w0.max_suspension_travel, 0.f);
  EXPECT_FLOAT_EQ(w0.friction_slip, 10.5f);
  EXPECT_FLOAT_EQ(w0.max_suspension_force, 6000.f);
  EXPECT_FLOAT_EQ(context(w).vehicles.at(e).controller.wheels[1].engine_force, 0.f);
  EXPECT_TRUE(std::isfinite(w.get<RayCastVehicle>(e)->current_vehicle_speed));
  std::size_t warnings = 0;
  for (const auto& m : logs.messages()) warnings += m.find("vehicle wheel settings refused") != std::string::npos;
  // Five refused values on two wheels over two frames give two messages, not one for each value.
  EXPECT_EQ(warnings, 2u);
  // A NaN step length leaves the vehicle as it was instead of filling it
  // with NaN.
  w.resource_mut<TimestepMode>().write().dt = NAN_F;
  // Calls the sync directly instead of updating the app, so the NaN step length meets the vehicle
  // code without a whole frame around it.
  sync_backend(w);
  EXPECT_TRUE(std::isfinite(w.get<RayCastVehicle>(e)->current_vehicle_speed));
  for (const VehicleWheel& wheel : w.get<RayCastVehicle>(e)->wheels)
    EXPECT_TRUE(std::isfinite(wheel.state.suspension_force));
  // The chassis is checked as well, because a NaN wheel force would reach it as an impulse and
  // spoil its velocity.
  const RigidBody& chassis = *context(w).world->bodies.get(context(w).entity_to_body.at(e));
  EXPECT_TRUE(is_finite(chassis.linvel));
}

TEST(BridgeBodyControllers, a_pid_controller_steers_its_body_to_the_target) {
  fw::App app = headless_app();
  fw::World& w = app.world();
  BodyPidController pid;
  pid.controller.pd.kp_linear = Vec3::splat(0.5f);
  pid.controller.pd.kd_linear = Vec3::splat(0.2f);
  // Without the integral term the proportional gain pulls towards the target and the derivative
  // gain damps the approach.
  pid.integral = false;
  pid.target_pose = Isometry::from_translation({3, 5, 0});
  const fw::Entity e = w.spawn(fw::Transform::from_xyz(0, 5, 0), BodyType{BodyKind::Dynamic},
                               ColliderShape{geometry::make_ball(0.2f)}, pid, Sleeping{false, false})
                           .id();
  // No gravity, so only the controller moves it.
  context(w).world->gravity = {};
  // Six hundred steps of 1/60 s are ten seconds, enough for the 3 m along x to settle within 5 cm.
  for (int i = 0; i < 600; ++i) app.update();
  EXPECT_NEAR(w.get<fw::Transform>(e)->translation.x, 3.f, 0.05f);
}

}  // namespace
}  // namespace kelvo::physics::bridge
