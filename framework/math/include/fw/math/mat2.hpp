/*
 * Represents a linear map of the plane by the images of the two unit axes, stored as columns.
 * Multiplying a vector blends those columns, and the matrix product is that same operation applied
 * to each column of the right operand.
 */
#pragma once
// 2x2 column-major matrix.

#include <cmath>

#include "fw/math/vec2.hpp"

namespace fw {

struct Mat2 {
  Vec2 x_axis{1.0f, 0.0f};
  Vec2 y_axis{0.0f, 1.0f};

  static constexpr Mat2 from_cols(Vec2 x, Vec2 y) noexcept { return {x, y}; }
  // Counter-clockwise for positive angles in radians: a quarter turn sends +X to +Y and +Y to -X,
  // up to rounding.
  static Mat2 from_angle(float a) noexcept {
    const float s = std::sin(a), c = std::cos(a);
    return {{c, s}, {-s, c}};
  }
  static constexpr Mat2 from_diagonal(Vec2 d) noexcept { return {{d.x, 0.0f}, {0.0f, d.y}}; }

  constexpr Vec2 col(int i) const noexcept { return i == 0 ? x_axis : y_axis; }
  constexpr Vec2 row(int i) const noexcept { return {x_axis[i], y_axis[i]}; }
  constexpr Mat2 transpose() const noexcept { return {row(0), row(1)}; }
  constexpr float determinant() const noexcept { return x_axis.x * y_axis.y - x_axis.y * y_axis.x; }
  // No singularity check: a singular matrix gives non-finite entries.
  constexpr Mat2 inverse() const noexcept {
    const float inv_det = 1.0f / determinant();
    // Columns (2, 0) and (1, 4) have determinant 8 and invert to (0.5, 0) and (-0.125, 0.25).
    return {{y_axis.y * inv_det, x_axis.y * -inv_det}, {y_axis.x * -inv_det, x_axis.x * inv_det}};
  }
  constexpr Vec2 mul_vec2(Vec2 v) const noexcept { return x_axis * v.x + y_axis * v.y; }
  // The product applies o first, then this matrix.
  constexpr Mat2 mul_mat2(const Mat2& o) const noexcept { return {mul_vec2(o.x_axis), mul_vec2(o.y_axis)}; }

  friend constexpr Vec2 operator*(const Mat2& m, Vec2 v) noexcept { return m.mul_vec2(v); }
  friend constexpr Mat2 operator*(const Mat2& a, const Mat2& b) noexcept { return a.mul_mat2(b); }
  friend constexpr bool operator==(const Mat2&, const Mat2&) noexcept = default;

  static const Mat2 IDENTITY, ZERO;
};

inline constexpr Mat2 Mat2::IDENTITY{{1.0f, 0.0f}, {0.0f, 1.0f}};
// Must be spelled out, since default members form the identity.
inline constexpr Mat2 Mat2::ZERO{{0.0f, 0.0f}, {0.0f, 0.0f}};

}  // namespace fw
