/*
 * Builds whole-body poses for jumping and idling, either from flat arrays of key values or from a
 * few sine waves. Clips are sampled and mixed as keys first, the result is turned into joint
 * rotations and positions, and blending or grounding of whole poses comes last. Within a pose the
 * torso is placed before the head, legs and arms that hang from it. The jump carries its progress
 * between calls in the caller's RigJumpState; the other poses depend on their arguments alone.
 */
#include "kelvo/digitaltwin/scan_character/locomotion/keyframe_poses.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/scan_character/locomotion/limb_solvers.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"

namespace kelvo::digitaltwin::scan_character {

namespace {

constexpr fw::Vec3 ONE{1.0f, 1.0f, 1.0f};
constexpr fw::Vec3 DOWN{0.0f, -1.0f, 0.0f};

fw::Vec3 key_vec(const PoseKey& k, std::size_t at) noexcept { return {k[at], k[at + 1], k[at + 2]}; }

// A direction that has no length (or no number) becomes straight down.
fw::Vec3 unit_or_down(fw::Vec3 v) noexcept {
  const std::optional<fw::Vec3> n = v.try_normalize();
  return n ? *n : DOWN;
}

// Planted arms hang mostly along a fixed direction.
fw::Vec3 planted_direction(fw::Vec3 key, fw::Vec3 fixed) noexcept {
  const fw::Vec3 f = fixed.normalize();
  const std::optional<fw::Vec3> k = key.try_normalize();
  // The sum cannot cancel out: a key pointing exactly against f still leaves 0.62 - 0.38 = 0.24
  // along f.
  return unit_or_down(k ? *k * 0.38f + f * 0.62f : f);
}

}  // namespace

PoseKey lerp_pose_keys(const PoseKey& a, const PoseKey& b, float w) noexcept {
  PoseKey out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] * (1.0f - w) + b[i] * w;
  return out;
}

// Spreads the keys evenly over 0..1 and blends two neighbours: with five keys, position 0.6 gives
// x = 2.4, so keys 2 and 3 mix at weight 0.4. Positions outside the range hold an end key instead
// of wrapping. The clip needs at least one key.
PoseKey sample_clip(const PoseClip& clip, float position) noexcept {
  const std::size_t count = clip.keys.size();
  const float x = std::clamp(position, 0.0f, 1.0f) * static_cast<float>(count - 1);
  const float fi = std::floor(x);
  const auto i = static_cast<std::size_t>(fi);
  return lerp_pose_keys(clip.keys[i], clip.keys[std::min(i + 1, count - 1)], x - fi);
}

