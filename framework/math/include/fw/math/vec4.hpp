/*
 * Adds a fourth component to the shared vector arithmetic, builds it from either three-component
 * type plus a separate w, and hands the first three components back in either layout.
 */
#pragma once
// Four-component single-precision vector (16-byte aligned).

#include "fw/math/vec3.hpp"
#include "fw/math/vec_ops.hpp"
#include "fw/core/type_path.hpp"

namespace fw {

struct alignas(16) Vec4 : detail::VecOps<Vec4, float, 4> {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;

  constexpr Vec4() noexcept = default;
  constexpr Vec4(float x_, float y_, float z_, float w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}
  constexpr Vec4(Vec3 v, float w_) noexcept : x(v.x), y(v.y), z(v.z), w(w_) {}
  constexpr Vec4(Vec3A v, float w_) noexcept : x(v.x), y(v.y), z(v.z), w(w_) {}

  // There is no range check: an index other than 0, 1 or 2 selects w.
  constexpr float& operator[](int i) noexcept { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  constexpr const float& operator[](int i) const noexcept {
    return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w));
  }

  // Both accessors drop w without dividing by it, so a projected point must be divided by w
  // separately.
  constexpr Vec3 xyz() const noexcept { return {x, y, z}; }
  constexpr Vec3A xyz_a() const noexcept { return {x, y, z}; }

  static const Vec4 ZERO, ONE, X, Y, Z, W;
};

// Defined outside the struct because Vec4 is still an incomplete type inside its own body.
inline constexpr Vec4 Vec4::ZERO{0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Vec4 Vec4::ONE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Vec4 Vec4::X{1.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Vec4 Vec4::Y{0.0f, 1.0f, 0.0f, 0.0f};
inline constexpr Vec4 Vec4::Z{0.0f, 0.0f, 1.0f, 0.0f};
inline constexpr Vec4 Vec4::W{0.0f, 0.0f, 0.0f, 1.0f};

// Stable names for logs and reflection.
FW_TYPE_PATH(Vec4, "fw::math::Vec4")

}  // namespace fw
