/*
 * Builds the world-space frusta through which point light cube faces and spot lights see their
 * shadow casters, by pairing a rigid view matrix with one shared projection and cutting the result
 * off at the light's range.
 */
#include "fw/scene/light_frusta.hpp"

#include <cmath>
#include <numbers>

namespace fw {

// The view looks down -Z, so the third column is the reverse of direction. up must not be parallel
// to direction, or the cross product is zero and has no unit vector.
Quat cube_face_rotation(Vec3 direction, Vec3 up) noexcept {
  const Vec3 back = -direction;
  const Vec3 right = up.cross(back).normalize();
  const Vec3 true_up = back.cross(right);
  return Quat::from_mat3(Mat3::from_cols(right, true_up, back));
}

Mat4 shadow_projection(float fov, float near) noexcept {
  const float half = 0.5f * fov;
  const float t = std::cos(half) / std::sin(half);
  return Mat4::from_cols({t, 0.0f, 0.0f, 0.0f}, {0.0f, t, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, -1.0f},
                         {0.0f, 0.0f, near, 0.0f});
}

Mat3 spot_light_basis(const Affine3A& light_transform) noexcept {
  const Vec3 forward = Vec3(light_transform.matrix3.z_axis).normalize();
  const float x = forward.x, y = forward.y, z = forward.z;
  const float sign = std::signbit(z) ? -1.0f : 1.0f;
  // sign matches the sign of z, so the divisor is at least 1 in magnitude and never zero.
  const float a = -1.0f / (sign + z);
  const float b = x * y * a;
  return Mat3::from_cols({1.0f + sign * x * x * a, sign * b, -sign * x}, {b, sign + y * y * a, -y}, forward);
}

Mat4 spot_light_world_from_view(const Affine3A& light_transform) noexcept {
  const Mat3 basis = spot_light_basis(light_transform);
  return Mat4::from_cols({basis.x_axis, 0.0f}, {basis.y_axis, 0.0f}, {basis.z_axis, 0.0f},
                         {Vec3(light_transform.translation), 1.0f});
}

namespace {
Frustum frustum_of_view(const Mat4& world_from_view, const Mat4& clip_from_view, float range) noexcept {
  const Mat4 clip_from_world = clip_from_view * world_from_view.inverse();
  const Vec3 position{world_from_view.w_axis.x, world_from_view.w_axis.y, world_from_view.w_axis.z};
  const Vec3 back{world_from_view.z_axis.x, world_from_view.z_axis.y, world_from_view.z_axis.z};
  return Frustum::from_clip_from_world_custom_far(clip_from_world, position, back, range);
}
}  // namespace

Frustum point_light_face_frustum(Vec3 position, std::size_t face, float near, float range) noexcept {
  const Quat r = cube_face_rotation(CUBE_MAP_FACES[face].direction, CUBE_MAP_FACES[face].up);
  return frustum_of_view(Mat4::from_rotation_translation(r, position),
                         shadow_projection(std::numbers::pi_v<float> / 2.0f, near), range);
}

Frustum spot_light_frustum(const Affine3A& light_transform, float outer_angle, float near, float range) noexcept {
  // outer_angle is measured from the axis, so the full field of view is twice that.
  return frustum_of_view(spot_light_world_from_view(light_transform), shadow_projection(2.0f * outer_angle, near),
                         range);
}

}  // namespace fw
