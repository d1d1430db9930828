/*
 * Checks poses built from recipes through their symmetry, their side value and their limits. The
 * side argument is 0 for a symmetric pose and 1 or -1 for the leading foot; swapping the sign must
 * give the mirror image.
 */
#include <gtest/gtest.h>

#include <random>

#include "kelvo/digitaltwin/scan_character/locomotion/pose_recipes.hpp"
#include "pose_test_support.hpp"

namespace sc = kelvo::digitaltwin::scan_character;
using pose_test::at;
using pose_test::male;
using pose_test::near;
using sc::BodyJoint;

namespace {

TEST(PoseRecipes, side_zero_gives_a_mirror_symmetric_pose_for_random_recipes) {
  std::mt19937 rng(116);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int n = 0; n < 40; ++n) {
    // Random values within bounded ranges, drawn in the order written because the list is braced.
    const sc::PoseRecipe r{0.3f + 0.5f * unit(rng), 1.1f * unit(rng), 0.25f * unit(rng), 0.5f * unit(rng),
                           0.3f * unit(rng),        -0.7f * unit(rng), -1.3f * unit(rng), unit(rng)};
    const sc::BodyProxies& body = n % 2 ? pose_test::female() : male();
    const sc::Pose pose = sc::pose_from_recipe(body, r, 0.0f);
    EXPECT_TRUE(near(pose, pose_test::mirrored(pose), 2e-5f)) << n;
    // The stride is multiplied by the side value, so at 0 it drops out and both feet share one
    // depth exactly.
    EXPECT_EQ(at(pose, BodyJoint::ankle_right).z, at(pose, BodyJoint::ankle_left).z) << n;
  }
}

TEST(PoseRecipes, the_seated_recipe_has_no_tuck_and_keeps_the_pelvis_centred) {
  EXPECT_EQ(sc::SEATED_RECIPE.tuck, 0.0f);
  // The side value is 1 so that a sideways shift would show if the tuck did not cancel it.
  const sc::Pose pose = sc::pose_from_recipe(male(), sc::SEATED_RECIPE, 1.0f);
  EXPECT_EQ(at(pose, BodyJoint::pelvis).x, 0.0f);
  EXPECT_FLOAT_EQ(at(pose, BodyJoint::pelvis).y, 0.26f);
  // With tuck 0 the feet do not pitch.
  EXPECT_TRUE(near(pose[5].rotation, fw::Quat::IDENTITY, 1e-7f));
  EXPECT_TRUE(near(pose[12].rotation, fw::Quat::IDENTITY, 1e-7f));
}

TEST(PoseRecipes, the_side_value_picks_the_leading_foot) {
  const sc::Pose left_leads = sc::pose_from_recipe(male(), sc::TAKEOFF_RECIPE, 1.0f);
  const sc::Pose right_leads = sc::pose_from_recipe(male(), sc::TAKEOFF_RECIPE, -1.0f);
  EXPECT_GT(at(left_leads, BodyJoint::ankle_left).z, at(left_leads, BodyJoint::ankle_right).z);
  EXPECT_GT(at(right_leads, BodyJoint::ankle_right).z, at(right_leads, BodyJoint::ankle_left).z);
  EXPECT_TRUE(near(right_leads, pose_test::mirrored(left_leads), 2e-5f));
}

TEST(PoseRecipes, a_pelvis_above_the_leg_length_gives_straight_legs) {
  sc::PoseRecipe high = sc::AIRBORNE_RECIPE;
  // Lifts the pelvis so high that the feet cannot reach their targets, which forces both legs to
  // full stretch.
  high.pelvis_height = 1.6f;
  high.foot_lift = 0.0f;
  const sc::Pose pose = sc::pose_from_recipe(male(), high, 1.0f);
  for (const sc::LimbJoints& side : sc::LIMB_JOINTS) {
    const sc::LegLengths l = sc::leg_bone_lengths(side, male());
    // Even a fully stretched leg stays 0.002 short of the sum of its bones.
    EXPECT_NEAR((pose[side.ankle].translation - pose[side.hip].translation).length(), l.thigh + l.shin - 0.002f, 1e-5f);
  }
}

}  // namespace
