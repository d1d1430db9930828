/*
 * Builds a walking or running pose from speed, cycle phase, frequency and duty, using recorded
 * cycles when given and formulas otherwise. gait_pose first finds both foot targets and how high
 * the pelvis may sit above them, then places pelvis, chest and head, solves the legs down to the
 * targets, and hangs the arms from the posed chest. That order matters, since each stage reads
 * positions set by the one before. Below 0.79 m/s a gait amount fades the motion toward the rest
 * pose. The procedural helpers are also exposed as separate values in the layout of the recorded
 * cycles.
 */
#include "kelvo/digitaltwin/scan_character/locomotion/gait.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/scan_character/locomotion/limb_solvers.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"

namespace kelvo::digitaltwin::scan_character {

namespace {

constexpr fw::Vec3 ONE{1.0f, 1.0f, 1.0f};

fw::Vec3 mix(fw::Vec3 a, fw::Vec3 b, float w) noexcept { return a * (1.0f - w) + b * w; }

// A quantity given at speeds 1.35, 3.1 and 5.8. At v = 2.225 the weight is 0.5, so FREQUENCY gives
// 1.30 and DUTY 0.51.
struct Knots {
  float low, mid, high;
  float at(bool high_band, float w) const noexcept {
    return high_band ? mid + (high - mid) * w : low + (mid - low) * w;
  }
};
constexpr Knots FREQUENCY{1.02f, 1.58f, 2.10f};
constexpr Knots DUTY{0.60f, 0.42f, 0.30f};
constexpr Knots LIFT{0.075f, 0.24f, 0.37f};
constexpr Knots HEEL_ROLL{0.35f, 0.65f, 0.82f};
constexpr Knots TOE_ROLL{0.22f, 0.06f, -0.14f};
constexpr Knots CHEST_PITCH{0.033f, 0.145f, 0.300f};
constexpr Knots ARM_SWING{0.27f, 0.56f, 0.85f};
constexpr Knots ELBOW_BEND{0.12f, 0.94f, 1.17f};
constexpr Knots BOB{0.024f, 0.063f, 0.083f};

// Eased position within the speed band, clamped at both ends. It reaches 1 at 3.1 in the low band
// and restarts from 0 in the high one; both mean the middle knot, so nothing jumps there.
float band_weight(float v) noexcept {
  return v > 3.1f ? smooth01((v + -3.1f) / 2.7000003f) : smooth01((v + -1.35f) / 1.7499999f);
}

// Cubic Hermite on S(t) with the slope terms, as every curve here uses.
float hermite(float p1, float p2, float m1, float m2, float t) noexcept {
  // `m1` and `m2` are slopes per sample interval, not per unit of phase.
  const float s = t * t * (3.0f - 2.0f * t);
  return (1.0f - s) * p1 + s * p2 + t * (1.0f - t) * ((1.0f - t) * m1 - t * m2);
}

// Monotone slope of the stance track at sample k (one-sided at the ends).
float stance_slope(const std::array<float, 17>& p, std::size_t k) noexcept {
  if (k == 0) return p[1] - p[0];
  if (k == 16) return p[16] - p[15];
  const float a = p[k] - p[k - 1];
  const float b = p[k + 1] - p[k];
  // The harmonic mean of the neighbouring steps, or 0 where the track turns or is flat, so the
  // curve does not overshoot its samples. Steps of 1 and 3 give 2 * 3 / 4 = 1.5.
  return a * b > 0.0f ? 2.0f * a * b / (a + b) : 0.0f;
}

float sample_stance(const std::array<float, 17>& p, float r) noexcept {
  const float x = std::clamp(r, 0.0f, 1.0f) * 16.0f;
  // Capping the index at 15 makes r = 1 the end of the last interval (t = 1) instead of reading
  // past sample 16.
  const auto i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(x)), 15);
  const float t = x - static_cast<float>(i);
  return hermite(p[i], p[i + 1], stance_slope(p, i), stance_slope(p, i + 1), t);
}