// Key layout: 0-2 pelvis offset, 3-5 chest pitch, yaw and roll, 6-7 head pitch and yaw, then four
// values per leg from 8 (ankle offset and foot pitch) and six per arm from 16 (two bone
// directions). Offsets scale with body height. When planted, the leg values and h are ignored and
// the ankles aim for their rest positions.
Pose pose_from_key(const BodyProxies& proxies, const PoseKey& k, bool planted, float h) noexcept {
  Pose pose = rest_pose(proxies);
  const float s = proxies.height_scale;
  const float delta = planted ? 0.019f : 0.025f;
  const fw::Vec3 rest_pelvis = proxies.joint(BodyJoint::pelvis);
  const fw::Vec3 rest_chest = proxies.joint(BodyJoint::chest);
  const fw::Vec3 offset{k[0] * s, (k[1] - delta) * s, k[2] * s};
  const fw::Vec3 pelvis = rest_pelvis + offset;
  // The pelvis takes about a third of the chest's yaw and roll and none of its pitch, so leaning
  // forward does not swing the hips.
  const fw::Quat p = qy(0.35f * k[4]) * qz(0.38f * k[5]);
  joint(pose, BodyJoint::pelvis) = {p, pelvis, ONE};
  const fw::Quat c = qy(k[4]) * qx(k[3]) * qz(k[5]);
  const fw::Vec3 chest = pelvis + c * (rest_chest - rest_pelvis);
  joint(pose, BodyJoint::chest) = {c, chest, ONE};
  orient_head(proxies, pose, qy(k[7] + 0.35f * k[4]) * qx(k[6] + 0.35f * k[3]));
  for (std::size_t n = 0; n < 2; ++n) {
    const LimbJoints& side = LIMB_JOINTS[n];
    const float sigma = side.side;
    const fw::Vec3 hip = pelvis + p * (proxies.joints[side.hip] - rest_pelvis);
    const fw::Vec3 rest_ankle = proxies.joints[side.ankle];
    const std::size_t f = 8 + 4 * n;
    if (planted) {
      place_leg(pose, proxies, side, hip, rest_ankle, 0.0f);
      continue;
    }
    const float fx = std::clamp(k[f], -0.15f, 0.15f) * s;
    const float fy = std::clamp(k[f + 1], -0.09f, 0.42f) * s;
    const float fz = std::clamp(k[f + 2], -0.48f, 0.48f) * s;
    const float pitch = k[f + 3];
    fw::Vec3 moved = rest_ankle + fw::Vec3{offset.x + fx, offset.y + fy, offset.z + fz};
    // Keeps the feet from crossing the middle: with s = 1 and sigma = -1, an x of -0.03 is pushed
    // out to -0.048.
    if (sigma * moved.x < 0.048f * s) moved.x = sigma * 0.048f * s;
    fw::Vec3 pivot = pitch <= 0.0f ? heel_point(proxies, n) : toe_tip_point(proxies, n);
    pivot.y -= h;
    // Adds the shift the ankle gets when the foot turns about its heel or toe tip, so that point
    // stays put while the foot pitches. At zero pitch the added term vanishes.
    const fw::Vec3 target = moved + (pivot + qx(pitch) * (rest_ankle - pivot) - rest_ankle);
    place_leg(pose, proxies, side, hip, target, pitch);
  }
  for (std::size_t n = 0; n < 2; ++n) {
    const LimbJoints& side = LIMB_JOINTS[n];
    const float sigma = side.side;
    const std::size_t a = 16 + 6 * n;
    fw::Vec3 d1 = key_vec(k, a);
    fw::Vec3 d2 = key_vec(k, a + 3);
    float clearance = 0.231f;
    if (planted) {
      d1 = planted_direction(d1, {0.13f * sigma, -1.0f, -0.07f});
      d2 = planted_direction(d2, {0.035f * sigma, -1.0f, 0.12f});
      clearance = 0.211f;
    } else {
      d1 = unit_or_down(d1);
      d2 = unit_or_down(d2);
    }
    const fw::Vec3 rest_shoulder = proxies.joints[side.shoulder];
    const fw::Vec3 rest_elbow = proxies.joints[side.elbow];
    const fw::Vec3 rest_wrist = proxies.joints[side.wrist];
    const fw::Vec3 shoulder = chest + c * (rest_shoulder - rest_chest);
    // Key directions are relative to the chest, hence the leading c. The forearm below is aimed
    // the same way, not relative to the upper arm, and starts at elbow.end because the clearance
    // step may have moved the elbow.
    const fw::Quat r1 = c * fw::Quat::from_rotation_arc((rest_elbow - rest_shoulder).normalize(), d1);
    const ArmBonePlacement elbow = place_arm_bone(shoulder, rest_elbow - rest_shoulder, r1, sigma, clearance * s);
    const fw::Quat r2 = c * fw::Quat::from_rotation_arc((rest_wrist - rest_elbow).normalize(), d2);
    const ArmBonePlacement wrist = place_arm_bone(elbow.end, rest_wrist - rest_elbow, r2, sigma, 0.194f * s);
    pose[side.shoulder] = {elbow.rotation, shoulder, ONE};
    pose[side.elbow] = {wrist.rotation, elbow.end, ONE};
    pose[side.wrist] = {wrist.rotation, wrist.end, ONE};
  }
  return pose;
}

