#pragma once
// World placement of an entity, written only by transform propagation: the
// parent's GlobalTransform times the entity's Transform. Reading it before
// the first propagation gives identity.

#include "fw/math/affine3a.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/transform/transform.hpp"

namespace fw {

struct GlobalTransform {
  Affine3A value = Affine3A::IDENTITY;

  static const GlobalTransform IDENTITY;

  constexpr GlobalTransform() noexcept = default;
  constexpr explicit GlobalTransform(const Affine3A& a) noexcept : value(a) {}
  static GlobalTransform from(const Transform& t) noexcept { return GlobalTransform(t.compute_affine()); }
  static GlobalTransform from_xyz(float x, float y, float z) noexcept {
    return GlobalTransform(Affine3A::from_translation({x, y, z}));
  }
  static GlobalTransform from_translation(Vec3 t) noexcept { return GlobalTransform(Affine3A::from_translation(t)); }
  static GlobalTransform from_rotation(Quat r) noexcept { return GlobalTransform(Affine3A::from_quat(r)); }
  static GlobalTransform from_scale(Vec3 s) noexcept { return GlobalTransform(Affine3A::from_scale(s)); }

  Vec3 translation() const noexcept { return Vec3(value.translation); }
  Vec3A translation_vec3a() const noexcept { return value.translation; }
  const Affine3A& affine() const noexcept { return value; }
  Mat4 to_matrix() const noexcept { return value.to_mat4(); }
  // Scale, rotation and translation; shear in the matrix is lost.
  ScaleRotationTranslation to_scale_rotation_translation() const noexcept {
    return value.to_scale_rotation_translation();
  }
  Transform compute_transform() const noexcept;
  Quat rotation() const noexcept { return to_scale_rotation_translation().rotation; }
  Vec3 scale() const noexcept { return to_scale_rotation_translation().scale; }

  // Unit axes in world space (normalised, so scale does not leak in).
  Vec3 forward() const noexcept { return value.transform_vector3(Vec3::NEG_Z).normalize(); }
  Vec3 right() const noexcept { return value.transform_vector3(Vec3::X).normalize(); }
  Vec3 up() const noexcept { return value.transform_vector3(Vec3::Y).normalize(); }
  Vec3 back() const noexcept { return -forward(); }

  GlobalTransform mul_transform(const Transform& local) const noexcept {
    return GlobalTransform(value * local.compute_affine());
  }
  GlobalTransform mul(const GlobalTransform& o) const noexcept { return GlobalTransform(value * o.value); }
  Vec3 transform_point(Vec3 p) const noexcept { return value.transform_point3(p); }
  // The Transform that, under `parent`, gives this GlobalTransform.
  Transform reparented_to(const GlobalTransform& parent) const noexcept;

  friend constexpr bool operator==(const GlobalTransform&, const GlobalTransform&) noexcept = default;
};

FW_REFLECT_TUPLE_STRUCT(GlobalTransform, "fw::GlobalTransform", value);

inline constexpr GlobalTransform GlobalTransform::IDENTITY{};

}  // namespace fw