// The swing track at s in [0, 1]; its end tangents continue into the
// stance (forward falls one stride per cycle there, lift and lateral rest).
std::array<float, 4> sample_swing(const GaitCycleRecord& c, float s) noexcept {
  const float d = c.duty;
  // Converts a slope per stance sample (d / 16 of a cycle) to one per swing sample ((1 - d) / 31
  // of a cycle). For d = 0.6 it is 6.4 / 18.6 = 0.344.
  const float ratio = 16.0f * (1.0f - d) / (31.0f * d);
  const float x = std::clamp(s, 0.0f, 1.0f) * 31.0f;
  const auto i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(x)), 30);
  const float t = x - static_cast<float>(i);
  const auto tangent = [&](std::size_t k, std::size_t value) {
    if (k > 0 && k < 31) return (c.swing[k + 1][value] - c.swing[k - 1][value]) / 2.0f;
    if (value == 0) return -(1.0f - d) / 31.0f;
    // Pitch leaves the ground with the slope of the stance's end and lands with the slope of its
    // start, so the foot does not snap at either change.
    if (value == 2) return ratio * (k == 0 ? stance_slope(c.stance, 16) : stance_slope(c.stance, 0));
    return 0.0f;
  };
  std::array<float, 4> out{};
  for (std::size_t v = 0; v < 4; ++v)
    out[v] = hermite(c.swing[i][v], c.swing[i + 1][v], tangent(i, v), tangent(i + 1, v), t);
  return out;
}

// What one foot does this frame, before the gait amount scales it.
struct Foot {
  float forward;  // metres along z
  float lift;     // male-scale metres
  float pitch;
  float lateral;  // metres from the midline
};

// The foot pitch at stance fraction r: toes rolling down early, the heel
// rising late.
float stance_pitch(const GaitParameters& g, float r) noexcept {
  // Starts at -toe_roll, is flat (0) from r = 0.3 to 0.58 and ends at heel_roll. The swing in
  // procedural_foot begins and ends on these same values.
  return smooth01((r - 0.58f) / 0.42f) * g.heel_roll - (1.0f - smooth01(r / 0.3f)) * g.toe_roll;
}

// In stance the foot slides back evenly under the body, for stride 1 and d = 0.6 from +0.3 to
// -0.3. The swing brings it forward again.
Foot procedural_foot(const GaitParameters& g, float u, float d, float stride, float lateral) noexcept {
  if (u < d) return {stride * d / 2.0f - u * stride, 0.0f, stance_pitch(g, u / d), lateral};
  const float s = (u - d) / (1.0f - d);
  // The second term gives the swing the stance's backward speed, one stride per cycle, at both
  // ends. Without it the foot would stop dead at lift-off and touchdown.
  const float z = (2.0f * smooth01(s) - 1.0f) * stride * d / 2.0f - (1.0f - 2.0f * s) * (1.0f - s) * s * (1.0f - d) * stride;
  // The max keeps pow away from a slightly negative sine at s = 1, which would give NaN. The last
  // factor falls from 1.3 to 0.71 and moves the peak early in the swing.
  const float lift = g.lift * std::pow(std::max(std::sin(PI * s), 0.0f), 1.54f) * (1.3f - 0.59f * s);
  const float pitch = (1.0f - smooth01((s - 0.01f) / 0.64f)) * g.heel_roll - smooth01((s - 0.58f) / 0.42f) * g.toe_roll;
  return {z, lift, pitch, lateral};
}

const GaitCycleRecord& cycle(const ScanGaitClips& clips, std::size_t k) noexcept { return (*clips.cycles)[k]; }

// The two cycles of v's band and the weight of the second.
struct BandPair {
  const GaitCycleRecord* a;
  const GaitCycleRecord* b;
  float w;
};
// Uses the same 3.1 split as the knots, so cycles 0, 1 and 2 stand for the low, middle and high
// speeds. `clips.cycles` must not be null.
BandPair band_pair(const ScanGaitClips& clips, float v) noexcept {
  const bool high = v > 3.1f;
  return {&cycle(clips, high ? 1 : 0), &cycle(clips, high ? 2 : 1), band_weight(v)};
}