// Mixes the standing and running clips by g at the same progress b, then eases late in the flight
// towards the same pose with its feet on the ground, so touchdown starts from contact.
Pose jump_flight_pose(float g, const BodyProxies& proxies, const ScanPoseLibrary& library, float b,
                      float h) noexcept {
  const PoseKey key = lerp_pose_keys(sample_clip(library.standing_flight, b), sample_clip(library.running_flight, b), g);
  const Pose flight = pose_from_key(proxies, key, false, h);
  return blend_poses(flight, ground_pose(proxies, flight, h, false), smoothstep(0.69f, 0.99f, b));
}

// Stage 1 with a finite progress plays the flight and arms a landing at time zero. Other calls
// advance that landing by dt until its length is used up, then clear the state and hand back
// current. Without an armed landing, current is returned unchanged.
Pose jump_pose_from_clips(RigJumpState& state, const BodyProxies& proxies, const ScanPoseLibrary& library,
                          std::uint32_t stage, float progress, float speed, float dt, float h,
                          const Pose& current) noexcept {
  if (stage == 1 && std::isfinite(progress)) {
    // The running share is fixed at takeoff, or when a new flight interrupts a landing already
    // under way, so speed changes in mid-air do not switch clips.
    if (state.flight.present != 1 || (state.landing.present == 1 && state.landing.value > 0.0f))
      state.run_weight = smoothstep(0.68f, 3.1f, speed);
    state.flight = {1, progress};
    state.landing = {1, 0.0f};
    const float g = state.run_weight;
    const Pose flight = jump_flight_pose(g, proxies, library, progress, h);
    // The fade from current ends at progress 0.16 for a standing jump and 0.30 for a running one.
    return blend_poses_keep_limbs(current, flight, smoothstep(0.0f, 0.14f * g + 0.16f, progress), proxies);
  }
  if (state.landing.present != 1) return current;
  const float g = state.run_weight;
  const float tau = state.landing.value;
  const float length = g * library.running_landing.duration + (1.0f - g) * library.standing_landing.duration;
  if (tau + dt >= length) {
    state.flight = {};
    state.landing = {};
    return current;
  }
  // The pose below still uses the old tau, so the first landing frame shows the very start of the
  // clip.
  state.landing.value = tau + dt;
  const float at = tau / length;
  const PoseKey key =
      lerp_pose_keys(sample_clip(library.standing_landing, at), sample_clip(library.running_landing, at), g);
  Pose landing = ground_pose(proxies, pose_from_key(proxies, key, false, h), h, false);
  // Briefly fades from the last flight pose to avoid a jump at touchdown. The blend can lift or
  // sink the feet, so it is grounded again.
  if (tau < 0.065f && state.flight.present == 1) {
    const Pose last = ground_pose(proxies, jump_flight_pose(g, proxies, library, state.flight.value, h), h, false);
    landing = ground_pose(proxies, blend_poses_keep_limbs(last, landing, smoothstep(0.0f, 0.065f, tau), proxies), h,
                          false);
  }
  return blend_poses_keep_limbs(landing, current, smoothstep(0.13f, 1.0f, at), proxies);
}

