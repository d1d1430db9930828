/*
 * Provides the pose operations shared by the movement code: axis rotations, blending, limb and
 * head placement, grounding and cyclic curve sampling. Joint rotations and positions are all in
 * one common space rather than relative to a parent, so moving a joint does not carry its
 * children; each function recomputes the dependent joints itself. Bone lengths and offsets come
 * from the rest positions in BodyProxies. The chest must be placed before the head or arms are.
 */
#include "kelvo/digitaltwin/scan_character/locomotion/pose.hpp"

#include <cmath>
#include <limits>

#include "kelvo/digitaltwin/scan_character/locomotion/limb_solvers.hpp"

namespace kelvo::digitaltwin::scan_character {

namespace {

constexpr fw::Vec3 ONE{1.0f, 1.0f, 1.0f};

fw::Vec3 mix(fw::Vec3 a, fw::Vec3 b, float w) noexcept { return a * (1.0f - w) + b * w; }

fw::Vec3 rest(const BodyProxies& p, std::uint64_t j) noexcept { return p.joints[j]; }

// Shortest-arc rotation between two directions, each normalised first.
fw::Quat arc(fw::Vec3 from, fw::Vec3 to) noexcept { return fw::Quat::from_rotation_arc(from.normalize(), to.normalize()); }

}  // namespace

fw::Quat qx(float angle) noexcept { return {std::sin(angle * 0.5f), 0.0f, 0.0f, std::cos(angle * 0.5f)}; }
fw::Quat qy(float angle) noexcept { return {0.0f, std::sin(angle * 0.5f), 0.0f, std::cos(angle * 0.5f)}; }
fw::Quat qz(float angle) noexcept { return {0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f)}; }

// Expects unit quaternions. Since b and -b are the same rotation, flipping b on a negative dot
// product takes the shorter way round.
fw::Quat pose_slerp(fw::Quat a, fw::Quat b, float w) noexcept {
  float d = a.dot(b);
  if (d < 0.0f) {
    b = -b;
    d = -d;
  }
  // Nearly equal rotations would divide by a sine close to zero, and rounding can push d above 1,
  // where acos has no result. A normalised linear mix covers both.
  if (d > 0.9999999f) return (a * (1.0f - w) + b * w).normalize();
  const float theta = std::acos(d);
  const float sine = std::sin(theta);
  return (a * std::sin((1.0f - w) * theta) + b * std::sin(w * theta)) * (1.0f / sine);
}

Pose rest_pose(const BodyProxies& proxies) noexcept {
  Pose pose;
  for (std::size_t j = 0; j < JOINT_COUNT; ++j) pose[j] = JointPose{fw::Quat::IDENTITY, proxies.joints[j], ONE};
  return pose;
}

// Joints are mixed independently and positions move in straight lines, so bones can shrink:
// halfway between two directions 90 degrees apart, a bone has only about 0.71 of its length.
Pose blend_poses(const Pose& a, const Pose& b, float w) noexcept {
  Pose out;
  for (std::size_t j = 0; j < JOINT_COUNT; ++j)
    out[j] = JointPose{pose_slerp(a[j].rotation, b[j].rotation, w), mix(a[j].translation, b[j].translation, w), ONE};
  return out;
}

// Repairs the bone lengths that blend_poses can lose. Legs keep the blended hip and ankle and get
// a new knee, which holds the feet in place; arms keep the blended rotations and get new elbow and
// wrist positions.
Pose blend_poses_keep_limbs(const Pose& a, const Pose& b, float w, const BodyProxies& proxies) noexcept {
  Pose out = blend_poses(a, b, w);
  for (const LimbJoints& side : LIMB_JOINTS) {
    const LegLengths lengths = leg_bone_lengths(side, proxies);
    // Stops 0.001 shorter than the solver's own limit, so the solver does not clamp and the shin
    // really ends at the ankle.
    const float reach = lengths.thigh + lengths.shin - 0.002f;
    const fw::Vec3 hip = out[side.hip].translation;
    fw::Vec3 ankle = out[side.ankle].translation;
    const fw::Vec3 span = ankle - hip;
    const float distance = span.length();
    if (distance > reach) ankle = hip + span * (reach / distance);
    const fw::Vec3 knee = solve_two_bone(hip, ankle, lengths.thigh, lengths.shin, {0.11f * side.side, 0.0f, 1.0f});
    // These replace the blended rotations, which no longer match the newly solved knee. The
    // ankle's blended rotation is kept and carries the toe.
    out[side.hip].rotation = arc(rest(proxies, side.knee) - rest(proxies, side.hip), knee - hip);
    out[side.knee].rotation = arc(rest(proxies, side.ankle) - rest(proxies, side.knee), ankle - knee);
    out[side.knee].translation = knee;
    out[side.ankle].translation = ankle;
    out[side.toe].translation =
        ankle + out[side.ankle].rotation * (rest(proxies, side.toe) - rest(proxies, side.ankle));
  }
  for (const LimbJoints& side : LIMB_JOINTS) {
    const JointPose& shoulder = out[side.shoulder];
    const fw::Vec3 elbow =
        shoulder.translation +
        shoulder.rotation * (shoulder.scale * (rest(proxies, side.elbow) - rest(proxies, side.shoulder)));
    // The elbow has to be stored before the wrist is derived from it.
    out[side.elbow].translation = elbow;
    const JointPose& e = out[side.elbow];
    out[side.wrist].translation =
        elbow + e.rotation * (e.scale * (rest(proxies, side.wrist) - rest(proxies, side.elbow)));
  }
  return out;
}

