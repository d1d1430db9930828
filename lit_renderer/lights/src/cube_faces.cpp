/*
 * Builds one transform per cube face, in CUBE_FACES order, with the face's rotation, no
 * translation and unit scale, so callers can index the result by face.
 */
#include "kelvo/lit_renderer/lights/cube_faces.hpp"


namespace kelvo::lit_renderer {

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
