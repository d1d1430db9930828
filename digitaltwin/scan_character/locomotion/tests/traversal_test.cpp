/*
 * Checks the obstacle move at both levels: traversal_sample, which turns elapsed time into a phase
 * and its progress, and traversal_pose, which turns the same time, a side and an input pose into a
 * full pose. The move has to begin and end on the input pose, and the two sides have to be mirror
 * images of each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/digitaltwin/scan_character/locomotion/pose_recipes.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/traversal.hpp"
#include "pose_test_support.hpp"

namespace sc = kelvo::digitaltwin::scan_character;
using pose_test::male;
using pose_test::near;

namespace {

TEST(TraversalSample, the_timeline_puts_each_time_in_its_phase) {
  struct Case {
    float t;
    std::uint8_t phase;
    float progress;
  };
  // A boundary belongs to the later phase: 0.11 is already phase 1 at progress 0. Phase 1 lasts
  // 0.5 s, so 0.36 gives 0.25 / 0.5 = 0.5; 0.7 gives 0.09 / 0.14, about 0.64. From 1.65 on the
  // result stays at phase 5 with progress 1.
  const std::array<Case, 7> cases{{{0.0f, 0, 0.0f},
                                   {0.11f, 1, 0.0f},
                                   {0.36f, 1, 0.5f},
                                   {0.7f, 2, (0.7f - 0.11f - 0.5f) / 0.14f},
                                   {1.0f, 3, (1.0f - 0.75f) / 0.58f},
                                   {1.65f, 5, 1.0f},
                                   {3.0f, 5, 1.0f}}};
  for (const Case& c : cases) {
    const sc::TraversalSample s = sc::traversal_sample(c.t);
    EXPECT_EQ(s.phase, c.phase) << c.t;
    EXPECT_NEAR(s.progress, c.progress, 2e-6f) << c.t;
  }
}

TEST(TraversalSample, a_non_finite_time_counts_as_done) {
  for (const float t : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()}) {
    // Minus infinity also counts as the end of the move and not as its start.
    EXPECT_EQ(sc::traversal_sample(t), (sc::TraversalSample{1.0f, 5})) << t;
  }
  sc::Pose input = sc::rest_pose(male());
  // Moving the pelvis makes the input differ from the rest pose, so returning the rest pose would
  // fail.
  input[0].translation.x = 0.3f;
  EXPECT_EQ(sc::traversal_pose(male(), std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.02f, input), input);
}

TEST(TraversalPose, starts_and_ends_on_the_input_pose) {
  sc::Pose input = sc::pose_from_recipe(male(), sc::SEATED_RECIPE, 1.0f);
  EXPECT_TRUE(near(sc::traversal_pose(male(), 0.0f, 1.0f, 0.0f, input), input, 1e-6f));
  // At the start a small rounding error is allowed, but from 1.65 s on the input must come back
  // exactly, whatever the side.
  EXPECT_EQ(sc::traversal_pose(male(), 1.65f, 1.0f, 0.0f, input), input);
  EXPECT_EQ(sc::traversal_pose(male(), 2.5f, -1.0f, 0.0f, input), input);
}

TEST(TraversalPose, side_minus_one_mirrors_every_phase) {
  const sc::Pose input = sc::rest_pose(male());
  // The same input serves both sides, so it has to be close to its own mirror image; the rest pose
  // is.
  for (const float t : {0.05f, 0.2f, 0.5f, 0.7f, 0.9f, 1.05f, 1.2f, 1.5f}) {
    const sc::Pose plus = sc::traversal_pose(male(), t, 1.0f, 0.02f, input);
    const sc::Pose minus = sc::traversal_pose(male(), t, -1.0f, 0.02f, input);
    EXPECT_TRUE(near(minus, pose_test::mirrored(plus), 5e-5f)) << t;
  }
}

TEST(TraversalPose, the_roll_drifts_sideways_with_the_side) {
  const sc::Pose input = sc::rest_pose(male());
  // Mid-roll (sin(pi u) = 1): the pelvis lies 0.1 e to the side of the
  // landing pose's, before grounding (which only moves y).
  const float t = 0.75f + 0.29f;
  // Phase 3 starts at 0.75 and lasts 0.58 s, so 0.29 s into it u is 0.5.
  const sc::Pose plus = sc::traversal_pose(male(), t, 1.0f, 0.0f, input);
  const sc::Pose land = sc::pose_from_recipe(male(), sc::LAND_RECIPE, 1.0f);
  EXPECT_NEAR(plus[0].translation.x - land[0].translation.x, 0.1f, 1e-4f);
}

}  // namespace