// Solves one leg from hip to ankle, with the knee bending towards +z and slightly outwards. A
// target beyond reach is pulled back along the line from the hip, so the stored ankle can differ
// from the one asked for. The foot takes its pitch directly, independent of the shin.
void place_leg(Pose& pose, const BodyProxies& proxies, const LimbJoints& side, fw::Vec3 hip, fw::Vec3 ankle_target,
               float pitch) noexcept {
  const LegLengths lengths = leg_bone_lengths(side, proxies);
  const float reach = lengths.thigh + lengths.shin - 0.002f;
  fw::Vec3 target = ankle_target;
  const fw::Vec3 span = target - hip;
  const float distance = span.length();
  if (distance > reach) target = hip + span * (reach / distance);
  const fw::Vec3 knee = solve_two_bone(hip, target, lengths.thigh, lengths.shin, {0.13f * side.side, 0.0f, 1.0f});
  const fw::Quat foot = qx(pitch);
  pose[side.hip] = {arc(rest(proxies, side.knee) - rest(proxies, side.hip), knee - hip), hip, ONE};
  pose[side.knee] = {arc(rest(proxies, side.ankle) - rest(proxies, side.knee), target - knee), knee, ONE};
  pose[side.ankle] = {foot, target, ONE};
  pose[side.toe] = {foot, target + foot * (rest(proxies, side.toe) - rest(proxies, side.ankle)), ONE};
}

void place_arms(Pose& pose, const BodyProxies& proxies, float swing, float bend, float abduction,
                float side_swing) noexcept {
  const JointPose& chest = joint(pose, BodyJoint::chest);
  const float s = proxies.height_scale;
  for (const LimbJoints& side : LIMB_JOINTS) {
    const float j = side.side;
    const fw::Vec3 shoulder = carry(chest, proxies.joint(BodyJoint::chest), rest(proxies, side.shoulder));
    // Multiplying by j mirrors abduction and side_swing between the arms, while swing moves both
    // the same way.
    const fw::Quat upper = chest.rotation * qz(abduction * j) * qx(side_swing * j + swing);
    const ArmBonePlacement elbow = place_arm_bone(
        shoulder, rest(proxies, side.elbow) - rest(proxies, side.shoulder), upper, j, 0.207f * s);
    // The bend is added to the upper arm's rotation after its clearance correction, so the forearm
    // follows any outward push.
    const fw::Quat fore = elbow.rotation * qx(bend);
    const ArmBonePlacement wrist =
        place_arm_bone(elbow.end, rest(proxies, side.wrist) - rest(proxies, side.elbow), fore, j, 0.174f * s);
    pose[side.shoulder] = {elbow.rotation, shoulder, ONE};
    pose[side.elbow] = {wrist.rotation, elbow.end, ONE};
    pose[side.wrist] = {wrist.rotation, wrist.end, ONE};
  }
}

// Puts the neck 43 percent of the way from the chest's rotation to the head's, then turns the head
// about a base point just below and behind it. With all rotations at rest the offsets add up to
// the rest head position.
void orient_head(const BodyProxies& proxies, Pose& pose, fw::Quat head) noexcept {
  const JointPose& chest = joint(pose, BodyJoint::chest);
  const float s = proxies.height_scale;
  const fw::Vec3 rest_head = proxies.joint(BodyJoint::head);
  const fw::Vec3 rest_neck = proxies.joint(BodyJoint::neck);
  const fw::Quat neck_rotation = pose_slerp(chest.rotation, head, 0.43f);
  const fw::Vec3 neck = carry(chest, proxies.joint(BodyJoint::chest), rest_neck);
  const fw::Vec3 base{rest_head.x, rest_head.y - 0.113f * s, rest_head.z - 0.033f * s};
  joint(pose, BodyJoint::neck) = {neck_rotation, neck, ONE};
  joint(pose, BodyJoint::head) = {head, neck + neck_rotation * (base - rest_neck) + head * (rest_head - base), ONE};
}

