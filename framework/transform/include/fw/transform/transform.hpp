#pragma once
// Local placement of an entity relative to its parent (or the world when it
// has none). Rotation is applied to scale first, then translation:
// p' = translation + rotation * (scale * p).

#include "fw/ecs/component.hpp"
#include "fw/math/affine3a.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/reflect/reflect.hpp"

namespace fw {

struct GlobalTransform;
struct TransformTreeChanged;

struct Transform {
  Vec3 translation{};
  Quat rotation = Quat::IDENTITY;
  Vec3 scale{1.0f, 1.0f, 1.0f};

  using Required = Require<GlobalTransform, TransformTreeChanged>;

  static const Transform IDENTITY;

  static constexpr Transform from_xyz(float x, float y, float z) noexcept { return from_translation({x, y, z}); }
  static constexpr Transform from_translation(Vec3 t) noexcept { return Transform{.translation = t}; }
  static constexpr Transform from_rotation(Quat r) noexcept { return Transform{.rotation = r}; }
  static constexpr Transform from_scale(Vec3 s) noexcept { return Transform{.scale = s}; }
  // Decomposes a matrix with positive scale; shear is lost.
  static Transform from_matrix(const Mat4& m) noexcept;

  // Turns -Z (forward) towards `target` with +Y leaning to `up`. A target at
  // the translation itself keeps forward at -Z (see Quat::look_to).
  Transform looking_at(Vec3 target, Vec3 up) const noexcept;
  Transform looking_to(Vec3 direction, Vec3 up) const noexcept;
  void look_at(Vec3 target, Vec3 up) noexcept { *this = looking_at(target, up); }
  void look_to(Vec3 direction, Vec3 up) noexcept { *this = looking_to(direction, up); }

  constexpr Transform with_translation(Vec3 t) const noexcept { Transform r = *this; r.translation = t; return r; }
  constexpr Transform with_rotation(Quat q) const noexcept { Transform r = *this; r.rotation = q; return r; }
  constexpr Transform with_scale(Vec3 s) const noexcept { Transform r = *this; r.scale = s; return r; }

  // Unit axes of the rotation: forward is rotation * -Z.
  Vec3 forward() const noexcept { return rotation * Vec3::NEG_Z; }
  Vec3 back() const noexcept { return rotation * Vec3::Z; }
  Vec3 right() const noexcept { return rotation * Vec3::X; }
  Vec3 left() const noexcept { return rotation * Vec3::NEG_X; }
  Vec3 up() const noexcept { return rotation * Vec3::Y; }
  Vec3 down() const noexcept { return rotation * Vec3::NEG_Y; }

  // Rotations about the parent's axes (pre-multiplied).
  void rotate(Quat q) noexcept { rotation = q * rotation; }
  void rotate_x(float angle) noexcept { rotate(Quat::from_rotation_x(angle)); }
  void rotate_y(float angle) noexcept { rotate(Quat::from_rotation_y(angle)); }
  void rotate_z(float angle) noexcept { rotate(Quat::from_rotation_z(angle)); }
  // Rotation about the entity's own axes (post-multiplied).
  void rotate_local(Quat q) noexcept { rotation = rotation * q; }
  void translate_around(Vec3 point, Quat q) noexcept { translation = point + q * (translation - point); }
  void rotate_around(Vec3 point, Quat q) noexcept {
    translate_around(point, q);
    rotate(q);
  }

  // This transform followed by `child` in its frame: the child's placement
  // as seen from this transform's parent.
  Transform mul_transform(const Transform& child) const noexcept;
  Vec3 transform_point(Vec3 p) const noexcept { return translation + rotation * (scale * p); }

  Affine3A compute_affine() const noexcept {
    return Affine3A::from_scale_rotation_translation(scale, rotation, translation);
  }
  Mat4 to_matrix() const noexcept { return Mat4::from_scale_rotation_translation(scale, rotation, translation); }
  bool is_finite() const noexcept { return translation.is_finite() && rotation.is_finite() && scale.is_finite(); }

  friend constexpr bool operator==(const Transform&, const Transform&) noexcept = default;
};

inline constexpr Transform Transform::IDENTITY{};

// Marks an entity whose subtree (itself included) holds a changed Transform
// or ChildOf. Propagation sets its change tick; it has no data.
struct TransformTreeChanged {
  friend constexpr bool operator==(TransformTreeChanged, TransformTreeChanged) noexcept { return true; }
};

FW_REFLECT_STRUCT(Transform, "fw::Transform", translation, rotation, scale);
// A marker: nothing inside.
FW_REFLECT_OPAQUE(TransformTreeChanged, "fw::TransformTreeChanged");

}  // namespace fw
