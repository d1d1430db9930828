/*
 * Steps pedestrians, the avatar's yaw and the traversal state by hand with fixed frame times, and
 * checks the visibility, tilt and label rules that depend on them. step_pedestrian keeps its
 * progress (phase, knockdown, side) in the Character it is given but returns the new position, so
 * a walk comes about just when the caller passes that position back in. next_avatar_yaw and
 * next_traversal work the same way through their return values. No test here needs a world or a
 * physics scene: obstacles are a callback.
 */
#include "kelvo/game/characters/locomotion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kelvo::game::characters {
namespace {

float route_length(std::uint32_t r) {
  const PedestrianRoute& route = PEDESTRIAN_ROUTES[r];
  return std::hypot(route.end.x - route.start.x, route.end.z - route.start.z);
}

fw::Vec3 player_far() { return {500.0f, 0.0f, 500.0f}; }

// The argument is the knock-down time still left, counting down from 3.4 s. After 3.4 - 3.08 =
// 0.32 s the body lies at the full 1.47 rad; with 0.4 s left it is half way up again, 1.47 / 2 =
// 0.735. Both ends give exactly 0, so there is no jump in the pose.
TEST(Locomotion, knockdown_tilt_falls_and_rises) {
  EXPECT_EQ(knockdown_tilt(3.4f), 0.0f);
  EXPECT_NEAR(knockdown_tilt(3.08f), 1.47f, 1e-5f);
  EXPECT_NEAR(knockdown_tilt(0.4f), 0.735f, 1e-5f);
  EXPECT_EQ(knockdown_tilt(0.0f), 0.0f);
}

TEST(Locomotion, pedestrian_walks_a_leg_pauses_and_walks_back) {
  Character c{.kind = CharacterKind::Pedestrian, .route = 0};
  fw::Vec3 at = PEDESTRIAN_ROUTES[0].start;
  const PedestrianWorld world{.dt = 0.05f, .player = player_far()};
  const float length = route_length(0);
  int walking = 0, pausing = 0;
  // Walk to the end.
  while (c.phase < length && walking < 1000) {
    // The position is fed back each frame while phase advances inside c. The cap of 1000 frames
    // turns a phase that stops growing into a failed check instead of an endless loop.
    at = step_pedestrian(c, at, world).position;
    ++walking;
  }
  // A frame covers 0.05 m, so the loop may stop about one step away from the end; 0.08 leaves room
  // for that.
  EXPECT_NEAR(at.x, PEDESTRIAN_ROUTES[0].end.x, 0.08f);
  EXPECT_NEAR(at.z, PEDESTRIAN_ROUTES[0].end.z, 0.08f);
  EXPECT_NEAR(walking * 0.05f, length, 0.2f);  // at one metre a second
  // Pause: 1.5 s at the end, standing.
  const float cycle = length + 1.5f;
  // Phase goes on counting through the pause, from length to length + 1.5. At one metre a second
  // the same number serves as metres walked and seconds waited.
  while (c.phase < cycle && pausing < 1000) {
    const PedestrianStep s = step_pedestrian(c, at, world);
    EXPECT_EQ(s.position, at);
    EXPECT_EQ(s.speed, 0.0f);
    ++pausing;
  }
  EXPECT_NEAR(pausing * 0.05f, 1.5f, 0.1f);
  // Then back towards the start.
  const PedestrianStep back = step_pedestrian(c, at, world);
  const fw::Vec3 home = PEDESTRIAN_ROUTES[0].start;
  EXPECT_LT(std::hypot(back.position.x - home.x, back.position.z - home.z), std::hypot(at.x - home.x, at.z - home.z));
}

// A 0.2 s frame may move the walker 0.1 m at most. The speed still reads 1.0 and not 0.1 / 0.2 =
// 0.5, so a slow frame does not change the reported gait.
TEST(Locomotion, long_frames_move_at_most_a_tenth) {
  Character c{.kind = CharacterKind::Pedestrian, .route = 1};
  const fw::Vec3 at = PEDESTRIAN_ROUTES[1].start;
  const PedestrianStep s = step_pedestrian(c, at, PedestrianWorld{.dt = 0.2f, .player = player_far()});
  EXPECT_LE(std::hypot(s.position.x - at.x, s.position.z - at.z), 0.1f + 1e-6f);
  EXPECT_NEAR(s.speed, 1.0f, 1e-5f);
}

TEST(Locomotion, a_car_box_knocks_down_only_when_fast) {
  const fw::Vec3 at = PEDESTRIAN_ROUTES[0].start;
  struct Case {
    float speed;
    bool driving;
    float knockdown;
    bool walks;
  };
  // At 2.4 the car stops the walker without a fall; at 3.0 it knocks him down, and the same step
  // already takes off its 0.05 s, leaving 3.35. With nobody driving, the same place and speed
  // leave him walking.
  const Case cases[] = {{2.4f, true, 0.0f, false}, {3.0f, true, 3.4f - 0.05f, false}, {3.0f, false, 0.0f, true}};
  for (const Case& k : cases) {
    Character c{.kind = CharacterKind::Pedestrian, .route = 0};
    const PedestrianWorld world{.dt = 0.05f, .player = at + fw::Vec3{0.5f, 0.0f, 1.0f}, .driving = k.driving,
                                .car_yaw = 0.3f, .forward_speed = k.speed};
    const PedestrianStep s = step_pedestrian(c, at, world);
    EXPECT_NEAR(c.knockdown, k.knockdown, 1e-6f) << k.speed;
    EXPECT_EQ(s.position != at, k.walks) << k.speed;
  }
  // A knock-down does not restart while one runs.
  Character c{.kind = CharacterKind::Pedestrian, .route = 0, .knockdown = 1.0f};
  // A restart would leave 3.35 here; 0.95 is the running second less one frame.
  step_pedestrian(c, at, PedestrianWorld{.dt = 0.05f, .player = at, .driving = true, .forward_speed = 9.0f});
  EXPECT_NEAR(c.knockdown, 0.95f, 1e-6f);
}

TEST(Locomotion, blocked_directions_steer_and_flip_the_side) {
  Character c{.kind = CharacterKind::Pedestrian, .route = 0, .side = 1.0f};
  const fw::Vec3 at = PEDESTRIAN_ROUTES[0].start;
  int casts = 0;
  // Everything but the fifth direction (the first negative angle) is blocked.
  PedestrianWorld world{.dt = 0.05f, .player = player_far()};
  // The count fixes the order of the tries: the sixth call is the first to answer "clear", and a
  // total of exactly 6 shows that the search stops there.
  world.blocked = [&](fw::Vec3, fw::Vec3, float) { return ++casts != 6; };
  const PedestrianStep s = step_pedestrian(c, at, world);
  EXPECT_EQ(casts, 6);
  EXPECT_EQ(c.side, -1.0f);
  EXPECT_NE(s.position, at);
  // All blocked: no step.
  Character d{.kind = CharacterKind::Pedestrian, .route = 0};
  world.blocked = [](fw::Vec3, fw::Vec3, float) { return true; };
  EXPECT_EQ(step_pedestrian(d, at, world).position, at);
}

TEST(Locomotion, avatar_yaw_turns_the_short_way) {
  float yaw = 3.0f;
  // The yaw settles half a turn from view_yaw, so this input aims at -3.0. From 3.0 the short way
  // leads through pi, 2 * pi - 6 = 0.28 rad; the long way through 0 would be 6 rad.
  AvatarYawInputs in{.dt = 1.0f / 60.0f, .view_yaw = -3.0f - std::numbers::pi_v<float>};
  for (int i = 0; i < 200; ++i) {
    yaw = next_avatar_yaw(yaw, in);
    // Through pi: the wrapped yaw never passes near 0.
    EXPECT_GT(std::abs(wrap_angle(yaw)), 2.9f);
  }
  EXPECT_NEAR(wrap_angle(yaw), -3.0f, 1e-3f);
}

TEST(Locomotion, showing_the_avatar_and_pedestrians) {
  // While driving, the avatar needs the car both present and ready. On foot, view 3 hides it
  // unless survival or a venue overrides that.
  EXPECT_FALSE(avatar_shown({.driving = true, .car_present = true}));
  EXPECT_FALSE(avatar_shown({.driving = true, .car_ready = true}));
  EXPECT_TRUE(avatar_shown({.driving = true, .car_present = true, .car_ready = true}));
  EXPECT_FALSE(avatar_shown({.view = 3}));
  EXPECT_TRUE(avatar_shown({.survival = true, .view = 3}));
  EXPECT_FALSE(avatar_shown({.range_active = true, .range_transition = 0.5f}));
  EXPECT_TRUE(avatar_shown({.in_venue = true, .view = 3}));
  EXPECT_FALSE(pedestrian_shown(false, 0, 30.0f, 30.0f, true));
  EXPECT_TRUE(pedestrian_shown(false, 1, 30.0f, 30.0f, true));
  EXPECT_FALSE(pedestrian_shown(false, 1, 30.0f, 55.0f, true));
  EXPECT_FALSE(pedestrian_shown(false, 1, 3.0f, 3.0f, false));
  EXPECT_FALSE(pedestrian_shown(true, 3, 3.0f, 3.0f, true));
}

TEST(Locomotion, gait_labels) {
  // The lower bounds belong to the faster gait: 0.25 is already Walk and 2.225, half of 4.45,
  // already Run. The first flag gives Jump at any of these speeds' lowest case, and the second
  // cancels it.
  EXPECT_STREQ(gait_label(0.24f, false, false), "Idle");
  EXPECT_STREQ(gait_label(0.25f, false, false), "Walk");
  EXPECT_STREQ(gait_label(2.225f, false, false), "Run");
  EXPECT_STREQ(gait_label(4.45f, false, false), "Sprint");
  EXPECT_STREQ(gait_label(0.0f, true, false), "Jump");
  EXPECT_STREQ(gait_label(0.0f, true, true), "Idle");
}

}  // namespace
}  // namespace kelvo::game::characters

