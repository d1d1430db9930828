#pragma once
// Unit quaternion (x, y, z, w) for rotations. Right-handed, +Y up, -Z
// forward; rotations are counter-clockwise looking down the axis.

#include <utility>

#include "fw/math/mat3.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/core/type_path.hpp"

namespace fw {

struct Mat4;

// Euler orders (only the camera order is needed). YXZ is yaw (about Y), then pitch (about the new X), then
// roll (about the new Z): the camera order.
enum class EulerRot { YXZ };

struct Quat {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;

  static constexpr Quat from_xyzw(float x, float y, float z, float w) noexcept { return {x, y, z, w}; }
  static constexpr Quat from_vec4(Vec4 v) noexcept { return {v.x, v.y, v.z, v.w}; }

  // (axis * sin(a/2), cos(a/2)); the axis must be normalised.
  static Quat from_axis_angle(Vec3 axis, float angle) noexcept;
  static Quat from_rotation_x(float angle) noexcept;
  static Quat from_rotation_y(float angle) noexcept;
  static Quat from_rotation_z(float angle) noexcept;
  // Applies the three rotations in the order named, each about the axis as
  // already rotated: YXZ is Ry(a) * Rx(b) * Rz(c).
  static Quat from_euler(EulerRot order, float a, float b, float c) noexcept;
  // The matrix must be a pure rotation (orthonormal columns, det +1).
  static Quat from_mat3(const Mat3& m) noexcept;
  static Quat from_mat3a(const Mat3A& m) noexcept;
  // Uses the upper-left 3x3, which must be a pure rotation.
  static Quat from_mat4(const Mat4& m) noexcept;
  // Shortest rotation taking unit vector `from` to unit vector `to`; for
  // opposite vectors a half turn about from.any_orthonormal_vector().
  static Quat from_rotation_arc(Vec3 from, Vec3 to) noexcept;
  // The rotation whose -Z axis points along dir and whose +Y leans to up.
  // Zero or non-finite dir falls back to -Z, zero up to +Y, and an up
  // parallel to dir to dir.any_orthonormal_vector().
  static Quat look_to(Vec3 dir, Vec3 up) noexcept;

  constexpr Vec3 xyz() const noexcept { return {x, y, z}; }
  constexpr Vec4 to_vec4() const noexcept { return {x, y, z, w}; }
  constexpr float dot(const Quat& o) const noexcept { return x * o.x + y * o.y + z * o.z + w * o.w; }
  constexpr float length_squared() const noexcept { return dot(*this); }
  float length() const noexcept;
  Quat normalize() const noexcept;
  bool is_finite() const noexcept;
  bool is_normalized() const noexcept;
  constexpr Quat conjugate() const noexcept { return {-x, -y, -z, w}; }
  // For unit quaternions the inverse is the conjugate.
  constexpr Quat inverse() const noexcept { return conjugate(); }
  // (axis, angle) with angle in [0, 2pi]; identity gives (+X, 0).
  std::pair<Vec3, float> to_axis_angle() const noexcept;
  // Inverse of from_euler for the same order.
  Vec3 to_euler(EulerRot order) const noexcept;
  // Angle of the rotation between self and o, in [0, pi].
  float angle_between(const Quat& o) const noexcept;

  constexpr Quat mul_quat(const Quat& o) const noexcept {
    return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
            w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z};
  }
  constexpr Vec3 mul_vec3(Vec3 v) const noexcept {
    const Vec3 b{x, y, z};
    const float b2 = b.dot(b);
    return v * (w * w - b2) + b * (v.dot(b) * 2.0f) + b.cross(v) * (w * 2.0f);
  }
  constexpr Vec3A mul_vec3a(Vec3A v) const noexcept { return Vec3A(mul_vec3(Vec3(v))); }

  // Along the shorter arc: d = dot; if d < 0 negate end and d; above
  // 0.9995 the normalised line form, else the spherical form.
  Quat slerp(Quat end, float s) const noexcept;
  // Normalised line form along the shorter arc.
  Quat lerp(Quat end, float s) const noexcept;
  Quat nlerp(Quat end, float s) const noexcept { return lerp(end, s); }

  friend constexpr Quat operator*(const Quat& a, const Quat& b) noexcept { return a.mul_quat(b); }
  friend constexpr Vec3 operator*(const Quat& q, Vec3 v) noexcept { return q.mul_vec3(v); }
  friend constexpr Vec3A operator*(const Quat& q, Vec3A v) noexcept { return q.mul_vec3a(v); }
  friend constexpr Quat operator+(const Quat& a, const Quat& b) noexcept {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
  }
  friend constexpr Quat operator-(const Quat& a, const Quat& b) noexcept {
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
  }
  friend constexpr Quat operator*(const Quat& a, float s) noexcept { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
  friend constexpr Quat operator-(const Quat& a) noexcept { return {-a.x, -a.y, -a.z, -a.w}; }
  friend constexpr bool operator==(const Quat&, const Quat&) noexcept = default;

  static const Quat IDENTITY;
};

inline constexpr Quat Quat::IDENTITY{0.0f, 0.0f, 0.0f, 1.0f};

// Stable names for logs and reflection.
FW_TYPE_PATH(Quat, "fw::math::Quat")

}  // namespace fw
