// The audio cue: golden lines on foot, driving and indoors, the cadence,
// the startup gate, the signal phase, grounded after a jump, weather and
// travel making a cue inactive.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kelvo/game/game_audio/audio_cue.hpp"
#include "kelvo/game/vehicle_testing/car_spec_fixture.hpp"
#include "kelvo/game/vehicle_testing/car_world_fake.hpp"

namespace kelvo::game::game_audio {
namespace {

using vehicle::testing::FakeGround;

// A walker at time 1.0 with startup ready, so a fresh fixture gives a cue on its first call. `in`
// points at this object's own `ground` and `catalog`, so a copy would still read the original's.
struct Fixture {
  FakeGround ground;
  vehicle::VehicleChoices catalog = vehicle::VehicleChoices::create({vehicle::testing::test_car("pars")});
  vehicle::Drive drive;
  AudioCueState state;
  AudioInputs in;

  Fixture() {
    in.now = 1.0;
    in.startup_stage = STARTUP_READY;
    in.ground = &ground;
    in.catalog = &catalog;
    // The horizontal velocity (3, 4) gives the exact speed 5.0 in the golden lines.
    in.focus = ViewFocus{{1.5f, 0.86f, -2.0f}, {3.0f, 0.0f, 4.0f}};
    in.walker_grounded = true;
    // Looking along +x.
    in.camera_rotation = fw::Quat::from_rotation_y(-std::numbers::pi_v<float> / 2.0f);
  }
  // Each cue built moves the due time, so a second call at the same `in.now` returns "none".
  std::string cue() {
    auto c = build_audio_cue(state, drive, in);
    return c ? c->dump() : std::string("none");
  }
};

TEST(AudioCue, golden_lines) {
  Fixture f;
  EXPECT_EQ(f.cue(),
            R"({"active":true,"car":null,"driving":false,"gait":"walk","grounded":true,"indoors":false,"night":0.0,)"
            R"("roomPosition":null,"speed":5.0,"surface":"road","time":1000.0,"waterNearby":false,"weather":"daylight",)"
            R"("wetness":0.0,"x":1.5,"y":0.8600000143051147,"yaw":1.5707963705062866,"z":-2.0})");

  Fixture g;
  g.drive.mode = vehicle::MODE_DRIVING;
  g.drive.car_yaw = 0.0f;
  g.drive.forward_speed = 8.0f;
  g.drive.throttle = -0.5f;
  g.drive.boost_level = 0.25f;
  // At yaw 0 the x part alone makes "lateral" 1.0. The car's own "speed" comes from
  // `forward_speed`, while the outer one still follows the focus velocity and stays 5.0.
  g.drive.motion.velocity = {1.0f, 0.0f, 8.0f};
  g.drive.motion.rear_lock = 0.5f;
  g.drive.motion.slip = 1.25f;
  g.drive.motion.impact_count = 2;
  // Not finite, so it must come out as null.
  g.drive.motion.impact_energy = NAN;
  g.drive.motion.impact_speed = 4.5f;
  g.drive.turn_signal = -1;
  g.in.weather = 5;
  // The sample at x = 1.5 - 9 = -7.5, z = -2 lies in this box, while the focus itself is outside
  // it.
  g.ground.rivers.push_back({-9.0f, -4.0f, -6.0f, 0.0f});  // 9 units along -x
  EXPECT_EQ(g.cue(),
            R"({"active":true,"car":{"handbrake":false,"id":"pars","impactCount":2,"impactEnergy":null,)"
            R"("impactSpeed":4.5,"lateral":1.0,"nitro":0.25,"rearLock":0.5,"signal":true,"slip":1.25,"speed":8.0,)"
            R"("surfaces":["road","road","road","road"],"throttle":0.5},"driving":true,"gait":"walk","grounded":true,)"
            R"("indoors":false,"night":0.0,"roomPosition":null,"speed":5.0,"surface":"road","time":1000.0,)"
            R"("waterNearby":true,"weather":"after-rain","wetness":0.5699999928474426,"x":1.5,)"
            R"("y":0.8600000143051147,"yaw":1.5707963705062866,"z":-2.0})");
  EXPECT_EQ(g.drive.motion.impact_speed, 0.0f);

  // Indoors overrides the sprint gait, the ungrounded walker and a river lying right under the
  // focus, all of which would change an outdoor cue.
  Fixture h;
  h.in.indoors = true;
  h.in.room_position = {0.5f, -1.5f};
  h.in.room_velocity = {0.6f, 0.8f};
  h.in.walker_grounded = false;
  h.drive.gait = 3;
  h.ground.rivers.push_back({-50.0f, -50.0f, 50.0f, 50.0f});
  EXPECT_EQ(h.cue(),
            R"({"active":true,"car":null,"driving":false,"gait":"walk","grounded":true,"indoors":true,"night":0.0,)"
            R"("roomPosition":[0.5,-1.5],"speed":1.0,"surface":"paving","time":1000.0,"waterNearby":false,)"
            R"("weather":"daylight","wetness":0.0,"x":1.5,"y":0.8600000143051147,"yaw":1.5707963705062866,"z":-2.0})");
}

TEST(AudioCue, cadence_and_the_startup_gate) {
  Fixture f;
  // Below the ready stage the impact speed must survive the refused call, then be taken by the
  // first cue sent.
  f.in.startup_stage = 3;
  f.drive.motion.impact_speed = 6.0f;
  EXPECT_EQ(f.cue(), "none");
  EXPECT_EQ(f.drive.motion.impact_speed, 6.0f) << "kept for the first cue";
  f.in.startup_stage = STARTUP_READY;
  ASSERT_NE(f.cue(), "none");
  EXPECT_EQ(f.drive.motion.impact_speed, 0.0f);
  struct Step {
    double at;
    bool sends;
  } on_foot[] = {{1.010, false}, {1.0 + 1.0 / 30.0 - 1e-6, false}, {1.0 + 1.0 / 30.0, true}, {1.05, false}};
  // The steps share one state and must run in this order: the third sends and moves the due time
  // to about 1.067, which is why 1.05 is refused after it.
  for (const Step& s : on_foot) {
    f.in.now = s.at;
    EXPECT_EQ(f.cue() != "none", s.sends) << s.at;
  }
  f.drive.mode = vehicle::MODE_DRIVING;
  // Well past the last walking due time, so this cue goes out and, built while driving, sets the
  // next one for 2.0625.
  f.in.now = 2.0;
  ASSERT_NE(f.cue(), "none");
  f.in.now = 2.0 + 1.0 / 16.0 - 1e-6;
  EXPECT_EQ(f.cue(), "none");
  f.in.now = 2.0 + 1.0 / 16.0;
  EXPECT_NE(f.cue(), "none");
}

TEST(AudioCue, signal_phase_grounded_after_a_jump_weather_and_travel) {
  struct Signal {
    double t;
    std::int8_t turn;
    const char* expected;
  } signals[] = {{1.0, 1, R"("signal":true)"}, {1.2, 1, R"("signal":false)"}, {1.0, 0, R"("signal":null)"}};
  // The blink repeats every 0.76 s and is lit for the first 0.39: time 1.0 is 0.24 into a period,
  // so lit, and 1.2 is 0.44 in, so dark.
  for (const Signal& s : signals) {
    Fixture f;
    f.drive.mode = vehicle::MODE_DRIVING;
    f.drive.turn_signal = s.turn;
    f.in.now = s.t;
    EXPECT_NE(f.cue().find(s.expected), std::string::npos) << s.t;
  }
  struct Jump {
    float vertical;
    bool grounded;
  } jumps[] = {{-3.0f, false}, {-4.0f, true}};
  // With the walker already grounded, the jump formula alone decides: -3 gives 7.5 / 9 = 0.83,
  // under the 0.92 limit, and -4 gives 8.5 / 9 = 0.94, over it.
  for (const Jump& j : jumps) {
    Fixture f;
    f.drive.jumped = true;
    f.drive.vertical_speed = j.vertical;
    EXPECT_NE(f.cue().find(j.grounded ? R"("grounded":true)" : R"("grounded":false)"), std::string::npos);
  }
  Fixture night;
  // The weather number sets only the name here; the "night" value comes from `daylight` alone.
  night.in.weather = 4;
  night.in.daylight = 0.0f;
  const std::string n = night.cue();
  EXPECT_NE(n.find(R"("night":1.0,)"), std::string::npos);
  EXPECT_NE(n.find(R"("weather":"night")"), std::string::npos);

  Fixture travel;
  world::CityTravel t;
  // State 0 does not count as idle, so the cue is inactive and its car is null although the player
  // is driving.
  t.state = 0;
  travel.in.travel = &t;
  travel.drive.mode = vehicle::MODE_DRIVING;
  std::string c = travel.cue();
  EXPECT_NE(c.find(R"("active":false,"car":null)"), std::string::npos);
  EXPECT_NE(c.find(R"("surface":"paving")"), std::string::npos);
  t.state = world::TRAVEL_IDLE;
  // Idle travel with an unfinished job must still hold the cue inactive. `travel.in` points at
  // `t`, so changes made here reach the next cue.
  t.job = std::make_shared<std::atomic<std::uint8_t>>(1);
  // Time has to pass the due time of the previous cue, or the call would return "none" and the
  // search would fail for the wrong reason.
  travel.in.now = 5.0;
  EXPECT_NE(travel.cue().find(R"("active":false)"), std::string::npos) << "job not ready";
  t.job->store(world::TRAVEL_JOB_READY);
  travel.in.now = 6.0;
  EXPECT_NE(travel.cue().find(R"("active":true)"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::game::game_audio
