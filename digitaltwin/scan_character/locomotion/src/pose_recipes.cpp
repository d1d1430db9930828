/*
 * Builds a whole-body pose from a few recipe numbers, working outward from the pelvis: chest and
 * head, then legs, then arms. The pelvis comes first because the chest and both hips are placed
 * relative to it. The factor e scales the sideways and twisting terms, so 0 gives a symmetric pose
 * and a change of sign mirrors it.
 */
#include "kelvo/digitaltwin/scan_character/locomotion/pose_recipes.hpp"

namespace kelvo::digitaltwin::scan_character {

Pose pose_from_recipe(const BodyProxies& proxies, const PoseRecipe& r, float e) noexcept {
  Pose pose = rest_pose(proxies);
  const float s = proxies.height_scale;
  const fw::Vec3 rest_pelvis = proxies.joint(BodyJoint::pelvis);
  const fw::Vec3 pelvis{0.024f * e * r.tuck, r.pelvis_height * s, rest_pelvis.z};
  const fw::Quat pelvis_rotation = qx(0.32f * r.torso_pitch);
  joint(pose, BodyJoint::pelvis) = {pelvis_rotation, pelvis, {1.0f, 1.0f, 1.0f}};
  const fw::Quat chest = qx(r.torso_pitch) * qy(-0.12f * e * r.tuck);
  joint(pose, BodyJoint::chest) = {chest, pelvis + chest * (proxies.joint(BodyJoint::chest) - rest_pelvis),
                                   {1.0f, 1.0f, 1.0f}};
  orient_head(proxies, pose, chest * qx(r.tuck / 2.0f) * qy(0.2f * e * r.tuck));
  for (const LimbJoints& side : LIMB_JOINTS) {
    const fw::Vec3 hip = pelvis + pelvis_rotation * (proxies.joints[side.hip] - rest_pelvis);
    // The foot target starts from the rest ankle, not from the moved hip, so lowering the pelvis
    // bends the knees instead of sinking the feet.
    const fw::Vec3 ankle = proxies.joints[side.ankle];
    // The right foot steps back for e > 0, the left forward.
    const fw::Vec3 target{ankle.x * (1.0f - 0.35f * r.tuck), ankle.y + r.foot_lift * s,
                          ankle.z + r.foot_forward + side.side * r.stride * e};
    place_leg(pose, proxies, side, hip, target, side.side * 0.22f * r.tuck * e);
  }
  place_arms(pose, proxies, r.arm_swing, r.elbow_bend, 0.13f * r.tuck - 0.03f, 0.27f * e);
  return pose;
}

}  // namespace kelvo::digitaltwin::scan_character
