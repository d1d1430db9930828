/*
 * Checks poses built from stored keys: the foot limits, the jump with its landing, and the idle
 * fidgets. The jump tests call the sampler frame after frame on one state object, which carries
 * the flight, the landing clock and the run weight between calls, so the order of the calls is
 * part of each test. A small made-up library stands in for real clips.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kelvo/digitaltwin/scan_character/locomotion/keyframe_poses.hpp"
#include "pose_test_support.hpp"

namespace sc = kelvo::digitaltwin::scan_character;
using pose_test::at;
using pose_test::male;
using pose_test::near;
using sc::BodyJoint;

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Arms hanging, everything else still; each clip's keys differ by a small
// pelvis drop so sampling is visible.
struct Library {
  // The clips in library are views into keys, so keys must not be resized once the constructor has
  // run.
  std::vector<sc::PoseKey> keys;
  sc::ScanPoseLibrary library;
  Library() {
    sc::PoseKey base{};
    for (std::size_t a : {17u, 20u, 23u, 26u}) base[a] = -1.0f;
    // 104 is the sum of the clip lengths cut out below: 32 + 24 + 12 + 24 + 12.
    keys.assign(104, base);
    // The drop repeats every 12 keys, from 0 down to 0.011. Key 13, for example, sits 0.001 low.
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i][1] = -0.001f * float(i % 12);
    const std::span<const sc::PoseKey> all(keys);
    // The clips of 0.225 and 0.3 seconds give the landing times that the jump test expects.
    library = {{all.subspan(0, 32), 4.6f},
               {all.subspan(32, 24), 0.4333333f},
               {all.subspan(56, 12), 0.225f},
               {all.subspan(68, 24), 0.5666667f},
               {all.subspan(92, 12), 0.3f}};
  }
};

TEST(PoseFromKey, an_ankle_crossing_the_middle_stays_0048_s_on_its_own_side) {
  for (const sc::BodyProxies* body : {&male(), &pose_test::female()}) {
    sc::PoseKey key{};
    key[8] = 0.15f;    // right ankle pushed toward +x (the left side)
    key[12] = -0.15f;  // left ankle toward -x
    key[9] = key[13] = 0.03f;  // lifted a little, so both stay within reach
    const sc::Pose pose = sc::pose_from_key(*body, key, false, 0.0f);
    // The limit grows with the body: 0.048 for a height scale of 1, about 0.0466 for the female
    // body.
    const float s = body->height_scale;
    EXPECT_FLOAT_EQ(at(pose, BodyJoint::ankle_right).x, -0.048f * s);
    EXPECT_FLOAT_EQ(at(pose, BodyJoint::ankle_left).x, 0.048f * s);
  }
}

// The key moves the right ankle by 0.1 and 0.2, and the planted flag must make the pose ignore
// both.
TEST(PoseFromKey, planted_feet_stay_at_rest) {
  sc::PoseKey key{};
  key[8] = 0.1f;
  key[9] = 0.2f;
  const sc::Pose pose = sc::pose_from_key(male(), key, true, 0.0f);
  EXPECT_TRUE(near(at(pose, BodyJoint::ankle_right), male().joint(BodyJoint::ankle_right), 1e-6f));
  // The pelvis sits 0.019 lower than rest.
  EXPECT_NEAR(at(pose, BodyJoint::pelvis).y, male().joint(BodyJoint::pelvis).y - 0.019f, 1e-6f);
}

TEST(JumpPose, a_standing_jump_lands_in_0225_s_and_a_running_one_in_03) {
  const Library lib;
  const sc::Pose input = sc::rest_pose(male());
  // The two speeds lie on either side of the running threshold, giving a run weight of 0 and of 1.
  for (const auto& [speed, landing] : {std::pair{0.5f, 0.225f}, std::pair{4.0f, 0.3f}}) {
    // Two airborne calls bring the jump to progress 1. The landing must be pending after them, or
    // the loop below would count no frames and the time check would fail.
    sc::RigJumpState state;
    (void)sc::jump_pose_from_clips(state, male(), lib.library, 1, 0.3f, speed, 0.01f, 0.0f, input);
    (void)sc::jump_pose_from_clips(state, male(), lib.library, 1, 1.0f, speed, 0.01f, 0.0f, input);
    EXPECT_EQ(state.run_weight, speed > 3.0f ? 1.0f : 0.0f);
    // At this step the landings take about 45 and 60 frames. The cap of 1000 only keeps a landing
    // that never ends from hanging the test.
    const float dt = 0.005f;
    int frames = 0;
    while (state.landing.present == 1 && frames < 1000) {
      (void)sc::jump_pose_from_clips(state, male(), lib.library, 0, 0.0f, speed, dt, 0.0f, input);
      ++frames;
    }
    // The frame whose time would reach the landing length ends it.
    EXPECT_NEAR(float(frames) * dt, landing, dt * 1.01f) << speed;
    EXPECT_EQ(state.flight.present, 0u);
    // With flight and landing both over, the input pose must pass through unchanged.
    EXPECT_EQ(sc::jump_pose_from_clips(state, male(), lib.library, 0, 0.0f, speed, dt, 0.0f, input), input);
  }
}

TEST(JumpPose, a_nan_progress_is_not_in_the_air) {
  const Library lib;
  sc::RigJumpState state;
  sc::Pose input = sc::rest_pose(male());
  // Moves the input off the rest pose, so returning a freshly built rest pose would not pass.
  input[0].translation.z = 0.2f;
  EXPECT_EQ(sc::jump_pose_from_clips(state, male(), lib.library, 1, NaN, 2.0f, 0.016f, 0.0f, input), input);
  // The state must still equal a new one: a NaN may not start a flight.
  EXPECT_EQ(state, sc::RigJumpState{});
}

TEST(JumpPose, a_new_jump_during_a_landing_takes_the_new_run_weight) {
  const Library lib;
  const sc::Pose input = sc::rest_pose(male());
  sc::RigJumpState state;
  (void)sc::jump_pose_from_clips(state, male(), lib.library, 1, 0.9f, 0.0f, 0.01f, 0.0f, input);
  (void)sc::jump_pose_from_clips(state, male(), lib.library, 0, 0.0f, 0.0f, 0.05f, 0.0f, input);
  // Makes sure the landing is under way, since otherwise the next call would not interrupt
  // anything.
  ASSERT_GT(state.landing.value, 0.0f);
  (void)sc::jump_pose_from_clips(state, male(), lib.library, 1, 0.1f, 5.0f, 0.01f, 0.0f, input);
  // The first jump began at speed 0, so a weight of 1 can only come from the new takeoff at speed
  // 5.
  EXPECT_EQ(state.run_weight, 1.0f);
  // Mid-flight the run weight stays whatever the speed does.
  (void)sc::jump_pose_from_clips(state, male(), lib.library, 1, 0.2f, 0.0f, 0.01f, 0.0f, input);
  EXPECT_EQ(state.run_weight, 1.0f);
}

TEST(IdleFidget, the_clip_fidget_has_no_head_turn_while_waiting) {
  const Library lib;
  // A progress of -1 means that no fidget is running. The pose must then equal the one at progress
  // 0 exactly.
  sc::FidgetState waiting{.idle_clock = 1.3f, .fidget_offset = 0.25f, .fidget_progress = -1.0f, .fidget_side = -1.0f,
                          .fidget_variant = 0};
  const sc::Pose pose = sc::idle_pose_from_clip(male(), waiting, lib.library.idle);
  sc::FidgetState zero = waiting;
  zero.fidget_progress = 0.0f;
  EXPECT_EQ(pose, sc::idle_pose_from_clip(male(), zero, lib.library.idle));
  sc::FidgetState running = waiting;
  running.fidget_progress = 0.5f;
  const fw::Quat turned = sc::idle_pose_from_clip(male(), running, lib.library.idle)[2].rotation;
  // The turn is multiplied on the right, so it is applied in the head's own frame. Its sign
  // follows the side, here -1.
  EXPECT_TRUE(near(turned, pose[2].rotation * sc::qy(-0.17f), 1e-6f));
}

TEST(IdleFidget, the_procedural_variant_3_nods_by_021_and_lifts_the_chest) {
  const sc::FidgetState peak{.idle_clock = 0.0f, .fidget_offset = 0.0f, .fidget_progress = 0.5f, .fidget_side = 1.0f,
                             .fidget_variant = 3};
  const sc::Pose pose = sc::idle_pose_procedural(male(), peak);
  // At t = 0 the breathing and sway waves are 0: the head turns by the
  // chest's qx(0.03), the variant's yaw 0.11 and its nod 0.21.
  EXPECT_TRUE(near(pose[2].rotation, sc::qx(0.03f) * sc::qy(0.11f) * sc::qx(0.21f), 1e-6f));
  sc::FidgetState other = peak;
  // Only the variant differs between the two poses, so breathing and standing height cancel out
  // and the difference is the chest lift alone.
  other.fidget_variant = 1;
  const sc::Pose still = sc::idle_pose_procedural(male(), other);
  EXPECT_NEAR(at(pose, BodyJoint::chest).y - at(still, BodyJoint::chest).y, 0.009f, 1e-6f);
}

}  // namespace
