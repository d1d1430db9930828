// The reload curve's fixed points.

#include "kelvo/game/weapons/reload_pose.hpp"

#include <gtest/gtest.h>

namespace kelvo::game::combat_pose {
namespace {

TEST(ReloadPose, rests_at_both_ends) {
  // Both ends must give the same rest pose, so a reload starts and finishes without a jump.
  for (const float x : {0.0f, 1.0f}) {
    const ReloadPose p = reload_pose(x, 0);
    EXPECT_EQ(p.phase_a, 0.0f) << x;
    EXPECT_EQ(p.phase_b, 0.0f) << x;
    EXPECT_NEAR(p.offset.length(), 0.0f, 1e-7f) << x;
    EXPECT_EQ(p.tilt, 0.0f) << x;
    EXPECT_FALSE(p.in_window) << x;
  }
}

TEST(ReloadPose, at_the_middle_the_magazine_is_out_by_the_weapon_column) {
  // The factor is 1 - 0.22 * s, where s is the smoothstep t * t * (3 - 2t) at t = 1/6, about
  // 0.0741. That gives 0.9837, and it scales all three offset components alike.
  const float k = 1.0f - 0.22f * (1.0f / 36.0f) * (3.0f - 2.0f / 6.0f);
  EXPECT_NEAR(k, 0.98370f, 5e-6f);
  const ReloadPose p = reload_pose(0.5f, 0);
  EXPECT_TRUE(p.in_window);
  EXPECT_NEAR(p.tilt, -0.22f, 1e-6f);
  EXPECT_NEAR(p.offset.x, -0.101f * k, 1e-6f);
  EXPECT_NEAR(p.offset.y, -0.135f * k, 1e-6f);
  EXPECT_NEAR(p.offset.z, 0.058f * k, 1e-6f);
  // Ripple's column, and an index outside the roster takes the last row.
  EXPECT_NEAR(reload_pose(0.5f, 6).offset.y, 0.129f * k, 1e-6f);
  // Row 8 is the last, so 255 must give exactly the same offset instead of reading past the table.
  const ReloadPose other = reload_pose(0.5f, 255);
  const ReloadPose last = reload_pose(0.5f, 8);
  EXPECT_EQ(other.offset, last.offset);
  EXPECT_NEAR(last.offset.x, -0.096f * k, 1e-6f);
  // The window's upper edge lies between 0.5, which is inside, and 0.55, which is not.
  EXPECT_FALSE(reload_pose(0.55f, 0).in_window);
  EXPECT_TRUE(reload_pose(0.49f, 0).in_window);
}

}  // namespace
}  // namespace kelvo::game::combat_pose
