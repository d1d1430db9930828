/*
 * Checks that a head matrix splits into scale, rotation and translation and goes back together,
 * and that blending two such poses takes the shorter turn.
 */
#include "kelvo/digitaltwin/hair_physics/head_pose.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo::digitaltwin::hair::hair_physics {
namespace {

using fw::Quat;
using fw::Vec3;

void expect_matrix_near(const fw::Mat4& a, const fw::Mat4& b, float tol) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a.at(c, r), b.at(c, r), tol) << c << "," << r;
  }
}

TEST(HeadPose, a_matrix_splits_into_axis_scale_rotation_and_translation_and_back) {
  const Quat q = (Quat::from_rotation_y(0.8f) * Quat::from_rotation_x(-0.4f)).normalize();
  // Three different scales and a turn about two axes make swapped axes or a wrong order of
  // multiplication show.
  const fw::Mat4 m = fw::Mat4::from_scale_rotation_translation(Vec3(1.1f, 0.9f, 1.3f), q, Vec3(2.0f, 1.5f, -3.0f));
  const HeadPose p = HeadPose::from_matrix(m);
  EXPECT_NEAR(p.scale.x, 1.1f, 1e-6f);
  EXPECT_NEAR(p.scale.y, 0.9f, 1e-6f);
  EXPECT_NEAR(p.scale.z, 1.3f, 1e-6f);
  EXPECT_NEAR(p.max_scale(), 1.3f, 1e-6f);
  EXPECT_NEAR(rotation_angle(p.rotation, q), 0.0f, 1e-3f);
  EXPECT_EQ(p.translation, Vec3(2.0f, 1.5f, -3.0f));
  expect_matrix_near(p.to_matrix(), m, 1e-6f);
}

TEST(HeadPose, blending_follows_the_shorter_arc_and_ends_on_both_poses) {
  HeadPose a;
  HeadPose b;
  // Going straight to this sign would turn 2 pi - 1 rad the long way round; the blend has to allow
  // for it so that halfway is 0.5 rad.
  b.rotation = -Quat::from_rotation_y(1.0f);  // the same turn, the far sign
  b.translation = Vec3(1.0f, 0.0f, 0.0f);
  b.scale = Vec3(2.0f, 2.0f, 2.0f);
  const HeadPose half = blend(a, b, 0.5f);
  EXPECT_NEAR(rotation_angle(half.rotation, Quat::from_rotation_y(0.5f)), 0.0f, 1e-3f);
  EXPECT_NEAR(half.translation.x, 0.5f, 1e-6f);
  EXPECT_NEAR(half.scale.y, 1.5f, 1e-6f);
  // Angles are compared instead of components, since q and -q are the same turn.
  EXPECT_NEAR(rotation_angle(blend(a, b, 1.0f).rotation, b.rotation), 0.0f, 1e-3f);
  EXPECT_NEAR(rotation_angle(blend(a, b, 0.0f).rotation, a.rotation), 0.0f, 1e-3f);
  // Nearly equal rotations take the normalised line form.
  const Quat close = Quat::from_rotation_z(1e-5f);
  // A slerp divides by the sine of the angle, which is close to zero here.
  EXPECT_NEAR(shortest_slerp(Quat::IDENTITY, close, 0.5f).length(), 1.0f, 1e-6f);
  EXPECT_NEAR(rotation_angle(Quat::IDENTITY, Quat::from_rotation_x(1.2f)), 1.2f, 1e-5f);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::hair_physics
