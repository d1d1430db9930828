#pragma once
// Affine transform: a 3x3 linear part (Mat3A) and a translation (Vec3A).
// Cheaper than Mat4 for transform chains because the last row is implied.

#include "fw/math/mat3.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/core/type_path.hpp"

namespace fw {

struct Affine3A {
  Mat3A matrix3{};
  Vec3A translation{};

  static constexpr Affine3A from_translation(Vec3 t) noexcept { return {Mat3A::IDENTITY, Vec3A(t)}; }
  static Affine3A from_quat(const Quat& r) noexcept { return {Mat3A::from_quat(r), Vec3A{}}; }
  static Affine3A from_scale(Vec3 s) noexcept { return {Mat3A::from_diagonal(Vec3A(s)), Vec3A{}}; }
  static Affine3A from_rotation_translation(const Quat& r, Vec3 t) noexcept {
    return {Mat3A::from_quat(r), Vec3A(t)};
  }
  static Affine3A from_scale_rotation_translation(Vec3 s, const Quat& r, Vec3 t) noexcept {
    const Mat3A rm = Mat3A::from_quat(r);
    return {{rm.x_axis * s.x, rm.y_axis * s.y, rm.z_axis * s.z}, Vec3A(t)};
  }
  // Drops the projective row; the matrix must be affine.
  static constexpr Affine3A from_mat4(const Mat4& m) noexcept {
    return {{m.x_axis.xyz_a(), m.y_axis.xyz_a(), m.z_axis.xyz_a()}, m.w_axis.xyz_a()};
  }
  constexpr Mat4 to_mat4() const noexcept {
    return {{matrix3.x_axis, 0.0f}, {matrix3.y_axis, 0.0f}, {matrix3.z_axis, 0.0f}, {translation, 1.0f}};
  }
  ScaleRotationTranslation to_scale_rotation_translation() const noexcept {
    return to_mat4().to_scale_rotation_translation();
  }

  constexpr Vec3 transform_point3(Vec3 p) const noexcept {
    return Vec3(matrix3.mul_vec3(Vec3A(p)) + translation);
  }
  constexpr Vec3A transform_point3a(Vec3A p) const noexcept { return matrix3.mul_vec3(p) + translation; }
  constexpr Vec3 transform_vector3(Vec3 v) const noexcept { return Vec3(matrix3.mul_vec3(Vec3A(v))); }
  constexpr float determinant() const noexcept { return matrix3.determinant(); }
  // Inverts the 3x3 part and the translation; no singularity check.
  constexpr Affine3A inverse() const noexcept {
    const Mat3A inv = matrix3.inverse();
    return {inv, -inv.mul_vec3(translation)};
  }
  bool is_finite() const noexcept { return matrix3.is_finite() && translation.is_finite(); }

  friend constexpr Affine3A operator*(const Affine3A& a, const Affine3A& b) noexcept {
    return {a.matrix3 * b.matrix3, a.transform_point3a(b.translation)};
  }
  friend constexpr bool operator==(const Affine3A&, const Affine3A&) noexcept = default;

  static const Affine3A IDENTITY;
};

inline constexpr Affine3A Affine3A::IDENTITY{};

// Stable names for logs and reflection.
FW_TYPE_PATH(Affine3A, "fw::math::Affine3A")

}  // namespace fw
