// The car box against the fake world: wall impacts and dents, glancing
// hits, ground edges, blocked turns, unsticking, the dent field and the
// answers without a physics world.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/game/vehicle_testing/car_spec_fixture.hpp"
#include "kelvo/game/vehicle_testing/car_world_fake.hpp"
#include "kelvo/game/vehicle/car_collision.hpp"

namespace kelvo::game::vehicle {
namespace {

using fw::Quat;
using fw::Vec3;
using testing::FakeCarWorld;
using testing::FakeGround;
using testing::test_car;

constexpr float DT = 1.0f / 60.0f;

// A wall across +z whose face lies `gap` ahead of the car box's front.
FakeCarWorld wall_ahead(const VehicleSpec& spec, float gap, float from_x = -20.0f) {
  FakeCarWorld world;
  const float front = car_box_half_extents(spec).z + gap;
  world.add_box({from_x, -1.0f, front}, {20.0f, 3.0f, front + 1.0f});
  return world;
}

TEST(MoveAndCollide, a_ten_metre_per_second_wall_hit_dents_the_front) {
  const VehicleSpec spec = test_car();
  const FakeCarWorld world = wall_ahead(spec, 0.05f);
  const FakeGround ground;
  DriveDynamics d;
  Vec3 v{0.0f, 0.0f, 10.0f};
  const MoveResult r = move_and_collide(&world, spec, ground, d, {0.0f, 0.61f, 0.0f}, 0.0f, 0.0f, v, DT);
  EXPECT_NEAR(d.impact_speed, 10.0f, 1e-4f);
  EXPECT_EQ(d.impact_count, 1u);
  EXPECT_EQ(d.dent_serial, 1u);
  const float mass = spec.tuning.mass;
  const float expected = 0.42f * (1.0f - std::exp(-(100.0f - 9.61f) * mass / (2.0f * spec.tuning.integrity * 385.0f)));
  EXPECT_NEAR(d.dents[DENT_FRONT].strength, expected, 1e-4f);
  EXPECT_NEAR(d.dents[DENT_FRONT].centre.z, car_box_half_extents(spec).z, 1e-3f);
  EXPECT_FLOAT_EQ(d.dents[DENT_FRONT].centre.y, 0.48f);
  EXPECT_NEAR(d.dents[DENT_FRONT].direction.z, -1.0f, 1e-5f);
  EXPECT_EQ(d.dents[DENT_FRONT].radii, (Vec3{0.88f, 0.58f, 0.86f}));
  for (const std::size_t slot : {DENT_REAR, DENT_SIDE_PLUS_X, DENT_SIDE_MINUS_X}) EXPECT_EQ(d.dents[slot].strength, 0.0f);
  EXPECT_NEAR(d.impact_energy, mass / 2.0f * 100.0f, 0.5f);
  // Stopped at the wall, bounced back by the restitution.
  EXPECT_GT(r.moved.z, 0.0f);
  EXPECT_LT(r.moved.z, 0.05f - 0.018f + 1e-3f);
  EXPECT_LT(r.velocity.z, 0.0f);
  EXPECT_EQ(v, r.velocity);
}

TEST(MoveAndCollide, a_three_metre_per_second_glancing_hit_kicks_the_yaw_without_a_dent) {
  const VehicleSpec spec = test_car();
  // The wall covers only x above 0.3, so the contact is off-centre.
  const FakeCarWorld world = wall_ahead(spec, 0.02f, 0.3f);
  const FakeGround ground;
  DriveDynamics d;
  Vec3 v{0.0f, 0.0f, 3.0f};
  (void)move_and_collide(&world, spec, ground, d, {0.0f, 0.61f, 0.0f}, 0.0f, 0.0f, v, DT);
  EXPECT_NEAR(d.impact_speed, 3.0f, 1e-4f);
  EXPECT_EQ(d.impact_count, 0u);
  EXPECT_EQ(d.dent_serial, 0u);
  EXPECT_EQ(d.dents[DENT_FRONT].strength, 0.0f);
  EXPECT_NE(d.yaw_impulse, 0.0f);
  EXPECT_LT(v.z, 3.0f);
}

TEST(MoveAndCollide, ground_edges_blocked_turns_and_no_world) {
  const VehicleSpec spec = test_car();
  FakeGround ground;
  ground.rivers.push_back({-5.0f, 0.2f, 5.0f, 9.0f});
  FakeCarWorld open;
  DriveDynamics d;
  d.yaw_rate = 0.4f;
  d.rear_lock = 0.3f;
  Vec3 v{0.0f, 0.0f, 20.0f};
  MoveResult r = move_and_collide(&open, spec, ground, d, {0.0f, 0.61f, 0.0f}, 0.1f, 0.2f, v, DT);
  EXPECT_EQ(r.moved, Vec3{});
  EXPECT_EQ(r.velocity, Vec3{});
  EXPECT_EQ(r.yaw, 0.1f);  // nothing moved: the old yaw stays
  EXPECT_EQ(d.yaw_rate, 0.0f);
  EXPECT_EQ(d.rear_lock, 0.0f);
  EXPECT_EQ(v, Vec3{});

  // A turn that would push the box into a post keeps the old heading.
  FakeCarWorld post;
  post.add_box({0.9f, 0.0f, 1.6f}, {1.3f, 2.0f, 2.0f});
  ASSERT_TRUE(vehicle_box_is_clear(&post, spec, {0.0f, 0.61f, 0.0f}, Quat::IDENTITY));
  DriveDynamics e;
  e.yaw_impulse = 0.5f;
  Vec3 w{0.0f, 0.0f, 0.01f};
  r = move_and_collide(&post, spec, FakeGround{}, e, {0.0f, 0.61f, 0.0f}, 0.0f, 0.4f, w, DT);
  EXPECT_EQ(r.yaw, 0.0f);
  EXPECT_EQ(e.yaw_impulse, 0.0f);

  // Without a physics world nothing moves and the velocity is left alone.
  Vec3 u{1.0f, 0.0f, 2.0f};
  r = move_and_collide(nullptr, spec, FakeGround{}, e, {}, 0.3f, 0.5f, u, DT);
  EXPECT_EQ(r.moved, Vec3{});
  EXPECT_EQ(r.velocity, Vec3{});
  EXPECT_EQ(r.yaw, 0.3f);
  EXPECT_EQ(u, (Vec3{1.0f, 0.0f, 2.0f}));
}

TEST(CarBox, sweeps_and_clear_tests) {
  const VehicleSpec spec = test_car();
  const FakeCarWorld world = wall_ahead(spec, 1.0f);
  const Vec3 half = car_box_half_extents(spec);
  EXPECT_FLOAT_EQ(half.x, 0.9f - 0.045f);
  EXPECT_FLOAT_EQ(half.z, 2.15f - 0.075f);
  EXPECT_FALSE(sweep_box(&world, half, {}, Quat::IDENTITY, Vec3{}).hit);
  EXPECT_FALSE(sweep_box(&world, half, {}, Quat::IDENTITY, Vec3{0.0f, 0.0f, NAN}).hit);
  EXPECT_FALSE(sweep_box(nullptr, half, {}, Quat::IDENTITY, Vec3{0.0f, 0.0f, 5.0f}).hit);
  const SweepResult hit = sweep_box(&world, half, {}, Quat::IDENTITY, Vec3{0.0f, 0.0f, 5.0f});
  ASSERT_TRUE(hit.hit);
  EXPECT_NEAR(hit.free_distance, 1.0f - 0.018f, 1e-3f);
  EXPECT_EQ(hit.normal, (Vec3{0.0f, 0.0f, -1.0f}));
  EXPECT_TRUE(vehicle_box_is_clear(&world, spec, {}, Quat::IDENTITY));
  EXPECT_FALSE(vehicle_box_is_clear(&world, spec, {0.0f, 0.0f, 1.5f}, Quat::IDENTITY));
  EXPECT_FALSE(vehicle_box_is_clear(nullptr, spec, {}, Quat::IDENTITY));
  EXPECT_TRUE(can_shift_box(&world, spec, {}, Quat::IDENTITY, {3.4f, 0.0f, 0.0f}));
  EXPECT_FALSE(can_shift_box(&world, spec, {}, Quat::IDENTITY, {0.0f, 0.0f, 3.4f}));
  EXPECT_FALSE(can_shift_box(nullptr, spec, {}, Quat::IDENTITY, {3.4f, 0.0f, 0.0f}));
  // Sensors and colliders outside the groups are not obstacles.
  FakeCarWorld ghosts;
  ghosts.boxes.push_back({{-1, -1, -1}, {1, 1, 1}, 1, 0xFFFFFFFFu, true});
  ghosts.boxes.push_back({{-1, -1, -1}, {1, 1, 1}, 2, 0xFFFFFFFFu, false});
  ghosts.boxes.push_back({{-1, -1, -1}, {1, 1, 1}, 1, 2, false});
  EXPECT_TRUE(vehicle_box_is_clear(&ghosts, spec, {}, Quat::IDENTITY));
}

TEST(Unstick, safe_pose_first_then_rings) {
  const VehicleSpec spec = test_car();
  FakeCarWorld world;
  world.add_box({-0.2f, 0.0f, 1.9f}, {0.2f, 2.0f, 2.2f});  // a post in the car's nose
  const FakeGround ground;
  const Vec3 stuck{0.0f, 0.61f, 0.0f};
  EXPECT_EQ(unstick(&world, spec, ground, {0.0f, 0.61f, -3.0f}, 0.0f, std::nullopt), std::nullopt);  // already clear
  EXPECT_EQ(unstick(nullptr, spec, ground, stuck, 0.0f, std::nullopt), std::nullopt);
  const CarPose safe{{1.2f, 0.61f, -0.9f}, 0.7f};  // 1.5 away
  ASSERT_TRUE(vehicle_box_is_clear(&world, spec, safe.position, Quat::from_rotation_y(safe.yaw)));
  EXPECT_EQ(unstick(&world, spec, ground, stuck, 0.0f, safe), safe);
  // Too far away: the rings find the nearest clear point, with the car's yaw.
  const CarPose far{{3.0f, 0.61f, -3.0f}, 0.7f};
  const auto ring = unstick(&world, spec, ground, stuck, 0.0f, far);
  ASSERT_TRUE(ring.has_value());
  EXPECT_EQ(ring->yaw, 0.0f);
  EXPECT_TRUE(vehicle_box_is_clear(&world, spec, ring->position, Quat::IDENTITY));
  const float r = std::hypot(ring->position.x, ring->position.z);
  // The post reaches 0.175 into the box's nose: the 0.22 ring straight back
  // is the first candidate that frees it.
  EXPECT_NEAR(r, 0.22f, 1e-4f);
  EXPECT_NEAR(ring->position.z, -0.22f, 1e-4f);
}

TEST(DentOffset, single_dents_and_the_clamp) {
  std::array<Dent, 4> dents{};
  EXPECT_EQ(dent_offset(dents, {0.0f, 0.5f, 2.0f}), Vec3{});
  dents[DENT_FRONT] = Dent{{0.0f, 0.48f, 2.0f}, {0.0f, 0.0f, -1.0f}, {0.88f, 0.58f, 0.86f}, 0.5f};
  const Vec3 centre = dent_offset(dents, {0.0f, 0.48f, 2.0f});
  EXPECT_FLOAT_EQ(centre.x, 0.0f);
  EXPECT_FLOAT_EQ(centre.y, 0.065f);
  EXPECT_FLOAT_EQ(centre.z, -0.5f);
  EXPECT_EQ(dent_offset(dents, {0.0f, 0.48f, -2.0f}), Vec3{});  // far from the dent
  dents[DENT_SIDE_PLUS_X] = Dent{{0.0f, 0.48f, 2.0f}, {0.0f, 0.0f, -1.0f}, {0.88f, 0.58f, 0.86f}, 0.5f};
  EXPECT_NEAR(dent_offset(dents, {0.0f, 0.48f, 2.0f}).length(), 0.54f, 1e-5f);
}

}  // namespace
}  // namespace kelvo::game::vehicle