float mixf(float a, float b, float w) noexcept { return a * (1.0f - w) + b * w; }

// Forward values are in strides, measured from the blended base. Interpolation can dip below the
// samples, so lift is held at 0 or more to keep the foot out of the floor.
Foot clip_foot(const BandPair& band, float u, float d, float stride, float hs) noexcept {
  const float forward_base = mixf(band.a->forward_base, band.b->forward_base, band.w);
  const float lateral_base = mixf(band.a->lateral_base, band.b->lateral_base, band.w);
  if (u < d) {
    const float pitch = mixf(sample_stance(band.a->stance, u / d), sample_stance(band.b->stance, u / d), band.w);
    return {(forward_base - u) * stride, 0.0f, pitch, lateral_base * hs};
  }
  const float s = (u - d) / (1.0f - d);
  const std::array<float, 4> ka = sample_swing(*band.a, s);
  const std::array<float, 4> kb = sample_swing(*band.b, s);
  std::array<float, 4> k{};
  for (std::size_t i = 0; i < 4; ++i) k[i] = mixf(ka[i], kb[i], band.w);
  return {(forward_base + k[0]) * stride, std::max(k[1], 0.0f), k[2], (lateral_base + k[3]) * hs};
}

}  // namespace

GaitParameters gait_parameters(float v) noexcept {
  const bool high = v > 3.1f;
  const float w = band_weight(v);
  return {high,
          w,
          FREQUENCY.at(high, w),
          DUTY.at(high, w),
          LIFT.at(high, w),
          HEEL_ROLL.at(high, w),
          TOE_ROLL.at(high, w),
          CHEST_PITCH.at(high, w),
          ARM_SWING.at(high, w),
          ELBOW_BEND.at(high, w),
          BOB.at(high, w)};
}

// gait_pose does not look these up itself: it takes frequency and duty from its input even when it
// has clips.
GaitTiming gait_clip_timing(const ScanGaitClips& clips, float v) noexcept {
  const BandPair band = band_pair(clips, v);
  return {mixf(band.a->frequency, band.b->frequency, band.w), mixf(band.a->duty, band.b->duty, band.w)};
}

// In order: bob, sway, pelvis roll, pelvis pitch, chest pitch, chest yaw, chest roll and head
// pitch, the order gait_pose reads.
std::array<float, 8> procedural_body_values(float v, float phase, float d) noexcept {
  const GaitParameters g = gait_parameters(v);
  const float sn = std::sin(TAU * phase);
  const float a = clamp01((v - 1.35f) / 4.4500003f);
  const float b = clamp01((d - 0.4f) / 0.17999998f);
  const float c = clamp01((v - 1.35f) / 2.65f);
  const float rho = 0.07f + 0.045f * smooth01(a);
  // Two bobs per cycle. At a duty of 0.4 or less the pelvis is highest at phase 0; from 0.58 up
  // the quarter-cycle shift reverses the sign and it is lowest there.
  return {g.bob * std::cos(2.0f * TAU * (phase - 0.25f * smooth01(b))),
          0.022f * (1.0f - 0.7f * smooth01(c)) * sn,
          rho * sn,
          -0.043f * sn,
          g.chest_pitch,
          -0.82f * rho * sn,
          0.0f,
          0.27f * g.chest_pitch};
}

// A stride of 1 makes the forward value a fraction of a stride. s = 0 maps to u = d, which
// procedural_foot already treats as swing.
std::array<float, 4> procedural_swing_values(float v, float s, float d, float lateral) noexcept {
  const GaitParameters g = gait_parameters(v);
  const Foot f = procedural_foot(g, d + s * (1.0f - d), d, 1.0f, lateral);
  return {f.forward, f.lift, f.pitch, f.lateral};
}

float procedural_stance_pitch(float v, float r) noexcept {
  return stance_pitch(gait_parameters(v), r);
}

