#pragma once
// The six faces of a point light's shadow cube: a viewing direction and an
// up vector per face, in cube-face order. Faces 4 and 5 look along -Z, then
// +Z. Built once per run; the face views add the light's position.

#include <array>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/transform/transform.hpp"

namespace kelvo::lit_renderer {

struct CubeFace {
  fw::Vec3 direction;
  fw::Vec3 up;
};

inline constexpr std::array<CubeFace, 6> CUBE_FACES = {{
    {.direction = {1.0f, 0.0f, 0.0f}, .up = {0.0f, 1.0f, 0.0f}},
    {.direction = {-1.0f, 0.0f, 0.0f}, .up = {0.0f, 1.0f, 0.0f}},
    {.direction = {0.0f, 1.0f, 0.0f}, .up = {0.0f, 0.0f, 1.0f}},
    {.direction = {0.0f, -1.0f, 0.0f}, .up = {0.0f, 0.0f, -1.0f}},
    {.direction = {0.0f, 0.0f, -1.0f}, .up = {0.0f, 1.0f, 0.0f}},
    {.direction = {0.0f, 0.0f, 1.0f}, .up = {0.0f, 1.0f, 0.0f}},
}};

// The rotation whose matrix has the columns right, true up, back, with
// back = -direction, right = normalise(up x back), true up = back x right:
// the view looks along `direction` with its +Y along the true up.
fw::Quat cube_face_rotation(fw::Vec3 direction, fw::Vec3 up) noexcept;

// One transform per face, in table order: no translation, unit scale.
std::array<fw::Transform, 6> cube_face_rotations() noexcept;

}  // namespace kelvo::lit_renderer
