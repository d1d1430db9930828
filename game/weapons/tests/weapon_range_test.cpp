// The range weapon's state machine, frame by frame.

#include "kelvo/game/weapons/weapon_range.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo::game::weapons {
namespace {

// At this step the loops below cover 0.48 s in 30 frames, 0.96 s in 60 and 1.6 s in 100, which has
// to outlast the timers they wait for.
constexpr float DT = 0.016f;

// The neutral frame: each test switches on just the inputs it is about, and passes it unchanged to
// let time run.
RangeInputs world_ok() {
  RangeInputs in;
  in.spawn_ready = true;
  in.ready.fill(true);
  return in;
}

// A drawn weapon whose draw has run out.
WeaponRange drawn(std::uint8_t weapon) {
  WeaponRange r;
  r.selected = weapon;
  RangeInputs in = world_ok();
  in.toggle = true;
  step_weapon_range(r, in, DT);
  EXPECT_EQ(r.event, EVENT_EQUIPPED);
  // The toggle lasts one frame; repeating it here would ask to holster again. The timer has to end
  // on exactly zero, as the check compares without tolerance.
  for (int i = 0; i < 30; ++i) step_weapon_range(r, world_ok(), DT);
  EXPECT_EQ(r.equip_remaining, 0.0f);
  return r;
}

TEST(WeaponRange, a_toggle_with_nothing_available_stays_holstered) {
  WeaponRange r;
  RangeInputs in = world_ok();
  in.ready.fill(false);
  in.toggle = true;
  step_weapon_range(r, in, DT);
  EXPECT_FALSE(r.active);
  EXPECT_EQ(r.event, EVENT_NONE);
  // The first available weapon is chosen on a toggle from holstered.
  in.ready[4] = true;
  // The toggle is still set in the same inputs, so the one ready slot is the only difference from
  // the refused step.
  step_weapon_range(r, in, DT);
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.selected, 4);
}

TEST(WeaponRange, willow_fires_once_per_press_and_cedar_while_held_until_empty) {
  // Willow: hold the trigger with one press; one shot, then silence.
  WeaponRange w = drawn(0);
  RangeInputs in = world_ok();
  in.fire_press = true;
  in.fire_held = true;
  step_weapon_range(w, in, DT);
  // A shot is reported as the weapon's own index, so 0 means that willow fired, which is not the
  // same as EVENT_NONE.
  EXPECT_EQ(w.event, 0);
  EXPECT_EQ(w.rounds[0].loaded, 6);
  // The trigger stays held. 1.6 s is several times willow's 0.29 s interval, so an automatic
  // repeat would show up.
  in.fire_press = false;
  int shots = 0;
  for (int i = 0; i < 100; ++i) {
    step_weapon_range(w, in, DT);
    shots += w.event == 0;
  }
  EXPECT_EQ(shots, 0);

  // Cedar: every 0.112 s (a frame after the cool-down has run out) until
  // the 18 rounds are gone, then silent without dry clicks.
  WeaponRange c = drawn(1);
  RangeInputs hold = world_ok();
  hold.fire_held = true;
  std::vector<int> frames;
  // 18 shots at most 29 frames apart take 17 x 29 = 493 frames after the first, so some 300 of the
  // 800 frames are left to check the silence on an empty magazine.
  for (int f = 0; f < 800; ++f) {
    step_weapon_range(c, hold, 0.004f);
    if (c.event == 1) frames.push_back(f);
    EXPECT_NE(c.event, EVENT_DRY_CLICK);
  }
  ASSERT_EQ(frames.size(), 18u);
  EXPECT_EQ(c.rounds[1].loaded, 0);
  // 0.112 / 0.004 = 28 frames, one more when rounding leaves a crumb of cool-down.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i] - frames[i - 1], 28) << i;
    EXPECT_LE(frames[i] - frames[i - 1], 29) << i;
  }
}

TEST(WeaponRange, an_empty_press_clicks_and_cools_down_for_the_shot_interval) {
  WeaponRange r = drawn(0);
  r.rounds[0].loaded = 0;
  RangeInputs in = world_ok();
  in.fire_press = true;
  step_weapon_range(r, in, DT);
  EXPECT_EQ(r.event, EVENT_DRY_CLICK);
  // The whole interval is still there after the step: the frame that starts the cool-down takes no
  // DT off it.
  EXPECT_FLOAT_EQ(r.fire_cooldown, 0.29f);
  EXPECT_EQ(r.flash, 0.0f);
}

