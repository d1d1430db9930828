/*
 * Converts between unit quaternions and axis-angle, Euler, matrix and direction forms, and
 * interpolates between rotations. Components are stored x, y, z, w, with the cosine of the half
 * angle in w. Since q and -q are the same rotation, comparison and interpolation first resolve the
 * sign. Matrix input is expected to be a pure rotation, which is why look_to builds an orthonormal
 * basis before converting.
 */
#include "fw/math/quat.hpp"

#include <cmath>

#include "fw/math/mat4.hpp"

namespace fw {

namespace {

template <class M>
Quat quat_from_rotation_axes(const M& m) noexcept {
  // Picks the largest of 4x^2, 4y^2, 4z^2, 4w^2 from the diagonal so that the
  // square root never sees a small, cancellation-prone value.
  const float m00 = m.x_axis.x, m01 = m.x_axis.y, m02 = m.x_axis.z;
  const float m10 = m.y_axis.x, m11 = m.y_axis.y, m12 = m.y_axis.z;
  const float m20 = m.z_axis.x, m21 = m.z_axis.y, m22 = m.z_axis.z;
  // For a rotation, m22 <= 0 means x^2 + y^2 >= 1/2, so the larger of the two squares is at least
  // 1/4 and the root's argument at least 1. The other half works likewise with z and w. Identity
  // takes the last branch: four_wsq = 4, inv4w = 0.25, w = 1.
  if (m22 <= 0.0f) {
    const float dif10 = m11 - m00;
    const float omm22 = 1.0f - m22;
    if (dif10 <= 0.0f) {
      const float four_xsq = omm22 - dif10;
      const float inv4x = 0.5f / std::sqrt(four_xsq);
      return {four_xsq * inv4x, (m01 + m10) * inv4x, (m02 + m20) * inv4x, (m12 - m21) * inv4x};
    }
    const float four_ysq = omm22 + dif10;
    const float inv4y = 0.5f / std::sqrt(four_ysq);
    return {(m01 + m10) * inv4y, four_ysq * inv4y, (m12 + m21) * inv4y, (m20 - m02) * inv4y};
  }
  const float sum10 = m11 + m00;
  const float opm22 = 1.0f + m22;
  if (sum10 <= 0.0f) {
    const float four_zsq = opm22 - sum10;
    const float inv4z = 0.5f / std::sqrt(four_zsq);
    return {(m02 + m20) * inv4z, (m12 + m21) * inv4z, four_zsq * inv4z, (m01 - m10) * inv4z};
  }
  const float four_wsq = opm22 + sum10;
  const float inv4w = 0.5f / std::sqrt(four_wsq);
  return {(m12 - m21) * inv4w, (m20 - m02) * inv4w, (m01 - m10) * inv4w, four_wsq * inv4w};
}

Quat divide(const Quat& q, float d) noexcept { return {q.x / d, q.y / d, q.z / d, q.w / d}; }

}  // namespace

// The axis must be unit length for the result to be a unit quaternion.
Quat Quat::from_axis_angle(Vec3 axis, float angle) noexcept {
  const float half = angle * 0.5f;
  const float s = std::sin(half);
  const float c = std::cos(half);
  const Vec3 v = axis * s;
  return {v.x, v.y, v.z, c};
}

Quat Quat::from_rotation_x(float angle) noexcept {
  const float half = angle * 0.5f;
  return {std::sin(half), 0.0f, 0.0f, std::cos(half)};
}

Quat Quat::from_rotation_y(float angle) noexcept {
  const float half = angle * 0.5f;
  return {0.0f, std::sin(half), 0.0f, std::cos(half)};
}

Quat Quat::from_rotation_z(float angle) noexcept {
  const float half = angle * 0.5f;
  return {0.0f, 0.0f, std::sin(half), std::cos(half)};
}

// Angles are given in the order the axes are named, here y, x, z, and to_euler returns them in
// that order. An unhandled order yields the identity.
Quat Quat::from_euler(EulerRot order, float a, float b, float c) noexcept {
  switch (order) {
    case EulerRot::YXZ:
      return from_rotation_y(a) * from_rotation_x(b) * from_rotation_z(c);
  }
  return IDENTITY;
}

Vec3 Quat::to_euler(EulerRot order) const noexcept {
  switch (order) {
    case EulerRot::YXZ: {
      // Entries of the rotation matrix Ry * Rx * Rz: row 1 col 2 = -sin(pitch).
      const float m12 = 2.0f * (y * z - w * x);
      const float m02 = 2.0f * (x * z + w * y);
      const float m22 = 1.0f - 2.0f * (x * x + y * y);
      const float m10 = 2.0f * (x * y + w * z);
      const float m11 = 1.0f - 2.0f * (x * x + z * z);
      const float sp = -m12;
      // Rounding can push the sine slightly past 1, where asin returns NaN, so it is clamped.
      // Pitch lies within a quarter turn either way, so larger input angles come back as an
      // equivalent triple.
      const float pitch = std::asin(sp < -1.0f ? -1.0f : (sp > 1.0f ? 1.0f : sp));
      return {std::atan2(m02, m22), pitch, std::atan2(m10, m11)};
    }
  }
  return {};
}

Quat Quat::from_mat3(const Mat3& m) noexcept { return quat_from_rotation_axes(m); }
Quat Quat::from_mat3a(const Mat3A& m) noexcept { return quat_from_rotation_axes(m); }
Quat Quat::from_mat4(const Mat4& m) noexcept { return quat_from_rotation_axes(m.to_mat3()); }

// Both vectors must be unit length, because their dot product is used as the cosine.
Quat Quat::from_rotation_arc(Vec3 from, Vec3 to) noexcept {
  constexpr float one_minus_eps = 1.0f - 2.0f * 1.1920929e-7f;
  const float d = from.dot(to);
  if (d > one_minus_eps) return IDENTITY;
  // Opposite vectors have a vanishing cross product, so any perpendicular axis serves for the half
  // turn.
  if (d < -one_minus_eps) return from_axis_angle(from.any_orthonormal_vector(), 3.14159265358979323846f);
  const Vec3 c = from.cross(to);
  // (cross, 1 + cos) points along the half-angle quaternion, so normalising avoids trigonometry. X
  // to Y gives (0, 0, 1, 1), then 0.7071 in z and w: a quarter turn about z.
  return Quat{c.x, c.y, c.z, 1.0f + d}.normalize();
}

Quat Quat::look_to(Vec3 dir, Vec3 up) noexcept {
  const Vec3 forward = dir.try_normalize().value_or(Vec3::NEG_Z);
  const Vec3 back = -forward;
  Vec3 u = up.try_normalize().value_or(Vec3::Y);
  std::optional<Vec3> right = u.cross(back).try_normalize();
  // Up was parallel to the view direction; a perpendicular of forward replaces it, so the second
  // cross product cannot vanish.
  if (!right) {
    u = forward.any_orthonormal_vector();
    right = u.cross(back).normalize();
  }
  // Recomputed because the given up need not be perpendicular to the view direction.
  const Vec3 up2 = back.cross(*right);
  return from_mat3(Mat3::from_cols(*right, up2, back));
}

float Quat::length() const noexcept { return std::sqrt(length_squared()); }

Quat Quat::normalize() const noexcept { return *this * (1.0f / length()); }

bool Quat::is_finite() const noexcept {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w);
}

