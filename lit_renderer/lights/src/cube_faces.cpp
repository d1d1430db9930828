#include "kelvo/lit_renderer/lights/cube_faces.hpp"

#include "fw/math/mat3.hpp"

namespace kelvo::lit_renderer {

fw::Quat cube_face_rotation(fw::Vec3 direction, fw::Vec3 up) noexcept {
  const fw::Vec3 back = -direction;
  const fw::Vec3 right = up.cross(back).normalize();
  const fw::Vec3 true_up = back.cross(right);
  return fw::Quat::from_mat3(fw::Mat3::from_cols(right, true_up, back));
}

std::array<fw::Transform, 6> cube_face_rotations() noexcept {
  std::array<fw::Transform, 6> out{};
  for (std::size_t f = 0; f < CUBE_FACES.size(); ++f) {
    out[f] = fw::Transform{.translation = {0.0f, 0.0f, 0.0f},
                           .rotation = cube_face_rotation(CUBE_FACES[f].direction, CUBE_FACES[f].up),
                           .scale = {1.0f, 1.0f, 1.0f}};
  }
  return out;
}

}  // namespace kelvo::lit_renderer