namespace kelvo::game::characters {
namespace {

namespace sc = digitaltwin::scan_character;

TEST(Locomotion, a_running_jump_starts_a_traversal_that_runs_its_timeline_once) {
  struct Case {
    const char* what;
    bool take_off;
    float speed;
    std::uint32_t state;
  };
  // The threshold itself counts as running. NaN has its own case because it compares false with
  // every number, so a test written as "too slow" would let it through.
  for (const Case c : {Case{"a walking jump stays a jump", true, 1.35f, 0}, Case{"running, no jump", false, 3.1f, 0},
                       Case{"a running jump", true, 3.1f, 1}, Case{"at the run threshold", true, RUN_TAKE_OFF, 1},
                       Case{"a non-finite speed", true, std::nanf(""), 0}}) {
    EXPECT_EQ(next_traversal(sc::ScanTraversal{}, c.take_off, c.speed, 0.016f).state, c.state) << c.what;
  }
  sc::ScanTraversal t = next_traversal(sc::ScanTraversal{}, true, 3.1f, 0.016f);
  const float first_side = t.side;
  int frames = 0;
  while (t.state == 1 && frames < 1000) {
    // A second take-off while it runs does not restart it.
    t = next_traversal(t, true, 3.1f, 1.0f / 60.0f);
    ++frames;
  }
  // 1.65 * 60 = 99; the one frame of tolerance takes up rounding in the summed time. The loop ends
  // although take_off stays true, so the frame that finishes a traversal does not start the next.
  EXPECT_NEAR(frames, 99, 1) << "1.65 s at 60 frames a second";
  EXPECT_EQ(t.elapsed, 0.0f);
  // The finished state must be passed on, not a fresh ScanTraversal, because side is remembered
  // there between jumps.
  EXPECT_EQ(next_traversal(t, true, 3.1f, 0.016f).side, -first_side) << "the leading foot alternates";
}

}  // namespace
}  // namespace kelvo::game::characters
