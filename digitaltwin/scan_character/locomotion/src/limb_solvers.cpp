/*
 * Places single limb joints geometrically: one function finds the middle joint of a two-bone
 * chain, the other swings an arm bone outwards until its end clears the body. Both work on plain
 * vectors and keep no state.
 */
#include "kelvo/digitaltwin/scan_character/locomotion/limb_solvers.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::digitaltwin::scan_character {

// The distance is clamped just inside what the bones can span, so a target out of reach still
// gives a usable joint, though the lower bone then misses the target.
fw::Vec3 solve_two_bone(fw::Vec3 root, fw::Vec3 target, float upper_length, float lower_length, fw::Vec3 bend) {
  const float far = upper_length + lower_length - 0.001f;
  const float near = std::abs(upper_length - lower_length) + 0.001f;
  const fw::Vec3 delta = target - root;
  const float distance = delta.length();
  const float recip = 1.0f / distance;
  const fw::Vec3 u = (distance == 0.0f || !(std::isfinite(recip) && recip > 0.0f)) ? fw::Vec3{0.0f, -1.0f, 0.0f}
                                                                                   : delta * recip;
  const fw::Vec3 across = bend - u * bend.dot(u);
  const float across_length = across.length();
  const float across_recip = 1.0f / across_length;
  const fw::Vec3 b = (across_length > 0.0f && std::isfinite(across_recip)) ? across * across_recip
                                                                           : fw::Vec3{0.0f, 0.0f, 1.0f};
  float d = std::max(distance, near);
  d = std::min(d, far);
  // Law of cosines: bones of 0.4 and 0.4 with d = 0.6 give a = 0.3 along the line and h of about
  // 0.265 towards the bend side.
  const float a = (upper_length * upper_length - lower_length * lower_length + d * d) / (2.0f * d);
  const float h = std::sqrt(std::max(upper_length * upper_length - a * a, 0.0f));
  return root + u * a + b * h;
}

ArmBonePlacement place_arm_bone(fw::Vec3 start, fw::Vec3 rest_bone, fw::Quat rotation, float side, float clearance) {
  const fw::Vec3 bone = rotation * rest_bone;
  const fw::Vec3 end = start + bone;
  // Full clearance applies within 0.1 of z = 0.018 and eases to 0.13 by a distance of 0.25.
  const float t = std::clamp((std::abs(end.z - 0.018f) - 0.1f) / 0.15f, 0.0f, 1.0f);
  const float s = 1.0f - t * t * (3.0f - 2.0f * t);
  const float c = s * clearance + (1.0f - s) * 0.13f;
  if (side * end.x >= c) return {end, rotation};
  const float length = rest_bone.length();
  // Capping the sideways part at 0.9 of the length leaves room for the rest, which keeps its old
  // y-z heading and the bone its length.
  const float lateral = std::clamp(side * c - start.x, -0.9f * length, 0.9f * length);
  const float rest = std::sqrt(std::max(length * length - lateral * lateral, 0.0f));
  const float yz = std::sqrt(bone.y * bone.y + bone.z * bone.z);
  float dy = -1.0f, dz = 0.0f;
  if (yz > 0.0f) {
    dy = bone.y / yz;
    dz = bone.z / yz;
  }
  const fw::Vec3 n{lateral, rest * dy, rest * dz};
  const fw::Quat arc = fw::Quat::from_rotation_arc(bone.normalize(), n.normalize());
  return {start + n, arc * rotation};
}

}  // namespace kelvo::digitaltwin::scan_character
