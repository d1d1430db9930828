// The per-frame view: field of view, the orbit boom at walls, portrait
// layouts, the chase camera, lamp values and the status numbers.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/game/vehicle_testing/car_world_fake.hpp"
#include "kelvo/game/vehicle/vehicle_view.hpp"

namespace kelvo::game::vehicle {
namespace {

using fw::Vec3;
using testing::FakeCarWorld;

// Radians in one degree. Dividing an angle by it gives degrees, so the expected fields of view
// below can be written as plain numbers.
constexpr float DEG = 0.017453292f;

// The cases split the target into its parts. Driving starts at 59 degrees; speed adds 5 by 24 u/s
// and no more at 30, and full boost adds another 2.5. On foot, 1.35 leaves 59 and 5.8 gives 68. A
// blend of 1 cancels the speed and boost widening completely.
TEST(VehicleView, field_of_view_targets) {
  struct Case {
    const char* name;
    bool driving;
    float car_speed;
    float boost;
    float walk;
    float blend;
    float degrees;
  } cases[] = {
      {"parked", true, 0.0f, 0.0f, 0.0f, 0.0f, 59.0f},
      {"24 u/s", true, 24.0f, 0.0f, 0.0f, 0.0f, 64.0f},
      {"30 u/s", true, 30.0f, 0.0f, 0.0f, 0.0f, 64.0f},
      {"24 u/s full boost", true, 24.0f, 1.0f, 0.0f, 0.0f, 66.5f},
      {"walking", false, 0.0f, 0.0f, 1.35f, 0.0f, 59.0f},
      {"sprinting", false, 0.0f, 0.0f, 5.8f, 0.0f, 68.0f},
      {"map view over speed", true, 30.0f, 1.0f, 0.0f, 1.0f, 59.0f},
  };
  for (const Case& c : cases) {
    Drive d;
    d.mode = c.driving ? MODE_DRIVING : MODE_ON_FOOT;
    d.boost_smoothed = c.boost;
    d.walk_velocity = {c.walk, 0.0f, 0.0f};
    EXPECT_NEAR(fov_target(ViewFlags{}, d, c.car_speed, c.blend) / DEG, c.degrees, 1e-3f) << c.name;
  }
  ViewFlags combat;
  combat.combat = true;
  Drive sprint;
  sprint.walk_velocity = {5.8f, 0.0f, 0.0f};
  // Combat takes precedence over the sprint: the same 5.8 walk that gives 68 degrees above gives
  // 50 here.
  EXPECT_NEAR(fov_target(combat, sprint, 0.0f, 0.0f) / DEG, 50.0f, 1e-3f);
  // The capped step makes the exponent 6.5 * 0.1 = 0.65; the full 0.5 would make it 3.25 and land
  // almost on the target.
  EXPECT_NEAR(ease_fov(1.0f, 2.0f, 0.5f), 1.0f + (1.0f - std::exp(-0.65f)), 1e-6f);  // dt capped at 0.1
}

TEST(VehicleView, orbit_boom_pulls_in_at_walls_and_grows_back) {
  Drive d;
  d.view_yaw = 0.0f;
  d.view_pitch = 0.0f;
  const Vec3 walker{0.0f, 0.86f, 0.0f};
  const Vec3 origin = walker + Vec3{0.3f, 0.49f, 0.0f};
  FakeCarWorld world;
  // At yaw 0 the boom extends towards +z. The box face is 0.63 away and the hit is expected at
  // 0.5, so the probe stops 0.13 short of the face.
  world.add_box({-10.0f, -10.0f, origin.z + 0.63f}, {10.0f, 10.0f, origin.z + 2.0f});  // hit at 0.5
  CameraBoom boom;
  const float dt = 1.0f / 60.0f;
  CameraPose pose = foot_camera(d, ViewFlags{}, boom, &world, walker, 0.0f, dt);
  // The boom ends 0.04 before the hit: 0.5 - 0.04 = 0.46.
  EXPECT_NEAR(boom.length, 0.46f, 1e-3f);
  EXPECT_NEAR(pose.position.z - origin.z, 0.46f, 1e-3f);
  EXPECT_NEAR(pose.position.x, origin.x, 1e-5f);
  // The same boom carries over from the previous call. Taking 0.04 off this hit would leave 0.06,
  // but the length stops at 0.1, and it gets there in a single frame without easing.
  world.boxes[0].min.z = origin.z + 0.23f;  // hit at 0.1
  (void)foot_camera(d, ViewFlags{}, boom, &world, walker, 0.0f, dt);
  EXPECT_NEAR(boom.length, 0.1f, 1e-4f);
  world.boxes.clear();
  (void)foot_camera(d, ViewFlags{}, boom, &world, walker, 0.0f, dt);
  // Growing back is eased, unlike pulling in: one frame at 60 Hz covers about 12.5% of the missing
  // 3.65, giving roughly 0.556.
  EXPECT_NEAR(boom.length, 0.1f + (1.0f - std::exp(-8.0f * dt)) * (3.75f - 0.1f), 1e-4f);
  // Without a physics world the full boom stays.
  CameraBoom free;
  (void)foot_camera(d, ViewFlags{}, free, nullptr, walker, 0.0f, dt);
  // A fresh boom takes its full length on the first call instead of growing from zero.
  EXPECT_FLOAT_EQ(free.length, 3.75f);
}

TEST(VehicleView, aim_eye_and_inspect_views_on_foot) {
  Drive d;
  d.view_yaw = 0.0f;
  d.view_pitch = 0.0f;
  const Vec3 walker{1.0f, 0.86f, 2.0f};
  CameraBoom boom;
  ViewFlags aim;
  aim.range = true;
  CameraPose p = foot_camera(d, aim, boom, nullptr, walker, 0.0f, 0.016f);
  EXPECT_NEAR(p.position.y, 0.86f + 0.69f, 1e-5f);
  EXPECT_NEAR(p.position.z, 2.0f + 0.105f - 0.025f, 1e-5f);
  EXPECT_FALSE(boom.initialised) << "the aim view does not use the boom";
  ViewFlags eye;
  // Clearing this flag alone selects the eye view, 0.79 above the walker with no boom offset.
  eye.scan_ready = false;
  p = foot_camera(d, eye, boom, nullptr, walker, 0.0f, 0.016f);
  EXPECT_EQ(p.position, walker + Vec3(0.0f, 0.79f, 0.0f));
  ViewFlags inspect;
  inspect.inspect = true;
  inspect.closeup = true;
  p = foot_camera(d, inspect, boom, nullptr, walker, 0.0f, 0.016f);
  // The boom is still uninitialised after the aim and eye calls, so the close-up length applies at
  // once, with no easing.
  EXPECT_FLOAT_EQ(boom.length, 1.05f);
  // The inspect view pivots on the walker's own axis, without the 0.3 shoulder offset of the orbit
  // view.
  const Vec3 origin = walker + Vec3(0.0f, 0.7f, 0.0f);
  EXPECT_NEAR(p.position.distance(origin), 1.05f, 1e-5f);
  EXPECT_NEAR(p.position.y - origin.y, 1.05f * std::sin(0.12f), 1e-5f) << "boom pitched 0.12 up from the view";
}

TEST(VehicleView, portrait_layouts_lengthen_the_boom_and_narrow_the_shoulder) {
  EXPECT_EQ(portrait_factor(0.44f), 1.0f);
  EXPECT_EQ(portrait_factor(1.7f), 0.0f);
  EXPECT_NEAR(portrait_factor(0.72f), 0.5f, 1e-6f);
  Drive d;
  d.view_yaw = 0.0f;
  d.view_pitch = 0.0f;
  // Each layout needs its own boom: a shared one would ease from the first length and hide the
  // 0.34 difference.
  CameraBoom wide, tall;
  const CameraPose a = foot_camera(d, ViewFlags{}, wide, nullptr, {}, 0.0f, 0.016f);
  const CameraPose b = foot_camera(d, ViewFlags{}, tall, nullptr, {}, 1.0f, 0.016f);
  EXPECT_NEAR(tall.length - wide.length, 0.34f, 1e-5f);
  EXPECT_NEAR(a.position.x, 0.3f, 1e-5f);
  EXPECT_NEAR(b.position.x, 0.3f * 0.45f, 1e-5f);
}

TEST(VehicleView, chase_camera_keeps_at_least_three_quarters_of_a_metre) {
  Drive d;
  d.mode = MODE_DRIVING;
  FakeCarWorld world;
  world.add_box({-5.0f, -5.0f, -0.6f}, {5.0f, 5.0f, -0.5f});  // right behind the pivot
  const CameraPose pose = chase_camera(d, &world, {0.0f, 0.0f, 0.0f}, 0.0f, false);
  const Vec3 pivot{0.0f, 1.03f, 0.0f};
  // The wall is hit about half a metre behind the pivot, but the minimum distance wins over the
  // hit.
  EXPECT_NEAR(pose.position.distance(pivot), 0.75f, 1e-4f);
  const CameraPose eye = driver_eye_camera(d, {1.0f, 0.2f, 2.0f}, fw::Quat::IDENTITY, 0.0f);
  // With an identity rotation the eye offset is simply added: (1, 0.2, 2) + (0.32, 1.3, 0.48).
  EXPECT_LT(eye.position.distance(Vec3{1.32f, 1.5f, 2.48f}), 1e-5f);
  const CameraPose open = chase_camera(d, nullptr, {0.0f, 0.0f, 0.0f}, 0.0f, false);
  EXPECT_NEAR(open.position.z, -6.75f, 1e-5f);
  EXPECT_NEAR(open.position.y, 1.03f + 1.94f + 2.2f * d.view_pitch, 1e-5f);
}

TEST(VehicleView, lamps_and_the_signal_blink) {
  Drive d;
  d.car_present = d.car_ready = true;
  d.turn_signal = 1;
  struct Case {
    double t;
    std::int8_t side;
    float intensity;
  } cases[] = {{0.0, 1, 46.0f}, {0.38, 1, 46.0f}, {0.39, 1, 0.0f}, {0.77, 1, 46.0f}, {1.0, 1, 46.0f},
               {1.2, 1, 0.0f},  {0.1, -1, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(lamp_values(BeamKind::Signal, d, false, c.side, c.t).intensity, c.intensity) << c.t << " " << int(c.side);
  }
  EXPECT_EQ(lamp_values(BeamKind::Signal, d, true, 1, 0.0).intensity, 0.0f) << "broken";
  d.headlamps = true;
  LampValues head = lamp_values(BeamKind::Head, d, false, 0, 0.0);
  EXPECT_EQ(head.intensity, 64000.0f);
  EXPECT_EQ(head.range, 34.0f);
  EXPECT_TRUE(head.shadows);
  d.high_beam = true;
  head = lamp_values(BeamKind::Head, d, false, 0, 0.0);
  EXPECT_EQ(head.intensity, 128000.0f);
  EXPECT_EQ(head.outer_angle, 0.43f);
  EXPECT_EQ(lamp_values(BeamKind::Tail, d, false, 0, 0.0).intensity, 44.0f);
  d.braking = true;
  EXPECT_EQ(lamp_values(BeamKind::Tail, d, false, 0, 0.0).intensity, 155.0f);
  // Headlamps and braking are still set here, so the zero comes from car_ready alone.
  d.car_ready = false;
  EXPECT_EQ(lamp_values(BeamKind::Tail, d, false, 0, 0.0).intensity, 0.0f);
}

TEST(VehicleView, the_eleven_status_numbers) {
  Drive d;
  d.seated = true;
  CameraPose camera{{1.0f, 2.0f, 3.0f}, fw::Quat::from_rotation_y(0.5f)};
  DriveStatus s = drive_status(d, {4.0f, 0.5f, 6.0f}, 0.25f, camera);
  // The camera heading is measured from +z towards +x along the view direction. A 0.5 turn about y
  // gives 0.5 - pi, about -2.64, because an unturned camera looks down -z.
  const fw::Vec3 f = camera.rotation * fw::Vec3{0.0f, 0.0f, -1.0f};
  const std::array<float, 11> expected{4.0f, 0.0f, 6.0f, 0.25f, std::atan2(f.x, f.z), 0.0f, 0.0f, 1.0f,
                                       1.0f, 2.0f, 3.0f};
  for (std::size_t i = 0; i < 11; ++i) EXPECT_NEAR(s.values[i], expected[i], 1e-6f) << i;
  d.mode = MODE_DRIVING;
  s = drive_status(d, {4.0f, 2.61f, 6.0f}, 0.25f, camera);
  // Slot 1 does not carry the raw height: 0.5 is reported as 0 and 2.61 as 2, where rounding to
  // nearest would give 3.
  EXPECT_FLOAT_EQ(s.values[1], 2.0f);
  EXPECT_EQ(s.values[6], 1.0f);
}

TEST(VehicleView, wheels_stay_level_and_samples_interpolate) {
  const fw::Quat tilt = fw::Quat::from_rotation_x(0.1f) * fw::Quat::from_rotation_z(-0.05f);
  const Vec3 mount{0.75f, -0.3f, 1.3f};
  // The pose is relative to the tilted body. The height change is 0.2 - 0.25 = -0.05, applied
  // along the world's vertical, so the mount's -0.3 becomes -0.35.
  const WheelPose w = wheel_pose(mount, 0.2f, 0.25f, tilt, 0.3f, 1.0f);
  // Turned back by the body's tilt, the wheel sits at its mount, 0.05 lower.
  const Vec3 world = tilt * w.translation;
  EXPECT_NEAR(world.x, 0.75f, 1e-5f);
  EXPECT_NEAR(world.y, -0.35f, 1e-5f);
  EXPECT_NEAR(world.z, 1.3f, 1e-5f);
  const Vec3 axle = tilt * w.upright * Vec3{1.0f, 0.0f, 0.0f};
  EXPECT_NEAR(axle.y, 0.0f, 1e-5f) << "level";
  // A turn of 0.3 about y takes the x axis to (cos 0.3, 0, -sin 0.3), hence the negated z.
  EXPECT_NEAR(std::atan2(-axle.z, axle.x), 0.3f, 1e-5f) << "steered";
  BodySample a, b;
  a.body_height = 1.0f;
  b.body_height = 2.0f;
  b.wheel_heights[2] = 4.0f;
  const BodySample m = lerp_sample(a, b, 0.25f);
  EXPECT_FLOAT_EQ(m.body_height, 1.25f);
  EXPECT_FLOAT_EQ(m.wheel_heights[2], 1.0f);
  // The short way from 6.2 to 0.1 is about 0.183 forward, so halfway is near 6.29, which is left
  // above 2 pi. A plain blend would give 3.15, nearly the opposite direction.
  EXPECT_NEAR(lerp_angle(6.2f, 0.1f, 0.5f), 6.2f + 0.5f * (0.1f + 6.2831853f - 6.2f), 1e-4f) << "across 2 pi";
}

}  // namespace
}  // namespace kelvo::game::vehicle