TEST(WeaponRange, reload_moves_what_the_reserve_has_and_a_full_magazine_does_not_reload) {
  WeaponRange r = drawn(0);
  // Loaded rounds first, then the reserve. The reserve of 2 is less than the magazine has room
  // for, so 3 + 2 gives 5 loaded and 0 left.
  r.rounds[0] = {3, 2};
  RangeInputs in = world_ok();
  in.reload = true;
  step_weapon_range(r, in, DT);
  EXPECT_EQ(r.event, EVENT_RELOAD_STARTED);
  EXPECT_FLOAT_EQ(r.reload_remaining, 1.24f);
  int finished = 0;
  for (int i = 0; i < 100; ++i) {
    step_weapon_range(r, world_ok(), DT);
    // 1.24 s at 0.016 s is about 78 frames. Counting over all 100 also proves that the event lasts
    // a single frame.
    finished += r.event == EVENT_RELOAD_FINISHED;
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(r.rounds[0], (Rounds{5, 0}));

  WeaponRange full = drawn(0);
  step_weapon_range(full, in, DT);
  EXPECT_EQ(full.event, EVENT_NONE);
  EXPECT_EQ(full.reload_remaining, 0.0f);
}

TEST(WeaponRange, a_swap_cancels_a_reload_and_the_rounds_stay) {
  WeaponRange r = drawn(0);
  r.rounds[0] = {3, 10};
  RangeInputs in = world_ok();
  in.reload = true;
  step_weapon_range(r, in, DT);
  ASSERT_GT(r.reload_remaining, 0.0f);
  RangeInputs swap = world_ok();
  swap.swap = true;
  step_weapon_range(r, swap, DT);
  EXPECT_EQ(r.selected, 1);
  EXPECT_EQ(r.event, EVENT_EQUIPPED);
  EXPECT_EQ(r.reload_remaining, 0.0f);
  // Rounds move only when a reload finishes, so a cancelled one has nothing to give back.
  EXPECT_EQ(r.rounds[0], (Rounds{3, 10}));
  // A request for an unavailable weapon is no switch.
  RangeInputs req = world_ok();
  req.ready[5] = false;
  req.request = 5;
  step_weapon_range(r, req, DT);
  EXPECT_EQ(r.selected, 1);
}

TEST(WeaponRange, fire_during_inspection_ends_it_and_stays_latched_until_release) {
  WeaponRange r = drawn(0);
  RangeInputs inspect = world_ok();
  inspect.inspect = true;
  step_weapon_range(r, inspect, DT);
  ASSERT_TRUE(r.inspecting);
  // Inspection goes on without its input being held; these 0.32 s bring the blend well up before
  // the trigger is pulled.
  for (int i = 0; i < 20; ++i) step_weapon_range(r, world_ok(), DT);
  ASSERT_GT(r.inspect_blend, 0.05f);
  RangeInputs fire = world_ok();
  fire.fire_press = true;
  fire.fire_held = true;
  step_weapon_range(r, fire, DT);
  EXPECT_FALSE(r.inspecting);
  EXPECT_TRUE(r.trigger_latch);
  EXPECT_EQ(r.event, EVENT_NONE);
  // Held on while the blend fades: still nothing.
  RangeInputs held = world_ok();
  held.fire_held = true;
  // The press is repeated in every frame too, so the latch must block presses and not only the
  // held trigger.
  held.fire_press = true;
  for (int i = 0; i < 60; ++i) {
    step_weapon_range(r, held, DT);
    EXPECT_EQ(r.event, EVENT_NONE) << i;
  }
  // Released, then pressed again: fires.
  step_weapon_range(r, world_ok(), DT);
  // One frame without fire input is enough to clear the latch.
  EXPECT_FALSE(r.trigger_latch);
  step_weapon_range(r, fire, DT);
  EXPECT_EQ(r.event, 0);
}

TEST(WeaponRange, entering_a_car_holsters_and_drops_the_reload) {
  WeaponRange r = drawn(0);
  r.rounds[0] = {1, 10};
  RangeInputs in = world_ok();
  in.reload = true;
  step_weapon_range(r, in, DT);
  ASSERT_GT(r.reload_remaining, 0.0f);
  RangeInputs driving = world_ok();
  driving.driving = true;
  step_weapon_range(r, driving, DT);
  EXPECT_FALSE(r.active);
  EXPECT_EQ(r.reload_remaining, 0.0f);
  EXPECT_EQ(r.aim_blend, 0.0f);
  EXPECT_EQ(r.state_byte(), 0);
  // Nor can it be drawn while driving or in survival mode.
  driving.toggle = true;
  // The weapon is already holstered here, so an accepted toggle would draw it and set active.
  step_weapon_range(r, driving, DT);
  EXPECT_FALSE(r.active);
  RangeInputs survival = world_ok();
  survival.survival = true;
  survival.toggle = true;
  step_weapon_range(r, survival, DT);
  EXPECT_FALSE(r.active);
}

TEST(WeaponRange, the_combat_pose_takes_weapon_aim_and_reload_in_milliseconds) {
  WeaponRange r;
  r.selected = 1;
  r.aim_blend = 0.6f;
  r.reload_remaining = 0.84f;
  CombatPose pose;
  // A longer old name shows whether the text is replaced as a whole, with no tail left behind.
  pose.weapon = "an older, longer weapon name";
  view_from_range(r, pose);
  EXPECT_EQ(pose.weapon, "cedar");
  EXPECT_TRUE(pose.aiming);
  // The full length of cedar's reload, 1.68 s; the 0.84 s remaining is half of it.
  EXPECT_EQ(pose.reload_time, 1680.0f);
  EXPECT_NEAR(pose.reload_remaining, 840.0f, 1e-3f);
  r.reload_remaining = 0.0f;
  // The pose is reused, so the 840 ms from the call before must be overwritten with zero.
  write_weapon_state(r, pose);
  EXPECT_EQ(pose.reload_remaining, 0.0f);
}

}  // namespace
}  // namespace kelvo::game::weapons
