/*
 * Compares vectors, rotations and poses within a tolerance and supplies the bodies and the mirror
 * image that the locomotion tests measure against. The pose overload of near calls the vector and
 * quaternion ones joint by joint, so a failure names the first joint that differs. mirrored relies
 * on mirror_joint to find the source joint on the other side.
 */
#pragma once
// Shared checks of the locomotion tests: near-equal vectors, quaternions
// and poses, and the mirror image of a pose in x.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/pose.hpp"

namespace pose_test {

namespace sc = kelvo::digitaltwin::scan_character;

// A distance that is not a number fails the comparison and is reported as a failure.
inline ::testing::AssertionResult near(fw::Vec3 a, fw::Vec3 b, float tolerance) {
  if ((a - b).length() <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << "), distance " << (a - b).length();
}

// Same rotation (q and -q alike).
inline ::testing::AssertionResult near(fw::Quat a, fw::Quat b, float tolerance) {
  // For unit quaternions |dot| is the cosine of half the angle between the rotations, so the
  // tolerance is not an angle: 1e-6 still accepts about 0.0028 rad.
  const float d = std::abs(a.dot(b));
  if (1.0f - d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "quaternions differ: |dot| " << d;
}

// Scale is not compared; a test that cares about it has to check it separately.
inline ::testing::AssertionResult near(const sc::Pose& a, const sc::Pose& b, float tolerance) {
  for (std::size_t j = 0; j < sc::JOINT_COUNT; ++j) {
    if (!near(a[j].translation, b[j].translation, tolerance)) return near(a[j].translation, b[j].translation, tolerance) << " at joint " << j;
    if (!near(a[j].rotation, b[j].rotation, tolerance)) return ::testing::AssertionFailure() << "rotation of joint " << j;
  }
  return ::testing::AssertionSuccess();
}

// Built on the first call and then shared, so the reference stays valid for later tests in the
// same run.
inline const sc::BodyProxies& male() {
  static const sc::BodyProxies p = sc::body_contact_proxies(sc::BodySex::Male);
  return p;
}
inline const sc::BodyProxies& female() {
  static const sc::BodyProxies p = sc::body_contact_proxies(sc::BodySex::Female);
  return p;
}

// The joint on the other side of the body (the torso joints map to
// themselves).
inline std::size_t mirror_joint(std::size_t j) {
  // Both directions are tried: joint 4 is found in the first round and gives 11, joint 11 in the
  // second and gives 4. Joints 0, 1, 2 and 17 are in neither list.
  for (std::size_t k = 0; k < 2; ++k) {
    const sc::LimbJoints& a = sc::LIMB_JOINTS[k];
    const sc::LimbJoints& b = sc::LIMB_JOINTS[1 - k];
    const std::array<std::uint64_t, 9> from{a.hip, a.knee, a.ankle, a.toe, a.shoulder, a.elbow, a.wrist, a.hand, a.fingers};
    const std::array<std::uint64_t, 9> to{b.hip, b.knee, b.ankle, b.toe, b.shoulder, b.elbow, b.wrist, b.hand, b.fingers};
    for (std::size_t i = 0; i < 9; ++i)
      if (from[i] == j) return to[i];
  }
  return j;
}

// The pose reflected in the x = 0 plane.
inline sc::Pose mirrored(const sc::Pose& p) {
  sc::Pose out;
  for (std::size_t j = 0; j < sc::JOINT_COUNT; ++j) {
    const sc::JointPose& src = p[mirror_joint(j)];
    out[j].translation = {-src.translation.x, src.translation.y, src.translation.z};
    // A reflection in x keeps turns about x and reverses those about y and z: a nod stays a nod, a
    // turn to the left becomes one to the right.
    out[j].rotation = {src.rotation.x, -src.rotation.y, -src.rotation.z, src.rotation.w};
    out[j].scale = src.scale;
  }
  return out;
}

inline fw::Vec3 at(const sc::Pose& p, sc::BodyJoint j) { return p[static_cast<std::size_t>(j)].translation; }

}  // namespace pose_test