bool Quat::is_normalized() const noexcept { return std::abs(length_squared() - 1.0f) <= 2e-4f; }

std::pair<Vec3, float> Quat::to_axis_angle() const noexcept {
  const Vec3 v{x, y, z};
  const float len = v.length();
  // atan2 stays accurate for small angles and does not need unit length. Below the threshold the
  // axis is undefined, so X with angle 0 is returned.
  if (len >= 1.0e-8f) return {v / len, 2.0f * std::atan2(len, w)};
  return {Vec3::X, 0.0f};
}

float Quat::angle_between(const Quat& o) const noexcept {
  const float d = std::abs(dot(o));
  return std::acos(d > 1.0f ? 1.0f : d) * 2.0f;
}

Quat Quat::slerp(Quat end, float s) const noexcept {
  float d = dot(end);
  // Negating end keeps its rotation but selects the shorter arc.
  if (d < 0.0f) {
    end = -end;
    d = -d;
  }
  // Near-equal inputs make sin(theta) tiny, so a normalised linear blend replaces the division.
  if (d > 0.9995f) return (*this + (end - *this) * s).normalize();
  const float theta = std::acos(d);
  return divide(*this * std::sin((1.0f - s) * theta) + end * std::sin(s * theta), std::sin(theta));
}

// Takes the shorter arc like slerp, but its angular speed is not constant in s.
Quat Quat::lerp(Quat end, float s) const noexcept {
  if (dot(end) < 0.0f) end = -end;
  return (*this + (end - *this) * s).normalize();
}

}  // namespace fw
