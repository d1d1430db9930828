#pragma once
// Rigid transform: rotation then translation (p ↦ R·p + t).

#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::geometry {

struct Isometry {
  Quat rotation;
  Vec3 translation;

  static constexpr Isometry identity() { return {}; }
  static constexpr Isometry from_translation(Vec3 t) { return {Quat::identity(), t}; }
  static constexpr Isometry from_rotation(Quat r) { return {r, {}}; }

  Point3 transform_point(Point3 p) const { return rotation.rotate(p) + translation; }
  Vec3 transform_vector(Vec3 v) const { return rotation.rotate(v); }
  Point3 inverse_transform_point(Point3 p) const { return rotation.inverse_rotate(p - translation); }
  Vec3 inverse_transform_vector(Vec3 v) const { return rotation.inverse_rotate(v); }

  Isometry inverse() const {
    const Quat r = rotation.conjugate();
    return {r, -r.rotate(translation)};
  }

  friend constexpr bool operator==(const Isometry& a, const Isometry& b) {
    return a.rotation == b.rotation && a.translation == b.translation;
  }
};

// a ∘ b: apply b, then a.
inline Isometry operator*(const Isometry& a, const Isometry& b) {
  return {a.rotation * b.rotation, a.rotation.rotate(b.translation) + a.translation};
}

// a⁻¹ ∘ b without forming the inverse: the pose of b in a's frame.
inline Isometry inv_mul(const Isometry& a, const Isometry& b) {
  const Quat ra = a.rotation.conjugate();
  return {ra * b.rotation, ra.rotate(b.translation - a.translation)};
}

}  // namespace kelvo::geometry
