#pragma once
// The six faces of a point light's shadow cube (the framework's table:
// faces 4 and 5 look along -Z, then +Z) as the transforms light preparation
// builds once per run; the face views add the light's position.

#include <array>

#include "fw/math/quat.hpp"
#include "fw/scene/light_frusta.hpp"
#include "fw/math/vec3.hpp"
#include "fw/transform/transform.hpp"

namespace kelvo::lit_renderer {

using CubeFace = fw::CubeMapFace;
inline constexpr const std::array<CubeFace, 6>& CUBE_FACES = fw::CUBE_MAP_FACES;
using fw::cube_face_rotation;

// One transform per face, in table order: no translation, unit scale.
std::array<fw::Transform, 6> cube_face_rotations() noexcept;

}  // namespace kelvo::lit_renderer
