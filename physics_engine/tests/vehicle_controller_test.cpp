#include "kelvo/physics/control/vehicle_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/physics/world/physics_world.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using test::at;
using test::box_collider;

constexpr float DT = 1.f / 60.f;
constexpr float CHASSIS_MASS = 800.f;
constexpr float REST = 0.6f;
constexpr float WHEEL_RADIUS = 0.35f;

// A 2 × 0.6 × 4 m chassis of 800 kg above a flat ground whose top is y = 0,
// forward +z, up +y.
struct VehicleWorld {
  PhysicsWorld w;
  RigidBodyHandle chassis;
  ColliderHandle ground;
  RayCastVehicleController vehicle{RigidBodyHandle{}};

  explicit VehicleWorld(float height = 1.0f, int wheels = 4, bool can_sleep = true) {
    ground = w.colliders.insert(box_collider({50, 0.5f, 50}, at(0, -0.5f, 0)));
    RigidBodyBuilder b = RigidBodyBuilder::dynamic();
    b.pose = at(0, height, 0);
    b.can_sleep = can_sleep;
    chassis = w.bodies.insert(test::body_of(b));
    ColliderBuilder cb = ColliderBuilder::with_shape(geometry::make_cuboid({1, 0.3f, 2}));
    cb.mass_source = ColliderMass{CHASSIS_MASS};
    (void)w.colliders.insert_attached(cb.build().value(), chassis, w.bodies);
    vehicle = RayCastVehicleController(chassis);
    vehicle.index_forward_axis = 2;
    const Point3 corners[4] = {{-0.9f, 0, 1.5f}, {0.9f, 0, 1.5f}, {-0.9f, 0, -1.5f}, {0.9f, 0, -1.5f}};
    for (int i = 0; i < wheels; ++i) vehicle.add_wheel(corners[i], {0, -1, 0}, {-1, 0, 0}, REST, WHEEL_RADIUS, {});
    w.params.dt = DT;
    EXPECT_TRUE(w.step());
  }
  VehicleQueryContext ctx() {
    QueryFilter f;
    f.exclude_rigid_body = chassis;
    return {&w.narrow_phase.query_dispatcher(), &w.query_tree(), &w.bodies, &w.colliders, f};
  }
  RigidBody& body() { return *w.bodies.get_mut(chassis); }
  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      vehicle.update(DT, ctx());
      ASSERT_TRUE(w.step());
    }
  }
};

TEST(RayCastVehicle, new_wheels_take_the_default_tuning_and_roll_influence) {
  RayCastVehicleController v(RigidBodyHandle{});
  const Wheel& w = v.add_wheel({}, {0, -1, 0}, {-1, 0, 0}, 0.3f, 0.4f, {});
  EXPECT_FLOAT_EQ(w.suspension_stiffness, 5.88f);
  EXPECT_FLOAT_EQ(w.suspension_compression, 0.83f);
  EXPECT_FLOAT_EQ(w.suspension_damping, 0.88f);
  EXPECT_FLOAT_EQ(w.max_suspension_travel, 5.0f);
  EXPECT_FLOAT_EQ(w.side_friction_stiffness, 1.0f);
  EXPECT_FLOAT_EQ(w.friction_slip, 10.5f);
  EXPECT_FLOAT_EQ(w.max_suspension_force, 6000.f);
  EXPECT_FLOAT_EQ(w.roll_influence, 0.1f);
  EXPECT_FALSE(w.ground_collider);
  EXPECT_EQ(w.suspension_direction, (Vec3{0, -1, 0}));
}

TEST(RayCastVehicle, a_ray_starting_inside_the_ground_takes_the_reverse_ray_normal) {
  // Mounting points below the ground's top: the ray starts inside the box.
  VehicleWorld vw(-0.1f);
  vw.vehicle.update(DT, vw.ctx());
  const Wheel& w = vw.vehicle.wheels[0];
  ASSERT_TRUE(w.is_in_contact);
  // The reverse ray meets the ground box's bottom face from below; its
  // negated normal points up.
  EXPECT_NEAR(w.contact_normal.y, 1.f, 1e-5f);
  EXPECT_EQ(w.ground_collider, vw.ground);
}

TEST(RayCastVehicle, a_contact_normal_across_the_suspension_clips_at_ten) {
  VehicleWorld vw(0.75f);
  // A long, nearly level suspension meets the ground at a grazing angle:
  // n · direction = -0.05.
  Wheel& w = vw.vehicle.wheels[0];
  w.direction = normalize(Vec3{-1, -0.05f, 0});
  w.suspension_rest_length = 20.f;
  w.max_suspension_travel = 20.f;
  vw.vehicle.update(DT, vw.ctx());
  ASSERT_TRUE(w.is_in_contact);
  EXPECT_FLOAT_EQ(w.clipped_inv_contact_dot_suspension, 10.f);
  EXPECT_FLOAT_EQ(w.suspension_relative_velocity, 0.f);
}

