#pragma once
// Two-component single-precision vector.

#include <cmath>

#include "fw/math/vec_ops.hpp"
#include "fw/core/type_path.hpp"

namespace fw {

struct Vec2 : detail::VecOps<Vec2, float, 2> {
  float x = 0.0f;
  float y = 0.0f;

  constexpr Vec2() noexcept = default;
  constexpr Vec2(float x_, float y_) noexcept : x(x_), y(y_) {}

  constexpr float& operator[](int i) noexcept { return i == 0 ? x : y; }
  constexpr const float& operator[](int i) const noexcept { return i == 0 ? x : y; }

  // z of the 3D cross product; > 0 when o is counter-clockwise of self.
  constexpr float perp_dot(Vec2 o) const noexcept { return x * o.y - y * o.x; }
  constexpr Vec2 perp() const noexcept { return {-y, x}; }
  static Vec2 from_angle(float a) noexcept { return {std::cos(a), std::sin(a)}; }

  static const Vec2 ZERO, ONE, X, Y, NEG_X, NEG_Y;
};

inline constexpr Vec2 Vec2::ZERO{0.0f, 0.0f};
inline constexpr Vec2 Vec2::ONE{1.0f, 1.0f};
inline constexpr Vec2 Vec2::X{1.0f, 0.0f};
inline constexpr Vec2 Vec2::Y{0.0f, 1.0f};
inline constexpr Vec2 Vec2::NEG_X{-1.0f, 0.0f};
inline constexpr Vec2 Vec2::NEG_Y{0.0f, -1.0f};

// Stable names for logs and reflection.
FW_TYPE_PATH(Vec2, "fw::math::Vec2")

}  // namespace fw
