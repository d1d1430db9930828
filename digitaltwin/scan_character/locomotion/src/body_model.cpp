/*
 * Lays out the rest joints and ground points of a male or female body and turns rest-space points
 * into four joint weights. body_contact_proxies builds the layout that the weighting functions
 * take as input. body_skin_weights splits a point between arm, leg and torso, has one chain helper
 * per part spread that share over neighbouring joints in a common accumulator, and reduces the
 * result to the four largest. skin_weights_for_positions repeats this over a vertex list, and
 * blend_joint_pair applies finished weights to joint matrices. Nothing is kept between calls.
 */
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"

#include <cmath>

#include "kelvo/digitaltwin/garments/body_fit.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"

namespace kelvo::digitaltwin::scan_character {

namespace {

// Measurements body_contact_proxies does not take from the fit profile. The female set already
// holds absolute positions, so height_scale must not be applied to them again.
struct SexConstants {
  float height_scale, pelvis_y, chest_y, hip_y, toe_y;
  float heel_spread, toe_spread, toe_depth, heel_depth;
  fw::Vec3 wrist, hand, fingers;  // right side
};

constexpr SexConstants MALE{1.0f,    0.859f, 1.183f, 0.835f,
                            0.035f,  0.179f, 0.062f, 0.162f,
                            -0.099f, {-0.373f, 0.89f, 0.058f}, {-0.409f, 0.81f, 0.108f}, {-0.423f, 0.769f, 0.11f}};
constexpr SexConstants FEMALE{FEMALE_HEIGHT_SCALE,
                              0.83326674f,
                              1.1475606f,
                              0.8099857f,
                              0.0339515f,
                              0.126f,
                              0.035f,
                              0.166f,
                              -0.082f,
                              {-0.341f, 0.861f, 0.028f},
                              {-0.384f, 0.785f, 0.061f},
                              {-0.404f, 0.748f, 0.067f}};

const SexConstants& constants(BodySex sex) { return sex == BodySex::Male ? MALE : FEMALE; }

std::size_t j(BodyJoint joint) { return static_cast<std::size_t>(joint); }

// The constants describe the right side (x < 0), so a negative side keeps x and a positive one
// flips it.
fw::Vec3 mirrored(fw::Vec3 right, float side) { return {side < 0.0f ? right.x : -right.x, right.y, right.z}; }

// Scan-body torso half-width constants (a, b, c).
struct TorsoWidth {
  // Half-widths by height: `c` up to y = 0.86, `b` at 1.08 and `a` from 1.17 up, with smooth ramps
  // between them in body_skin_weights.
  float a, b, c;
};
TorsoWidth torso_width(BodySex sex) {
  return sex == BodySex::Male ? TorsoWidth{0.184f, 0.188f, 0.26f} : TorsoWidth{0.147f, 0.154f, 0.25f};
}

// The larger operand, a NaN `v` losing to `other`.
float max_override(float v, float other) { return std::isnan(v) ? other : std::max(v, other); }

// Spreads `scale` from shoulder to fingers by projecting the point on the forearm axis. The shares
// add up to `scale` as long as the elbow ramp has reached 1 before the wrist ramp begins.
void arm_chain(const BodyProxies& p, fw::Vec3 q, const LimbJoints& side, SkinRegion region, float scale,
               std::array<float, JOINT_COUNT>& acc) {
  const fw::Vec3 elbow = p.joints[side.elbow];
  const fw::Vec3 wrist = p.joints[side.wrist];
  const fw::Vec3 hand = p.joints[side.hand];
  const fw::Vec3 fingers = p.joints[side.fingers];
  const fw::Vec3 u = (wrist - elbow).normalize();
  // The factor 8 gives a ramp 0.125 long, from 0.068 before the elbow to 0.057 past it.
  const float se = smooth01(((q - elbow).dot(u) + 0.068f) * 8.0f);
  const float sw = smoothstep(-0.038f, 0.032f, (q - wrist).dot(u));
  // Share passed on from the wrist to the hand and fingers. It stays 0 outside the scanned body,
  // so a sleeve's end follows the wrist alone.
  float o = 0.0f;
  if (region == SkinRegion::ScanBody)
    o = (1.0f - smoothstep(-0.013f, 0.014f, q.y - hand.y)) * (1.0f - smoothstep(0.044f, 0.067f, q.z - hand.z));
  const float sf = smoothstep(-0.01f, 0.012f, q.y - fingers.y);
  acc[side.shoulder] += scale * (1.0f - se);
  acc[side.elbow] += scale * (se * (1.0f - sw));
  acc[side.wrist] += scale * (sw * (1.0f - o));
  acc[side.hand] += scale * (sw * o * sf);
  acc[side.fingers] += scale * (sw * o * (1.0f - sf));
}

// Splits `scale` between pelvis, chest, neck and head; the four shares add up to it exactly, apart
// from rounding. `hn` is the height divided by height_scale.
void torso_chain(const BodyProxies& p, fw::Vec3 q, SkinRegion region, float hn, float scale,
                 std::array<float, JOINT_COUNT>& acc) {
  const fw::Vec3 head = p.joint(BodyJoint::head);
  const float s = p.height_scale;
  const float sc = smoothstep(0.94f, 1.19f, hn);
  float sw = 0.0f;
  float g = 0.0f;
  if (region == SkinRegion::ScanBody) {
    const float dy = (q.y - head.y) / s;
    const float dz = (q.z - head.z) / s;
    const float ax = std::fabs(q.x - head.x) / s;
    const float u = smoothstep(0.02f, 0.054f, dz);
    const float v = 0.6f * smoothstep(0.044f, 0.075f, ax) * smoothstep(-0.009f, 0.03f, dz);
    // The height where the head takes over fully drops from 0.083 below the pivot to 0.15 below it
    // toward the front (u = 1). The side term is capped at 0.6, which gives 0.083 + 0.067 * 0.6 =
    // 0.123.
    const float c = -0.083f - 0.067f * std::max(u, v);
    sw = smoothstep(c - 0.039f, c, dy);
    g = smoothstep(-0.225f, -0.151f, dy);
  } else {
    // Garments blend straight from chest to head over 0.051 m, and `g` stays 0, so the neck gets
    // no weight.
    sw = smoothstep(head.y - 0.077f, head.y - 0.026f, q.y);
  }
  acc[j(BodyJoint::pelvis)] += scale * (1.0f - sc);
  acc[j(BodyJoint::chest)] += scale * (sc * (1.0f - sw) * (1.0f - g));
  acc[j(BodyJoint::neck)] += scale * (sc * (1.0f - sw) * g);
  acc[j(BodyJoint::head)] += scale * (sc * sw);
}

void leg_chain(const BodyProxies& p, fw::Vec3 q, const LimbJoints& side, float scale,
               std::array<float, JOINT_COUNT>& acc) {
  for (const JointWeightPair& pair : leg_chain_weights(p, q, side)) acc[pair.joint] += scale * pair.weight;
}

}  // namespace

// Insertion into a descending list, then rescaling to a sum of 1. The strict comparison keeps the
// lower joint index first on ties and leaves out zeros and NaNs. At least one entry must be
// positive because of the division. For 0.5, 0.2, 0.15, 0.1 and 0.05 the last is dropped and the
// first becomes 0.5 / 0.95 = 0.526.
JointWeights keep_four_largest(std::span<const float, JOINT_COUNT> acc) {
  JointWeights out;
  for (std::size_t joint = 0; joint < JOINT_COUNT; ++joint) {
    const float w = acc[joint];
    for (std::size_t place = 0; place < 4; ++place) {
      if (!(w > out.weights[place])) continue;
      for (std::size_t k = 3; k > place; --k) {
        out.weights[k] = out.weights[k - 1];
        out.joints[k] = out.joints[k - 1];
      }
      out.weights[place] = w;
      out.joints[place] = static_cast<std::uint16_t>(joint);
      break;
    }
  }
  const float sum = ((out.weights[0] + out.weights[1]) + out.weights[2]) + out.weights[3];
  for (float& w : out.weights) w /= sum;
  return out;
}

fw::Vec3 scalp_pivot(BodySex sex) { return hair::builtin_fits().by_sex(sex != BodySex::Male).pivot_m; }

float scalp_head_radius(BodySex sex) { return hair::builtin_fits().by_sex(sex != BodySex::Male).head_radius_m; }

// Hips, knees, ankles, shoulders and elbows come from section centres of the fit profile, the rest
// from the constants or the head pivot. Every joint is written, since the skinning and the poses
// index all of them.
BodyProxies body_contact_proxies(BodySex sex) {
  const SexConstants& k = constants(sex);
  const garments::FitBody profile = garments::fit::fit_body(static_cast<std::uint8_t>(sex));
  const fw::Vec3 pivot = profile.head_pivot;
  BodyProxies p;
  p.joints[j(BodyJoint::pelvis)] = {0.0f, k.pelvis_y, 0.022f};
  p.joints[j(BodyJoint::chest)] = {0.0f, k.chest_y, 0.012f};
  p.joints[j(BodyJoint::head)] = pivot;
  for (const LimbJoints& side : LIMB_JOINTS) {
    const float s = side.side;
    const garments::LegSection hip = garments::fit::body_section_at(profile, 0.8f, s);
    p.joints[side.hip] = {hip.centre_x, k.hip_y, hip.centre_z};
    const garments::LegSection knee = garments::fit::body_section_at(profile, 0.465f, s);
    p.joints[side.knee] = {knee.centre_x, knee.height, knee.centre_z};
    const garments::LegSection ankle = garments::fit::body_section_at(profile, 0.098f, s);
    p.joints[side.ankle] = {ankle.centre_x, ankle.height, ankle.centre_z};
    // The toe joint sits 0.63 of the way along the outward toe spread, for the male at x = 0.179 +
    // 0.63 * 0.062 = 0.218; the toe tip below uses 0.72.
    p.joints[side.toe] = {s * (k.heel_spread + 0.63f * k.toe_spread), k.toe_y, k.toe_depth - 0.075f};
    const garments::ArmSection shoulder = garments::fit::arm_section_at(profile, 0.035f, s);
    p.joints[side.shoulder] = {shoulder.centre_x, shoulder.centre_y, shoulder.centre_z};
    const garments::ArmSection elbow = garments::fit::arm_section_at(profile, 0.49f, s);
    p.joints[side.elbow] = {elbow.centre_x, elbow.centre_y, elbow.centre_z};
    p.joints[side.wrist] = mirrored(k.wrist, s);
    p.joints[side.hand] = mirrored(k.hand, s);
    p.joints[side.fingers] = mirrored(k.fingers, s);
  }
  p.joints[j(BodyJoint::neck)] = {pivot.x, pivot.y - 0.196f * k.height_scale, pivot.z - 0.042f * k.height_scale};
  p.heel_right = {-k.heel_spread, 0.0f, k.heel_depth};
  p.heel_left = {k.heel_spread, 0.0f, k.heel_depth};
  p.toe_tip_right = {-(k.heel_spread + 0.72f * k.toe_spread), 0.0f, k.toe_depth - 0.012f};
  p.toe_tip_left = {k.heel_spread + 0.72f * k.toe_spread, 0.0f, k.toe_depth - 0.012f};
  p.height_scale = k.height_scale;
  p.sex = sex;
  return p;
}

// Height picks hip, knee or foot, and depth then splits the foot between ankle and toe. The
// weights sum to 1 only while the ankle ramp ends below the start of the knee ramp; if they
// overlapped, the sum would exceed 1.
std::array<JointWeightPair, 4> leg_chain_weights(const BodyProxies& p, fw::Vec3 q, const LimbJoints& side) {
  const fw::Vec3 knee = p.joints[side.knee];
  const fw::Vec3 ankle = p.joints[side.ankle];
  const fw::Vec3 toe = p.joints[side.toe];
  const float tk = smoothstep(knee.y - 0.075f, knee.y + 0.073f, q.y);
  const float ta = smoothstep(ankle.y - 0.031f, ankle.y + 0.048f, q.y);
  const float tz = smoothstep(toe.z - 0.022f, toe.z + 0.028f, q.z);
  return {{{side.hip, tk},
           {side.knee, (1.0f - tk) * ta},
           {side.ankle, (1.0f - ta) * (1.0f - tz)},
           {side.toe, (1.0f - ta) * tz}}};
}

// `override_value` is read only when `arm_override` is set, and only by the regions that get past
// the first switch. A point on the midline (x = 0) counts as left.
JointWeights body_skin_weights(const BodyProxies& p, fw::Vec3 q, SkinRegion region, bool arm_override,
                               float override_value) {
  std::array<float, JOINT_COUNT> acc{};
  const float hn = q.y / p.height_scale;
  const LimbJoints& side = LIMB_JOINTS[q.x >= 0.0f ? 1 : 0];
  const float ax = std::fabs(q.x);

  // Rigid regions follow one joint with weight 1, and shoes use the leg chain alone; neither needs
  // the arm, leg and torso split below.
  switch (region) {
    case SkinRegion::Hat:
    case SkinRegion::ScanEyes:
      acc[j(BodyJoint::head)] = 1.0f;
      return keep_four_largest(acc);
    case SkinRegion::Backpack:
      acc[j(BodyJoint::chest)] = 1.0f;
      return keep_four_largest(acc);
    case SkinRegion::Shoes:
      leg_chain(p, q, side, 1.0f, acc);
      return keep_four_largest(acc);
    case SkinRegion::Top:
    case SkinRegion::Coat:
    case SkinRegion::Trousers:
    case SkinRegion::ScanBody:
      break;
  }

  // Arm share.
  const fw::Vec3 shoulder = p.joints[side.shoulder];
  // Inner edge of the arm ramp: 0.204 from the midline up to hn = 1.02, narrowing to 0.147 at
  // 1.37. The ramp itself is 0.051 wide.
  const float d = 0.204f - 0.057f * smoothstep(1.02f, 1.37f, hn);
  float e = smoothstep(0.61f, 0.70f, hn) * (1.0f - smoothstep(shoulder.y + 0.017f, shoulder.y + 0.066f, q.y)) *
            smoothstep(d, d + 0.051f, ax);
  if (arm_override) {
    // Below hn = 1.1 the geometric guess is faded out and the override decides alone; above 1.22
    // the larger one wins. A NaN override falls back to the faded guess.
    e = max_override(override_value, smoothstep(1.1f, 1.22f, hn) * e);
  } else if (region == SkinRegion::ScanBody) {
    const TorsoWidth tw = torso_width(p.sex);
    const float band = smoothstep(0.86f, 1.08f, q.y);
    const float g = tw.b * band + tw.c * (1.0f - band);
    const float upper = smoothstep(1.08f, 1.17f, q.y);
    const float i = tw.a * upper + g * (1.0f - upper);
    // A much sharper edge, 0.012 wide, at the torso's half-width, which separates a hanging arm
    // from the trunk beside it. Taking the maximum means it can only add arm weight.
    const float hs = (1.0f - smoothstep(1.17f, 1.25f, q.y)) * smoothstep(0.66f, 0.68f, q.y) *
                     smoothstep(i - 0.006f, i + 0.006f, ax);
    e = std::max(e, hs);
  }

  // Leg share.
  float l = 0.0f;
  // Coats follow the legs by at most 0.6 and not at all within 0.024 of the midline. Trousers drop
  // the arm share, even an overridden one, so a hand near the hip cannot pull them.
  switch (region) {
    case SkinRegion::Coat:
      l = 0.6f * smoothstep(0.024f, 0.105f, ax) * (1.0f - smoothstep(0.48f, 0.92f, hn));
      break;
    case SkinRegion::Trousers:
      l = 1.0f - smoothstep(0.7f, 0.884f, hn);
      e = 0.0f;
      break;
    case SkinRegion::ScanBody:
      l = 1.0f - smoothstep(0.7f, 0.884f, hn);
      break;
    case SkinRegion::Top:
    case SkinRegion::Shoes:
    case SkinRegion::Hat:
    case SkinRegion::Backpack:
    case SkinRegion::ScanEyes:
      break;
  }

  // The three shares always total 1: with e = 0.25 and l = 0.4 they are 0.25, 0.3 and 0.45.
  arm_chain(p, q, side, region, e, acc);
  leg_chain(p, q, side, l * (1.0f - e), acc);
  torso_chain(p, q, region, hn, (1.0f - l) * (1.0f - e), acc);
  return keep_four_largest(acc);
}

// Appends to both lists without clearing them, so a mesh can be processed in pieces. `first_index`
// is the mesh index of positions[0], and `overrides` must reach at least first_index +
// positions.size().
void skin_weights_for_positions(std::span<const fw::Vec3> positions, const BodyProxies& proxies, SkinRegion region,
                                std::optional<std::span<const float>> overrides, std::size_t first_index,
                                std::vector<std::array<std::uint16_t, 4>>& joints, std::vector<fw::Vec4>& weights) {
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const bool has_override = overrides.has_value();
    const float value = has_override ? (*overrides)[first_index + i] : 0.0f;
    const JointWeights w = body_skin_weights(proxies, positions[i], region, has_override, value);
    joints.push_back(w.joints);
    weights.push_back({w.weights[0], w.weights[1], w.weights[2], w.weights[3]});
  }
}

// Weighted sum of up to four matrices, column by column. The shortcut returns a single joint's
// matrix unchanged and tests only the first two weights, which relies on the descending order from
// keep_four_largest.
fw::Mat4 blend_joint_pair(std::span<const fw::Mat4, JOINT_COUNT> m, const JointWeights& w) {
  const fw::Mat4& m0 = m[w.joints[0]];
  if (w.weights[0] == 1.0f && w.weights[1] == 0.0f) return m0;
  auto add = [](fw::Mat4& out, const fw::Mat4& a, float k) {
    out.x_axis = out.x_axis + a.x_axis * k;
    out.y_axis = out.y_axis + a.y_axis * k;
    out.z_axis = out.z_axis + a.z_axis * k;
    out.w_axis = out.w_axis + a.w_axis * k;
  };
  fw::Mat4 out = fw::Mat4::ZERO;
  add(out, m0, w.weights[0]);
  add(out, m[w.joints[1]], w.weights[1]);
  if (w.weights[2] != 0.0f) add(out, m[w.joints[2]], w.weights[2]);
  if (w.weights[3] != 0.0f) add(out, m[w.joints[3]], w.weights[3]);
  return out;
}

}  // namespace kelvo::digitaltwin::scan_character
