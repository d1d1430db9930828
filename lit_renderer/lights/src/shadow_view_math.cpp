#include "kelvo/lit_renderer/lights/shadow_view_math.hpp"

#include <cmath>

namespace kelvo::lit_renderer {

fw::Mat4 shadow_projection(float fov, float near) noexcept {
  const float half = 0.5f * fov;
  const float t = std::cos(half) / std::sin(half);
  return fw::Mat4::from_cols({t, 0.0f, 0.0f, 0.0f}, {0.0f, t, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, -1.0f},
                             {0.0f, 0.0f, near, 0.0f});
}

fw::Mat3 spot_light_basis(const fw::Affine3A& light_transform) noexcept {
  const fw::Vec3 forward = fw::Vec3(light_transform.matrix3.z_axis).normalize();
  const float x = forward.x, y = forward.y, z = forward.z;
  const float sign = std::signbit(z) ? -1.0f : 1.0f;
  const float a = -1.0f / (sign + z);
  const float b = x * y * a;
  const fw::Vec3 axis_x{1.0f + sign * x * x * a, sign * b, -sign * x};
  const fw::Vec3 axis_y{b, sign + y * y * a, -y};
  return fw::Mat3::from_cols(axis_x, axis_y, forward);
}

fw::Mat4 spot_light_world_from_view(const fw::Affine3A& light_transform) noexcept {
  const fw::Mat3 basis = spot_light_basis(light_transform);
  return fw::Mat4::from_cols({basis.x_axis, 0.0f}, {basis.y_axis, 0.0f}, {basis.z_axis, 0.0f},
                             {fw::Vec3(light_transform.translation), 1.0f});
}

std::string point_light_shadow_pass_name(std::uint32_t light_index, std::uint32_t face) {
  return "shadow_point_light_" + std::to_string(light_index) + "_" + std::string(CUBE_FACE_NAMES.at(face));
}

std::string spot_light_shadow_pass_name(std::uint32_t spot_index) {
  return "shadow_spot_light_" + std::to_string(spot_index);
}

}  // namespace kelvo::lit_renderer
