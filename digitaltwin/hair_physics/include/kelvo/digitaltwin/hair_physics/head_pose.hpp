#pragma once
// A head-bone world matrix split into per-axis scale, rotation and
// translation the way the guide simulation compares and blends head poses.

#include "fw/math/mat4.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {

struct HeadPose {
  fw::Vec3 scale{1.0f, 1.0f, 1.0f};  // lengths of the three axis columns
  fw::Quat rotation = fw::Quat::IDENTITY;  // of the normalised axes
  fw::Vec3 translation{};

  static HeadPose from_matrix(const fw::Mat4& m) noexcept;
  fw::Mat4 to_matrix() const noexcept;  // translation x rotation x scale
  float max_scale() const noexcept;
};

// 2 acos(|q1 . q2|): the angle of the rotation between two unit quaternions.
float rotation_angle(fw::Quat a, fw::Quat b) noexcept;

// Shortest-arc blend: one quaternion is negated when their dot product is
// negative; above |dot| 0.9999999 the normalised linear blend, else slerp.
fw::Quat shortest_slerp(fw::Quat a, fw::Quat b, float t) noexcept;

// Scale and translation linearly, rotation by `shortest_slerp`.
HeadPose blend(const HeadPose& a, const HeadPose& b, float t) noexcept;

}  // namespace kelvo::digitaltwin::hair::hair_physics
