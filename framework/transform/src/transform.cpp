/*
 * Converts between matrices and separate scale, rotation and translation, and composes placements
 * or turns them towards a direction. World-space values go back to local ones through the same
 * matrix decomposition.
 */
#include "fw/transform/transform.hpp"

#include "fw/transform/global_transform.hpp"

namespace fw {

Transform Transform::from_matrix(const Mat4& m) noexcept {
  const ScaleRotationTranslation srt = m.to_scale_rotation_translation();
  return Transform{.translation = srt.translation, .rotation = srt.rotation, .scale = srt.scale};
}

Transform Transform::looking_at(Vec3 target, Vec3 up) const noexcept { return looking_to(target - translation, up); }

Transform Transform::looking_to(Vec3 direction, Vec3 up) const noexcept {
  Transform r = *this;
  r.rotation = Quat::look_to(direction, up);
  return r;
}

// Scales multiply per component, so the shear that a non-uniformly scaled parent gives a rotated
// child is lost here, while the affine product used by propagation keeps it.
Transform Transform::mul_transform(const Transform& child) const noexcept {
  return Transform{.translation = transform_point(child.translation),
                   .rotation = rotation * child.rotation,
                   .scale = scale * child.scale};
}

Transform GlobalTransform::compute_transform() const noexcept {
  const ScaleRotationTranslation srt = value.to_scale_rotation_translation();
  return Transform{.translation = srt.translation, .rotation = srt.rotation, .scale = srt.scale};
}

// The inverse cancels the parent: world (2, 3, 4) under a parent at (1, 2, 3) gives (1, 1, 1).
Transform GlobalTransform::reparented_to(const GlobalTransform& parent) const noexcept {
  return GlobalTransform(parent.value.inverse() * value).compute_transform();
}

}  // namespace fw
