// The drive model: coasting, top speed, reverse, handbrake lock, slip at
// rest, the suspension's first update and tyre contact on a step, and
// non-finite input holding the car at rest.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/game/vehicle_testing/car_spec_fixture.hpp"
#include "kelvo/game/vehicle_testing/car_world_fake.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/game/vehicle/car_dynamics.hpp"

namespace kelvo::game::vehicle {
namespace {

using fw::Vec3;
using testing::FakeGround;
using testing::test_car;

constexpr float DT = 1.0f / 60.0f;

// A car at yaw 0 travelling along +z, which is forward at that heading, with the rest of its state
// at the defaults.
DriveDynamics moving(float forward) {
  DriveDynamics d;
  d.velocity = {0.0f, 0.0f, forward};
  return d;
}

TEST(DriveStep, straight_line_speeds) {
  const VehicleSpec spec = test_car();
  // The tuning holds km/h while the drive model works in m/s; 180 km/h would be 50 m/s.
  const float top = spec.tuning.top_kph / 3.6f;
  struct Case {
    const char* name;
    float speed;
    DriveControls controls;
    float expected;
  } cases[] = {
      // Coasting: drag 0.0007 v^2 + 0.012 v + 0.22 = 0.74 at 20 m/s.
      {"coast at 20", 20.0f, {0.01f}, 20.0f - 0.74f * DT},
      // At the top speed the engine term vanishes and drag alone acts.
      {"full throttle at top speed", top, {1.0f},
       top - (0.0007f * top * top + 0.012f * top + 0.22f) * DT},
      // Throttle against the motion brakes at |throttle| x braking.
      {"throttle against motion", 10.0f, {-0.5f}, 10.0f - 0.5f * spec.tuning.braking * DT},
  };
  // For coasting, 0.28 + 0.24 + 0.22 gives 0.74 m/s², so one step of 1/60 s takes 20 down to about
  // 19.988. The throttle of 0.01 adds no engine term to that expectation.
  for (const Case& c : cases) {
    DriveDynamics d = moving(c.speed);
    const DriveStepResult r = drive_step(d, spec, 0.0f, 0.0f, c.controls, DT);
    EXPECT_NEAR(r.velocity.z, c.expected, 2e-5f) << c.name;
    EXPECT_EQ(r.velocity.x, 0.0f) << c.name;
    // drive_step returns a proposed velocity and leaves the stored one alone, so a caller that
    // steps repeatedly has to write the result back itself.
    EXPECT_EQ(d.velocity.z, c.speed) << c.name << ": the proposal is not stored";
  }
}

TEST(DriveStep, reverse_levels_off_at_seven_and_nitro_only_helps_forward) {
  const VehicleSpec spec = test_car();
  for (const float nitro : {0.0f, 1.0f}) {
    DriveDynamics d;
    float yaw = 0.0f;
    float peak = 0.0f;
    float second_ago = 0.0f;
    for (int i = 0; i < 60 * 30; ++i) {
      // Step 1740 of 1800 lies one second before the end, so comparing with the final speed shows
      // that it has levelled off and is not still creeping up.
      if (i == 60 * 29) second_ago = d.velocity.z;
      const DriveStepResult r = drive_step(d, spec, yaw, 0.0f, DriveControls{-1.0f, nitro}, DT);
      yaw = r.yaw;
      // Without storing both yaw and velocity, each pass would start again from rest and the car
      // would never build up speed.
      d.velocity = r.velocity;
      // Reverse motion is negative z at yaw 0, so the sign is flipped to record a speed. Tracking
      // the peak also catches an overshoot that settles again later.
      peak = std::max(peak, -r.velocity.z);
    }
    // Engine and drag balance just under the reverse top speed of 7.
    EXPECT_LT(d.velocity.z, -6.5f) << nitro;
    EXPECT_NEAR(d.velocity.z, second_ago, 1e-3f) << nitro;
    EXPECT_LE(peak, 7.0f) << nitro;
    EXPECT_EQ(yaw, 0.0f);
  }
  // Forward, nitro adds acceleration.
  DriveDynamics plain, boosted;
  const float v0 = drive_step(plain, spec, 0.0f, 0.0f, DriveControls{1.0f, 0.0f}, DT).velocity.z;
  const float v1 = drive_step(boosted, spec, 0.0f, 0.0f, DriveControls{1.0f, 1.0f}, DT).velocity.z;
  EXPECT_GT(v1, v0);
}

TEST(DriveStep, handbrake_locks_the_rear_and_brakes_at_its_limit) {
  const VehicleSpec spec = test_car();
  DriveDynamics d = moving(10.0f);
  // The step length is chosen so that a lock rate of 22 per second gives an exponent of exactly
  // -1.
  const float dt = 1.0f / 22.0f;
  DriveControls c;
  c.handbrake = true;
  const DriveStepResult r = drive_step(d, spec, 0.0f, 0.0f, c, dt);
  EXPECT_NEAR(d.rear_lock, 1.0f - std::exp(-1.0f), 1e-6f);  // 63 %
  const float grip = spec.tuning.grip * 9.81f;
  // Rear braking is the smaller of what the brakes deliver and what the tyres can hold, so better
  // brakes stop helping once grip is the limit.
  const float decel = std::min(0.69f * spec.tuning.braking, 0.72f * grip);
  EXPECT_NEAR(r.velocity.z, 10.0f - decel * dt, 1e-5f);
  // Released, the lock falls back at rate 8.
  const float before = d.rear_lock;
  (void)drive_step(d, spec, 0.0f, 0.0f, DriveControls{}, dt);
  // The factor is exp(-8/22), about 0.695, which takes the lock from 0.632 to about 0.439.
  EXPECT_NEAR(d.rear_lock, before * std::exp(-8.0f * dt), 1e-6f);
}

TEST(DriveStep, steering_turns_the_heading_and_wraps_it) {
  const VehicleSpec spec = test_car();
  DriveDynamics d = moving(10.0f);
  const DriveStepResult left = drive_step(d, spec, 0.0f, 0.3f, DriveControls{0.5f}, DT);
  EXPECT_GT(left.yaw, 0.0f);
  DriveDynamics e = moving(10.0f);
  const DriveStepResult right = drive_step(e, spec, 0.0f, -0.3f, DriveControls{0.5f}, DT);
  // A right turn from heading 0 goes slightly negative and comes back just under 2 pi, about
  // 6.283. Above 6.0 therefore means a turn of less than 0.29 rad.
  EXPECT_GT(right.yaw, 6.0f);  // wrapped into [0, 2 pi)
  EXPECT_LT(right.yaw, 2.0f * 3.14159265f);
}

TEST(SlipState, rest_and_tiny_velocities) {
  DriveDynamics d;
  Vec3 v{};
  EXPECT_EQ(slip_state(d, 0.5f, v, 2.6f), 0.0f);
  EXPECT_EQ(d.slip_angle, std::atan2(0.0f, 0.18f));
  Vec3 tiny{0.01f, 0.0f, 0.01f};  // 0.014 m/s: rest
  EXPECT_EQ(slip_state(d, 0.0f, tiny, 2.6f), 0.0f);
  // slip_state takes the velocity by reference and clears it when the car counts as at rest, so
  // leftover drift does not carry into later steps.
  EXPECT_EQ(tiny, Vec3{});
  Vec3 sideways{2.0f, 0.0f, 3.0f};
  d.rear_lock = 0.5f;
  // At yaw 0 the x part is sideways and the z part forward; the return value is the forward speed.
  EXPECT_FLOAT_EQ(slip_state(d, 0.0f, sideways, 2.6f), 3.0f);
  // Slip adds the locked rear's share of forward speed to the sideways speed: 0.5 * 3 * 0.82 + 2 =
  // 3.23.
  EXPECT_FLOAT_EQ(d.slip, 0.5f * 3.0f * 0.82f + 2.0f);
  EXPECT_FLOAT_EQ(d.slip_angle, std::atan2(2.0f, 3.0f));
}

TEST(Suspension, first_update_rests_every_wheel_on_its_contact) {
  const VehicleSpec spec = test_car();
  FakeGround ground;
  ground.level = 0.2f;
  DriveDynamics d;
  update_suspension(d, spec, ground, {3.0f, 0.81f, 4.0f}, 0.4f, 0.0f, 0.0f, 0.0f, DT);
  EXPECT_TRUE(d.suspension_ready);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(d.body.contact_heights[k], 0.2f);
    EXPECT_EQ(d.body.wheel_heights[k], d.body.contact_heights[k]);
  }
  EXPECT_FLOAT_EQ(d.body.body_height, 0.2f);
  // The first update has no earlier frame, so previous is made equal to body and nothing appears
  // to move between the two.
  EXPECT_EQ(d.previous, d.body);
  // Over four wheels this comes to seven height lookups each, so a change to the sampling pattern
  // shows up here.
  EXPECT_EQ(ground.height_calls, 28);
  // Later updates keep last frame's values in `previous`.
  const BodySample first = d.body;
  update_suspension(d, spec, ground, {3.0f, 0.81f, 4.0f}, 0.4f, 0.0f, 3.0f, 0.0f, DT);
  EXPECT_EQ(d.previous, first);
}

TEST(Suspension, a_spec_with_two_wheels_leaves_the_other_slots) {
  VehicleSpec spec = test_car();
  spec.wheels.resize(2);
  FakeGround ground;
  DriveDynamics d;
  // The value 9 marks the slots. The two wheels present overwrite theirs with the ground height 0,
  // and the others must still read 9.
  d.body.contact_heights = {9.0f, 9.0f, 9.0f, 9.0f};
  update_suspension(d, spec, ground, {0.0f, 0.61f, 0.0f}, 0.0f, 0.0f, 0.0f, 0.0f, DT);
  EXPECT_EQ(d.body.contact_heights, (std::array<float, 4>{0.0f, 0.0f, 9.0f, 9.0f}));
}

TEST(TireContact, a_kerb_ahead_lifts_the_tyre_by_its_circle) {
  const VehicleSpec spec = test_car();
  FakeGround ground;
  // A 0.1 kerb starting 0.15 ahead: only the 0.61 r sample (0.183) is on it.
  ground.decks.push_back({{-5.0f, 0.15f, 5.0f, 5.0f}, 0.1f, true});
  // A sample ahead of the axle sits higher on the tyre's circle by r * (1 - sqrt(1 - 0.61²)),
  // about 0.062 here, so the 0.1 kerb lifts the wheel by only about 0.038.
  EXPECT_FLOAT_EQ(tire_contact_height(spec, ground, {0.0f, 0.3f, 0.0f}, 0.0f), 0.1f - 0.20759857f * 0.3f);
  ground.decks[0].area.z0 = 0.05f;  // now the 0.34 r sample (0.102) is on it too
  // Nearer the axle the circle rises less, about 0.018, so this sample gives about 0.082 and wins
  // as the highest one.
  EXPECT_FLOAT_EQ(tire_contact_height(spec, ground, {0.0f, 0.3f, 0.0f}, 0.0f), 0.1f - 0.059574544f * 0.3f);
}

TEST(DriveFault, non_finite_input_holds_the_car_at_rest_with_one_warning) {
  const VehicleSpec spec = test_car();
  FakeGround ground;
  // Has to exist before the first faulty call, or that call's warning would be missing from the
  // counts.
  fw::testing::LogCapture log;
  DriveDynamics d = moving(12.0f);
  d.yaw_rate = 0.3f;
  DriveStepResult r = drive_step(d, spec, 1.2f, 0.0f, DriveControls{NAN}, DT);
  EXPECT_EQ(r.yaw, 1.2f);
  EXPECT_EQ(r.velocity, Vec3{});
  // Unlike a normal step, a fault writes to the stored state: velocity and yaw rate are cleared,
  // while the heading passed in is returned unchanged.
  EXPECT_EQ(d.velocity, Vec3{});
  EXPECT_EQ(d.yaw_rate, 0.0f);
  VehicleSpec bad = spec;
  bad.tuning.grip = INFINITY;
  // The previous fault cleared the velocity, so the car is set moving again to show that the
  // infinite grip stops it too.
  d.velocity = {0.0f, 0.0f, 5.0f};
  r = drive_step(d, bad, 1.2f, 0.0f, DriveControls{1.0f}, DT);
  EXPECT_EQ(r.velocity, Vec3{});
  update_suspension(d, spec, ground, {0.0f, NAN, 0.0f}, 1.2f, 0.0f, 0.0f, 0.0f, DT);
  // The bad position is turned away before the suspension is marked ready, so the next sound
  // update still counts as the first.
  EXPECT_FALSE(d.suspension_ready);
  // Three faults, two in drive_step and one in update_suspension, give one warning because both
  // share the input_fault flag in the same state object.
  EXPECT_EQ(log.count("non-finite input"), 1u);
  // A sound step clears the fault; the next fault warns again.
  (void)drive_step(d, spec, 1.2f, 0.0f, DriveControls{}, DT);
  EXPECT_FALSE(d.input_fault);
  (void)drive_step(d, spec, 1.2f, INFINITY, DriveControls{}, DT);
  EXPECT_EQ(log.count("non-finite input"), 2u);
}

}  // namespace
}  // namespace kelvo::game::vehicle
