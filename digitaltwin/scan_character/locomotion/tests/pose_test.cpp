/*
 * Checks the pose functions against the male build: blending rotations and whole poses, sampling a
 * looping key curve, grounding, and placing a leg or the head. The pose tests start from
 * rest_pose, disturb some joints or ask for a target, run one function and compare the result with
 * the rest body or with numbers worked out by hand. The tests share only the constant body from
 * male(), so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/digitaltwin/scan_character/locomotion/pose.hpp"
#include "pose_test_support.hpp"

namespace sc = kelvo::digitaltwin::scan_character;
using pose_test::at;
using pose_test::male;
using pose_test::near;
using sc::BodyJoint;

namespace {

// The half angles differ by 5e-6, so the float dot product rounds to 1 and a spherical blend would
// divide by a vanishing sine. The result must equal the normalised linear mix exactly, so even a
// reordering that changes the last bit fails here.
TEST(PoseSlerp, near_parallel_quaternions_interpolate_linearly_and_normalise) {
  const fw::Quat a = sc::qx(0.1f);
  const fw::Quat b = sc::qx(0.1f + 1e-5f);
  const fw::Quat mid = sc::pose_slerp(a, b, 0.5f);
  const fw::Quat expected = (a * 0.5f + b * 0.5f).normalize();
  EXPECT_EQ(mid, expected);
  EXPECT_NEAR(mid.length(), 1.0f, 1e-6f);
}

TEST(PoseSlerp, opposite_quaternions_take_the_shorter_arc) {
  const fw::Quat a = sc::qy(0.2f);
  const fw::Quat b = -sc::qy(0.8f);  // the same rotation as qy(0.8), other hemisphere
  // The dot product is -cos(0.3), about -0.955, so one end has to be negated first. Blending the
  // raw values would end half a turn away from qy(0.5).
  const fw::Quat mid = sc::pose_slerp(a, b, 0.5f);
  EXPECT_TRUE(near(mid, sc::qy(0.5f), 1e-6f));
  // An exact antipode of a is a itself: the blend stays there.
  EXPECT_TRUE(near(sc::pose_slerp(a, -a, 0.3f), a, 1e-6f));
}

TEST(BlendPoses, weight_zero_keeps_the_first_pose_and_sets_unit_scale) {
  sc::Pose a = sc::rest_pose(male());
  sc::Pose b = a;
  for (std::size_t j = 0; j < sc::JOINT_COUNT; ++j) {
    // The offset grows with the joint index, so a value taken from the wrong joint shows up.
    a[j].translation += fw::Vec3{0.01f * float(j), 0.0f, 0.0f};
    a[j].scale = {2.0f, 2.0f, 2.0f};
    b[j].rotation = sc::qz(0.3f);
  }
  const sc::Pose out = sc::blend_poses(a, b, 0.0f);
  for (std::size_t j = 0; j < sc::JOINT_COUNT; ++j) {
    EXPECT_EQ(out[j].translation, a[j].translation);
    // Scale is reset and not blended: even at weight 0 the 2 of the first pose does not come
    // through.
    EXPECT_EQ(out[j].scale, fw::Vec3(1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(near(out[j].rotation, a[j].rotation, 1e-7f));
  }
}

TEST(SampleCycleCurve, phase_099_uses_keys_30_31_0_and_1) {
  std::array<std::array<float, 8>, 32> keys{};
  // Only keys 30, 31, 0 and 1 carry values; a sample reading any other key
  // would differ from the Hermite of these four.
  keys[30][0] = 1.0f;
  keys[31][0] = 2.0f;
  keys[0][0] = 4.0f;
  keys[1][0] = 8.0f;
  keys[29][0] = 100.0f;
  keys[2][0] = 100.0f;
  // 32 * 0.99 = 31.68, so the sample lies between key 31 and key 0 with t = 0.68.
  const float u = 32.0f * 0.99f;
  const float t = u - std::floor(u);
  const float s = t * t * (3.0f - 2.0f * t);
  // The slope at a key is half the difference of its neighbours: 1.5 at key 31 and 3 at key 0.
  // With s = 0.758 the sum is 3.517 - 0.339, about 3.177.
  const float expected = (1.0f - s) * 2.0f + s * 4.0f + t * (1.0f - t) * ((1.0f - t) * (4.0f - 1.0f) / 2.0f - t * (8.0f - 2.0f) / 2.0f);
  EXPECT_FLOAT_EQ(sc::sample_cycle_curve(keys, 0.99f)[0], expected);
  // On a key the curve passes through it.
  std::array<std::array<float, 6>, 32> six{};
  for (std::size_t k = 0; k < 32; ++k) six[k][5] = float(k);
  // 5/32 is exact in binary, so t is 0 and the slope terms drop out. Reading the last of six
  // columns also covers a second key width.
  EXPECT_FLOAT_EQ(sc::sample_cycle_curve(six, 5.0f / 32.0f)[5], 5.0f);
}

TEST(GroundPose, the_rest_pose_stays_put_with_sole_height_0_and_003) {
  const sc::Pose rest = sc::rest_pose(male());
  for (const float sole : {0.0f, 0.03f}) {
    for (const bool whole : {false, true}) {
      const sc::Pose out = sc::ground_pose(male(), rest, sole, whole);
      EXPECT_TRUE(near(out, rest, 1e-6f)) << sole << " " << whole;
    }
  }
}

TEST(GroundPose, a_lifted_pose_comes_down_to_one_sole_below_the_origin) {
  sc::Pose lifted = sc::rest_pose(male());
  for (sc::JointPose& j : lifted) j.translation.y += 0.2f;
  // Lowered by the sole, the contacts stand at 0.2 - 0.02 = 0.18; bringing them to -0.02 takes a
  // shift of -0.2, so the sole cancels out.
  const sc::Pose out = sc::ground_pose(male(), lifted, 0.02f, false);
  // The contacts are measured one sole lower and end at y = -0.02: that is
  // the rest pose again.
  EXPECT_TRUE(near(out, sc::rest_pose(male()), 1e-5f));
  // The whole-body flag lets a knee sunk below the floor lift the pose.
  sc::Pose sunk = sc::rest_pose(male());
  sunk[4].translation.y = -0.1f;
  const sc::Pose whole = sc::ground_pose(male(), sunk, 0.0f, true);
  // The knee ends at 0.052, which is a lift of 0.152 from -0.1.
  EXPECT_NEAR(whole[4].translation.y - 0.052f, 0.0f, 1e-6f);
}

TEST(PlaceLeg, an_ankle_out_of_reach_ends_0002_short_on_the_line_from_the_hip) {
  sc::Pose pose = sc::rest_pose(male());
  const sc::LimbJoints& right = sc::LIMB_JOINTS[0];
  const fw::Vec3 hip = male().joints[right.hip];
  // The distance is sqrt(0.01 + 4 + 0.09), about 2.02 m, which is longer than the leg.
  const fw::Vec3 far{hip.x + 0.1f, hip.y - 2.0f, hip.z + 0.3f};
  sc::place_leg(pose, male(), right, hip, far, 0.0f);
  const sc::LegLengths l = sc::leg_bone_lengths(right, male());
  const fw::Vec3 ankle = pose[right.ankle].translation;
  EXPECT_NEAR((ankle - hip).length(), l.thigh + l.shin - 0.002f, 1e-5f);
  EXPECT_TRUE(near((ankle - hip).normalize(), (far - hip).normalize(), 1e-6f));
  // The hip rotation carries the rest thigh onto hip -> knee.
  const fw::Vec3 knee = pose[right.knee].translation;
  const fw::Vec3 thigh = male().joints[right.knee] - male().joints[right.hip];
  EXPECT_TRUE(near(hip + pose[right.hip].rotation * thigh, knee, 1e-5f));
}

TEST(OrientHead, identity_rotation_keeps_neck_and_head_at_rest) {
  sc::Pose pose = sc::rest_pose(male());
  sc::orient_head(male(), pose, fw::Quat::IDENTITY);
  EXPECT_TRUE(near(at(pose, BodyJoint::neck), male().joint(BodyJoint::neck), 1e-6f));
  EXPECT_TRUE(near(at(pose, BodyJoint::head), male().joint(BodyJoint::head), 1e-6f));
  // A nod turns the head about the skull base, not about its own point.
  sc::orient_head(male(), pose, sc::qx(0.3f));
  // The identity call left the head at rest. A point above the pivot moves towards +z by its
  // height times sin(0.3), while a turn about its own point would leave z unchanged.
  EXPECT_GT(at(pose, BodyJoint::head).z, male().joint(BodyJoint::head).z);
}

TEST(BlendPosesKeepLimbs, blended_legs_keep_their_rest_lengths) {
  const sc::Pose a = sc::rest_pose(male());
  sc::Pose b = a;
  for (const sc::LimbJoints& side : sc::LIMB_JOINTS) {
    // The ankle moves 0.5 m while the knee stays, so the shin of b no longer has its rest length,
    // and a plain average of positions would carry that into the result.
    b[side.ankle].translation += fw::Vec3{0.0f, 0.3f, 0.4f};
    b[side.shoulder].rotation = sc::qx(-0.8f);
  }
  const sc::Pose out = sc::blend_poses_keep_limbs(a, b, 0.5f, male());
  for (const sc::LimbJoints& side : sc::LIMB_JOINTS) {
    const sc::LegLengths l = sc::leg_bone_lengths(side, male());
    EXPECT_NEAR((out[side.knee].translation - out[side.hip].translation).length(), l.thigh, 1e-5f);
    EXPECT_NEAR((out[side.ankle].translation - out[side.knee].translation).length(), l.shin, 1e-5f);
    const float upper = (male().joints[side.elbow] - male().joints[side.shoulder]).length();
    EXPECT_NEAR((out[side.elbow].translation - out[side.shoulder].translation).length(), upper, 1e-5f);
  }
}

}  // namespace