Pose idle_pose_from_clip(const BodyProxies& proxies, const FidgetState& f, const PoseClip& idle) noexcept {
  const float t = f.idle_clock;
  const float d = idle.duration;
  const float c = fraction(t / d + f.fidget_offset);
  const float e = 0.075f / d;
  // The clip loops but sample_clip clamps, so the earlier position is wrapped by hand: c = 0.01
  // and e = 0.025 give -0.015, then 0.985. Adding 1 to a tiny negative can round to exactly 1,
  // which is folded to 0.
  float back = std::fmod(c - e, 1.0f);
  if (back < 0.0f) back += 1.0f;
  if (back >= 1.0f) back = 0.0f;
  const PoseKey k0 = sample_clip(idle, c);
  const PoseKey kp = sample_clip(idle, back);
  const PoseKey kn = sample_clip(idle, fraction(c + e));
  PoseKey key = k0;
  const auto smooth = [&](std::size_t i) { key[i] = 0.5f * k0[i] + 0.25f * (kp[i] + kn[i]); };
  // Softens key corners with quarter, half, quarter weights over 0.075 either side in clip time.
  // Values 8-15 are skipped because a planted pose does not read them.
  for (std::size_t i = 0; i <= 7; ++i) smooth(i);
  for (std::size_t i = 16; i <= 27; ++i) smooth(i);
  key[1] += 0.003f * std::sin(TAU * t / 4.2f);
  Pose pose = pose_from_key(proxies, key, true, 0.0f);
  // Rises from 0 to 1 at half progress and returns to 0; squaring it makes the start and end
  // gentler.
  const float a = std::max(std::sin(std::max(f.fidget_progress, 0.0f) * PI), 0.0f);
  const float a2 = a * a;
  const float turn = f.fidget_variant == 0 ? 0.17f : 0.045f;
  fw::Quat head = joint(pose, BodyJoint::head).rotation * qy(f.fidget_side * turn * a2);
  if (f.fidget_variant == 3) head = head * qx(0.13f * a2);
  // Run again because the neck's rotation and the head's position both depend on the head
  // rotation.
  orient_head(proxies, pose, head);
  return pose;
}

Pose idle_pose_procedural(const BodyProxies& proxies, const FidgetState& f) noexcept {
  struct Variant {
    float sway, yaw, pitch, lift;
  };
  static constexpr std::array<Variant, 4> VARIANTS{{{0.008f, 0.38f, -0.035f, 0.0f},
                                                    {0.028f, 0.08f, 0.015f, 0.0f},
                                                    {0.01f, -0.075f, 0.025f, 0.014f},
                                                    {0.014f, 0.11f, 0.21f, 0.009f}}};
  // Variants above 3 use the last row.
  const Variant& v = VARIANTS[std::min<std::size_t>(f.fidget_variant, 3)];
  const float t = f.idle_clock;
  const float sigma = f.fidget_side;
  const float a = std::max(std::sin(std::max(f.fidget_progress, 0.0f) * PI), 0.0f);
  const float a2 = a * a;
  const float b = std::sin(TAU * t / 4.2f);
  const float w = std::sin(TAU * t / 7.0f);
  Pose pose = rest_pose(proxies);
  const float x = v.sway * sigma * a2 + 0.008f * w;
  // With a2 at most 1, dy stays between -0.025 and -0.005, so the pelvis remains below rest height
  // and the knees have slack while the feet stay planted.
  const float dy = -0.012f * a2 + 0.004f * b - 0.009f;
  const fw::Vec3 rest_pelvis = proxies.joint(BodyJoint::pelvis);
  const fw::Vec3 pelvis = rest_pelvis + fw::Vec3{x, dy, 0.003f * b};
  const fw::Quat pelvis_rotation = qz(-0.8f * v.sway * sigma * a2 - 0.027f * w);
  joint(pose, BodyJoint::pelvis) = {pelvis_rotation, pelvis, ONE};
  const fw::Quat c = qz(0.022f * w) * qx(0.03f * a2 + 0.013f * b);
  joint(pose, BodyJoint::chest) = {
      c, proxies.joint(BodyJoint::chest) + fw::Vec3{x, dy + 0.006f * b + v.lift * a2, 0.003f * b}, ONE};
  orient_head(proxies, pose, c * qy(0.03f * w + v.yaw * sigma * a2) * qx(v.pitch * a2));
  for (const LimbJoints& side : LIMB_JOINTS)
    place_leg(pose, proxies, side, pelvis + pelvis_rotation * (proxies.joints[side.hip] - rest_pelvis),
              proxies.joints[side.ankle], 0.0f);
  // Reads the chest from the pose, so it must follow the chest placement.
  place_arms(pose, proxies, 0.065f * a2 + 0.035f, -0.15f * a2 - 0.085f, v.lift * a2 - 0.12f, 0.037f * w * sigma);
  return pose;
}

}  // namespace kelvo::digitaltwin::scan_character
