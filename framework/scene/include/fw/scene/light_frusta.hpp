#pragma once
// Where lights look: the six cube-map faces of a point light, a spot
// light's view basis, the shadow projection, and the frusta and visible
// lists the light systems keep on each light.
//
// Cube faces in cube-face order: +X, -X, +Y, -Y, then -Z and +Z (faces 4
// and 5 look along -Z first). A face's rotation has the columns right,
// true up, back, with back = -direction, right = normalise(up x back),
// true up = back x right.

#include <array>
#include <utility>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/math/affine3a.hpp"
#include "fw/math/mat3.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/bounds.hpp"

namespace fw {

struct CubeMapFace {
  Vec3 direction;
  Vec3 up;
};

inline constexpr std::array<CubeMapFace, 6> CUBE_MAP_FACES = {{
    {.direction = {1.0f, 0.0f, 0.0f}, .up = {0.0f, 1.0f, 0.0f}},
    {.direction = {-1.0f, 0.0f, 0.0f}, .up = {0.0f, 1.0f, 0.0f}},
    {.direction = {0.0f, 1.0f, 0.0f}, .up = {0.0f, 0.0f, 1.0f}},
    {.direction = {0.0f, -1.0f, 0.0f}, .up = {0.0f, 0.0f, -1.0f}},
    {.direction = {0.0f, 0.0f, -1.0f}, .up = {0.0f, 1.0f, 0.0f}},
    {.direction = {0.0f, 0.0f, 1.0f}, .up = {0.0f, 1.0f, 0.0f}},
}};

Quat cube_face_rotation(Vec3 direction, Vec3 up) noexcept;

// Reversed depth, infinite far plane, aspect 1: with t = cos(fov/2) /
// sin(fov/2) the columns are (t,0,0,0), (0,t,0,0), (0,0,0,-1), (0,0,near,0).
Mat4 shadow_projection(float fov, float near) noexcept;

// Orthonormal basis (columns X, Y, Z) around the light's local Z axis,
// normalised; branchless of a division by zero: the sign of z (sign bit,
// so -0.0 counts as negative) picks the branch.
Mat3 spot_light_basis(const Affine3A& light_transform) noexcept;
Mat4 spot_light_world_from_view(const Affine3A& light_transform) noexcept;

// Frustum of face f of a point light at `position`: P(pi/2) with the light's
// near distance, cut at `range`.
Frustum point_light_face_frustum(Vec3 position, std::size_t face, float near, float range) noexcept;
// Frustum of a spot light: P(2 outer) on the spot basis, cut at `range`.
Frustum spot_light_frustum(const Affine3A& light_transform, float outer_angle, float near, float range) noexcept;

// On a point light: one frustum per cube face.
struct CubemapFrusta {
  std::array<Frustum, 6> frusta{};
};

// On a directional light: per camera, one frustum per cascade.
struct CascadesFrusta {
  std::vector<std::pair<Entity, std::vector<Frustum>>> frusta;
};

// Shadow casters each light sees. Point lights: per cube face.
struct CubemapVisibleEntities {
  std::array<std::vector<Entity>, 6> faces;
};
// Spot lights.
struct VisibleMeshEntities {
  std::vector<Entity> entities;
};
// Directional lights: per camera, per cascade.
struct CascadesVisibleEntities {
  std::vector<std::pair<Entity, std::vector<std::vector<Entity>>>> cascades;
};

}  // namespace fw
