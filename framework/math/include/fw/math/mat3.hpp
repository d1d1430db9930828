/*
 * Implements 3x3 linear maps once for two column types, with default construction giving the
 * identity. Products reduce to mul_vec3 on columns, while the determinant and inverse are built
 * from cross and dot products of the columns. The rotation builders are only declared here, and
 * the explicit instantiations for both column types are declared extern at the end.
 */
#pragma once
// 3x3 column-major matrices: Mat3 (Vec3 columns) and Mat3A (Vec3A columns,
// 16-byte aligned). One template, so both give identical results.

#include <cstddef>
#include <type_traits>

#include "fw/math/mat2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/core/type_path.hpp"

namespace fw {

// A forward declaration is enough for the reference parameter, and it avoids an include cycle
// because quat.hpp includes this header.
struct Quat;

namespace detail {

template <class V>
struct Mat3Base {
  V x_axis{1.0f, 0.0f, 0.0f};
  V y_axis{0.0f, 1.0f, 0.0f};
  V z_axis{0.0f, 0.0f, 1.0f};

  constexpr Mat3Base() noexcept = default;
  constexpr Mat3Base(V x, V y, V z) noexcept : x_axis(x), y_axis(y), z_axis(z) {}
  // Converts between the two column types column by column. The constraint keeps it from competing
  // with the copy constructor, and explicit makes a change of layout visible at the call.
  template <class W>
    requires(!std::is_same_v<W, V>)
  explicit constexpr Mat3Base(const Mat3Base<W>& o) noexcept
      : x_axis(o.x_axis), y_axis(o.y_axis), z_axis(o.z_axis) {}

  static constexpr Mat3Base from_cols(V x, V y, V z) noexcept { return {x, y, z}; }
  static constexpr Mat3Base from_diagonal(V d) noexcept {
    return {{d.x, 0.0f, 0.0f}, {0.0f, d.y, 0.0f}, {0.0f, 0.0f, d.z}};
  }
  // The quaternion must be normalised.
  static Mat3Base from_quat(const Quat& q) noexcept;
  // The axis must be normalised.
  static Mat3Base from_axis_angle(V axis, float angle) noexcept;
  static Mat3Base from_rotation_x(float angle) noexcept;
  static Mat3Base from_rotation_y(float angle) noexcept;
  static Mat3Base from_rotation_z(float angle) noexcept;
  // Embeds the 2x2 map in the XY plane and leaves z unchanged.
  static constexpr Mat3Base from_mat2(const Mat2& m) noexcept {
    return {{m.x_axis.x, m.x_axis.y, 0.0f}, {m.y_axis.x, m.y_axis.y, 0.0f}, {0.0f, 0.0f, 1.0f}};
  }

  // Unchecked: indices other than 0 and 1 select z_axis.
  constexpr V col(int i) const noexcept { return i == 0 ? x_axis : (i == 1 ? y_axis : z_axis); }
  constexpr V row(int i) const noexcept { return {x_axis[i], y_axis[i], z_axis[i]}; }
  constexpr Mat3Base transpose() const noexcept { return {row(0), row(1), row(2)}; }
  // Scalar triple product, the signed volume spanned by the columns; negative when the map
  // mirrors.
  constexpr float determinant() const noexcept { return z_axis.dot(x_axis.cross(y_axis)); }
  // Cofactor inverse with no singularity check.
  constexpr Mat3Base inverse() const noexcept {
    // Each cross product is perpendicular to two columns, so after scaling it is a row of the
    // inverse: y x z gives 1 with x_axis and 0 with the others.
    const V tmp0 = y_axis.cross(z_axis);
    const V tmp1 = z_axis.cross(x_axis);
    const V tmp2 = x_axis.cross(y_axis);
    // Same value as determinant(), reusing tmp2. For a diagonal of (2, 4, 5), tmp2 is (0, 0, 8)
    // and the determinant 40; tmp0 is (20, 0, 0), giving 0.5 as the first entry.
    const float inv_det = 1.0f / z_axis.dot(tmp2);
    // The rows were passed as columns, so the transpose puts them in place.
    return Mat3Base{tmp0 * inv_det, tmp1 * inv_det, tmp2 * inv_det}.transpose();
  }
  constexpr V mul_vec3(V v) const noexcept { return x_axis * v.x + y_axis * v.y + z_axis * v.z; }
  constexpr Mat3Base mul_mat3(const Mat3Base& o) const noexcept {
    // The right operand acts first: (a * b) * v equals a * (b * v) up to rounding.
    return {mul_vec3(o.x_axis), mul_vec3(o.y_axis), mul_vec3(o.z_axis)};
  }
  constexpr Mat3Base mul_scalar(float s) const noexcept { return {x_axis * s, y_axis * s, z_axis * s}; }
  bool is_finite() const noexcept { return x_axis.is_finite() && y_axis.is_finite() && z_axis.is_finite(); }

  friend constexpr V operator*(const Mat3Base& m, V v) noexcept { return m.mul_vec3(v); }
  friend constexpr Mat3Base operator*(const Mat3Base& a, const Mat3Base& b) noexcept { return a.mul_mat3(b); }
  friend constexpr Mat3Base operator+(const Mat3Base& a, const Mat3Base& b) noexcept {
    return {a.x_axis + b.x_axis, a.y_axis + b.y_axis, a.z_axis + b.z_axis};
  }
  friend constexpr Mat3Base operator-(const Mat3Base& a, const Mat3Base& b) noexcept {
    return {a.x_axis - b.x_axis, a.y_axis - b.y_axis, a.z_axis - b.z_axis};
  }
  friend constexpr bool operator==(const Mat3Base& a, const Mat3Base& b) noexcept {
    return a.x_axis == b.x_axis && a.y_axis == b.y_axis && a.z_axis == b.z_axis;
  }

  static const Mat3Base IDENTITY, ZERO;
};

// Defined outside the class because a constexpr member of the class's own type needs that type to
// be complete.
template <class V>
inline constexpr Mat3Base<V> Mat3Base<V>::IDENTITY{};
template <class V>
inline constexpr Mat3Base<V> Mat3Base<V>::ZERO{V{}, V{}, V{}};

// Stops including files from implicitly instantiating the non-inline members; one source file must
// hold the matching explicit instantiation for each type.
extern template struct Mat3Base<Vec3>;
extern template struct Mat3Base<Vec3A>;

}  // namespace detail

using Mat3 = detail::Mat3Base<Vec3>;
using Mat3A = detail::Mat3Base<Vec3A>;

// Stable names for logs and reflection.
FW_TYPE_PATH(Mat3, "fw::math::Mat3")
FW_TYPE_PATH(Mat3A, "fw::math::Mat3A")

}  // namespace fw
