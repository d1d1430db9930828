// Player control on the headless runner: stamina and sprint, boost, lamps
// and signals, entering and leaving, travel, pose overrides, survival
// requests, knock-down, venue rooms, input lock and the walker's movement.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kelvo/game/uploads/presentation.hpp"
#include "player_runner.hpp"

namespace kelvo::game::vehicle {
namespace {

using fw::Vec3;
using testing::PlayerRunner;
using testing::STEP;

// View yaw 0 looks along -z while car yaw 0 points along +z, so converting between the two
// headings takes a half turn.
constexpr float PI = std::numbers::pi_v<float>;

TEST(PlayerControl, sprint_lasts_six_point_four_seconds_then_needs_release_and_recovery) {
  PlayerRunner r;
  r.move(0.0f, 1.0f);
  r.hold("sprint", true);
  // 60 steps make a second: 380 steps are 6.33 s, just short of the 6.4 s the reserve lasts.
  r.step(380);
  EXPECT_EQ(r.drive.gait, 3);
  EXPECT_FALSE(r.drive.winded);
  r.step(10);  // 6.5 s: the reserve ran out at 6.4 s
  EXPECT_TRUE(r.drive.winded);
  EXPECT_EQ(r.drive.stamina, 0.0f);
  EXPECT_EQ(r.drive.gait, 2);  // runs while sprint is held
  r.seconds(1.0);
  EXPECT_EQ(r.drive.gait, 2) << "held all along: still winded";
  EXPECT_TRUE(r.drive.winded);
  // Released and pressed again below 0.45: still winded. Stamina comes
  // back 2.3 s after the last sprint step, 0.17 a second while moving.
  r.hold("sprint", false);
  r.step();
  r.hold("sprint", true);
  r.step();
  EXPECT_EQ(r.drive.gait, 2);
  EXPECT_LT(r.drive.stamina, 0.45f);
  r.hold("sprint", false);
  // The assertion runs before each step, so the walker has to be winded at every stamina below
  // 0.45. The extra step after the loop gives the flag time to clear once the threshold is
  // reached.
  while (r.drive.stamina < 0.45f) {
    ASSERT_TRUE(r.drive.winded);
    r.step();
  }
  r.step();
  EXPECT_FALSE(r.drive.winded);
  r.hold("sprint", true);
  r.step();
  EXPECT_EQ(r.drive.gait, 3);
  r.step(60);
  EXPECT_NEAR(r.drive.walk_velocity.length(), 5.8f, 0.01f);
}
TEST(PlayerControl, boost_lasts_about_three_point_seven_seconds_and_refills_after_a_pause) {
  PlayerRunner r;
  r.drive_from({0.0f, 0.0f, -150.0f}, 0.0f);
  ASSERT_TRUE(r.drive.driving());
  r.move(0.0f, 1.0f);
  r.hold("sprint", true);
  int boosted = 0;
  // Five seconds outlast the roughly 3.7 s of boost (1 / 0.27, a full reserve drained at 0.27 a
  // second). The 1.3 s left over also cover the pause before refilling.
  for (int i = 0; i < 60 * 5; ++i) {
    r.step();
    if (r.drive.boost_level > 0.0f) ++boosted;
  }
  EXPECT_NEAR(boosted * STEP, 1.0f / 0.27f, 0.05f);
  EXPECT_TRUE(r.drive.boost_depleted);
  EXPECT_EQ(r.drive.boost_level, 0.0f);
  // Cool-down: nothing refills for 0.65 s after the last boosted step
  // (already over by now); held, the boost stays refused below 0.18.
  r.hold("sprint", false);
  r.step();
  EXPECT_GT(r.drive.boost_reserve, 0.0f);
  r.hold("sprint", true);
  // The reserve has to grow although sprint is held, or this loop would not end: a refused boost
  // drains nothing. Stopping at 0.17 rather than 0.18 keeps the last asserted step below the
  // threshold at which boost is allowed again.
  while (r.drive.boost_reserve < 0.17f) {
    r.step();
    ASSERT_EQ(r.drive.boost_level, 0.0f);
  }
  // Sprint is let go before the threshold is crossed, so the depleted flag is seen to clear
  // without a boost starting in the same step.
  r.hold("sprint", false);
  while (r.drive.boost_reserve < 0.18f) r.step();
  r.step();
  EXPECT_FALSE(r.drive.boost_depleted);
  r.hold("sprint", true);
  r.step();
  EXPECT_GT(r.drive.boost_level, 0.0f);
  // Refill starts 0.65 s after the last boosted step.
  r.hold("sprint", false);
  const float reserve = r.drive.boost_reserve;
  // 38 steps are 0.633 s, still inside the 0.65 s pause, so the reserve must be exactly unchanged.
  // Two more make 0.667 s and the refill has begun.
  r.step(38);  // 0.633 s
  EXPECT_EQ(r.drive.boost_reserve, reserve);
  r.step(2);
  EXPECT_GT(r.drive.boost_reserve, reserve);
}

TEST(PlayerControl, lamp_cycle_and_turn_signals) {
  PlayerRunner r;
  struct Case {
    std::uint8_t mode;
    // Row order matters because mode 3 advances from the current state: off to low, low to high,
    // high to off. Modes 0, 1 and 2 select off, low and high directly, whatever was lit before.
    bool headlamps, high;
  } lamps[] = {{3, true, false}, {3, true, true}, {3, false, false}, {2, true, true}, {0, false, false}, {1, true, false}};
  for (const Case& c : lamps) {
    r.hud([&](HudView& v) {
      v.headlight_request = 1;
      v.headlight_mode = c.mode;
    });
    r.step();
    EXPECT_EQ(r.drive.headlamps, c.headlamps) << int(c.mode);
    EXPECT_EQ(r.drive.high_beam, c.high) << int(c.mode);
  }
  struct Signal {
    std::int8_t direction, expected;
  } signals[] = {{1, 1}, {1, 0}, {-1, -1}, {1, 1}};
  // Asking for the side already signalling switches it off, as in the second row. Asking for the
  // other side switches straight over, as in the last.
  for (const Signal& s : signals) {
    r.hud([&](HudView& v) {
      v.turn_signal_request = 1;
      v.turn_signal = s.direction;
    });
    r.step();
    EXPECT_EQ(r.drive.turn_signal, s.expected);
  }
  // No new request is made here. Had the old one stayed in the view, this step would have toggled
  // the signal from 1 back to 0.
  r.step();
  EXPECT_EQ(r.drive.turn_signal, 1) << "the one-shot command was taken";
}

TEST(PlayerControl, leaving_is_refused_at_two_metres_per_second) {
  struct Case {
    float speed;
    bool leaves;
  } cases[] = {{2.5f, false}, {2.0f, false}, {1.5f, true}};
  // 2.0 itself is refused, so the limit is exclusive: the car must be slower than that.
  for (const Case& c : cases) {
    PlayerRunner r;
    r.drive_from({0.0f, 0.0f, 0.0f}, 0.0f);
    ASSERT_TRUE(r.drive.driving());
    // While driving, the walker's body is parked below the ground at y = -10.
    EXPECT_EQ(r.bodies.walker.y, -10.0f);
    r.drive.motion.velocity = {0.0f, 0.0f, c.speed};
    r.press("interact");
    r.step();
    EXPECT_EQ(r.drive.driving(), !c.leaves) << c.speed;
    if (c.leaves) {
      // Beside the car on its +x side, facing the car's heading.
      EXPECT_NEAR(r.bodies.walker.x, r.bodies.car.x + 1.86f, 0.05f);
      EXPECT_NEAR(r.drive.view_yaw, PI, 1e-5f);
    }
  }
}

// A travel's completion cell finishes only once the render world's
// presentation check has seen the destination drawable in two frames and
// the GPU has finished that work: a frame that cannot draw it (a pipeline
// still compiling) holds it back, and the mirror stops copying it once done.
TEST(PlayerControl, a_travel_completes_only_after_its_destination_is_presented) {
  PlayerRunner r;
  r.bodies.walker = {0.0f, 0.86f, 0.0f};
  r.press("home");
  r.step();
  ASSERT_EQ(r.bodies.walker, vehicle::HOME_POINT);
  ASSERT_TRUE(r.travel.job);
  uploads::TravelFrame frame;
  uploads::VehiclePresentation car;
  bool drawable = false;
  uploads::PresentationInputs in;
  in.mesh_prepared = [](const fw::UntypedAssetId&) { return true; };
  // Both readiness callbacks capture the flag by reference, so flipping it once makes the pipeline
  // and the phases ready together.
  in.pipeline_ready = [&](std::size_t) { return drawable; };
  in.cameras = {{true, 1, std::nullopt}};
  in.phases_ready = [&] { return drawable; };
  // One render frame in its required order: the job's cell is mirrored first, then advanced using
  // the state just copied.
  auto render_frame = [&] {
    uploads::mirror_cells(r.travel.job, car.cell, car.body_meshes, frame, car);
    return uploads::advance_cells(car, frame, nullptr, in);
  };
  EXPECT_TRUE(render_frame().empty());
  EXPECT_EQ(r.travel.job->load(), world::TRAVEL_JOB_ASKED) << "nothing drawable yet";
  drawable = true;
  // The first drawable frame only counts as one of the two needed, so no cell is handed back yet.
  EXPECT_TRUE(render_frame().empty());
  EXPECT_NE(r.travel.job->load(), world::TRAVEL_JOB_READY);
  const auto reached = render_frame();
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_NE(r.travel.job->load(), world::TRAVEL_JOB_READY) << "the GPU has not finished the frame";
  // Plays the part of the GPU completing the frame. Only this call, not the second drawable frame,
  // moves the job to ready.
  uploads::finish_cell(reached[0]);
  EXPECT_EQ(r.travel.job->load(), world::TRAVEL_JOB_READY);
  render_frame();
  EXPECT_FALSE(frame.cell) << "a finished travel is no longer mirrored";
}

TEST(PlayerControl, home_travel_arrives_fails_over_a_river_and_times_out) {
  {
    PlayerRunner r;
    r.bodies.walker = {0.0f, 0.86f, 0.0f};
    // Lowered on purpose, so the full stamina checked after arrival can only come from the travel.
    r.drive.stamina = 0.3f;
    r.press("home");
    r.step();
    EXPECT_EQ(r.bodies.walker, vehicle::HOME_POINT);
    EXPECT_EQ(r.bodies.walker_pose.previous, vehicle::HOME_POINT);
    EXPECT_EQ(r.drive.view_yaw, HOME_YAW);
    EXPECT_EQ(r.drive.stamina, 1.0f);
    EXPECT_EQ(r.travel.state, world::TRAVEL_IDLE);
    EXPECT_FALSE(r.travel.target.has_value());
    ASSERT_TRUE(r.travel.job);
    // Arrived, but not yet presented: the render world finishes the cell.
    EXPECT_EQ(r.travel.job->load(), world::TRAVEL_JOB_ASKED);
    EXPECT_EQ(r.travel.failed, 0);
  }
  {
    PlayerRunner r;
    // This rectangle covers the home point. Arrival is refused within the same step: the failure
    // is counted, the travel goes idle and the walker stays put.
    r.ground.rivers.push_back({30.0f, -30.0f, 40.0f, -15.0f});
    r.bodies.walker = {0.0f, 0.86f, 0.0f};
    r.press("home");
    r.step();
    EXPECT_EQ(r.travel.failed, 1);
    EXPECT_EQ(r.travel.state, world::TRAVEL_IDLE);
    EXPECT_NEAR(r.bodies.walker.x, 0.0f, 1e-6f);
  }
  {
    PlayerRunner r;
    // Ground that is not loaded makes the travel wait instead of failing at once, so it keeps its
    // target until the deadline.
    r.ground.loaded = {-10.0f, -10.0f, 10.0f, 10.0f};  // the home area never loads
    r.bodies.walker = {0.0f, 0.86f, 0.0f};
    r.press("home");
    r.step();
    EXPECT_EQ(r.travel.state, 0);
    EXPECT_TRUE(r.travel.target.has_value());
    // With the first step this makes about 17.92 s, inside the 18 s limit. The next 0.2 s take it
    // past the limit, and the travel fails once.
    r.seconds(17.9);
    EXPECT_EQ(r.travel.failed, 0);
    EXPECT_EQ(r.travel.state, 0);
    r.seconds(0.2);
    EXPECT_EQ(r.travel.failed, 1);
    EXPECT_EQ(r.travel.state, world::TRAVEL_IDLE);
  }
  {
    // With survival mode on, home does nothing.
    PlayerRunner r;
    SURVIVAL_MODE.set(true);
    r.press("home");
    r.step();
    EXPECT_EQ(r.travel.state, world::TRAVEL_IDLE);
    // The refusal comes before a job is created, so nothing is left waiting for a presentation.
    EXPECT_FALSE(r.travel.job);
  }
}

TEST(PlayerControl, pose_overrides_absolute_and_relative) {
  PlayerRunner r;
  r.drive.walk_velocity = {1.0f, 0.0f, 0.0f};
  // An absolute pose on foot: the given y of 0 is raised by 0.86 to the walker's centre, the
  // heading gets the half turn, and any walking speed is dropped.
  POSE_OVERRIDE.set(Pose{10.0f, 0.0f, 5.0f, 0.5f, false, false});
  r.step();
  EXPECT_NEAR(r.bodies.walker_pose.previous.x, 10.0f, 1e-6f);
  EXPECT_FLOAT_EQ(r.bodies.walker_pose.previous.y, 0.86f);
  EXPECT_FLOAT_EQ(r.drive.view_yaw, 0.5f + PI);
  EXPECT_EQ(r.drive.walk_velocity, Vec3{});

  r.drive.walk_velocity = {0.0f, 0.0f, 0.5f};
  const float yaw = r.drive.view_yaw;
  const Vec3 at = r.bodies.walker;
  // The last flag makes the position an offset from where the walker stands. The 3.0 heading is
  // ignored in this case.
  POSE_OVERRIDE.set(Pose{1.0f, 0.0f, -2.0f, 3.0f, false, true});
  r.step();
  EXPECT_NEAR(r.bodies.walker.x, at.x + 1.0f, 0.02f);  // no lift; heading and velocity kept
  EXPECT_EQ(r.drive.view_yaw, yaw);
  EXPECT_GT(r.drive.walk_velocity.z, 0.0f);

  // The fifth value puts the player in the car, which is created if absent. Its heading is stored
  // as given, without the half turn, and its centre rests at 0.61 rather than 0.86.
  POSE_OVERRIDE.set(Pose{-20.0f, 0.0f, 30.0f, 2.0f, true, false});
  r.step();
  EXPECT_TRUE(r.drive.car_present);
  EXPECT_TRUE(r.drive.driving());
  EXPECT_EQ(r.drive.car_yaw, 2.0f);
  EXPECT_NEAR(r.bodies.car.x, -20.0f, 1e-6f);
  EXPECT_NEAR(r.bodies.car.y, 0.61f, 1e-5f);
  EXPECT_NEAR(r.drive.car_position.z, 30.0f, 1e-6f);
}

TEST(PlayerControl, survival_requests_place_and_remove_the_car) {
  PlayerRunner r;
  SURVIVAL_CAR_REQUEST.set(SurvivalCar{true, 5.0f, 0.0f, 5.0f, 0.3f});
  r.step();
  EXPECT_TRUE(r.drive.car_present);
  EXPECT_FALSE(r.drive.driving()) << "kind 1 on foot keeps the mode";
  EXPECT_EQ(r.drive.car_generation, 1u);
  EXPECT_EQ(r.drive.car_yaw, 0.3f);
  EXPECT_NEAR(r.bodies.car.x, 5.0f, 1e-6f);
  // In the car, kind 0 puts the walker beside it and takes the car away.
  r.bodies.walker = r.bodies.car;
  r.press("interact");
  r.step();
  ASSERT_TRUE(r.drive.driving());
  // A planted dent shows that removal also resets the car's motion state, not just its position.
  r.drive.motion.dents[0].strength = 0.3f;
  // The spot beside the car is 1.86 along its own x axis, turned by its yaw of 0.3. Side and car
  // position are saved before the request, since removal sends the car to CAR_AWAY and resets its
  // yaw.
  const Vec3 side = fw::Quat::from_rotation_y(0.3f) * Vec3{1.86f, 0.0f, 0.0f};
  const Vec3 car = r.bodies.car;
  SURVIVAL_CAR_REQUEST.set(SurvivalCar{false, 0.0f, 0.0f, 0.0f, 0.0f});
  r.step();
  EXPECT_FALSE(r.drive.driving());
  EXPECT_FALSE(r.drive.car_present);
  // The generation rises on removal as well as on placement, so it goes from 1 to 2.
  EXPECT_EQ(r.drive.car_generation, 2u);
  EXPECT_EQ(r.bodies.car, vehicle::CAR_AWAY);
  EXPECT_EQ(r.drive.car_yaw, 1.55f);
  EXPECT_EQ(r.drive.motion.dents[0].strength, 0.0f);
  EXPECT_NEAR(r.bodies.walker_pose.previous.x, car.x + side.x, 1e-4f);
  EXPECT_NEAR(r.bodies.walker_pose.previous.z, car.z + side.z, 1e-4f);
}

TEST(PlayerControl, knock_down_freezes_the_walker_only) {
  PlayerRunner r;
  r.move(0.0f, 1.0f);
  KNOCKDOWN.set(3.0f);
  const Vec3 start = r.bodies.walker;
  r.press("jump");
  // The knock-down of 3 s is 180 steps. After 179 a little remains, and three more take it to
  // exactly zero. The jump pressed at the start is swallowed, not saved for later.
  r.step(179);
  EXPECT_NEAR(r.bodies.walker.x, start.x, 1e-5f);
  EXPECT_NEAR(r.bodies.walker.z, start.z, 1e-5f);
  EXPECT_FALSE(r.drive.jumped);
  EXPECT_GT(KNOCKDOWN.get(), 0.0f);
  r.step(3);
  EXPECT_EQ(KNOCKDOWN.get(), 0.0f);
  // The stick has been held forward throughout, so the walker sets off without new input.
  r.step(30);
  EXPECT_GT(r.bodies.walker.distance(start), 0.2f);

  PlayerRunner car;
  car.drive_from({0.0f, 0.0f, -50.0f}, 0.0f);
  car.move(0.0f, 1.0f);
  KNOCKDOWN.set(3.0f);
  car.step(60);
  EXPECT_GT(car.drive.forward_speed, 1.0f) << "driving is not stunned";
}

TEST(PlayerControl, venue_room_and_input_lock_hold_the_walker) {
  PlayerRunner r;
  r.move(0.0f, 1.0f);
  // Builds up some speed first, so the zero velocity below shows that the room stops a moving
  // walker.
  r.step(10);
  ASSERT_GT(r.drive.walk_velocity.length(), 0.0f);
  r.venue_open = true;
  // Both actions arrive while the room is open. They are cleared without taking effect, so no jump
  // or change of pace follows when it closes.
  r.hud([](HudView& v) { v.walk_actions = WALK_JUMP | WALK_PACE; });
  const Vec3 at = r.bodies.walker;
  r.step(30);
  EXPECT_EQ(r.bodies.walker, at);
  EXPECT_EQ(r.drive.walk_velocity, Vec3{});
  EXPECT_EQ(r.drive.vertical_speed, 0.0f);
  EXPECT_EQ(HUD_VIEW.get().walk_actions, 0) << "the one-shot actions of that step are lost";
  EXPECT_FALSE(r.drive.run_toggle);

  // The room is closed again, so from here the input lock alone holds the walker still.
  r.venue_open = false;
  r.hud([](HudView& v) { v.walk_ui[WALK_UI_LOCKED] = true; });
  // Planted leftover boost: the lock must set it to zero, not leave it frozen at 0.5.
  r.drive.boost_smoothed = 0.5f;
  r.step(10);
  EXPECT_EQ(r.bodies.walker, at);
  EXPECT_EQ(r.drive.boost_smoothed, 0.0f);
  EXPECT_FALSE(r.drive.handbrake);
}

TEST(PlayerControl, the_walker_stops_at_a_river_bank_and_jumps) {
  PlayerRunner r;
  r.bodies.walker = {0.0f, 0.86f, 0.0f};
  r.drive.view_yaw = 0.0f;  // forward is -z
  r.ground.rivers.push_back({-5.0f, -6.0f, 5.0f, -2.0f});
  r.move(0.0f, 1.0f);
  // At 1.35 m/s, five seconds would cover over 6 m and carry the walker beyond the far bank at z =
  // -6. Instead it must halt within 0.1 of the near bank at z = -2.
  r.seconds(5.0);
  EXPECT_GT(r.bodies.walker.z, -2.0f);
  EXPECT_LT(r.bodies.walker.z, -1.9f);
  r.press("jump");
  r.step();
  // Exactly the take-off speed: gravity has not yet reduced it in the step of the jump.
  EXPECT_EQ(r.drive.vertical_speed, 4.5f);
  EXPECT_TRUE(r.drive.jumped);
  r.step(10);
  EXPECT_GT(r.bodies.walker.y, 0.86f);
}

TEST(PlayerControl, summon_at_a_car_centre_then_travel_with_the_car_and_home_on_foot) {
  PlayerRunner r;
  r.bodies.walker = {0.0f, 0.86f, 0.0f};
  r.drive.view_yaw = 0.0f;
  r.centres.push_back({5.0f, 0.0f, 0.0f});
  r.press("interact");
  r.step();
  EXPECT_EQ(VEHICLE_REQUEST.take(), std::optional<std::string>("sahand"));
  // Summoned 3.4 along the car's heading (view yaw + pi) and entered at once.
  EXPECT_TRUE(r.drive.car_present);
  EXPECT_TRUE(r.drive.driving());
  EXPECT_NEAR(r.drive.car_position.z, -3.4f, 1e-4f);
  EXPECT_NEAR(r.drive.car_yaw, PI, 1e-5f);
  EXPECT_FALSE(r.memory.summon_pending);

  // A travel with the car: the car goes to the first free spot, turned around.
  r.travel.state = world::TRAVEL_WITH_CAR;
  r.travel.destination = {20.0f, 0.94f, 20.0f};
  r.travel.heading = 0.5f;
  r.travel.deadline = r.clock + 18.0;
  // The box spans 2 m to each side of the destination, so the car has to settle on another spot,
  // more than 1 m away.
  r.world.add_box({18.0f, 0.0f, 18.0f}, {22.0f, 3.0f, 22.0f});  // the destination itself is blocked
  r.step();
  EXPECT_TRUE(r.drive.driving());
  // The travel heading is a view heading, so the car ends up at 0.5 plus the half turn.
  EXPECT_NEAR(r.drive.car_yaw, 0.5f + PI, 1e-5f);
  EXPECT_GT(r.bodies.car.distance(Vec3{20.0f, 0.61f, 20.0f}), 1.0f);
  EXPECT_EQ(r.travel.failed, 0);
  ASSERT_TRUE(r.drive.last_clear_pose);

  // Home while driving: on foot at home, the car stays where it is.
  const Vec3 car = r.bodies.car;
  r.press("home");
  r.step();
  EXPECT_FALSE(r.drive.driving());
  EXPECT_EQ(r.bodies.walker_pose.current, vehicle::HOME_POINT);
  EXPECT_NEAR(r.bodies.car.x, car.x, 1e-4f);
  EXPECT_TRUE(r.drive.car_present);
}

TEST(PlayerControl, a_removal_request_on_foot_only_takes_the_car_away) {
  PlayerRunner r;
  SURVIVAL_CAR_REQUEST.set(SurvivalCar{true, 5.0f, 0.0f, 5.0f, 0.3f});
  r.step();
  const Vec3 walker = r.bodies.walker;
  // With the flag false, the zero coordinates are not a destination. As nobody is in the car, the
  // walker is not moved beside it and keeps its x and z.
  SURVIVAL_CAR_REQUEST.set(SurvivalCar{false, 0.0f, 0.0f, 0.0f, 0.0f});
  r.step();
  EXPECT_FALSE(r.drive.car_present);
  EXPECT_EQ(r.bodies.car, vehicle::CAR_AWAY);
  EXPECT_EQ(r.bodies.walker.x, walker.x);
  EXPECT_EQ(r.bodies.walker.z, walker.z);
  EXPECT_FALSE(r.drive.driving());
}

}  // namespace
}  // namespace kelvo::game::vehicle