// Distance of each foot from the midline. It narrows by a further 0.015 between speeds 1.35 and
// 4.6.
float procedural_lateral(const BodyProxies& proxies, float v) noexcept {
  return std::abs(proxies.joints[LIMB_JOINTS[0].ankle].x) - 0.019f - 0.015f * smooth01((v - 1.35f) / 3.25f);
}

// `in.frequency` must be non-zero and `in.duty` strictly between 0 and 1, as both are used in
// divisions. `clips` may be null, which selects the formulas.
Pose gait_pose(const BodyProxies& proxies, const GaitInput& in, const ScanGaitClips* clips) noexcept {
  const float v = in.speed;
  const float phi = in.phase;
  const float d = in.duty;
  const float hs = proxies.height_scale;
  const GaitParameters g = gait_parameters(v);
  const float amount = smooth01(std::min(v / 0.79f, 1.0f));
  // Distance covered in one full cycle: 1.35 m/s at 1.02 cycles per second gives 1.32 m for the
  // male.
  const float stride = v * hs / in.frequency;
  const float sn = std::sin(TAU * phi);
  const bool with_clips = clips != nullptr && clips->cycles != nullptr;
  const BandPair band = with_clips ? band_pair(*clips, v) : BandPair{nullptr, nullptr, 0.0f};

  std::array<float, 8> body{};
  if (with_clips) {
    const std::array<float, 8> ba = sample_cycle_curve(band.a->body, phi);
    const std::array<float, 8> bb = sample_cycle_curve(band.b->body, phi);
    for (std::size_t i = 0; i < 8; ++i) body[i] = mixf(ba[i], bb[i], band.w);
    body[0] *= hs;
    body[1] *= hs;
  } else {
    body = procedural_body_values(v, phi, d);
  }
  const float bob = amount * body[0];
  const float sway = amount * body[1];
  const fw::Quat pelvis_rotation = qz(amount * body[2]) * qx(amount * body[3]);

  Pose pose = rest_pose(proxies);
  const fw::Vec3 rest_pelvis = proxies.joint(BodyJoint::pelvis);
  const float lateral = procedural_lateral(proxies, v);
  std::array<fw::Vec3, 2> targets{};
  std::array<float, 2> pitches{};
  std::array<float, 2> phases{};
  // Starts at the bob and can only be lowered, by whichever foot is harder to reach.
  float vertical_limit = bob;
  for (std::size_t k = 0; k < 2; ++k) {
    const LimbJoints& side = LIMB_JOINTS[k];
    const float u = fraction(phi + 0.5f * static_cast<float>(k));
    phases[k] = u;
    const Foot foot = with_clips ? clip_foot(band, u, d, stride, hs) : procedural_foot(g, u, d, stride, lateral);
    const fw::Vec3 rest_ankle = proxies.joints[side.ankle];
    const float pitch = amount * foot.pitch;
    // Positive pitch lifts the heel and turns about the toe tip; otherwise the foot turns about
    // the heel. At pitch 0 the turn moves nothing, so changing pivot causes no jump.
    fw::Vec3 pivot = pitch <= 0.0f ? heel_point(proxies, k) : toe_tip_point(proxies, k);
    pivot.y -= in.sole_height;
    const fw::Vec3 moved{rest_ankle.x + (side.side * foot.lateral - rest_ankle.x) * amount,
                         rest_ankle.y + amount * foot.lift * hs, rest_ankle.z + foot.forward};
    // Adds the shift of the ankle caused by turning about the pivot, so the contact point stays
    // where it was.
    targets[k] = moved + (pivot + qx(pitch) * (rest_ankle - pivot) - rest_ankle);
    pitches[k] = pitch;
    // How high the pelvis may sit with this foot still in reach.
    const LegLengths lengths = leg_bone_lengths(side, proxies);
    const float reach = lengths.thigh + lengths.shin - 0.008f;
    const fw::Vec3 hip = rest_pelvis + fw::Vec3{sway, 0.0f, 0.0f} +
                         pelvis_rotation * (proxies.joints[side.hip] - rest_pelvis);
    const float dx = targets[k].x - hip.x;
    const float dz = targets[k].z - hip.z;
    // Highest pelvis offset that leaves the ankle within reach. With a reach of 0.8 and the foot
    // 0.4 ahead, the hip may sit sqrt(0.64 - 0.16) = 0.693 above it. The inner max covers a foot
    // too far away horizontally.
    vertical_limit =
        std::min(vertical_limit, targets[k].y + std::sqrt(std::max(reach * reach - dx * dx - dz * dz, 0.0f)) - hip.y);
  }
  // The pelvis never drops more than 0.22 m; with clips the offset is the
  // clip's own (already scaled by the gait amount).
  const float clamped = std::max(vertical_limit, -0.22f);
  const float vertical = with_clips ? clamped : amount * clamped;
  const fw::Vec3 pelvis = rest_pelvis + fw::Vec3{sway, vertical, 0.0f};
  joint(pose, BodyJoint::pelvis) = {pelvis_rotation, pelvis, ONE};

  const fw::Quat chest = with_clips ? qy(amount * body[5]) * qx(amount * body[4]) * qz(amount * body[6])
                                    : qx(amount * body[4]) * qy(amount * body[5]);
  // The chest rotation is in model space and does not include the pelvis's, but the joint still
  // swings about the pelvis position.
  joint(pose, BodyJoint::chest) = {chest, pelvis + chest * (proxies.joint(BodyJoint::chest) - rest_pelvis), ONE};
  orient_head(proxies, pose, qx(std::clamp(body[7], -0.18f, 0.18f) * amount) * qy(-0.033f * amount * sn));

  for (std::size_t k = 0; k < 2; ++k) {
    const LimbJoints& side = LIMB_JOINTS[k];
    const LegLengths lengths = leg_bone_lengths(side, proxies);
    const fw::Vec3 rest_hip = proxies.joints[side.hip];
    const fw::Vec3 rest_knee = proxies.joints[side.knee];
    const fw::Vec3 rest_ankle = proxies.joints[side.ankle];
    const fw::Vec3 hip = pelvis + pelvis_rotation * (rest_hip - rest_pelvis);
    const fw::Vec3 target = targets[k];
    const fw::Vec3 knee = solve_two_bone(hip, target, lengths.thigh, lengths.shin, {0.08f * side.side, 0.0f, 1.0f});
    // Turns the rest bone direction onto the solved one, then fades by the gait amount. At amount
    // 0 the leg is exactly at rest.
    const fw::Quat hip_rotation = pose_slerp(
        fw::Quat::IDENTITY, fw::Quat::from_rotation_arc((rest_knee - rest_hip).normalize(), (knee - hip).normalize()),
        amount);
    const fw::Quat knee_rotation = pose_slerp(
        fw::Quat::IDENTITY,
        fw::Quat::from_rotation_arc((rest_ankle - rest_knee).normalize(), (target - knee).normalize()), amount);
    const fw::Vec3 ankle = mix(rest_ankle, target, amount);
    const fw::Quat foot = qx(pitches[k]);
    // 0 through the whole stance, rising to 1 within 0.112 of a cycle after lift-off.
    const float lifted = smooth01((phases[k] - d) / 0.112f);
    pose[side.hip] = {hip_rotation, mix(rest_hip, hip, amount), ONE};
    pose[side.knee] = {knee_rotation, mix(rest_knee, knee, amount), ONE};
    pose[side.ankle] = {foot, ankle, ONE};
    // While the foot is down the toes undo 0.76 of the heel's rise and stay flatter on the ground:
    // a pitch of 0.5 leaves them at 0.12. The correction fades out after lift-off.
    pose[side.toe] = {foot * qx(-0.76f * std::max(pitches[k], 0.0f) * (1.0f - lifted)),
                      ankle + foot * (proxies.joints[side.toe] - rest_ankle), ONE};
  }

  const JointPose chest_joint = joint(pose, BodyJoint::chest);
  for (std::size_t k = 0; k < 2; ++k) {
    const LimbJoints& side = LIMB_JOINTS[k];
    const float u = phases[k];
    const fw::Vec3 rest_shoulder = proxies.joints[side.shoulder];
    const fw::Vec3 rest_elbow = proxies.joints[side.elbow];
    const fw::Vec3 rest_wrist = proxies.joints[side.wrist];
    const fw::Vec3 shoulder = carry(chest_joint, proxies.joint(BodyJoint::chest), rest_shoulder);
    // Torso clearance grows from 0.13 at rest to the full walking width, so arms at rest are not
    // pushed outward.
    const float upper_clearance = 0.246f * hs * amount + 0.13f * (1.0f - amount);
    const float fore_clearance = 0.229f * hs * amount + 0.13f * (1.0f - amount);
    ArmBonePlacement elbow{};
    ArmBonePlacement wrist{};
    if (with_clips) {
      const std::array<float, 6> aa = sample_cycle_curve(band.a->arm, u);
      const std::array<float, 6> ab = sample_cycle_curve(band.b->arm, u);
      std::array<float, 6> arm{};
      for (std::size_t i = 0; i < 6; ++i) arm[i] = mixf(aa[i], ab[i], band.w);
      // Recorded directions are stored for one side and mirrored in x. They are in model space, so
      // the chest's rotation moves the shoulder but does not turn the arm; a zero direction falls
      // back to straight down.
      const fw::Vec3 d1{arm[0] * side.side, arm[1], arm[2]};
      const fw::Vec3 d2{arm[3] * side.side, arm[4], arm[5]};
      const fw::Vec3 rest_upper = rest_elbow - rest_shoulder;
      const fw::Vec3 rest_fore = rest_wrist - rest_elbow;
      const fw::Quat r1 = pose_slerp(
          fw::Quat::IDENTITY, fw::Quat::from_rotation_arc(rest_upper.normalize(), d1.normalize_or({0, -1, 0})), amount);
      elbow = place_arm_bone(shoulder, rest_upper, r1, side.side, upper_clearance);
      const fw::Quat r2 = pose_slerp(
          fw::Quat::IDENTITY, fw::Quat::from_rotation_arc(rest_fore.normalize(), d2.normalize_or({0, -1, 0})), amount);
      // The forearm starts from the elbow after its clearance move, which keeps the arm connected.
      wrist = place_arm_bone(elbow.end, rest_fore, r2, side.side, fore_clearance);
    } else {
      // Peaks just after this side's foot lands. Positive pitch takes the arm back, so each arm
      // swings against its own leg.
      const float swing = std::cos(TAU * (u - 0.06f));
      const fw::Quat r1 = chest_joint.rotation * qx(amount * g.arm_swing * swing) * qz(-0.19f * amount * side.side);
      elbow = place_arm_bone(shoulder, rest_elbow - rest_shoulder, r1, side.side, upper_clearance);
      // The elbow bends least with the arm back and 0.44 more with it fully forward.
      const fw::Quat r2 = elbow.rotation * qx(-amount * (g.elbow_bend + 0.22f * (1.0f - swing)));
      wrist = place_arm_bone(elbow.end, rest_wrist - rest_elbow, r2, side.side, fore_clearance);
    }
    // A joint carries the rotation of the bone that starts at it, so the shoulder gets the upper
    // arm's and the elbow the forearm's. Wrist, hand and fingers follow the forearm rigidly.
    pose[side.shoulder] = {elbow.rotation, shoulder, ONE};
    pose[side.elbow] = {wrist.rotation, elbow.end, ONE};
    pose[side.wrist] = {wrist.rotation, wrist.end, ONE};
    const fw::Vec3 hand = wrist.end + wrist.rotation * (proxies.joints[side.hand] - rest_wrist);
    pose[side.hand] = {wrist.rotation, hand, ONE};
    pose[side.fingers] = {wrist.rotation, hand + wrist.rotation * (proxies.joints[side.fingers] - proxies.joints[side.hand]),
                          ONE};
  }
  return pose;
}

}  // namespace kelvo::digitaltwin::scan_character
