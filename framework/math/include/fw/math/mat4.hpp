#pragma once
// 4x4 column-major matrix. Column vectors: clip = P * V * p.

#include "fw/math/mat3.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/core/type_path.hpp"

namespace fw {

struct ScaleRotationTranslation {
  Vec3 scale;
  Quat rotation;
  Vec3 translation;
};

struct Mat4 {
  Vec4 x_axis{1.0f, 0.0f, 0.0f, 0.0f};
  Vec4 y_axis{0.0f, 1.0f, 0.0f, 0.0f};
  Vec4 z_axis{0.0f, 0.0f, 1.0f, 0.0f};
  Vec4 w_axis{0.0f, 0.0f, 0.0f, 1.0f};

  static constexpr Mat4 from_cols(Vec4 x, Vec4 y, Vec4 z, Vec4 w) noexcept { return {x, y, z, w}; }
  static constexpr Mat4 from_translation(Vec3 t) noexcept {
    return {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {t, 1.0f}};
  }
  static constexpr Mat4 from_scale(Vec3 s) noexcept {
    return {{s.x, 0.0f, 0.0f, 0.0f}, {0.0f, s.y, 0.0f, 0.0f}, {0.0f, 0.0f, s.z, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
  }
  static constexpr Mat4 from_mat3(const Mat3& m) noexcept {
    return {{m.x_axis, 0.0f}, {m.y_axis, 0.0f}, {m.z_axis, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
  }
  static Mat4 from_quat(const Quat& q) noexcept;
  static Mat4 from_rotation_translation(const Quat& r, Vec3 t) noexcept;
  static Mat4 from_scale_rotation_translation(Vec3 s, const Quat& r, Vec3 t) noexcept;
  // Decomposition of an affine matrix; a negative determinant puts the sign
  // on the x scale.
  ScaleRotationTranslation to_scale_rotation_translation() const noexcept;

  // Reverse-Z infinite perspective: near maps to depth 1, infinity to 0.
  static Mat4 perspective_infinite_reverse_rh(float fov_y_rad, float aspect, float z_near) noexcept;
  // Reverse-Z orthographic: view z = -near maps to depth 1, z = -far to 0.
  static Mat4 orthographic_rh(float left, float right, float bottom, float top, float z_near,
                              float z_far) noexcept;
  // View matrix of an eye looking along dir (right-handed).
  static Mat4 look_to_rh(Vec3 eye, Vec3 dir, Vec3 up) noexcept;
  static Mat4 look_at_rh(Vec3 eye, Vec3 center, Vec3 up) noexcept { return look_to_rh(eye, center - eye, up); }

  constexpr Vec4 col(int i) const noexcept {
    return i == 0 ? x_axis : (i == 1 ? y_axis : (i == 2 ? z_axis : w_axis));
  }
  constexpr Vec4 row(int i) const noexcept { return {x_axis[i], y_axis[i], z_axis[i], w_axis[i]}; }
  // m[c][r] style access: column c, row r.
  constexpr float at(int c, int r) const noexcept { return col(c)[r]; }
  constexpr Mat4 transpose() const noexcept { return {row(0), row(1), row(2), row(3)}; }
  float determinant() const noexcept;
  // General cofactor inverse; no singularity check.
  Mat4 inverse() const noexcept;
  constexpr Mat3 to_mat3() const noexcept { return {x_axis.xyz(), y_axis.xyz(), z_axis.xyz()}; }

  constexpr Vec4 mul_vec4(Vec4 v) const noexcept {
    return x_axis * v.x + y_axis * v.y + z_axis * v.z + w_axis * v.w;
  }
  constexpr Mat4 mul_mat4(const Mat4& o) const noexcept {
    return {mul_vec4(o.x_axis), mul_vec4(o.y_axis), mul_vec4(o.z_axis), mul_vec4(o.w_axis)};
  }
  // Affine use: w taken as 1, no divide.
  constexpr Vec3 transform_point3(Vec3 p) const noexcept {
    return (x_axis * p.x + y_axis * p.y + z_axis * p.z + w_axis).xyz();
  }
  constexpr Vec3 transform_vector3(Vec3 v) const noexcept { return (x_axis * v.x + y_axis * v.y + z_axis * v.z).xyz(); }
  // Projective use: divides by w.
  constexpr Vec3 project_point3(Vec3 p) const noexcept {
    const Vec4 r = mul_vec4({p, 1.0f});
    return r.xyz() * (1.0f / r.w);
  }
  bool is_finite() const noexcept {
    return x_axis.is_finite() && y_axis.is_finite() && z_axis.is_finite() && w_axis.is_finite();
  }

  friend constexpr Vec4 operator*(const Mat4& m, Vec4 v) noexcept { return m.mul_vec4(v); }
  friend constexpr Mat4 operator*(const Mat4& a, const Mat4& b) noexcept { return a.mul_mat4(b); }
  friend constexpr bool operator==(const Mat4&, const Mat4&) noexcept = default;

  static const Mat4 IDENTITY, ZERO;
};

inline constexpr Mat4 Mat4::IDENTITY{};
inline constexpr Mat4 Mat4::ZERO{Vec4{}, Vec4{}, Vec4{}, Vec4{}};

// Stable names for logs and reflection.
FW_TYPE_PATH(Mat4, "fw::math::Mat4")

}  // namespace fw
