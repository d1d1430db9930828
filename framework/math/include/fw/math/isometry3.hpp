/*
 * Moves points between frames by rotating with a quaternion and then adding a translation.
 * Composition and inversion stay in that same form, so chains of transforms never need a matrix.
 */
#pragma once
// Rigid transform: rotation then translation, no scale.

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/core/type_path.hpp"

namespace fw {

struct Isometry3 {
  Quat rotation{};
  Vec3A translation{};

  static constexpr Isometry3 from_translation(Vec3 t) noexcept { return {Quat::IDENTITY, Vec3A(t)}; }
  static constexpr Isometry3 from_rotation(const Quat& r) noexcept { return {r, Vec3A{}}; }
  // Placed at `translation`, -Z towards dir (fallbacks as Quat::look_to).
  static Isometry3 look_to(Vec3 translation, Vec3 dir, Vec3 up) noexcept {
    return {Quat::look_to(dir, up), Vec3A(translation)};
  }
  // look_to(target - translation, up).
  static Isometry3 looking_at(Vec3 translation, Vec3 target, Vec3 up) noexcept {
    // A target equal to translation gives a zero direction, which takes the -Z fallback.
    return look_to(translation, target - translation, up);
  }

  constexpr Vec3 transform_point(Vec3 p) const noexcept { return rotation * p + Vec3(translation); }
  // Directions ignore the translation.
  constexpr Vec3 transform_vector(Vec3 v) const noexcept { return rotation * v; }
  constexpr Isometry3 inverse() const noexcept {
    const Quat inv = rotation.inverse();
    // Solving q = R*p + t for p gives R^-1*q - R^-1*t, hence the rotated, negated translation. The
    // rotation must be unit length, as its inverse is only the conjugate.
    return {inv, -(inv * translation)};
  }
  // Applies b first, then a, so b's translation is rotated by a.
  friend constexpr Isometry3 operator*(const Isometry3& a, const Isometry3& b) noexcept {
    return {a.rotation * b.rotation, a.rotation * b.translation + a.translation};
  }
  // Compares components exactly: rotations q and -q turn alike but are unequal.
  friend constexpr bool operator==(const Isometry3&, const Isometry3&) noexcept = default;

  static const Isometry3 IDENTITY;
};

inline constexpr Isometry3 Isometry3::IDENTITY{};

// Stable names for logs and reflection.
FW_TYPE_PATH(Isometry3, "fw::math::Isometry3")

}  // namespace fw
