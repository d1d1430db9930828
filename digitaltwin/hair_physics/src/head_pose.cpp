/*
 * Splits a head matrix into scale, rotation and translation, and holds the maths for comparing and
 * blending such poses. to_matrix undoes from_matrix for a matrix without shear, mirroring or a
 * zero axis. blend moves scale and translation linearly and leaves the rotation to shortest_slerp.
 */
#include "kelvo/digitaltwin/hair_physics/head_pose.hpp"

#include <algorithm>
#include <cmath>

#include "fw/math/mat3.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {
namespace {

// An axis of zero length stays zero: the caller's checks on the matrix
// (determinant, finiteness) rule such a head out before it is used.
fw::Vec3 unit_or_zero(fw::Vec3 v, float len) noexcept { return len > 0.0f ? v * (1.0f / len) : fw::Vec3{}; }

}  // namespace

HeadPose HeadPose::from_matrix(const fw::Mat4& m) noexcept {
  HeadPose p;
  const fw::Vec3 x = m.x_axis.xyz();
  const fw::Vec3 y = m.y_axis.xyz();
  const fw::Vec3 z = m.z_axis.xyz();
  p.scale = fw::Vec3(x.length(), y.length(), z.length());
  const fw::Mat3 axes{unit_or_zero(x, p.scale.x), unit_or_zero(y, p.scale.y), unit_or_zero(z, p.scale.z)};
  p.rotation = fw::Quat::from_mat3(axes).normalize();
  p.translation = m.w_axis.xyz();
  return p;
}

fw::Mat4 HeadPose::to_matrix() const noexcept {
  return fw::Mat4::from_scale_rotation_translation(scale, rotation, translation);
}

float HeadPose::max_scale() const noexcept { return std::max({scale.x, scale.y, scale.z}); }

// q and -q are the same rotation, so the sign of the dot product is dropped and the angle lies
// between 0 and pi. The cap at 1 keeps a rounding excess from making acos return NaN.
float rotation_angle(fw::Quat a, fw::Quat b) noexcept {
  const float d = std::min(std::abs(a.dot(b)), 1.0f);
  return 2.0f * std::acos(d);
}

fw::Quat shortest_slerp(fw::Quat a, fw::Quat b, float t) noexcept {
  float d = a.dot(b);
  if (d < 0.0f) {
    b = -b;
    d = -d;
  }
  // For nearly equal rotations sin(theta), the divisor below, is close to zero, so a normalised
  // linear mix is used.
  if (d > 0.9999999f) return (a * (1.0f - t) + b * t).normalize();
  const float theta = std::acos(std::min(d, 1.0f));
  const float s = std::sin(theta);
  const float wa = std::sin((1.0f - t) * theta) / s;
  const float wb = std::sin(t * theta) / s;
  return a * wa + b * wb;
}

HeadPose blend(const HeadPose& a, const HeadPose& b, float t) noexcept {
  HeadPose p;
  p.scale = a.scale + (b.scale - a.scale) * t;
  p.translation = a.translation + (b.translation - a.translation) * t;
  p.rotation = shortest_slerp(a.rotation, b.rotation, t);
  return p;
}

}  // namespace kelvo::digitaltwin::hair::hair_physics
