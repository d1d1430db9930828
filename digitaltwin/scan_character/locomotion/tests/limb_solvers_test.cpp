/*
 * Checks the two limb solvers on their own, without a body. The two-bone solver gets a root, a
 * target, two bone lengths and a bend direction and returns the middle joint; the tests cover
 * targets in reach, too far and at the root, and bends that give no direction. The arm placement
 * turns one bone so that the hand keeps a sideways clearance from the torso.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/digitaltwin/scan_character/locomotion/limb_solvers.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/pose.hpp"
#include "pose_test_support.hpp"

namespace sc = kelvo::digitaltwin::scan_character;
using pose_test::near;

namespace {

TEST(TwoBoneSolver, keeps_both_bone_lengths_for_a_target_in_reach) {
  // Root and target are about 0.634 apart, within the 0.78 that both bones reach, so neither
  // length has to give.
  const fw::Vec3 root{0.1f, 0.9f, 0.0f};
  const fw::Vec3 target{0.15f, 0.3f, 0.2f};
  const fw::Vec3 knee = sc::solve_two_bone(root, target, 0.4f, 0.38f, {0.0f, 0.0f, 1.0f});
  EXPECT_NEAR((knee - root).length(), 0.4f, 1e-5f);
  EXPECT_NEAR((target - knee).length(), 0.38f, 1e-5f);
  EXPECT_GT(knee.z, 0.1f);  // bent toward the bend direction
}

TEST(TwoBoneSolver, out_of_reach_stretches_to_the_sum_less_a_millimetre_toward_the_target) {
  const fw::Vec3 root{0.0f, 1.0f, 0.0f};
  const fw::Vec3 target{0.3f, -1.0f, 0.4f};
  const float upper = 0.42f, lower = 0.4f;
  const fw::Vec3 knee = sc::solve_two_bone(root, target, upper, lower, {0.0f, 0.0f, 1.0f});
  const fw::Vec3 u = (target - root).normalize();
  // The chain's end along the axis lies at upper + lower - 0.001.
  const float along = (knee - root).dot(u);
  // The law of cosines gives the middle joint's distance along the axis. With the reach cut to
  // 0.819 it is about 0.4195, which leaves a sideways offset of about 0.02, under the 0.03 allowed
  // below.
  const float a = (upper * upper - lower * lower + (upper + lower - 0.001f) * (upper + lower - 0.001f)) /
                  (2.0f * (upper + lower - 0.001f));
  EXPECT_NEAR(along, a, 1e-5f);
  EXPECT_NEAR((knee - root).length(), upper, 1e-5f);
  // The middle joint lies almost on the line: the chain is straight.
  EXPECT_LT((knee - root - u * along).length(), 0.03f);
}

TEST(TwoBoneSolver, a_target_at_the_root_folds_down_along_the_bend) {
  const fw::Vec3 root{0.2f, 1.0f, 0.1f};
  const float upper = 0.4f, lower = 0.35f;
  const fw::Vec3 bend{1.0f, 0.0f, 0.0f};
  const fw::Vec3 knee = sc::solve_two_bone(root, root, upper, lower, bend);
  // With no direction to the target, the chain folds along -y at its shortest length. Here d =
  // 0.051, a is about 0.393 and h about 0.074.
  const float d = std::abs(upper - lower) + 0.001f;
  const float a = (upper * upper - lower * lower + d * d) / (2.0f * d);
  const float h = std::sqrt(std::max(upper * upper - a * a, 0.0f));
  EXPECT_TRUE(near(knee, root + fw::Vec3{h, -a, 0.0f}, 1e-6f));
}

TEST(TwoBoneSolver, a_bend_parallel_to_the_chain_bends_toward_plus_z) {
  const fw::Vec3 root{0.0f, 1.0f, 0.0f};
  const fw::Vec3 target{0.0f, 0.4f, 0.0f};
  // Along the chain, against it and zero: none of the three has a part across the chain, so the
  // solver needs its own direction. With the target 0.6 away the knee stands out by about 0.265.
  for (const fw::Vec3 bend : {fw::Vec3{0.0f, -1.0f, 0.0f}, fw::Vec3{0.0f, 2.0f, 0.0f}, fw::Vec3{0.0f, 0.0f, 0.0f}}) {
    const fw::Vec3 knee = sc::solve_two_bone(root, target, 0.4f, 0.4f, bend);
    EXPECT_GT(knee.z, 0.2f);
    EXPECT_NEAR(knee.x, 0.0f, 1e-7f);
  }
}

// A hanging left arm from (0.2, 1.4, 0) with a 0.3 m bone.
struct ArmCase {
  // rest is the bone from start to hand before rotation, so the hand begins at start + rotation *
  // rest.
  const char* name;
  fw::Vec3 start;
  fw::Vec3 rest;
  fw::Quat rotation;
  float clearance;
};

TEST(ArmBonePlacement, a_hand_outside_the_clearance_is_unchanged) {
  const std::array<ArmCase, 3> cases{{
      {"well outside", {0.2f, 1.4f, 0.0f}, {0.1f, -0.28f, 0.0f}, fw::Quat::IDENTITY, 0.25f},
      {"exactly at the clearance", {0.2f, 1.4f, 0.0f}, {0.05f, -0.3f, 0.0f}, fw::Quat::IDENTITY, 0.25f},
      // 0.3 behind the torso line the clearance is 0.13 and x = 0.2 is past it.
      {"behind the torso", {0.2f, 1.4f, 0.0f}, {0.0f, -0.1f, -0.3f}, fw::Quat::IDENTITY, 0.3f},
  }};
  for (const ArmCase& c : cases) {
    const sc::ArmBonePlacement out = sc::place_arm_bone(c.start, c.rest, c.rotation, 1.0f, c.clearance);
    // Exact comparison: a hand that needs no move must keep its values to the last bit.
    EXPECT_EQ(out.end, c.start + c.rest) << c.name;
    EXPECT_EQ(out.rotation, c.rotation) << c.name;
  }
}

TEST(ArmBonePlacement, a_hand_inside_moves_to_side_times_clearance_with_its_length_kept) {
  for (const float side : {-1.0f, 1.0f}) {
    const fw::Vec3 start{0.2f * side, 1.4f, 0.0f};
    const fw::Vec3 rest{-0.05f * side, -0.29f, 0.02f};
    // A turn about x leaves the hand's x alone. It starts 0.15 from the middle, inside the 0.24
    // asked for.
    const fw::Quat rotation = sc::qx(-0.3f);
    const sc::ArmBonePlacement out = sc::place_arm_bone(start, rest, rotation, side, 0.24f);
    EXPECT_NEAR(out.end.x, side * 0.24f, 1e-6f);
    EXPECT_NEAR((out.end - start).length(), rest.length(), 1e-5f);
    // The new rotation carries the rest bone onto the placed one.
    EXPECT_TRUE(near(start + out.rotation * rest, out.end, 1e-5f));
  }
}

TEST(ArmBonePlacement, the_lateral_move_is_at_most_nine_tenths_of_the_bone) {
  const fw::Vec3 start{0.0f, 1.4f, 0.0f};
  const fw::Vec3 rest{0.0f, -0.3f, 0.0f};
  // Asks for a clearance of 1.0 from a bone of 0.3. The sideways move stops at 0.27, so about 0.13
  // of the bone still hangs down.
  const sc::ArmBonePlacement out = sc::place_arm_bone(start, rest, fw::Quat::IDENTITY, 1.0f, 1.0f);
  EXPECT_NEAR(out.end.x - start.x, 0.9f * 0.3f, 1e-6f);
  EXPECT_NEAR((out.end - start).length(), 0.3f, 1e-6f);
  EXPECT_LT(out.end.y, start.y);  // still hanging down
}

TEST(ArmBonePlacement, a_hand_behind_the_torso_by_more_than_025_gets_013) {
  // Depth -0.3 lies 0.318 from the torso line: the clearance is 0.13 for
  // any clearance asked.
  const fw::Vec3 start{0.05f, 1.4f, -0.2f};
  // The bone is about 0.141 long and needs to move 0.08 sideways, so the nine-tenths cap plays no
  // part here.
  const fw::Vec3 rest{0.0f, -0.1f, -0.1f};
  const sc::ArmBonePlacement out = sc::place_arm_bone(start, rest, fw::Quat::IDENTITY, 1.0f, 0.3f);
  EXPECT_NEAR(out.end.x, 0.13f, 1e-6f);
}

}  // namespace