// Shifts the whole pose vertically so its lowest contact ends at -sole_height; the shape does not
// change. With sole_height 0.02 and a lowest contact at 0.05, everything drops by 0.07. Contacts
// are the heels and toe tips, plus padded body joints when whole_body is set, for poses where
// other parts may touch the ground.
Pose ground_pose(const BodyProxies& proxies, const Pose& pose, float sole_height, bool whole_body) noexcept {
  const fw::Vec3 down{0.0f, sole_height, 0.0f};
  const float s = proxies.height_scale;
  float m = std::numeric_limits<float>::infinity();
  const auto take = [&](float candidate) {
    if (candidate < m) m = candidate;  // a NaN never wins
  };
  for (std::size_t k = 0; k < 2; ++k) {
    const LimbJoints& side = LIMB_JOINTS[k];
    take(carry(pose[side.ankle], rest(proxies, side.ankle), heel_point(proxies, k) - down).y);
    take(carry(pose[side.toe], rest(proxies, side.toe), toe_tip_point(proxies, k) - down).y);
  }
  if (whole_body) {
    for (const LimbJoints& side : LIMB_JOINTS) {
      take(pose[side.shoulder].translation.y - 0.06f * s);
      take(pose[side.knee].translation.y - 0.052f * s);
      take(pose[side.elbow].translation.y - 0.048f * s);
      take(pose[side.wrist].translation.y - 0.063f * s);
    }
    take(joint(pose, BodyJoint::pelvis).translation.y - 0.128f * s);
    take(joint(pose, BodyJoint::chest).translation.y - 0.123f * s);
    take(joint(pose, BodyJoint::head).translation.y - 0.146f * s);
  }
  Pose out = pose;
  // Only a pose with no number among its contacts gets here unmoved.
  if (!std::isfinite(m)) return out;
  for (JointPose& j : out) j.translation.y -= sole_height + m;
  return out;
}

// Samples 32 evenly spaced keys as a closed loop, one cycle per unit of phase. Phase 0.99 gives u
// = 31.68, so it runs from key 31 to key 0 at t = 0.68.
template <std::size_t N>
std::array<float, N> sample_cycle_curve(const std::array<std::array<float, N>, 32>& keys, float phase) noexcept {
  const float u = 32.0f * phase;
  const float fi = std::floor(u);
  const float t = u - fi;
  // The remainder of a negative number is negative in C++, so 32 is added before the second
  // modulo: -1 becomes 31.
  const auto wrap = [](long k) { return static_cast<std::size_t>(((k % 32) + 32) % 32); };
  const long i = static_cast<long>(fi);
  const auto& p0 = keys[wrap(i - 1)];
  const auto& p1 = keys[wrap(i)];
  const auto& p2 = keys[wrap(i + 1)];
  const auto& p3 = keys[wrap(i + 2)];
  // A cubic through p1 and p2 whose slopes come from the neighbouring keys. The slope term is zero
  // at t = 0 and t = 1, so keys are hit exactly and joins stay smooth.
  const float s = t * t * (3.0f - 2.0f * t);
  std::array<float, N> out{};
  for (std::size_t c = 0; c < N; ++c)
    out[c] = (1.0f - s) * p1[c] + s * p2[c] +
             t * (1.0f - t) * ((1.0f - t) * (p2[c] - p0[c]) / 2.0f - t * (p3[c] - p1[c]) / 2.0f);
  return out;
}
// The template body lives in this source file, so each width used elsewhere needs an instantiation
// here to link.
template std::array<float, 6> sample_cycle_curve<6>(const std::array<std::array<float, 6>, 32>&, float) noexcept;
template std::array<float, 8> sample_cycle_curve<8>(const std::array<std::array<float, 8>, 32>&, float) noexcept;

// Measured on the rest positions, so the lengths do not depend on the current pose.
LegLengths leg_bone_lengths(const LimbJoints& side, const BodyProxies& proxies) noexcept {
  return {(rest(proxies, side.hip) - rest(proxies, side.knee)).length(),
          (rest(proxies, side.knee) - rest(proxies, side.ankle)).length()};
}

// The shoulder is carried along with the given chest, but the two bone vectors stay in their rest
// orientation for the caller to rotate.
ArmChainRest arm_chain_rest(const LimbJoints& side, const BodyProxies& proxies, const JointPose& chest) noexcept {
  return {carry(chest, proxies.joint(BodyJoint::chest), rest(proxies, side.shoulder)),
          rest(proxies, side.elbow) - rest(proxies, side.shoulder),
          rest(proxies, side.wrist) - rest(proxies, side.elbow)};
}

}  // namespace kelvo::digitaltwin::scan_character
