// Pose history, the streaming focus across teleports and the driver's seat.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/game/vehicle_testing/car_spec_fixture.hpp"
#include "player_runner.hpp"
#include "kelvo/game/vehicle/player_bodies.hpp"

namespace kelvo::game::vehicle {
namespace {

using fw::Vec3;

// The rows share one focus, so each expected velocity is the change from the row before over 1/60
// s: 0.1 * 60 = 6, then (1.4 - 0.1) * 60 = 78. The jump of 98.6 would come to 5916 u/s, so it
// counts as a teleport and gives zero. A NaN coordinate must give zero too, not spread into the
// velocity.
TEST(PlayerBodies, focus_follows_the_active_body_and_stops_over_a_teleport) {
  ViewFocus focus;
  struct Case {
    Vec3 p;
    Vec3 velocity;
  } cases[] = {
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {{0.1f, 0.0f, 0.0f}, {6.0f, 0.0f, 0.0f}},
      {{1.4f, 0.0f, 0.0f}, {78.0f, 0.0f, 0.0f}},   // 78 u/s: still a move
      {{100.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},  // teleport
      {{100.0f, NAN, 0.0f}, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    track_focus(focus, c.p, 1.0f / 60.0f);
    EXPECT_NEAR(focus.focus_velocity.x, c.velocity.x, 1e-3f) << c.p.x;
    EXPECT_EQ(focus.focus_velocity.y, 0.0f);
  }
  Drive d;
  EXPECT_EQ(active_body(d, {1, 0, 0}, {2, 0, 0}), (Vec3{1, 0, 0}));
  d.mode = MODE_DRIVING;
  EXPECT_EQ(active_body(d, {1, 0, 0}, {2, 0, 0}), (Vec3{2, 0, 0}));
}

TEST(PlayerBodies, travel_teleport_writes_both_poses_and_the_focus_velocity_stays_zero) {
  testing::PlayerRunner r;
  r.bodies.walker = {0.0f, 0.86f, 0.0f};
  r.step();
  // Seeded with the place before the trip, so the next track_focus sees the whole journey within a
  // single frame.
  ViewFocus focus{r.bodies.walker, {}};
  r.press("home");
  r.step();
  EXPECT_EQ(r.bodies.walker_pose.previous, r.bodies.walker_pose.current);
  track_focus(focus, active_body(r.drive, r.bodies.walker, r.bodies.car), 1.0f / 60.0f);
  EXPECT_EQ(focus.focus_velocity, Vec3{});
  // Advancing drops the oldest pose: {2, 2, 2} moves into previous and {1, 1, 1} is gone.
  BodyPose pose{{1, 1, 1}, {2, 2, 2}};
  advance_pose(pose, {3, 3, 3});
  EXPECT_EQ(pose, (BodyPose{{2, 2, 2}, {3, 3, 3}}));
}

TEST(PlayerBodies, driver_seat_only_while_driving_a_ready_car) {
  const VehicleSpec spec = testing::test_car();
  Drive d;
  const fw::Quat q = fw::Quat::from_rotation_y(0.5f);
  EXPECT_FALSE(driver_seat(d, spec, q, {1, 2, 3}, {1, 1, 1}));
  d.mode = MODE_DRIVING;
  d.car_present = true;
  EXPECT_FALSE(driver_seat(d, spec, q, {1, 2, 3}, {1, 1, 1})) << "assembly pending";
  d.car_ready = true;
  const auto seat = driver_seat(d, spec, q, {1, 2, 3}, {2, 1, 1});
  ASSERT_TRUE(seat);
  // The sideways offset grows with the x scale of 2, giving -0.684 before the rotation by the
  // car's heading. The z offset of -0.117 is unscaled because the z scale is 1.
  const Vec3 o = q * Vec3{-0.19f * 1.8f * 2.0f, 1.45f - 1.27f, -0.045f * 2.6f};
  EXPECT_NEAR(seat->translation.x, 1.0f + o.x, 1e-5f);
  EXPECT_NEAR(seat->translation.z, 3.0f + o.z, 1e-5f);
  EXPECT_EQ(seat->scale, (Vec3{1.84f, 1.0f, 1.0f}));
  const Vec3 half = car_body_half_extents(spec);
  EXPECT_FLOAT_EQ(half.x, 0.878f);
  EXPECT_FLOAT_EQ(half.z, 2.084f);
}

}  // namespace
}  // namespace kelvo::game::vehicle