TEST(RayCastVehicle, no_wheel_on_the_ground_applies_no_friction) {
  VehicleWorld vw(5.f);
  vw.body().linvel = {1, 0, 3};
  vw.vehicle.update(DT, vw.ctx());
  for (const Wheel& w : vw.vehicle.wheels) {
    EXPECT_FALSE(w.is_in_contact);
    EXPECT_FLOAT_EQ(w.forward_impulse, 0.f);
    EXPECT_FLOAT_EQ(w.side_impulse, 0.f);
    EXPECT_FLOAT_EQ(w.suspension_length, REST);
  }
  EXPECT_EQ(vw.body().linvel, (Vec3{1, 0, 3}));
}

TEST(RayCastVehicle, without_brake_a_free_wheel_has_no_rolling_friction) {
  VehicleWorld vw(0.75f);
  vw.body().linvel = {0, 0, 2};
  vw.vehicle.update(DT, vw.ctx());
  for (const Wheel& w : vw.vehicle.wheels) {
    ASSERT_TRUE(w.is_in_contact);
    EXPECT_FLOAT_EQ(w.forward_impulse, 0.f);
  }
  VehicleWorld braked(0.75f);
  braked.body().linvel = {0, 0, 2};
  for (Wheel& w : braked.vehicle.wheels) w.brake = 5.f;
  braked.vehicle.update(DT, braked.ctx());
  for (const Wheel& w : braked.vehicle.wheels) {
    EXPECT_LT(w.forward_impulse, 0.f);
    EXPECT_GE(w.forward_impulse, -5.f);
  }
}

TEST(RayCastVehicle, a_positive_engine_force_wakes_the_chassis_and_a_negative_one_does_not) {
  for (const float force : {100.f, -100.f}) {
    VehicleWorld vw(0.75f);
    vw.body().sleeping = true;
    for (Wheel& w : vw.vehicle.wheels) w.engine_force = force;
    vw.vehicle.update(DT, vw.ctx());
    EXPECT_EQ(vw.body().sleeping, force < 0.f) << force;
  }
}

TEST(RayCastVehicle, moving_backwards_reports_a_negative_speed) {
  VehicleWorld vw(5.f);
  vw.body().linvel = {0, 0, -4};
  vw.vehicle.update(DT, vw.ctx());
  EXPECT_FLOAT_EQ(vw.vehicle.current_vehicle_speed, -4.f);
}

TEST(RayCastVehicle, side_impulses_roll_the_chassis_a_tenth_as_much) {
  // Sliding sideways: the roll (about the forward axis z) that the side
  // impulses add, against a chassis whose side impulses act at the centre
  // of mass's height (influence 0) and one where they act at the contact
  // (influence 1).
  const auto roll = [](float influence) {
    VehicleWorld vw(0.75f);
    vw.body().linvel = {1, 0, 0};
    for (Wheel& w : vw.vehicle.wheels) w.roll_influence = influence;
    vw.vehicle.update(DT, vw.ctx());
    EXPECT_NE(vw.vehicle.wheels[0].side_impulse, 0.f);
    return vw.body().angvel.z;
  };
  const float none = roll(0.f);
  const float full = roll(1.f) - none;
  const float tenth = roll(0.1f) - none;
  ASSERT_GT(std::fabs(full), 1e-4f);
  EXPECT_NEAR(tenth / full, 0.1f, 1e-3f);
}

TEST(RayCastVehicle, without_wheels_the_update_refreshes_speed_and_lists_the_chassis) {
  VehicleWorld vw(1.f, 0);
  test::settle(vw.w.bodies, vw.w.colliders);
  vw.w.bodies.get_mut_internal(vw.chassis)->linvel = {0, 0, 2};
  vw.vehicle.update(DT, vw.ctx());
  EXPECT_FLOAT_EQ(vw.vehicle.current_vehicle_speed, 2.f);
  const auto modified = vw.w.bodies.modified().handles();
  EXPECT_EQ(modified.size(), 1u);
  EXPECT_EQ(vw.w.bodies.get(vw.chassis)->linvel, (Vec3{0, 0, 2}));
}

TEST(RayCastVehicle, rests_at_its_static_compression_and_drives_straight) {
  // A resting chassis would fall asleep with the suspension's last impulse
  // in its velocity; the owner keeps a driven chassis awake.
  VehicleWorld vw(0.8f, 4, false);
  vw.run(300);
  // Static compression: four springs carry the weight, k·x·m = m·g/4 with
  // k the stiffness per unit mass: x = g / (4 k).
  const float expected = REST - 9.81f / (4.f * 5.88f);
  for (const Wheel& w : vw.vehicle.wheels) EXPECT_NEAR(w.suspension_length, expected, std::fabs(expected) * 0.05f + 0.01f);
  const float x0 = vw.body().position.translation.x;
  // 400 N on 800 kg for 10 s: about 25 m along +z, on the 100 m ground.
  for (Wheel& w : vw.vehicle.wheels) w.engine_force = 100.f;
  vw.run(600);
  EXPECT_GT(vw.vehicle.current_vehicle_speed, 1.f);
  EXPECT_LT(std::fabs(vw.body().position.translation.x - x0), 0.01f);
  for (Wheel& w : vw.vehicle.wheels) {
    w.engine_force = 0.f;
    w.brake = 200.f;
  }
  vw.run(600);
  // Stopped along the road; the suspension may still bob a little.
  EXPECT_LT(std::fabs(vw.body().linvel.z), 0.02f);
}

}  // namespace
}  // namespace kelvo::physics
