#pragma once
// The pose every locomotion layer exchanges (22 model-space joint
// transforms) and the pure functions that build, repair and combine poses.
// A point p of the rest body moving with joint j goes to
// translation_j + rotation_j (p - rest_j). Everything here is allocation-free
// and works on plain values.

#include <array>
#include <cmath>
#include <cstddef>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/scan_character/body.hpp"

namespace kelvo::digitaltwin::scan_character {

// One joint: rotation relative to rest, posed position, scale (always 1
// from these functions).
struct JointPose {
  fw::Quat rotation = fw::Quat::IDENTITY;
  fw::Vec3 translation{};
  fw::Vec3 scale{1.0f, 1.0f, 1.0f};
  friend bool operator==(const JointPose&, const JointPose&) = default;
};

using Pose = std::array<JointPose, JOINT_COUNT>;

inline constexpr float TAU = 6.28318530717958647692f;
inline constexpr float PI = 3.14159265358979323846f;

// Rotations about the body's x (pitch), y (yaw) and z (roll) axes.
fw::Quat qx(float angle) noexcept;
fw::Quat qy(float angle) noexcept;
fw::Quat qz(float angle) noexcept;

// The shorter arc from a to b; normalised linear interpolation above a dot
// product of 0.9999999.
fw::Quat pose_slerp(fw::Quat a, fw::Quat b, float w) noexcept;

// Every joint at its rest position, identity rotation, unit scale.
Pose rest_pose(const BodyProxies& proxies) noexcept;

inline JointPose& joint(Pose& pose, BodyJoint j) noexcept { return pose[static_cast<std::size_t>(j)]; }
inline const JointPose& joint(const Pose& pose, BodyJoint j) noexcept { return pose[static_cast<std::size_t>(j)]; }

// Joint by joint: slerp of rotations, a(1 - w) + b w of translations, scale 1.
Pose blend_poses(const Pose& a, const Pose& b, float w) noexcept;
// The same blend with the legs re-solved to their rest lengths and the arms
// re-chained from the shoulders.
Pose blend_poses_keep_limbs(const Pose& a, const Pose& b, float w, const BodyProxies& proxies) noexcept;

// Writes the hip, knee, ankle and toe of one side: the ankle target is
// brought within 0.002 of full reach, the knee bends along (0.13 side, 0, 1)
// and the foot takes `pitch` about x.
void place_leg(Pose& pose, const BodyProxies& proxies, const LimbJoints& side, fw::Vec3 hip, fw::Vec3 ankle_target,
               float pitch) noexcept;
// Writes both shoulders, elbows and wrists from the placed chest: upper arm
// chest x qz(abduction side) x qx(side_swing side + swing), forearm bent by
// `bend`, both kept clear of the torso.
void place_arms(Pose& pose, const BodyProxies& proxies, float swing, float bend, float abduction,
                float side_swing) noexcept;
// Writes the neck (0.43 of the way from the chest's rotation to `head`) and
// the head turned about the skull base.
void orient_head(const BodyProxies& proxies, Pose& pose, fw::Quat head) noexcept;
// Moves the pose vertically so that its lowest contact (heels, toe tips,
// and with `whole_body` the shoulders, knees, elbows, wrists, pelvis, chest
// and head less their clearances) ends at y = -sole_height.
Pose ground_pose(const BodyProxies& proxies, const Pose& pose, float sole_height, bool whole_body) noexcept;

// A looped Catmull-Rom curve of 32 keys sampled at `phase` in [0, 1).
template <std::size_t N>
std::array<float, N> sample_cycle_curve(const std::array<std::array<float, N>, 32>& keys, float phase) noexcept;
extern template std::array<float, 6> sample_cycle_curve<6>(const std::array<std::array<float, 6>, 32>&, float) noexcept;
extern template std::array<float, 8> sample_cycle_curve<8>(const std::array<std::array<float, 8>, 32>&, float) noexcept;

struct LegLengths {
  float thigh, shin;
};
LegLengths leg_bone_lengths(const LimbJoints& side, const BodyProxies& proxies) noexcept;

struct ArmChainRest {
  fw::Vec3 shoulder;  // under the posed chest
  fw::Vec3 upper;     // rest elbow - rest shoulder
  fw::Vec3 forearm;   // rest wrist - rest elbow
};
ArmChainRest arm_chain_rest(const LimbJoints& side, const BodyProxies& proxies, const JointPose& chest) noexcept;

// The fractional part x - trunc(x): phases and clip positions wrap with it.
inline float fraction(float x) noexcept { return x - std::trunc(x); }

// The ground points of side k (0 right, 1 left, as LIMB_JOINTS).
inline fw::Vec3 heel_point(const BodyProxies& p, std::size_t k) noexcept { return k == 0 ? p.heel_right : p.heel_left; }
inline fw::Vec3 toe_tip_point(const BodyProxies& p, std::size_t k) noexcept {
  return k == 0 ? p.toe_tip_right : p.toe_tip_left;
}

// `rest_point` carried by a posed joint whose rest position is `rest_joint`.
inline fw::Vec3 carry(const JointPose& j, fw::Vec3 rest_joint, fw::Vec3 rest_point) noexcept {
  return j.translation + j.rotation * (j.scale * (rest_point - rest_joint));
}

}  // namespace kelvo::digitaltwin::scan_character
